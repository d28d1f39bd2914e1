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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "burnin/error_log.hpp"
#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/load_block.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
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

// Each pass of the test: the designed loop for a phase, then the vector phase for as long as the
// designed phase took. Phases of seconds rather than milliseconds, so that the vector phase heats
// the package as a long run of it would, and the designed loop keeps half of the time.
constexpr double kMathPhaseSeconds = 10;

// One pass of the test: designed and vector phases in turn for the set time, on every thread.
class MathPass : public LoadPass {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MathPass(const TestRun& testRun)
      : testRun_(testRun), frame_(mathTestFrame(testRun_, [] {})) {
    // Only the records are the designed test's in the frame: its screen is drawn alone only,
    // once the pass is set up.
    clearScreen_ = std::exchange(frame_.prepare, nullptr);
    clearAgain_ = std::exchange(frame_.steps, nullptr);
  }

  LoggedTest& frame() override { return frame_; }

  void setUp() override {
    Console& con = testRun_.con;
    RunState& run = testRun_.run;
    threads_ = fullLoadThreads(run.load, con.hostFacts());
    sysRoot_ = con.hostFacts().roots().sys;
    seconds_ = run.load.mathSeconds;
    options_ = {
        .threads = threads_,
        .seconds = run.load.mathSeconds,
        .compute = computeValue,
        .passes = kMathPasses,
        .loopsBefore = std::vector<std::uint64_t>(threads_, 0),
        .sysRoot = sysRoot_,
        .perturb = run.load.mathPerturb,
    };
    path_ = chooseVectorPath(con.environmentValue("TERVIK_VECTOR"));
    vectorOptions_ = {
        .threads = threads_,
        .path = path_,
        .blocksBefore = std::vector<std::uint64_t>(threads_, 0),
        .sysRoot = sysRoot_,
        .perturb = run.load.vectorPerturb,
    };
    run.vectorBits = vectorPathBits(path_);
  }

  void engine(const std::function<bool()>& goOn) override {
    const auto testStart = Clock::now();
    const auto secondsLeft = [&] {
      return seconds_ - std::chrono::duration<double>(Clock::now() - testStart).count();
    };
    for (;;) {
      // No time at all: one loop on each thread, then the vector phase as long.
      options_.seconds = std::clamp(secondsLeft() / 2, 0.0, kMathPhaseSeconds);
      const MathLoadResult result = runMathLoad(options_, counters_, goOn);
      for (unsigned t = 0; t < threads_; ++t) options_.loopsBefore[t] += result.threadLoops[t];
      valuesVerified_ += result.valuesVerified;
      if (result.error != 0) {
        outOfMemory_ = true;
        break;
      }
      found(valueRecorded_, result.mismatches, [&] { return faultRecord(result, sysRoot_); });
      if (result.aborted) break;

      vectorOptions_.seconds = result.seconds;
      {
        const std::lock_guard lock(phaseMutex_);
        vectorStart_ = Clock::now();
        vectorBlocksBefore_ = vectorCounters_.blocks.load(std::memory_order_relaxed);
      }
      const VectorLoadResult vector = runVectorLoad(vectorOptions_, vectorCounters_, goOn);
      {
        const std::lock_guard lock(phaseMutex_);
        vectorStart_.reset();
        if (vector.seconds > 0) {
          lastGflops_ = vector.gflops();
          ++vectorPhases_;
        }
      }
      for (unsigned t = 0; t < threads_; ++t)
        vectorOptions_.blocksBefore[t] += vector.threadBlocks[t];
      vectorFlops_ += static_cast<double>(vector.flops);
      vectorSeconds_ += vector.seconds;
      if (vector.error != 0) {
        outOfMemory_ = true;
        break;
      }
      if (vector.disagreement) {
        found(disagreementRecorded_, vector.mismatches,
              [&] { return disagreementRecord(*vector.disagreement, path_, sysRoot_); });
      } else {
        found(vectorRecorded_, vector.mismatches,
              [&] { return vectorFaultRecord(vector, path_, sysRoot_); });
      }
      if (vector.aborted || secondsLeft() <= 0) break;
    }
  }

  void writeFindings() override {
    std::vector<Finding> due;
    {
      const std::lock_guard lock(findingsMutex_);
      due.swap(findings_);
    }
    for (const Finding& finding : due) {
      if (finding.record.empty()) {
        testRun_.run.tally.mismatches += finding.mismatches;
      } else {
        recordFault(testRun_, finding.record, finding.mismatches);
      }
    }
  }

  void finish() override {
    RunState& run = testRun_.run;
    run.valuesVerified += valuesVerified_;
    run.vectorFlops += vectorFlops_;
    run.vectorSeconds += vectorSeconds_;
    writeFindings();
    if (outOfMemory_) fail(ErrorNumber::outOfMemory);
  }

  // The vector phase in progress: its speed so far; none in a designed phase.
  std::optional<double> vectorGflops() const {
    const std::lock_guard lock(phaseMutex_);
    if (!vectorStart_) return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - *vectorStart_).count();
    const std::uint64_t blocks =
        vectorCounters_.blocks.load(std::memory_order_relaxed) - vectorBlocksBefore_;
    if (blocks == 0 || seconds <= 0) return 0.0;
    return static_cast<double>(blocks * vectorKernelFlops(vectorOptions_.rounds)) / seconds / 1e9;
  }

  LoadWindowText window() const override {
    const std::uint64_t values = counters_.valuesVerified.load(std::memory_order_relaxed);
    const auto now = Clock::now();
    if (!shownStart_) shownStart_ = now;
    const double seconds = std::chrono::duration<double>(now - *shownStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(values) / seconds / 1e6 : 0;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "  %.1f Mvalues/s", rate);
    const std::string threads = " on " + std::to_string(threads_) + " threads";
    const std::string checked = "Checked" + countText(values) + " values" + rateText;
    LoadWindowText text;
    if (const auto gflops = vectorGflops()) {
      text = {std::string(vectorPathName(path_)) + " vector phase" + threads,
              checked + "  " + speedText(*gflops)};
    } else {
      std::optional<double> last;
      {
        const std::lock_guard lock(phaseMutex_);
        last = lastGflops_;
      }
      text = {"Designed loop" + threads, last ? checked + "  " + speedText(*last) : checked};
    }
    return text;
  }
  std::uint64_t verified() const override {
    return counters_.valuesVerified.load(std::memory_order_relaxed);
  }

  std::string speedText(double gflops) const {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", gflops);
    return std::string(vectorPathName(path_)) + " Vector: " + rate + " GFLOP/s";
  }

  // Alone: the designed test's screen, the health line and the speed beside the elapsed line,
  // which reaches column 35 in 100 hours.
  void openAlone() override {
    clearScreen_();
    clearAgain_();
    testRun_.run.screen.healthLine = {25, 36};
    testRun_.run.screen.elapsedRow = 25;
  }
  // The values the threads are at, scrolled as the designed test scrolls its own; in a vector
  // phase the screen stands, and the speed moves. A phase that ended leaves its speed.
  void drawAlone() override {
    std::optional<double> ended;
    {
      const std::lock_guard lock(phaseMutex_);
      if (std::exchange(vectorPhasesShown_, vectorPhases_) != vectorPhases_) ended = lastGflops_;
    }
    if (ended) writeHealthTail(testRun_, speedText(*ended));
    if (const auto gflops = vectorGflops()) {
      if (*gflops > 0) writeHealthTail(testRun_, speedText(*gflops));
      return;
    }
    const std::uint64_t values = counters_.valuesVerified.load(std::memory_order_relaxed);
    const auto pass = static_cast<int>(values / kMathRepeats / threads_ % kMathPasses) + 1;
    const double value = computeValue(pass);
    for (int j = 1; j <= kMathRepeats; ++j) testRun_.con.writeZoned(value);
  }

 private:
  struct Finding {
    std::uint64_t mismatches = 0;
    std::string record;  // "": only counted
  };
  // One record for each kind of fault; later ones of the same kind are only counted.
  template <typename Text>
  void found(bool& recorded, std::uint64_t mismatches, const Text& text) {
    if (mismatches == 0) return;
    Finding finding{mismatches, std::exchange(recorded, true) ? std::string() : text()};
    const std::lock_guard lock(findingsMutex_);
    findings_.push_back(std::move(finding));
  }

  TestRun testRun_;
  LoggedTest frame_;
  std::function<void()> clearScreen_;  // the designed test's, alone
  std::function<void()> clearAgain_;
  unsigned threads_ = 0;
  std::filesystem::path sysRoot_;
  double seconds_ = 0;
  MathLoadOptions options_{};
  MathLoadCounters counters_{};
  VectorPath path_{};
  VectorLoadOptions vectorOptions_{};
  VectorLoadCounters vectorCounters_{};
  std::uint64_t valuesVerified_ = 0;
  double vectorFlops_ = 0;
  double vectorSeconds_ = 0;
  bool outOfMemory_ = false;
  bool valueRecorded_ = false;
  bool vectorRecorded_ = false;
  bool disagreementRecorded_ = false;
  mutable std::mutex phaseMutex_;
  std::optional<Clock::time_point> vectorStart_;  // under phaseMutex_
  std::uint64_t vectorBlocksBefore_ = 0;          // under phaseMutex_
  std::optional<double> lastGflops_;              // under phaseMutex_
  std::uint64_t vectorPhases_ = 0;                // with a speed; under phaseMutex_
  std::uint64_t vectorPhasesShown_ = 0;           // alone; under phaseMutex_
  std::mutex findingsMutex_;
  std::vector<Finding> findings_;                        // under findingsMutex_
  mutable std::optional<Clock::time_point> shownStart_;  // the block's window's first look
};

}  // namespace

LoadRound fullMathRound(const TestRun& testRun) {
  return [testRun, given = false]() mutable -> std::unique_ptr<LoadPass> {
    if (std::exchange(given, true)) return nullptr;
    return std::make_unique<MathPass>(testRun);
  };
}

void runFullMathTest(const TestRun& testRun) {
  runLoadAlone(testRun, testEntry(TestIndex::math));
}

}  // namespace tervik
