// The math and CPU test at full load: the designed loop on every thread at once for a set time,
// each value compared bit for bit with one computed before the start, each thread held on one
// processor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "load/math_load.hpp"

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

}  // namespace

void runFullMathTest(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  LoggedTest test = mathTestFrame(testRun, [&] {
    const unsigned threads = fullLoadThreads(run.load, con.hostFacts());
    MathLoadCounters counters;
    const MathLoadOptions options{
        .threads = threads,
        .seconds = run.load.mathSeconds,
        .compute = computeValue,
        .passes = kMathPasses,
        .sysRoot = con.hostFacts().roots().sys,
        .perturb = run.load.mathPerturb,
    };
    // The screen scrolls the values the threads are at, as the designed test scrolls its own;
    // the health line goes beside the elapsed line, which reaches column 35 in 100 hours.
    run.healthLine = {25, 36};
    LoadAbort abort(testRun);
    const auto start = std::chrono::steady_clock::now();
    const auto tick = [&] {
      if (!abort.goOn()) return false;
      noteThroughput(run, "math", counters.valuesVerified.load(std::memory_order_relaxed), start,
                     "Mvalues/s");
      run.elapsedRow = 25;
      stepFrame(testRun);
      const std::uint64_t values = counters.valuesVerified.load(std::memory_order_relaxed);
      const auto pass = static_cast<int>(values / kMathRepeats / threads % kMathPasses) + 1;
      const double value = computeValue(pass);
      for (int j = 1; j <= kMathRepeats; ++j) con.writeZoned(value);
      return true;
    };
    const MathLoadResult result = runMathLoad(options, counters, tick);
    run.valuesVerified += result.valuesVerified;
    if (result.error != 0) fail(ErrorNumber::outOfMemory);
    if (result.mismatches != 0) {
      recordMismatches(testRun, result.mismatches,
                       faultRecord(result, con.hostFacts().roots().sys));
    }
    abort.throwIfRequested();
  });
  runLoggedTest(testRun, test);
}

}  // namespace tervik
