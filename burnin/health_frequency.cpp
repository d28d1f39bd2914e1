// The processors' mean frequency: a figure and its part of the line, never a fault.
#include <cstdio>

#include "burnin/health_watcher.hpp"

namespace tervik {

namespace {

// Records the processors' mean frequency at the start and at each sample, and draws its part of
// the line; it records no fault.
class FrequencyWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    noteUnavailable(start, HealthSource::frequency);
    noteFigure(report_->cpuMeanKHz, asFigure(start.first.frequency.meanKHz), true);
  }

  void sample(const TestRun&, const HealthSample& s) override {
    noteFigure(report_->cpuMeanKHz, asFigure(s.frequency.meanKHz), false);
  }

  std::string linePart(const HealthReport& report) const override {
    const HealthFigure& khz = report.cpuMeanKHz;
    if (!khz.first) return "";
    char text[32];
    // With no first reading the part is left out; otherwise it shows the latest reading, or the
    // first when none followed, converted from kHz: 3100000 kHz gives "3.10 GHz".
    std::snprintf(text, sizeof text, "%.2f GHz", khz.last.value_or(*khz.first) / 1e6);
    return text;
  }

 private:
  HealthReport* report_ = nullptr;
};

}  // namespace

std::shared_ptr<HealthWatcher> makeFrequencyWatcher() {
  return std::make_shared<FrequencyWatcher>();
}

}  // namespace tervik
