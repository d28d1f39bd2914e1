#include "burnin/health_watch.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "burnin/error_log.hpp"
#include "load/kernel_log.hpp"

namespace tervik {

namespace {

// A kernel line can run long; the record keeps what names the fault.
constexpr std::size_t kKernelMessageLength = 160;

std::optional<double> asFigure(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

std::optional<std::uint64_t> sumOf(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a && !b) return std::nullopt;
  return a.value_or(0) + b.value_or(0);
}

// The throttle counters when the processors have them, else the thermal event interrupts.
std::optional<std::uint64_t> throttleCount(const ThrottleReading& t) {
  if (auto counters = sumOf(t.coreCount, t.packageCount)) return counters;
  return t.thermalEvents;
}

std::string countText(std::uint64_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

class HealthWatch {
 public:
  void start(const TestRun& testRun) {
    Console& con = testRun.con;
    std::string kmsg = con.environmentValue("TERVIK_KMSG");
    layout_ = findHealthSources(healthRoots(con));
    first_ = readHealth(layout_);
    report_ = std::make_shared<HealthReport>();
    testRun.run.health = report_;
    reported_.clear();
    kernelLog_.emplace(kmsg.empty() ? std::filesystem::path("/dev/kmsg")
                                    : std::filesystem::path(kmsg));
    lastSecond_ = testRun.run.elapsedSeconds;
    testRun.run.liveThroughput.reset();
    testHottest_.reset();
    testThrottleStart_.reset();

    for (HealthSource source : unavailableSources(first_)) {
      report_->unavailable.emplace_back(healthSourceName(source));
    }
    report_->kernelLogAvailable = kernelLog_->available();
    if (!report_->kernelLogAvailable) report_->unavailable.emplace_back("Kernel Log");
    note(first_, testRun.run);
    if (!report_->unavailable.empty()) {
      std::string message = "Not Available: ";
      for (std::size_t i = 0; i < report_->unavailable.size(); ++i) {
        message += (i == 0 ? "" : ", ") + report_->unavailable[i];
      }
      writeLogRecord(testRun, message + ".");
    }
  }

  void frame(const TestRun& testRun) {
    if (!report_) return;
    const Long now = testRun.run.elapsedSeconds;
    // A clock set back starts the count again rather than stopping the watch.
    if (now < lastSecond_) lastSecond_ = now;
    if (now < lastSecond_ + 1) return;
    lastSecond_ = now;
    sample(testRun);
  }

  void testStart(RunState& run) {
    run.liveThroughput.reset();
    if (!report_) return;
    testHottest_ = report_->cpuCelsius.last;
    testThrottleStart_ = report_->throttleCount.last;
  }

  void testEnd(RunState& run, TestReport& report) {
    run.liveThroughput.reset();
    if (!report_) return;
    if (report_->cpuCelsius.first && testHottest_) {
      const bool known = std::ranges::any_of(
          report.figures, [](const auto& figure) { return figure.first == "cpuMaxC"; });
      double& hottest = report.figure("cpuMaxC");
      hottest = known ? std::max(hottest, *testHottest_) : *testHottest_;
    }
    if (report_->throttleCount.first && testThrottleStart_ && report_->throttleCount.last) {
      report.figure("throttleEvents") += *report_->throttleCount.last - *testThrottleStart_;
    }
  }

  void end(const TestRun& testRun) {
    if (!report_) return;
    sample(testRun);
    if (auto rise = report_->throttleCount.rise(); rise && *rise > 0) {
      std::string message =
          "CPU Throttled: " + countText(static_cast<std::uint64_t>(*rise), "Time");
      if (auto ms = report_->throttleMs.rise(); ms && *ms > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " for %.1f Seconds", *ms / 1000);
        message += seconds;
      }
      writeLogRecord(testRun, message + ".");
    }
  }

 private:
  static void noteFigure(HealthFigure& figure, std::optional<double> value, bool first) {
    if (first) figure.first = value;
    // A source missing at the start stays not available for the run.
    if (!figure.first || !value) return;
    figure.last = value;
    figure.highest = figure.highest ? std::max(*figure.highest, *value) : *value;
  }

  void note(const HealthSample& s, const RunState& run) {
    const bool first = report_->samples++ == 0;
    HealthReport& r = *report_;
    const auto meanKHz = s.frequency.meanKHz;
    r.series.add(
        {.seconds = run.elapsedSeconds,
         .cpuCelsius = s.temperatures.cpuCelsius,
         .cpuMHz = meanKHz ? std::optional(static_cast<double>(*meanKHz) / 1000) : std::nullopt,
         .throttleCount = throttleCount(s.throttling),
         .throughput = run.liveThroughput});
    noteFigure(r.cpuCelsius, s.temperatures.cpuCelsius, first);
    noteFigure(r.cpuMeanKHz, asFigure(s.frequency.meanKHz), first);
    noteFigure(r.throttleCount, asFigure(throttleCount(s.throttling)), first);
    noteFigure(r.throttleMs, asFigure(sumOf(s.throttling.coreTimeMs, s.throttling.packageTimeMs)),
               first);
    noteFigure(r.edacCorrected, asFigure(s.memoryErrors.corrected), first);
    noteFigure(r.edacUncorrected, asFigure(s.memoryErrors.uncorrected), first);
    noteFigure(r.machineChecks, asFigure(s.machineChecks.exceptions), first);
    noteFigure(r.deferredErrors, asFigure(s.machineChecks.deferredErrors), first);
    if (r.cpuCelsius.first && s.temperatures.cpuCelsius) {
      testHottest_ = testHottest_ ? std::max(*testHottest_, *s.temperatures.cpuCelsius)
                                  : *s.temperatures.cpuCelsius;
    }
  }

  // One record, and one error, for each rise not yet reported.
  void fail(const TestRun& testRun, const std::string& key, std::uint64_t rise,
            const std::string& message) {
    std::uint64_t& reported = reported_[key];
    if (rise <= reported) return;
    reported = rise;
    writeLogRecord(testRun, message);
    ++testRun.run.errorCount;
  }

  void checkCounter(const TestRun& testRun, std::optional<std::uint64_t> first,
                    std::optional<std::uint64_t> now, const std::string& key,
                    const std::string& label) {
    if (!first || !now || *now <= *first) return;
    fail(testRun, key, *now - *first, label + ": " + std::to_string(*now - *first) + ".");
  }

  void checkMemory(const TestRun& testRun, const HealthSample& s) {
    using Count = std::optional<std::uint64_t>;
    struct Kind {
      const char* key;
      const char* words;
      Count DimmErrors::*dimm;
      Count MemoryControllerErrors::*controller;
    };
    const Kind kinds[] = {
        {"ce", "Corrected Error", &DimmErrors::corrected, &MemoryControllerErrors::corrected},
        {"ue", "Uncorrected Error", &DimmErrors::uncorrected, &MemoryControllerErrors::uncorrected},
    };
    for (const MemoryControllerErrors& mc : s.memoryErrors.controllers) {
      const auto was = std::ranges::find(first_.memoryErrors.controllers, mc.index,
                                         &MemoryControllerErrors::index);
      if (was == first_.memoryErrors.controllers.end()) continue;
      const std::string controller = "Memory Controller " + std::to_string(mc.index);
      for (const Kind& kind : kinds) {
        bool byDimm = false;
        for (const DimmErrors& dimm : mc.dimms) {
          const auto before = std::ranges::find(was->dimms, dimm.index, &DimmErrors::index);
          if (before == was->dimms.end() || !(*before.*kind.dimm) || !(dimm.*kind.dimm)) continue;
          byDimm = true;
          const std::uint64_t from = *(*before.*kind.dimm);
          const std::uint64_t to = *(dimm.*kind.dimm);
          if (to <= from) continue;
          const std::string name =
              dimm.label.empty() ? "DIMM " + std::to_string(dimm.index) : dimm.label;
          fail(testRun,
               "mc" + std::to_string(mc.index) + "/dimm" + std::to_string(dimm.index) + "/" +
                   kind.key,
               to - from, controller + " " + name + ": " + countText(to - from, kind.words) + ".");
        }
        // Without per-DIMM counts, the controller's own.
        const Count from = (*was).*kind.controller;
        const Count to = mc.*kind.controller;
        if (byDimm || !from || !to || *to <= *from) continue;
        fail(testRun, "mc" + std::to_string(mc.index) + "/" + kind.key, *to - *from,
             controller + ": " + countText(*to - *from, kind.words) + ".");
      }
    }
  }

  void sample(const TestRun& testRun) {
    const HealthSample s = readHealth(layout_);
    note(s, testRun.run);
    checkMemory(testRun, s);
    checkCounter(testRun, first_.machineChecks.exceptions, s.machineChecks.exceptions, "mce",
                 "Machine Check Exceptions");
    checkCounter(testRun, first_.machineChecks.deferredErrors, s.machineChecks.deferredErrors,
                 "dfr", "Deferred Errors");
    if (!kernelLog_ || !kernelLog_->available()) return;
    const KernelLogPoll poll = kernelLog_->poll();
    for (const KernelLogLine& line : poll.hardwareErrors) {
      ++report_->kernelHardwareErrors;
      std::string message = line.message.substr(0, kKernelMessageLength);
      writeLogRecord(testRun, "Kernel: " + message);
      ++testRun.run.errorCount;
    }
  }

  HealthLayout layout_;
  HealthSample first_;
  std::shared_ptr<HealthReport> report_;
  std::optional<KernelLogReader> kernelLog_;
  std::map<std::string, std::uint64_t> reported_;
  Long lastSecond_ = 0;
  std::optional<double> testHottest_;
  std::optional<double> testThrottleStart_;
};

}  // namespace

void HealthSeries::add(const HealthPoint& point) {
  if (taken_++ % stride_ != 0) {
    latest_ = point;
    return;
  }
  latest_.reset();
  grid_.push_back(point);
  if (grid_.size() <= kGridPoints) return;
  // Full: keep the points on the doubled stride (every other one, the first among them).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < grid_.size(); i += 2) grid_[kept++] = std::move(grid_[i]);
  grid_.resize(kept);
  stride_ *= 2;
}

std::vector<HealthPoint> HealthSeries::points() const {
  std::vector<HealthPoint> all = grid_;
  if (latest_) all.push_back(*latest_);
  return all;
}

HostRoots healthRoots(Console& con) {
  HostRoots roots = con.hostFacts().roots();
  if (auto sys = con.environmentValue("TERVIK_SYSFS"); !sys.empty()) roots.sys = sys;
  if (auto proc = con.environmentValue("TERVIK_PROCFS"); !proc.empty()) roots.proc = proc;
  return roots;
}

void addHealthWatch(RunState& run) {
  if (run.load.load != Load::full) return;
  auto watch = std::make_shared<HealthWatch>();
  run.observers.push_back({
      .onRunStart = [watch](const TestRun& testRun) { watch->start(testRun); },
      .onTestStart = [watch](const TestRun& testRun,
                             const TestEntry&) { watch->testStart(testRun.run); },
      .onFrame = [watch](const TestRun& testRun) { watch->frame(testRun); },
      .onTestEnd = [watch](const TestRun& testRun, const TestEntry&,
                           TestReport& report) { watch->testEnd(testRun.run, report); },
      .onRunEnd = [watch](const TestRun& testRun) { watch->end(testRun); },
  });
}

}  // namespace tervik
