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

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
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

}  // namespace

void runFullMemoryTest(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  LoggedTest test = memoryTestFrame();
  test.steps = [&] {
    const unsigned threads = fullLoadThreads(run.load, con.hostFacts());
    const MemoryReport report = con.hostFacts().memoryReport();
    const std::uint64_t limit = memoryLimit(report, threads);
    const std::uint64_t bytes = run.load.memoryBytes != 0 ? run.load.memoryBytes : limit;
    // Asked for more than the machine can give now: the test fails as a refused allocation
    // does, rather than waking the out-of-memory killer.
    if (bytes < kMemoryLoadLineBytes || bytes > limit) fail(ErrorNumber::outOfMemory);
    drawFullLoadWindow(testRun);
    showMemoryFree(con, countText(bytes));
    MemoryLoadCounters counters;
    const MemoryLoadOptions options{
        .bytes = static_cast<std::size_t>(bytes),
        .threads = threads,
        .seed = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}(),
        .passes = 1,
        .lockLimit = report.lockLimit,
        .afterWrite = run.load.memoryAfterWrite,
        .beforeReadAgain = run.load.memoryBeforeReadAgain,
        .procRoot = con.hostFacts().roots().proc,
    };
    // The rate counts from the engine's start: its pages come in beside the checks now, and a
    // clock started at the first tick that saw a write would divide by almost nothing.
    const auto start = std::chrono::steady_clock::now();
    LoadAbort abort(testRun);
    const auto tick = [&] {
      const std::uint64_t verified = counters.bytesVerified.load(std::memory_order_relaxed);
      const std::uint64_t written = counters.bytesWritten.load(std::memory_order_relaxed);
      const std::uint64_t locked = counters.bytesLocked.load(std::memory_order_relaxed);
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - start).count();
      noteThroughput(run, "memory", verified, start, "MB/s");
      showMemoryBlock(con, countText((written + verified) / kBlockBytes));
      // The region comes into RAM beside the checks, for seconds at large sizes.
      const std::uint64_t toLock = counters.bytesToLock.load(std::memory_order_relaxed);
      writeLoadLine(con, "Checked " + formatSize(verified) + "  " + rateText(verified, seconds) +
                             "  " + std::to_string(options.threads) + " threads  " +
                             (toLock == 0 || locked < toLock
                                  ? "Paging in " + formatSize(locked) + " of " + formatSize(bytes)
                                  : "Paged in " + secondsText(lockSeconds(counters, threads))));
      const bool goOn = abort.goOn();
      run.elapsedRow = 24;
      stepFrame(testRun);
      return goOn;
    };
    const MemoryLoadResult result = runMemoryLoad(options, counters, tick);
    tick();  // the last counts; a key here still comes after what was found
    run.bytesVerified += result.bytesVerified;
    run.testFigures.emplace_back("lockSeconds", std::round(result.lockSeconds * 1e6) / 1e6);
    if (result.error != 0) fail(ErrorNumber::outOfMemory);
    if (!result.locked) {
      writeLogRecord(testRun, "Memory Not Locked: The System May Swap It Out.");
    }
    if (result.mismatches != 0) {
      const std::string dimms = run.edacDimmsMoved ? run.edacDimmsMoved() : "";
      recordMismatches(testRun, result.mismatches, faultRecord(*result.firstFault, dimms));
    }
    abort.throwIfRequested();
  };
  runLoggedTest(testRun, test);
}

}  // namespace tervik
