// The memory test at full load: what the machine can give taken at once, written and read back on
// every core with address, moving-inversion and random patterns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "burnin/error_log.hpp"
#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/load_block.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"

namespace tervik {

namespace {

constexpr std::uint64_t kBlockBytes = kMiB;  // a "block" on the screen

// The word read again tells a cell that holds the wrong value from a read that flickered, and
// the physical address leads to the part, as do the DIMMs whose EDAC counts rose meanwhile.
std::string faultRecord(const MemoryFault& fault, const std::string& dimmsMoved) {
  std::string record = "Memory Error at Byte Offset:" + countText(fault.offset) +
                       expectedFoundText(fault.expected, fault.found) +
                       " Read Again: " + wordText(fault.readAgain);
  if (fault.readAgain == fault.expected) record += " (Right)";
  record += " (" + std::string(memoryLoadPhaseName(fault.phase)) + ")";
  if (fault.physicalAddress) {
    char address[24];
    std::snprintf(address, sizeof address, "0x%llX",
                  static_cast<unsigned long long>(*fault.physicalAddress));
    record += " at Physical Address " + std::string(address);
  }
  if (!dimmsMoved.empty()) record += " (EDAC: " + dimmsMoved + ")";
  return record + ".";
}

// Per thread, as each thread takes its own slice in: what the lock-in adds to the run.
double lockSeconds(const MemoryLoadCounters& counters, unsigned threads) {
  return static_cast<double>(counters.lockNanoseconds.load(std::memory_order_relaxed)) / 1e9 /
         std::max(threads, 1U);
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// One pass of the test: the region taken, written and read back on every thread.
class MemoryPass : public LoadPass {
 public:
  explicit MemoryPass(const TestRun& testRun) : testRun_(testRun), frame_(memoryTestFrame()) {}

  LoggedTest& frame() override { return frame_; }

  void setUp() override {
    Console& con = testRun_.con;
    const LoadSettings& load = testRun_.run.load;
    threads_ = fullLoadThreads(load, con.hostFacts());
    const MemoryReport report = con.hostFacts().memoryReport();
    const std::uint64_t limit = memoryLimit(report, threads_);
    bytes_ = load.memoryBytes != 0 ? load.memoryBytes : limit;
    // Asked for more than the machine can give now: the test fails as a refused allocation
    // does, rather than waking the out-of-memory killer.
    if (bytes_ < kMemoryLoadLineBytes || bytes_ > limit) fail(ErrorNumber::outOfMemory);
    options_ = {
        .bytes = static_cast<std::size_t>(bytes_),
        .threads = threads_,
        .seed = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}(),
        .passes = 1,
        .lockLimit = report.lockLimit,
        .afterWrite = load.memoryAfterWrite,
        .beforeReadAgain = load.memoryBeforeReadAgain,
        .procRoot = con.hostFacts().roots().proc,
    };
    start_ = std::chrono::steady_clock::now();
  }

  void engine(const std::function<bool()>& goOn) override {
    result_ = runMemoryLoad(options_, counters_, goOn);
  }

  // The refused lock is said when it comes: hours of a run may follow it.
  void writeFindings() override {
    if (counters_.lockRefused.load(std::memory_order_relaxed) != 0) noteNotLocked();
  }

  void finish() override {
    RunState& run = testRun_.run;
    run.bytesVerified += result_.bytesVerified;
    run.testFigures.emplace_back("lockSeconds", std::round(result_.lockSeconds * 1e6) / 1e6);
    if (result_.error != 0) fail(ErrorNumber::outOfMemory);
    if (!result_.locked) noteNotLocked();
    if (result_.mismatches != 0) {
      const std::string dimms = run.watch.edacDimmsMoved ? run.watch.edacDimmsMoved() : "";
      recordFault(testRun_, faultRecord(*result_.firstFault, dimms), result_.mismatches);
    }
  }

  // The counts as the window shows them; `seconds` since the engine's start.
  struct Counts {
    std::uint64_t written, verified, locked, toLock;
    double seconds;
  };
  Counts counts() const {
    const std::uint64_t written = counters_.bytesWritten.load(std::memory_order_relaxed);
    // The rate counts from the engine's start: its pages come in beside the checks now, and a
    // clock started at the first frame that saw a write would divide by almost nothing.
    const auto now = std::chrono::steady_clock::now();
    return {written, counters_.bytesVerified.load(std::memory_order_relaxed),
            counters_.bytesLocked.load(std::memory_order_relaxed),
            counters_.bytesToLock.load(std::memory_order_relaxed),
            std::chrono::duration<double>(now - start_).count()};
  }
  // The region comes into RAM beside the checks, for seconds at large sizes.
  std::string lockText(const Counts& c) const {
    return c.toLock == 0 || c.locked < c.toLock
               ? "Paging in " + formatSize(c.locked) + " of " + formatSize(bytes_)
               : "Paged in " + secondsText(lockSeconds(counters_, threads_));
  }

  LoadWindowText window() const override {
    const Counts c = counts();
    return {"Writing and checking " + formatSize(bytes_) + " on " + std::to_string(threads_) +
                " threads  " + lockText(c),
            "Checked " + formatSize(c.verified) + "  " + rateText(c.verified, c.seconds)};
  }
  std::uint64_t verified() const override {
    return counters_.bytesVerified.load(std::memory_order_relaxed);
  }

  // Alone: the designed window's rows and the load line.
  void openAlone() override {
    drawFullLoadWindow(testRun_);
    showMemoryFree(testRun_.con, countText(bytes_));
  }
  void drawAlone() override {
    const Counts c = counts();
    showMemoryBlock(testRun_.con, countText((c.written + c.verified) / kBlockBytes));
    writeLoadLine(testRun_.con, "Checked " + formatSize(c.verified) + "  " +
                                    rateText(c.verified, c.seconds) + "  " +
                                    std::to_string(options_.threads) + " threads  " + lockText(c));
  }

 private:
  void noteNotLocked() {
    if (std::exchange(notLockedNoted_, true)) return;
    writeLogRecord(testRun_, "Memory Not Locked: The System May Swap It Out.");
  }

  TestRun testRun_;
  LoggedTest frame_;
  unsigned threads_ = 0;
  std::uint64_t bytes_ = 0;
  bool notLockedNoted_ = false;
  MemoryLoadOptions options_{};
  MemoryLoadCounters counters_{};
  MemoryLoadResult result_{};
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace

LoadRound fullMemoryRound(const TestRun& testRun) {
  return [testRun, given = false]() mutable -> std::unique_ptr<LoadPass> {
    if (std::exchange(given, true)) return nullptr;
    return std::make_unique<MemoryPass>(testRun);
  };
}

// A machine with no room left after the reserve is set up so, not faulty.
std::optional<std::string> memoryLeftNothing(const HostFacts& host, const LoadSettings& load) {
  if (load.load != Load::full || load.memoryBytes != 0) return std::nullopt;
  const MemoryReport report = host.memoryReport();
  const unsigned threads = fullLoadThreads(load, host);
  if (memoryLimit(report, threads) >= kMemoryLoadLineBytes) return std::nullopt;
  const std::uint64_t room = memoryRoom(report, threads);
  return "no memory left to test: room " + formatSize(room) + " beside the stacks of " +
         std::to_string(threads) + " threads, reserve " + formatSize(memoryReserve(room));
}

void runFullMemoryTest(const TestRun& testRun) {
  runLoadAlone(testRun, testEntry(TestIndex::memory));
}

}  // namespace tervik
