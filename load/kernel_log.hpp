#pragma once
// The kernel log since the run started: each new record read from /dev/kmsg (or a file standing
// in for it) without blocking, and the ones that tell of failing hardware picked out. The record
// parser and the classifier are pure; KernelLogReader is the thin reader.
//
// A /dev/kmsg record is "<prio>,<seq>,<usec>,<flags>[,more];message\n", then continuation lines
// " KEY=value\n". Each read() gives one whole record; EPIPE means the ring buffer overwrote
// records before we read them, and the next read goes on with the oldest one still there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/unique_fd.hpp"

namespace tervik {

struct KernelRecord {
  int facility = 0;  // prio >> 3
  int level = 0;     // prio & 7: 0 emergency ... 7 debug
  std::uint64_t sequence = 0;
  std::uint64_t microseconds = 0;  // since boot, monotonic
  bool continued = false;          // flags 'c': a fragment of a longer line
  std::string message;             // as the kernel gives it, "\xNN" escapes left in
  std::vector<std::pair<std::string, std::string>> dictionary;  // SUBSYSTEM=..., DEVICE=...
};

// One record, its trailing newline optional; nullopt when it is not in the record format.
std::optional<KernelRecord> parseKernelRecord(std::string_view record);

enum class HardwareError {
  none,
  machineCheck,  // "mce:", "[Hardware Error]", "Machine check", "Memory failure:"
  edac,          // an EDAC line that names an error
  pcie,          // PCIe AER errors
  drive,         // an I/O error, reset, timeout or failed command of a drive under test
};

// What a kernel message says of the hardware. `devices` are the kernel's names for the drives
// under test: the block device ("sdb", "nvme0n1"; its partitions match too), its ATA port
// ("ata3") or NVMe controller ("nvme0"); see driveKernelNames in smart.hpp. The thermal notices
// that the mce driver logs while throttling are not errors.
HardwareError classifyKernelMessage(std::string_view message,
                                    std::span<const std::string> devices = {});
// "Machine Check", "EDAC", "PCIe AER", "Drive"; "" for none.
std::string_view hardwareErrorName(HardwareError kind);

struct KernelLogLine {
  HardwareError kind = HardwareError::none;
  int level = 0;
  std::uint64_t sequence = 0;
  std::string message;
};

// What one poll, or the reader since its start, has seen.
struct KernelLogCounts {
  std::uint64_t records = 0;         // records read
  std::uint64_t hardwareErrors = 0;  // of which hardware errors
  std::uint64_t lost = 0;            // overwritten before they were read, by the sequence gap
  std::uint64_t overruns = 0;        // reads that failed with EPIPE
  std::uint64_t malformed = 0;       // records not in the format
};

struct KernelLogPoll {
  std::vector<KernelLogLine> hardwareErrors;
  KernelLogCounts counts;
  int error = 0;  // errno of a read that failed otherwise; the poll stops there
};

// TERVIK_KMSG when set and not empty, else /dev/kmsg.
std::filesystem::path kernelLogPath();

class KernelLogReader {
 public:
  // Opens the log without blocking and goes to its end, so that only records written from now
  // on are read. A character device (/dev/kmsg) is read a record per read(); anything else is
  // a file of records a line each, with continuation lines, read from its size now.
  explicit KernelLogReader(std::filesystem::path path = kernelLogPath(),
                           std::vector<std::string> devices = {});

  // False when the log could not be opened (reading /dev/kmsg needs root or CAP_SYSLOG on most
  // systems): "not available", and openError() says why.
  bool available() const { return fd_.get() >= 0; }
  int openError() const { return openError_; }
  const std::filesystem::path& path() const { return path_; }

  // Every record written since the last poll, never waiting for more.
  KernelLogPoll poll();
  const KernelLogCounts& totals() const { return totals_; }

 private:
  void take(std::string_view record, KernelLogPoll& result);
  void pollDevice(KernelLogPoll& result);
  void pollFile(KernelLogPoll& result);

  std::filesystem::path path_;
  std::vector<std::string> devices_;
  UniqueFd fd_;
  int openError_ = 0;
  bool device_ = false;
  std::optional<std::uint64_t> lastSequence_;
  std::string partial_;  // a file's last line until its newline comes
  KernelLogCounts totals_;
};

}  // namespace tervik
