// Throttling: counted for each test and told at the end of the run, never a failure.
#include <cstdio>

#include "burnin/error_log.hpp"
#include "burnin/health_watcher.hpp"

namespace tervik {

namespace {

// Missing only when both are; one missing counts as 0, so 3 and nullopt give 3.
std::optional<std::uint64_t> sumOf(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a && !b) return std::nullopt;
  return a.value_or(0) + b.value_or(0);
}

class ThrottleWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    testStart_.reset();
    noteUnavailable(start, HealthSource::throttling);
    note(start.first.throttling, true);
  }

  void sample(const TestRun&, const HealthSample& s) override { note(s.throttling, false); }

  // The count as last read before the test, the base of its throttleEvents.
  void testStart(const TestRun&) override { testStart_ = report_->throttleCount.last; }

  void testEnd(const TestRun&, TestReport& report) override {
    const HealthFigure& count = report_->throttleCount;
    // Adds the rise over the test: 12 read last against 9 at its start adds 3. Nothing is added
    // without a baseline or a reading.
    if (count.first && testStart_ && count.last) {
      report.figure("throttleEvents") += *count.last - *testStart_;
    }
  }

  void closing(const TestRun& testRun) override {
    // The whole run's rise, which is risen when that was kept; none or zero writes no record.
    const auto rise = report_->throttleCount.rise();
    if (!rise || *rise <= 0) return;
    std::string message = "CPU Throttled: " + countText(static_cast<std::uint64_t>(*rise), "Time");
    if (auto ms = report_->throttleMs.rise(); ms && *ms > 0) {
      char seconds[32];
      // Milliseconds to seconds: 2500 ms gives " for 2.5 Seconds".
      std::snprintf(seconds, sizeof seconds, " for %.1f Seconds", *ms / 1000);
      message += seconds;
    }
    writeLogRecord(testRun, message + ".");
  }

  std::string linePart(const HealthReport& report) const override {
    const auto rise = riseOf(report.throttleCount);
    return rise ? "Throttled " + std::to_string(*rise) : "";
  }

 private:
  // Both figures take the same reading; first marks the baseline.
  void note(const ThrottleReading& t, bool first) {
    noteFigure(report_->throttleCount, asFigure(throttleCount(t)), first);
    noteFigure(report_->throttleMs, asFigure(sumOf(t.coreTimeMs, t.packageTimeMs)), first);
  }

  HealthReport* report_ = nullptr;
  std::optional<double> testStart_;
};

}  // namespace

std::optional<std::uint64_t> throttleCount(const ThrottleReading& t) {
  // Core and package counters come first; only when both are missing does the thermal event count
  // stand in.
  if (auto counters = sumOf(t.coreCount, t.packageCount)) return counters;
  return t.thermalEvents;
}

std::shared_ptr<HealthWatcher> makeThrottleWatcher() {
  return std::make_shared<ThrottleWatcher>();
}

}  // namespace tervik
