// The math and CPU test at full load: the designed loop on every thread at once for a set time,
// each value compared bit for bit with one computed before the start, each thread held on one
// processor; in turn with it, a vector phase of fused multiply-adds on the widest unit there is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "load/math_load.hpp"
#include "load/vector_load.hpp"

namespace tervik {

namespace {

double computeValue(int pass) {
  return mathValue(static_cast<Integer>(pass));
}

std::string placeText(const ProcessorPlace& place) {
  if (!place.package && !place.core) return "Package and Core Not Available";
  const std::string package =
      place.package ? "Package" + countText(*place.package) : "Package Not Available";
  const std::string core = place.core ? "Core" + countText(*place.core) : "Core Not Available";
  return place.package && place.core ? package + " " + core : package + ", " + core;
}

std::string repeatText(const MathRepeat& repeat) {
  const std::string where = "on Processor" + countText(repeat.processor) + ":";
  if (!repeat.ran) return where + " Not Repeated";
  return where + countText(static_cast<unsigned>(repeat.wrong)) + " of" +
         countText(kMathRepeatTimes) + " Wrong";
}

// The first wrong value: the processor that made it, where that processor sits, and how often
// the value came out wrong again there and on another processor.
std::string faultRecord(const MathLoadResult& result, const std::filesystem::path& sysRoot) {
  const MathFault& fault = result.faults.front();
  const std::string what = ", Pass" + countText(fault.loop) + ": Value" + countText(fault.i) +
                           expectedFoundText(fault.expectedBits, fault.foundBits) + ".";
  if (fault.processor < 0 || !result.repeatSame) {
    return "CPU Error on Thread" + countText(fault.thread + 1) + " (Not Held on One Processor)" +
           what;
  }
  const auto processor = static_cast<unsigned>(fault.processor);
  std::string record = "CPU Error on Processor" + countText(processor) + " (" +
                       placeText(readProcessorPlace(sysRoot, processor)) + ")" + what +
                       " Repeated " + repeatText(*result.repeatSame);
  record += result.repeatOther ? "; " + repeatText(*result.repeatOther) + "."
                               : "; No Other Processor to Repeat On.";
  return record;
}

std::string processorText(int processor, const std::filesystem::path& sysRoot) {
  if (processor < 0) return "a Processor Not Held";
  const auto held = static_cast<unsigned>(processor);
  return "Processor" + countText(held) + " (" + placeText(readProcessorPlace(sysRoot, held)) + ")";
}

std::string differenceText(const VectorDifference& difference) {
  const int columns = difference.dbl ? kDoubleColumns : kSingleColumns;
  return std::string(difference.dbl ? "Double" : "Single") + " Product" +
         countText(static_cast<unsigned>(difference.problem)) + " Row" +
         countText(static_cast<unsigned>(difference.element / columns + 1)) + " Column" +
         countText(static_cast<unsigned>(difference.element % columns + 1));
}

// A wrong vector result, as the designed loop's record names its processor and its repeats.
std::string vectorFaultRecord(const VectorLoadResult& result, VectorPath path,
                              const std::filesystem::path& sysRoot) {
  const VectorFault& fault = result.faults.front();
  const std::string what =
      ", Vector Block" + countText(fault.block) + " (" + std::string(vectorPathName(path)) +
      "): " + differenceText(fault.difference) +
      expectedFoundText(fault.difference.expectedBits, fault.difference.foundBits) + ".";
  if (fault.processor < 0 || !result.repeatSame) {
    return "CPU Error on Thread" + countText(fault.thread + 1) + " (Not Held on One Processor)" +
           what;
  }
  std::string record = "CPU Error on " + processorText(fault.processor, sysRoot) + what +
                       " Repeated " + repeatText(*result.repeatSame);
  record += result.repeatOther ? "; " + repeatText(*result.repeatOther) + "."
                               : "; No Other Processor to Repeat On.";
  return record;
}

// The reference's two processors differ: one of them is wrong, and no other core is blamed.
std::string disagreementRecord(const VectorDisagreement& disagreement, VectorPath path,
                               const std::filesystem::path& sysRoot) {
  return "CPU Error: " + processorText(disagreement.first, sysRoot) + " and " +
         processorText(disagreement.second, sysRoot) + " Disagree on the Vector Reference (" +
         std::string(vectorPathName(path)) + "): " + differenceText(disagreement.difference) +
         expectedFoundText(disagreement.difference.expectedBits,
                           disagreement.difference.foundBits) +
         ".";
}

// Row 25 beyond the elapsed line holds nothing designed: the vector phase's speed goes there.
void writeSpeed(const TestRun& testRun, VectorPath path, double gflops) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", gflops);
  writeHealthTail(testRun, std::string(vectorPathName(path)) + " Vector: " + rate + " GFLOP/s");
}

// Each pass of the test: the designed loop for a phase, then the vector phase for as long as the
// designed phase took. Phases of seconds rather than milliseconds, so that the vector phase heats
// the package as a long run of it would, and the designed loop keeps half of the time.
constexpr double kMathPhaseSeconds = 10;

}  // namespace

void runFullMathTest(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  LoggedTest test = mathTestFrame(testRun, [&] {
    using Clock = std::chrono::steady_clock;
    const unsigned threads = fullLoadThreads(run.load, con.hostFacts());
    const std::filesystem::path sysRoot = con.hostFacts().roots().sys;
    MathLoadCounters counters;
    MathLoadOptions options{
        .threads = threads,
        .seconds = run.load.mathSeconds,
        .compute = computeValue,
        .passes = kMathPasses,
        .loopsBefore = std::vector<std::uint64_t>(threads, 0),
        .sysRoot = sysRoot,
        .perturb = run.load.mathPerturb,
    };
    const VectorPath path = chooseVectorPath(con.environmentValue("TERVIK_VECTOR"));
    VectorLoadCounters vectorCounters;
    VectorLoadOptions vectorOptions{
        .threads = threads,
        .path = path,
        .blocksBefore = std::vector<std::uint64_t>(threads, 0),
        .sysRoot = sysRoot,
        .perturb = run.load.vectorPerturb,
    };
    run.vectorBits = vectorPathBits(path);
    // The screen scrolls the values the threads are at, as the designed test scrolls its own;
    // in a vector phase it stands, and the speed moves. The health line and the speed go
    // beside the elapsed line, which reaches column 35 in 100 hours.
    run.healthLine = {25, 36};
    LoadAbort abort(testRun);
    const auto start = std::chrono::steady_clock::now();
    std::optional<Clock::time_point> vectorStart;
    std::uint64_t vectorBlocksBefore = 0;
    const auto tick = [&] {
      if (!abort.goOn()) return false;
      noteThroughput(run, "math", counters.valuesVerified.load(std::memory_order_relaxed), start,
                     "Mvalues/s");
      run.elapsedRow = 25;
      stepFrame(testRun);
      if (vectorStart) {
        const double seconds = std::chrono::duration<double>(Clock::now() - *vectorStart).count();
        const std::uint64_t blocks =
            vectorCounters.blocks.load(std::memory_order_relaxed) - vectorBlocksBefore;
        if (blocks != 0 && seconds > 0) {
          writeSpeed(testRun, path,
                     static_cast<double>(blocks * vectorKernelFlops(vectorOptions.rounds)) /
                         seconds / 1e9);
        }
        return true;
      }
      const std::uint64_t values = counters.valuesVerified.load(std::memory_order_relaxed);
      const auto pass = static_cast<int>(values / kMathRepeats / threads % kMathPasses) + 1;
      const double value = computeValue(pass);
      for (int j = 1; j <= kMathRepeats; ++j) con.writeZoned(value);
      return true;
    };
    // One record for each kind of fault; later ones of the same kind are only counted.
    bool valueRecorded = false;
    bool vectorRecorded = false;
    bool disagreementRecorded = false;
    const auto record = [&](bool& recorded, std::uint64_t mismatches, const auto& text) {
      if (mismatches == 0) return;
      if (std::exchange(recorded, true)) {
        run.mismatches += mismatches;
      } else {
        recordMismatches(testRun, mismatches, text());
      }
    };
    const auto testStart = Clock::now();
    const auto secondsLeft = [&] {
      return run.load.mathSeconds - std::chrono::duration<double>(Clock::now() - testStart).count();
    };
    for (;;) {
      // No time at all: one loop on each thread, then the vector phase as long.
      options.seconds = std::clamp(secondsLeft() / 2, 0.0, kMathPhaseSeconds);
      const MathLoadResult result = runMathLoad(options, counters, tick);
      for (unsigned t = 0; t < threads; ++t) options.loopsBefore[t] += result.threadLoops[t];
      run.valuesVerified += result.valuesVerified;
      if (result.error != 0) fail(ErrorNumber::outOfMemory);
      record(valueRecorded, result.mismatches, [&] { return faultRecord(result, sysRoot); });
      if (result.aborted) break;

      vectorOptions.seconds = result.seconds;
      vectorStart = Clock::now();
      vectorBlocksBefore = vectorCounters.blocks.load(std::memory_order_relaxed);
      const VectorLoadResult vector = runVectorLoad(vectorOptions, vectorCounters, tick);
      vectorStart.reset();
      for (unsigned t = 0; t < threads; ++t)
        vectorOptions.blocksBefore[t] += vector.threadBlocks[t];
      run.vectorFlops += static_cast<double>(vector.flops);
      run.vectorSeconds += vector.seconds;
      if (vector.seconds > 0) writeSpeed(testRun, path, vector.gflops());
      if (vector.error != 0) fail(ErrorNumber::outOfMemory);
      if (vector.disagreement) {
        record(disagreementRecorded, vector.mismatches,
               [&] { return disagreementRecord(*vector.disagreement, path, sysRoot); });
      } else {
        record(vectorRecorded, vector.mismatches,
               [&] { return vectorFaultRecord(vector, path, sysRoot); });
      }
      if (vector.aborted || secondsLeft() <= 0) break;
    }
    abort.throwIfRequested();
  });
  runLoggedTest(testRun, test);
}

}  // namespace tervik
