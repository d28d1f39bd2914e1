#pragma once
// The disk test at the scale of the machine: a file of self-describing blocks written past the
// host's cache by several workers, read back the same way and checked block by block.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace tervik {

// What the screen thread sees; workers add to it (relaxed), the screen reads it at the frame
// rate. The engine adds to what is there, so one set can count several drives.
struct DiskLoadCounters {
  std::atomic<std::uint64_t> bytesWritten{0};
  std::atomic<std::uint64_t> bytesVerified{0};
  std::atomic<std::uint64_t> mismatches{0};
};

inline constexpr std::uint64_t kDiskLoadBlockBytes = std::uint64_t{4} << 20;

struct DiskLoadOptions {
  // Host path of the test file; created or truncated, never reached through a symbolic link and
  // only a regular file.
  std::filesystem::path path{};
  // When open: the file is made in this directory under the file name of `path`, so a directory
  // mounted over or taken away meanwhile is not followed to another file system.
  int directory = -1;
  // The file's size. Rounded down to whole blocks, at least one block; a size below one block
  // shrinks the block to the size rounded up to 4096.
  std::uint64_t bytes = 0;
  // Rounded up to a multiple of 4096 (direct I/O's alignment), at least 4096.
  std::uint64_t blockBytes = kDiskLoadBlockBytes;
  unsigned threads = 4;  // I/O workers, so the device sees a queue; at least 1
  std::uint64_t runId = 0;
  std::uint64_t pass = 0;
  std::uint64_t seed = 0;
  // False forces buffered I/O with the cache dropped, as where direct I/O is refused.
  bool preferDirect = true;
  // Test seam, empty in the product: called on the calling thread once the written file is on
  // the medium and before it is read back, so a test can put a fault into it.
  std::function<void(const std::filesystem::path&)> betweenPasses{};
};

enum class DiskIoMode { direct, buffered };

// What a bad block looked like. From its header: `lost` (not one of ours: no magic), `stale`
// (ours, but of another run or pass), `misplaced` (ours, but another block's); `altered`: the
// header is in place and the bytes differ (data, or a damaged header).
enum class DiskFaultKind { lost, stale, misplaced, altered };

// The first bad byte in the file (lowest offset).
struct DiskFault {
  std::uint64_t offset = 0;
  std::uint64_t block = 0;
  DiskFaultKind kind = DiskFaultKind::altered;
  std::uint8_t expected = 0;
  std::uint8_t found = 0;
};

// Where a host call failed: opening (or getting the buffers), writing, putting the file on the
// medium, reading.
enum class DiskPhase { open, write, sync, read };

struct DiskHostFailure {
  DiskPhase phase = DiskPhase::open;
  // errno. A write that moves nothing reports ENOSPC; a read that ends before what was written
  // reports EIO (the medium lost it). A test file that is a symbolic link fails to open with
  // ELOOP, one that is not a regular file (a device, a FIFO) with ENOTSUP, one with another name
  // (a hard link) with EMLINK.
  int error = 0;
};

struct DiskLoadResult {
  std::uint64_t fileBytes = 0;  // after rounding
  std::uint64_t blockBytes = 0;
  DiskIoMode mode = DiskIoMode::direct;
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;  // bytes that differ
  std::optional<DiskFault> firstFault{};
  std::optional<DiskHostFailure> failure{};
  bool stopped = false;     // tick returned false
  double writeSeconds = 0;  // write pass until the file is on the medium
  double readSeconds = 0;
};

// Writes and verifies the file on `threads` workers. Calls `tick` on the calling thread at the
// start of each phase (write, sync, read), before its workers start, about every 16 ms while
// they run, and once more when the read pass has ended (its last frame). `tick` returning false
// stops the work within a block (reported as `stopped`); `tick` throwing stops and joins the
// workers and the exception propagates. Either way, and after a host failure, the file is left in
// place for the caller to delete.
DiskLoadResult runDiskLoad(const DiskLoadOptions& options, DiskLoadCounters& counters,
                           const std::function<bool()>& tick);

// The size of the file that runDiskLoad makes of `bytes`: what it really tests.
std::uint64_t diskLoadFileBytes(std::uint64_t bytes,
                                std::uint64_t blockBytes = kDiskLoadBlockBytes);

// The bytes that `name` in `directory` takes on its medium when a disk load left it there (a
// regular file, not a symbolic link, whose first block begins as ours do): room that its next
// run may take back. 0 for anything else.
std::uint64_t leftDiskLoadFileBytes(const std::filesystem::path& directory,
                                    const std::filesystem::path& name);

// Whether another program holds `name` in `directory` now, as a disk test holds its file
// (DiskLoadDirectory::lock, Console::lockFile). Makes nothing and keeps no hold.
bool diskLoadFileHeld(const std::filesystem::path& directory, const std::filesystem::path& name);

// A drive's directory held open for a run, so that its test file is made, locked and removed
// in it even after its path came to lead elsewhere (mounted over, taken away).
class DiskLoadDirectory {
 public:
  // error() tells when it cannot be opened.
  explicit DiskLoadDirectory(const std::filesystem::path& path);
  int fd() const { return fd_.get(); }
  int error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // Whether `path` still leads to this very directory (same device and inode).
  bool reachedBy(const std::filesystem::path& path) const;
  // Holds `name`, created when missing, for this program alone until `held` goes: 0 or the
  // errno (EWOULDBLOCK: another program holds it; ELOOP: a symbolic link; ENOTSUP: not a
  // regular file; EMLINK: a hard link).
  int lock(const std::filesystem::path& name, UniqueFd& held) const;
  int remove(const std::filesystem::path& name) const;  // 0 or the errno

 private:
  std::filesystem::path path_{};
  UniqueFd fd_{};
  int error_ = 0;
};

}  // namespace tervik
