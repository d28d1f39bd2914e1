#include "load/kernel_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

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

// `device` or one of its partitions ("sdb1", "nvme0n1p2") as a word of its own: "ata3" is not
// "ata31", "nvme0" is not "nvme0n1".
bool namesDevice(std::string_view message, std::string_view device) {
  if (device.empty()) return false;
  for (std::size_t at = message.find(device); at != std::string_view::npos;
       at = message.find(device, at + 1)) {
    if (at > 0 && isAlnum(message[at - 1])) continue;
    std::size_t end = at + device.size();
    if (isDigit(device.back())) {
      if (end + 1 < message.size() && message[end] == 'p' && isDigit(message[end + 1]))
        ++end;
      else if (end < message.size() && message[end] == 'p')
        continue;
    }
    if (end > at + device.size() || !isDigit(device.back())) {
      while (end < message.size() && isDigit(message[end])) ++end;
    }
    if (end == message.size() || !isAlnum(message[end])) return true;
  }
  return false;
}

bool isMachineCheck(std::string_view message) {
  if (contains(message, "Hardware Error") || containsNoCase(message, "machine check") ||
      contains(message, "Memory failure:") || contains(message, "MCE MEMORY ERROR")) {
    return true;
  }
  if (!contains(message, "mce:")) return false;
  // The mce driver also logs throttling and its own start; those are not faults.
  return !containsNoCase(message, "temperature") && !containsNoCase(message, "thermal") &&
         !containsNoCase(message, "throttl") && !containsNoCase(message, "MCE banks");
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
  if (contains(message, "EDAC") && containsNoCase(message, "error")) return HardwareError::edac;
  if (contains(message, "PCIe Bus Error") ||
      (contains(message, "AER:") && containsNoCase(message, "error"))) {
    return HardwareError::pcie;
  }
  for (const std::string& device : devices) {
    if (!namesDevice(message, device)) continue;
    if (containsNoCase(message, "error") || containsNoCase(message, "reset") ||
        containsNoCase(message, "timeout") || containsNoCase(message, "failed") ||
        containsNoCase(message, "exception")) {
      return HardwareError::drive;
    }
  }
  return HardwareError::none;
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
  const char* path = std::getenv("TERVIK_KMSG");
  return path && *path ? path : "/dev/kmsg";
}

KernelLogReader::KernelLogReader(std::filesystem::path path, std::vector<std::string> devices)
    : path_(std::move(path)), devices_(std::move(devices)) {
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd_.get() < 0) {
    openError_ = errno;
    return;
  }
  struct stat info {};
  device_ = ::fstat(fd_.get(), &info) == 0 && S_ISCHR(info.st_mode);
  // /dev/kmsg takes SEEK_END as "after the newest record"; a file's end is its size now.
  if (::lseek(fd_.get(), 0, SEEK_END) < 0) {
    openError_ = errno;
    fd_.reset();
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
  const HardwareError kind = classifyKernelMessage(record->message, devices_);
  if (kind == HardwareError::none) return;
  ++result.counts.hardwareErrors;
  result.hardwareErrors.push_back({kind, record->level, record->sequence, record->message});
}

void KernelLogReader::pollDevice(KernelLogPoll& result) {
  // A record is at most 8 KiB with its dictionary; a smaller buffer would fail with EINVAL.
  std::string buffer(16384, '\0');
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n > 0) {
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

void KernelLogReader::pollFile(KernelLogPoll& result) {
  std::array<char, 8192> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
    if (n > 0) {
      partial_.append(chunk.data(), static_cast<std::size_t>(n));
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
}

}  // namespace tervik
