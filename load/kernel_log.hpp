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

#include "platform/unique_fd.hpp"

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
  machineCheck,  // "[Hardware Error]: " lines, "mce: Uncorrected ...", "Memory failure:"
  edac,          // an EDAC line that names an error
  pcie,          // PCIe AER errors
  drive,         // an I/O error, reset, timeout or failed command of a drive under test
};

// What a kernel message says of the hardware, by what the kernel's own error paths print, never
// by a word anywhere in the line: the machine check handler's "[Hardware Error]: " lines and its
// "mce: Uncorrected hardware memory error ...", "Memory failure: ...", EDAC's "EDAC MC0: 1 CE
// ..." / "UE" lines, the PCIe AER driver's "AER: Corrected error received" and "PCIe Bus Error:
// severity=...", and the errors of a drive under test. `devices` are the kernel's names for those
// drives: the block device ("sdb", "nvme0n1"; its partitions match too), its ATA port ("ata3") or
// NVMe controller ("nvme0"); see driveKernelNames in smart.hpp. A drive's line counts when it is
// the block layer's "I/O error, dev sdb, sector ...", the buffer cache's "Buffer I/O error on dev
// sdb1", or a line of the device's own driver ("ata3.00: ", "nvme nvme0: ", "sd 2:0:0:0: [sdb] ")
// that tells of an error, reset, timeout or failed command.
HardwareError classifyKernelMessage(std::string_view message,
                                    std::span<const std::string> devices = {});
// The same for a whole record: only the kernel's own records (facility 0) count; user space
// writes into the log under other facilities whatever words it likes.
HardwareError classifyKernelRecord(const KernelRecord& record,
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

// The process environment's view of the log: TERVIK_KMSG when set and not empty, else
// /dev/kmsg. A run reads the one its host view names.
std::filesystem::path kernelLogPath();

class KernelLogReader {
 public:
  // Opens the log without blocking and goes to its end, so that only records written from now
  // on are read. A character device (/dev/kmsg) is read a record per read(); anything else is
  // a file of records a line each, with continuation lines, read from its size now, and from
  // its start again when it is cut short or written anew. A line of a file without the record's
  // "prio,seq,usec,flags;" is counted as malformed and never as a hardware error: nothing then
  // says that the kernel wrote it.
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
  bool fileRewritten() const;
  void noteRead(std::string_view bytes);

  // What one poll reads at most, so that a log that never runs dry cannot hold the run.
  static constexpr std::size_t kPollBytes = 4 << 20;
  // A file's line longer than this is no record.
  static constexpr std::size_t kLineBytes = 64 << 10;
  // The file's last bytes read, to see that it was not written anew since.
  static constexpr std::size_t kSeenBytes = 64;

  std::filesystem::path path_;
  std::vector<std::string> devices_;
  UniqueFd fd_;
  int openError_ = 0;
  bool device_ = false;
  std::optional<std::uint64_t> lastSequence_;
  std::string partial_;       // a file's last line until its newline comes
  bool skipping_ = false;     // the rest of an overlong line
  std::uint64_t offset_ = 0;  // of a file: how far it was read
  std::string seen_;          // its last bytes before offset_
  KernelLogCounts totals_;
};

}  // namespace tervik
