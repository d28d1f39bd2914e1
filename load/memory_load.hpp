#pragma once
// The full memory load: one region of the chosen size, written and read back on every core until
// the passes are done or the caller stops it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/host_view.hpp"

namespace tervik {

// What the screen thread sees; workers add to it, the screen reads it at the frame rate.
struct MemoryLoadCounters {
  std::atomic<std::uint64_t> bytesVerified{0};  // 8 for each word each time it is compared
  std::atomic<std::uint64_t> passes{0};         // whole passes over the whole region
  std::atomic<std::uint64_t> mismatches{0};     // words that read back wrong
  // Bytes taken into RAM so far out of bytesToLock: locked, or faulted in where the lock was
  // refused or not tried. Each worker takes its parts in a step at a time and checks each step
  // as soon as it is in, so taking gigabytes in goes on beside the checks.
  std::atomic<std::uint64_t> bytesLocked{0};
  std::atomic<std::uint64_t> bytesToLock{0};
  // Time spent locking and faulting in, added up over the threads that did it.
  std::atomic<std::uint64_t> lockNanoseconds{0};
  std::atomic<std::uint64_t> bytesWritten{0};
  // errno of the lock refused (or not tried, over the lock limit) as soon as it is known, so
  // that the screen thread can say so while the test goes on; 0 while none is.
  std::atomic<int> lockRefused{0};
};

enum class MemoryLoadPhase { address, inversions, random };
// As the fault records name it: "own address", "moving inversions", "random data".
std::string_view memoryLoadPhaseName(MemoryLoadPhase phase);

// The least a load can test: one cache line, the unit of its parts.
inline constexpr std::uint64_t kMemoryLoadLineBytes = 64;
// Parts of the region are at least this large where the region allows one for each worker: over
// a desktop processor's last cache, so a step's read-back there comes from memory.
inline constexpr std::uint64_t kMemoryLoadLeastPartBytes = std::uint64_t{64} << 20;

struct MemoryLoadOptions {
  std::size_t bytes = 0;  // rounded down to whole 64-byte lines per thread
  // Workers, each taking the next part of the region in turn until a pass has them all.
  unsigned threads = 1;
  std::uint64_t seed = 0;    // with the pass number, picks every value written
  std::uint64_t passes = 0;  // 0: until stopped
  // The host's lock limit (MemoryReport::lockLimit). Over it the kernel would refuse the lock
  // only after faulting in that much, so no lock is tried: `lockError` tells the refusal.
  std::optional<std::uint64_t> lockLimit{};
  // Test seam, empty in the product: called by a worker after it has written a chunk and before
  // that chunk is read back, so a test can put a fault into the data.
  std::function<void(std::span<std::uint64_t>, MemoryLoadPhase)> afterWrite{};
  // Test seam, empty in the product: called with the first wrong word after it was read and
  // before it is read again, so a test can put the right value back as a flicker would.
  std::function<void(std::uint64_t& word)> beforeReadAgain{};
  // Test seam, empty in the product: called by a worker with each step of a part it has just
  // taken into RAM, before anything is written there.
  std::function<void(std::span<std::uint64_t>)> afterLockIn{};
  // Tests set it lower to have many parts of a small region.
  std::uint64_t leastPartBytes = kMemoryLoadLeastPartBytes;
  // The way before every worker took its own parts in: the whole region locked (or faulted in)
  // on the calling thread before any worker starts. Only the benchmark's baseline sets it.
  bool lockInFirst = false;
  // Where `self/pagemap` tells the physical address of the first wrong word.
  std::filesystem::path procRoot{HostView{}.proc};
};

// The first word found wrong.
struct MemoryFault {
  std::uint64_t offset = 0;  // bytes from the start of the region
  std::uint64_t expected = 0;
  std::uint64_t found = 0;
  // The word read once more at once, from memory rather than the cache: `found` again when the
  // cell holds it, `expected` when only the read flickered.
  std::uint64_t readAgain = 0;
  // Unknown without the rights to see page frames in the pagemap.
  std::optional<std::uint64_t> physicalAddress{};
  MemoryLoadPhase phase = MemoryLoadPhase::address;
  std::uint64_t pass = 0;  // counted from 1
};

struct MemoryLoadResult {
  std::size_t bytesTested = 0;  // the size after rounding
  unsigned threads = 0;         // workers that ran
  bool locked = false;          // the region was held in RAM (mlock)
  // errno of the refused lock, also when the lock limit is below the size and no lock was
  // tried; 0 when locked.
  int lockError = 0;
  std::uint64_t passes = 0;
  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;
  std::optional<MemoryFault> firstFault{};
  bool aborted = false;  // tick returned false
  double seconds = 0;
  // The time the lock-in took: locking and faulting in, over the threads that did it, per
  // thread (the time it added to the run).
  double lockSeconds = 0;
  // From the call to the first word checked; 0 when none was.
  double firstCheckSeconds = 0;
  // errno when the host refused the region (nothing tested) or a worker (the others stopped);
  // EINVAL for less than one line.
  int error = 0;
};

// Runs on `threads` workers; on the calling thread calls `tick` about every 16 ms until the passes
// are done. `tick` returning false stops the work (aborted); `tick` throwing stops and joins the
// workers, releases the region and lets the exception through, as does a throwing test seam.
// A word read back wrong is only counted and reported here.
// The physical address of `virtualAddress` from its page's pagemap entry (bit 63: present, bits
// 0-54: page frame); none when the page is absent or the frame hidden (shown as 0).
std::optional<std::uint64_t> physicalAddressOf(std::uint64_t pagemapEntry,
                                               std::uint64_t virtualAddress,
                                               std::uint64_t pageBytes);
// That address as `pagemap` (a process's pagemap file) gives it; none when the file cannot be
// read there.
std::optional<std::uint64_t> readPhysicalAddress(const std::filesystem::path& pagemap,
                                                 std::uint64_t virtualAddress,
                                                 std::uint64_t pageBytes);

MemoryLoadResult runMemoryLoad(const MemoryLoadOptions& options, MemoryLoadCounters& counters,
                               const std::function<bool()>& tick);

}  // namespace tervik
