// Machine checks and deferred errors, the "MCE" and "DFR" rows of /proc/interrupts: a rise
// fails the run.
#include "burnin/health_watcher.hpp"

namespace tervik {

namespace {

class MachineCheckWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    // The baseline that both counters are checked against for the whole run; counts_ is cleared
    // with it at each start.
    first_ = start.first.machineChecks;
    counts_.clear();
    noteUnavailable(start, HealthSource::machineChecks);
    note(first_, true);
  }

  void sample(const TestRun& testRun, const HealthSample& s) override {
    const MachineCheckReading& now = s.machineChecks;
    note(now, false);
    // Each counter is compared with the run's first reading under its own key, "mce" or "dfr".
    counts_.check(testRun, first_.exceptions, now.exceptions, "mce", "Machine Check Exceptions");
    counts_.check(testRun, first_.deferredErrors, now.deferredErrors, "dfr", "Deferred Errors");
  }

  std::string linePart(const HealthReport& report) const override {
    // Only machine check exceptions reach the line; deferred errors are checked but not shown
    // there. With no known rise the part is left out.
    const auto rise = riseOf(report.machineChecks);
    return rise ? "MCE " + std::to_string(*rise) : "";
  }

 private:
  // The first reading starts each figure; later ones update it.
  void note(const MachineCheckReading& m, bool first) {
    noteFigure(report_->machineChecks, asFigure(m.exceptions), first);
    noteFigure(report_->deferredErrors, asFigure(m.deferredErrors), first);
  }

  HealthReport* report_ = nullptr;
  MachineCheckReading first_;
  CounterRises counts_;
};

}  // namespace

std::shared_ptr<HealthWatcher> makeMachineCheckWatcher() {
  return std::make_shared<MachineCheckWatcher>();
}

}  // namespace tervik
