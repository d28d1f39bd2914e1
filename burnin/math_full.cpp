// The math and CPU test at full load: the designed loop on every thread at once for a set time,
// each value compared bit for bit with one computed before the start.
#include <atomic>
#include <cstdint>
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
        .perturb = run.load.mathPerturb,
    };
    // The screen scrolls the values the threads are at, as the designed test scrolls its own.
    LoadAbort abort(testRun);
    const auto tick = [&] {
      if (!abort.goOn()) return false;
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
      const MathFault& fault = result.faults.front();
      recordMismatches(testRun, result.mismatches,
                       "CPU Error on Thread" + countText(fault.thread + 1) + ", Pass" +
                           countText(fault.loop) + ": Value" + countText(fault.i) +
                           expectedFoundText(fault.expectedBits, fault.foundBits) + ".");
    }
    abort.throwIfRequested();
  });
  runLoggedTest(testRun, test);
}

}  // namespace tervik
