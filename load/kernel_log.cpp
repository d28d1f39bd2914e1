#include "load/kernel_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/host_view.hpp"

namespace tervik {

namespace {

template <typename Number>
std::optional<Number> parseDecimal(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t n = 0;
    while (n < word.size() && lower(text[at + n]) == lower(word[n])) ++n;
    if (n == word.size()) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isWordChar(char c) {
  return isAlnum(c) || c == '_' || c == '-';
}

// How many leading bytes of `text` satisfy `accept`.
template <typename Accept>
std::size_t spanOf(std::string_view text, Accept accept) {
  std::size_t n = 0;
  while (n < text.size() && accept(text[n])) ++n;
  return n;
}

// Takes `word` off the front of `text` when it is there.
bool consume(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

// Takes a run of at least `least` bytes that `accept` off the front of `text`.
template <typename Accept>
bool consumeRun(std::string_view& text, Accept accept, std::size_t least = 1) {
  const std::size_t n = spanOf(text, accept);
  if (n < least) return false;
  text.remove_prefix(n);
  return true;
}

// Takes `device` or one of its partitions ("sdb1", "nvme0n1p2") off the front of `text` when it
// stands as a word of its own there: "ata3" is not "ata31", "nvme0" is not "nvme0n1".
bool consumeDevice(std::string_view& text, std::string_view device) {
  if (device.empty() || !text.starts_with(device)) return false;
  std::size_t end = device.size();
  if (isDigit(device.back())) {
    if (end + 1 < text.size() && text[end] == 'p' && isDigit(text[end + 1]))
      ++end;
    else if (end < text.size() && text[end] == 'p')
      return false;
  }
  if (end > device.size() || !isDigit(device.back())) {
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  if (end < text.size() && isAlnum(text[end])) return false;
  text.remove_prefix(end);
  return true;
}

// What the kernel puts before its "[Hardware Error]: " mark: nothing, a subsystem's "mce: " or
// "BERT: ", an APEI record's "{1}", or both.
bool isKernelPrefix(std::string_view prefix) {
  if (prefix.empty()) return true;
  std::string_view rest = prefix;
  if (consumeRun(rest, isWordChar) && consume(rest, ": ")) {
    if (rest.empty()) return true;
  } else {
    rest = prefix;
  }
  return consume(rest, "{") && consumeRun(rest, isDigit) && consume(rest, "}") && rest.empty();
}

bool isMachineCheck(std::string_view message) {
  const std::size_t mark = message.find("[Hardware Error]: ");
  if (mark != std::string_view::npos && isKernelPrefix(message.substr(0, mark))) return true;
  std::string_view rest = message;
  if (consume(rest, "mce: ")) {
    // The mce driver's other lines (its banks, throttling, storms) are not faults.
    return rest.starts_with("Uncorrected hardware memory error") ||
           rest.starts_with("Memory error not recovered");
  }
  if (message.starts_with("Memory failure: ")) return true;
  return consume(rest, "Kernel panic - not syncing: ") && containsNoCase(rest, "machine check");
}

// edac_mc_handle_error's "EDAC MC0: 1 CE memory read error on ..." and "... UE ..." (older
// kernels: "EDAC MC0: CE page 0x..."), an EDAC device's "EDAC DEVICE0: CE: ...", and a chipset
// driver's decoding of a machine check, "EDAC sbridge MC3: HANDLING MCE MEMORY ERROR". Drivers'
// other lines, such as "EDAC pnd2: Failed to register device with error -19.", are not.
bool isEdacError(std::string_view message) {
  std::string_view rest = message;
  if (!consume(rest, "EDAC ")) return false;
  if (consume(rest, "MC")) {
    if (!consumeRun(rest, isDigit) || !consume(rest, ": ")) return false;
    if (consumeRun(rest, isDigit) && !consume(rest, " ")) return false;
    return rest.starts_with("CE ") || rest.starts_with("UE ");
  }
  if (consume(rest, "DEVICE")) {
    return consumeRun(rest, isDigit) && consume(rest, ": ") &&
           (rest.starts_with("CE: ") || rest.starts_with("UE: "));
  }
  return consumeRun(rest, isWordChar) && consume(rest, " MC") && consumeRun(rest, isDigit) &&
         consume(rest, ": ") && rest.starts_with("HANDLING MCE MEMORY ERROR");
}

// A PCI device's own line, "pcieport 0000:00:1c.5: " (older kernels: "aer
// 0000:00:1c.0:pcie02: "), with what follows it.
std::optional<std::string_view> afterPciDevice(std::string_view message) {
  std::string_view rest = message;
  if (!consumeRun(rest, [](char c) { return c != ' ' && c != ':'; }) || !consume(rest, " ") ||
      !consumeRun(rest, isHex, 4) || !consume(rest, ":") || !consumeRun(rest, isHex, 2) ||
      !consume(rest, ":") || !consumeRun(rest, isHex, 2) || !consume(rest, ".") ||
      !consumeRun(rest, isDigit)) {
    return std::nullopt;
  }
  if (rest.size() > 1 && rest[0] == ':' && isWordChar(rest[1])) {
    rest.remove_prefix(1);
    consumeRun(rest, isWordChar);
  }
  if (!consume(rest, ": ")) return std::nullopt;
  return rest;
}

// The AER driver's "AER: Corrected error received: ..." ("Correctable error message received
// from ..." in newer kernels, "Multiple Uncorrected (Fatal) error received") and its
// "PCIe Bus Error: severity=...".
bool isPcieError(std::string_view message) {
  auto rest = afterPciDevice(message);
  if (!rest) return false;
  if (rest->starts_with("PCIe Bus Error: severity=")) return true;
  if (!consume(*rest, "AER: ")) return false;
  consume(*rest, "Multiple ");
  return (rest->starts_with("Correct") || rest->starts_with("Uncorrect")) &&
         contains(*rest, " received");
}

// The block layer's "I/O error, dev sdb, sector 8 op 0x1:(WRITE) ..." (any of its error names:
// "critical medium error", "timeout error"; older kernels put "blk_update_request: " before it)
// and the buffer cache's "Buffer I/O error on dev sdb1, logical block 0, ...".
bool isBlockError(std::string_view message, std::string_view device) {
  std::string_view rest = message;
  if (consume(rest, "Buffer I/O error on dev ")) {
    return consumeDevice(rest, device) && consume(rest, ", logical block ");
  }
  const std::size_t at = message.find(" error, dev ");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view name = message.substr(0, at);
  if (spanOf(name,
             [](char c) { return isAlnum(c) || c == '_' || c == '/' || c == ' ' || c == ':'; }) !=
          name.size() ||
      spanOf(name, [](char c) { return !isDigit(c); }) != name.size()) {
    return false;
  }
  rest = message.substr(at + std::string_view(" error, dev ").size());
  return consumeDevice(rest, device) && consume(rest, ", sector ");
}

// Whether the line is the kernel's own about `device`: it starts with the device ("ata3: ",
// "ata3.00: ", "nvme0n1: "), its driver and name ("nvme nvme0: "), a SCSI disk's address and
// name ("sd 2:0:0:0: [sdb] "), or a file system's name for it ("EXT4-fs error (device sdb1): ",
// "XFS (sdb1): ").
bool isAboutDevice(std::string_view message, std::string_view device) {
  std::string_view rest = message;
  if (consumeDevice(rest, device)) {
    if (consume(rest, ".")) consumeRun(rest, isDigit);
    return consume(rest, ":");
  }
  rest = message;
  if (!consumeRun(rest, isWordChar) || !consume(rest, " ")) return false;
  const std::string_view afterDriver = rest;
  if (consumeDevice(rest, device)) return consume(rest, ": ");
  rest = afterDriver;
  if (consumeRun(rest, isDigit) && consume(rest, ":") && consumeRun(rest, isDigit) &&
      consume(rest, ":") && consumeRun(rest, isDigit) && consume(rest, ":") &&
      consumeRun(rest, isDigit) && consume(rest, ": [")) {
    return consumeDevice(rest, device) && consume(rest, "] ");
  }
  rest = afterDriver;
  if (!consume(rest, "error (") && !consume(rest, "warning (")) {
    rest = afterDriver;
    if (!consume(rest, "(")) return false;
  }
  consume(rest, "device ");
  return consumeDevice(rest, device) && consume(rest, ")");
}

bool isDriveError(std::string_view message, std::string_view device) {
  if (isBlockError(message, device)) return true;
  if (!isAboutDevice(message, device)) return false;
  return containsNoCase(message, "error") || containsNoCase(message, "reset") ||
         containsNoCase(message, "timeout") || containsNoCase(message, "failed") ||
         containsNoCase(message, "exception");
}

}  // namespace

std::optional<KernelRecord> parseKernelRecord(std::string_view record) {
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  const std::size_t semicolon = record.find(';');
  const std::size_t newline = record.find('\n');
  if (semicolon == std::string_view::npos ||
      (newline != std::string_view::npos && newline < semicolon))
    return std::nullopt;
  std::array<std::string_view, 4> fields{};
  std::string_view prefix = record.substr(0, semicolon);
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const std::size_t comma = prefix.find(',');
    if (comma == std::string_view::npos && n + 1 < fields.size()) return std::nullopt;
    fields[n] = prefix.substr(0, comma);
    prefix = comma == std::string_view::npos ? std::string_view{} : prefix.substr(comma + 1);
  }
  const auto prio = parseDecimal<unsigned>(fields[0]);
  const auto sequence = parseDecimal<std::uint64_t>(fields[1]);
  const auto microseconds = parseDecimal<std::uint64_t>(fields[2]);
  if (!prio || *prio > 1023 || !sequence || !microseconds || fields[3].empty()) return std::nullopt;

  KernelRecord result;
  result.facility = static_cast<int>(*prio >> 3);
  result.level = static_cast<int>(*prio & 7);
  result.sequence = *sequence;
  result.microseconds = *microseconds;
  result.continued = contains(fields[3], "c");
  std::string_view rest = record.substr(semicolon + 1);
  const std::size_t end = rest.find('\n');
  result.message = std::string(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  while (!rest.empty()) {
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 1);
    const std::size_t equals = line.find('=');
    if (line.size() < 2 || line.front() != ' ' || equals == std::string_view::npos || equals == 1)
      return std::nullopt;
    result.dictionary.emplace_back(line.substr(1, equals - 1), line.substr(equals + 1));
  }
  return result;
}

HardwareError classifyKernelMessage(std::string_view message,
                                    std::span<const std::string> devices) {
  if (isMachineCheck(message)) return HardwareError::machineCheck;
  if (isEdacError(message)) return HardwareError::edac;
  if (isPcieError(message)) return HardwareError::pcie;
  for (const std::string& device : devices) {
    if (isDriveError(message, device)) return HardwareError::drive;
  }
  return HardwareError::none;
}

HardwareError classifyKernelRecord(const KernelRecord& record,
                                   std::span<const std::string> devices) {
  // Only the kernel logs as facility 0: what user space writes into the log ("logger", a
  // service manager's "Starting ... Machine Check Exception Logging Daemon") never is.
  if (record.facility != 0) return HardwareError::none;
  return classifyKernelMessage(record.message, devices);
}

std::string_view hardwareErrorName(HardwareError kind) {
  switch (kind) {
    case HardwareError::machineCheck: return "Machine Check";
    case HardwareError::edac: return "EDAC";
    case HardwareError::pcie: return "PCIe AER";
    case HardwareError::drive: return "Drive";
    case HardwareError::none: break;
  }
  return "";
}

std::filesystem::path kernelLogPath() {
  return hostViewFrom(processEnvironment).kmsg;
}

KernelLogReader::KernelLogReader(std::filesystem::path path, std::vector<std::string> devices)
    : path_(std::move(path)), devices_(std::move(devices)) {
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd_.get() < 0) {
    openError_ = errno;
    return;
  }
  struct stat info {};
  device_ = ::fstat(fd_.get(), &info) == 0 && S_ISCHR(info.st_mode);
  // /dev/kmsg takes SEEK_END as "after the newest record"; a file's end is its size now.
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) {
    openError_ = errno;
    fd_.reset();
    return;
  }
  if (!device_) {
    offset_ = static_cast<std::uint64_t>(end);
    seen_.resize(std::min<std::uint64_t>(offset_, kSeenBytes));
    const auto got =
        ::pread(fd_.get(), seen_.data(), seen_.size(), static_cast<off_t>(offset_ - seen_.size()));
    seen_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (seen_.size() < std::min<std::uint64_t>(offset_, kSeenBytes)) seen_.clear();
  }
}

KernelLogPoll KernelLogReader::poll() {
  KernelLogPoll result;
  if (!available()) {
    result.error = openError_;
    return result;
  }
  if (device_)
    pollDevice(result);
  else
    pollFile(result);
  const KernelLogCounts& c = result.counts;
  totals_.records += c.records;
  totals_.hardwareErrors += c.hardwareErrors;
  totals_.lost += c.lost;
  totals_.overruns += c.overruns;
  totals_.malformed += c.malformed;
  return result;
}

void KernelLogReader::take(std::string_view text, KernelLogPoll& result) {
  const auto record = parseKernelRecord(text);
  if (!record) {
    ++result.counts.malformed;
    return;
  }
  ++result.counts.records;
  if (lastSequence_ && record->sequence > *lastSequence_ + 1) {
    result.counts.lost += record->sequence - *lastSequence_ - 1;
  }
  lastSequence_ = record->sequence;
  const HardwareError kind = classifyKernelRecord(*record, devices_);
  if (kind == HardwareError::none) return;
  ++result.counts.hardwareErrors;
  result.hardwareErrors.push_back({kind, record->level, record->sequence, record->message});
}

void KernelLogReader::pollDevice(KernelLogPoll& result) {
  // A record is at most 8 KiB with its dictionary; a smaller buffer would fail with EINVAL.
  std::string buffer(16384, '\0');
  // A device that never runs dry (a stand-in that is no log) holds a poll no longer; /dev/kmsg
  // keeps the rest for the next one.
  for (std::size_t read = 0; read < kPollBytes;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n > 0) {
      read += static_cast<std::size_t>(n);
      take(std::string_view(buffer.data(), static_cast<std::size_t>(n)), result);
    } else if (n == 0 || errno == EAGAIN) {
      return;
    } else if (errno == EPIPE) {
      ++result.counts.overruns;  // the next read goes on from the oldest record kept
    } else if (errno != EINTR) {
      result.error = errno;
      return;
    }
  }
}

// A file cut shorter than what was read, or whose bytes before that point are no longer the ones
// read, was written anew: all of it is new.
bool KernelLogReader::fileRewritten() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return false;
  if (static_cast<std::uint64_t>(info.st_size) < offset_) return true;
  if (seen_.empty()) return false;
  std::string now(seen_.size(), '\0');
  const ssize_t got =
      ::pread(fd_.get(), now.data(), now.size(), static_cast<off_t>(offset_ - seen_.size()));
  return got != static_cast<ssize_t>(now.size()) || now != seen_;
}

void KernelLogReader::noteRead(std::string_view bytes) {
  offset_ += bytes.size();
  if (bytes.size() >= kSeenBytes) {
    seen_.assign(bytes.substr(bytes.size() - kSeenBytes));
  } else {
    seen_.append(bytes);
    if (seen_.size() > kSeenBytes) seen_.erase(0, seen_.size() - kSeenBytes);
  }
}

void KernelLogReader::pollFile(KernelLogPoll& result) {
  if (fileRewritten() && ::lseek(fd_.get(), 0, SEEK_SET) == 0) {
    offset_ = 0;
    seen_.clear();
    partial_.clear();
    skipping_ = false;
    lastSequence_.reset();  // its sequence numbers start again too
  }
  std::array<char, 8192> chunk{};
  for (std::size_t read = 0; read < kPollBytes;) {
    const ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
    if (n > 0) {
      read += static_cast<std::size_t>(n);
      std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
      noteRead(bytes);
      if (skipping_) {
        const std::size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos) continue;
        bytes.remove_prefix(newline + 1);
        skipping_ = false;
      }
      partial_.append(bytes);
    } else if (n == 0 || errno == EAGAIN) {
      break;
    } else if (errno != EINTR) {
      result.error = errno;
      break;
    }
  }
  // Whole lines only; a record's continuation lines (" KEY=value") follow it in the same poll.
  // Those of a record taken in an earlier poll, and empty lines, are passed by.
  std::size_t start = 0;
  std::size_t recordStart = std::string::npos;
  const auto flush = [&](std::size_t recordEnd) {
    if (recordStart == std::string::npos) return;
    take(std::string_view(partial_).substr(recordStart, recordEnd - recordStart), result);
    recordStart = std::string::npos;
  };
  for (std::size_t end = partial_.find('\n'); end != std::string::npos;
       end = partial_.find('\n', start)) {
    if (end == start || partial_[start] != ' ') {
      flush(start);
      if (end > start) recordStart = start;
    }
    start = end + 1;
  }
  flush(start);
  partial_.erase(0, start);
  // No record is that long: the rest of such a line is passed by.
  if (partial_.size() > kLineBytes) {
    ++result.counts.malformed;
    partial_.clear();
    skipping_ = true;
  }
}

}  // namespace tervik
