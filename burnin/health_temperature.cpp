// The CPU temperature: its figure, the hottest of each test, and the limit that stops the run.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "burnin/error_log.hpp"
#include "burnin/health_watcher.hpp"

namespace tervik {

double cpuTemperatureLimit(int maxTempC, std::optional<double> cpuCritical) {
  if (maxTempC != 0) return maxTempC;
  return cpuCritical ? *cpuCritical - 5 : 95;
}

namespace {

// Whole degrees as whole numbers; a sensor's odd critical point keeps its tenth.
std::string degreesText(double celsius) {
  char text[32];
  if (celsius == std::floor(celsius)) {
    std::snprintf(text, sizeof text, "%.0f", celsius);
  } else {
    std::snprintf(text, sizeof text, "%.1f", celsius);
  }
  return text;
}

class TemperatureWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    testHottest_.reset();
    const TemperatureReading& first = start.first.temperatures;
    if (first.cpuCelsius) {
      report_->cpuLimitCelsius =
          cpuTemperatureLimit(start.testRun.run.load.maxTempC, first.cpuCritical);
    }
    noteUnavailable(start, HealthSource::temperatures);
    note(first, true);
    first_ = first.cpuCelsius;
  }

  void started(const TestRun& testRun) override { check(testRun, first_); }

  void sample(const TestRun& testRun, const HealthSample& s) override {
    note(s.temperatures, false);
    check(testRun, s.temperatures.cpuCelsius);
  }

  void testStart(const TestRun&) override { testHottest_ = report_->cpuCelsius.last; }

  void testEnd(const TestRun&, TestReport& report) override {
    if (!report_->cpuCelsius.first || !testHottest_) return;
    const bool known = std::ranges::any_of(
        report.figures, [](const auto& figure) { return figure.first == "cpuMaxC"; });
    double& hottest = report.figure("cpuMaxC");
    hottest = known ? std::max(hottest, *testHottest_) : *testHottest_;
  }

  // Without a CPU temperature the line says so first, then gives what is read.
  std::string linePart(const HealthReport& report) const override {
    const HealthFigure& cpu = report.cpuCelsius;
    if (!cpu.first) return std::string(kSensorsNotAvailable);
    return "CPU " + std::to_string(std::lround(cpu.last.value_or(*cpu.first))) + " C";
  }

 private:
  void note(const TemperatureReading& t, bool first) {
    noteFigure(report_->cpuCelsius, t.cpuCelsius, first);
    if (report_->cpuCelsius.first && t.cpuCelsius) {
      testHottest_ = testHottest_ ? std::max(*testHottest_, *t.cpuCelsius) : *t.cpuCelsius;
    }
  }

  // Once a run: the record, an error, and the run asked to stop.
  void check(const TestRun& testRun, std::optional<double> celsius) {
    const auto& limit = report_->cpuLimitCelsius;
    if (!limit || !celsius || *celsius < *limit || testRun.run.control.stopRequested) return;
    recordFault(testRun, "CPU Temperature " + degreesText(std::floor(*celsius)) +
                             " C Reached the Limit of " + degreesText(*limit) + " C: Run Stopped.");
    testRun.run.control.stopRequested = true;
  }

  HealthReport* report_ = nullptr;
  std::optional<double> first_;
  std::optional<double> testHottest_;
};

}  // namespace

std::shared_ptr<HealthWatcher> makeTemperatureWatcher() {
  return std::make_shared<TemperatureWatcher>();
}

}  // namespace tervik
