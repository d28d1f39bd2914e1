/*
 * Runs the health watchers through a full-load run. addHealthWatch puts a HealthWatch among the
 * run's observers; its start finds the sources, reads them once, makes the HealthReport it shares
 * with the run and starts every watcher on that first reading. Each frame then samples once a
 * second of the run clock has passed, adds a point to the report's bounded series and hands the
 * sample to every watcher, whose line parts make up the health line drawn when the test's screen
 * has a row for it. Test start and end are passed on for per-test figures, and the run's end takes
 * one more sample. Every other call does nothing until start has made the report.
 */
#include "burnin/health_watch.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "burnin/error_log.hpp"
#include "burnin/full_load.hpp"
#include "burnin/health_watcher.hpp"
#include "burnin/test_table.hpp"
#include "load/block_device.hpp"
#include "platform/errors.hpp"

namespace tervik {

namespace {

// The drives the tests are set to test, each with the disk it is on; the kernel's names of
// those disks.
DrivesUnderTest drivesUnderTest(const TestRun& testRun, const HostRoots& roots) {
  DrivesUnderTest found;
  for (const std::string& drive : testedDrives(testRun.program)) {
    // Every drive is listed, even one on no device, so SMART can say why it has no figures.
    DriveUnderTest entry{.drive = drive, .device = ""};
    std::filesystem::path directory;
    // A drive that is not there fails in its test; here it is on no device.
    if (!resumeNext([&] {
          directory = testRun.con.dos().resolve(entry.drive + "TEST.ALF").parent_path();
        })) {
      if (const auto device = blockDeviceOf(directory, roots)) {
        entry.device = device->disk;
        for (std::string& name : driveKernelNames(*device, roots)) {
          std::vector<std::string>& names = found.kernelNames;
          // Two drives on one disk add its kernel names once.
          if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
      }
    }
    found.drives.push_back(std::move(entry));
  }
  return found;
}

std::string composeLine(const HealthWatchers& watchers, const HealthReport& report) {
  std::string line;
  for (const auto& watcher : watchers) {
    const std::string part = watcher->linePart(report);
    // Parts are joined by two spaces in watcher order; an empty part adds nothing.
    if (!part.empty()) line += (line.empty() ? "" : "  ") + part;
  }
  return line;
}

// Drives the watchers: when to sample, the series, the line and the "Not Available" record.
class HealthWatch {
 public:
  // Watchers are attached when the watch is made, before the run starts, so the run's callbacks
  // exist from the outset.
  HealthWatch(RunState& run, bool showLine) : showLine_(showLine), watchers_(makeHealthWatchers()) {
    for (const auto& watcher : watchers_) watcher->attach(run);
  }

  void start(const TestRun& testRun) {
    const HostRoots roots = healthRoots(testRun.con);
    layout_ = findHealthSources(roots);
    const HealthSample first = readHealth(layout_);
    // A fresh report each run, shared with run.watch.health.
    report_ = std::make_shared<HealthReport>();
    testRun.run.watch.health = report_;
    lastSecond_ = testRun.run.elapsedSeconds;
    rates_ = {};
    lineDue_ = lineDrawn_ = false;
    const DrivesUnderTest drives = drivesUnderTest(testRun, roots);
    const HealthStart start{testRun, roots, layout_, first, drives, roots.kmsg, *report_};
    for (const auto& watcher : watchers_) watcher->start(start);
    addPoint(first, testRun.run);
    // Written after every watcher's start has added its unavailable sources, and before started,
    // where a fault can first be recorded.
    if (!report_->unavailable.empty()) {
      std::string message = "Not Available: ";
      for (std::size_t i = 0; i < report_->unavailable.size(); ++i) {
        message += (i == 0 ? "" : ", ") + report_->unavailable[i];
      }
      writeLogRecord(testRun, message + ".");
    }
    for (const auto& watcher : watchers_) watcher->started(testRun);
  }

  void frame(const TestRun& testRun) {
    if (!report_) return;
    const Long now = testRun.run.elapsedSeconds;
    // A clock set back starts the count again rather than stopping the watch.
    if (now < lastSecond_) lastSecond_ = now;
    // At most one sample a frame, however many seconds passed: after a 3 second gap there is one
    // sample, and lastSecond_ jumps to now.
    if (now >= lastSecond_ + 1) {
      lastSecond_ = now;
      sample(testRun);
    }
    // Drawn with a new sample, or once a test's screen leaves it room; not at every step.
    if (lineDue_ && testRun.run.screen.healthLine.row != 0) {
      lineDue_ = false;
      lineDrawn_ = true;
      writeHealthLine(testRun, composeLine(watchers_, *report_));
    }
  }

  void testStart(const TestRun& testRun) {
    if (!report_) return;
    // Due at once, so the new test's screen gets the line before the next sample.
    lineDue_ = showLine_;
    for (const auto& watcher : watchers_) watcher->testStart(testRun);
  }

  void testEnd(const TestRun& testRun, TestReport& report) {
    if (!report_) return;
    // The line is cleared only if this test drew it.
    if (std::exchange(lineDrawn_, false)) writeHealthLine(testRun, "");
    lineDue_ = false;
    for (const auto& watcher : watchers_) watcher->testEnd(testRun, report);
  }

  void end(const TestRun& testRun) {
    if (!report_) return;
    // A last sample, so the end figures include the run's final state; every end runs before any
    // closing.
    sample(testRun);
    for (const auto& watcher : watchers_) watcher->end(testRun);
    for (const auto& watcher : watchers_) watcher->closing(testRun);
  }

 private:
  void sample(const TestRun& testRun) {
    const HealthSample s = readHealth(layout_);
    addPoint(s, testRun.run);
    lineDue_ = showLine_;
    for (const auto& watcher : watchers_) watcher->sample(testRun, s);
  }

  void addPoint(const HealthSample& s, const RunState& run) {
    ++report_->samples;
    const auto meanKHz = s.frequency.meanKHz;
    report_->series.add(
        {.seconds = run.elapsedSeconds,
         .cpuCelsius = s.temperatures.cpuCelsius,
         .cpuMHz = meanKHz ? std::optional(static_cast<double>(*meanKHz) / 1000) : std::nullopt,
         .throttleCount = throttleCount(s.throttling),
         .throughput = rates_.next(run.fullLoad.amounts, run.runSeconds),
         .edacCorrected = s.memoryErrors.corrected,
         .edacUncorrected = s.memoryErrors.uncorrected,
         .machineChecks = s.machineChecks.exceptions,
         .deferredErrors = s.machineChecks.deferredErrors});
  }

  bool showLine_ = true;
  HealthWatchers watchers_;
  HealthLayout layout_;
  std::shared_ptr<HealthReport> report_;
  Long lastSecond_ = 0;
  AmountRates rates_;       // the samples' throughput
  bool lineDue_ = false;    // a sample not yet on the screen
  bool lineDrawn_ = false;  // the line is on this test's screen
};

}  // namespace

std::string healthLine(const HealthReport& report) {
  // Watchers made once, only for their line parts and apart from any run's, so a part must depend
  // on the report alone.
  static const HealthWatchers watchers = makeHealthWatchers();
  return composeLine(watchers, report);
}

void HealthSeries::add(const HealthPoint& point) {
  // Off the stride, the point is held as latest_ until the next one replaces it.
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
  return con.hostFacts().roots();
}

void addHealthWatch(RunState& run, bool showLine) {
  if (run.load.load != Load::full) return;
  // Each observer lambda shares the watch, which lives as long as the observers do.
  auto watch = std::make_shared<HealthWatch>(run, showLine);
  run.control.observers.push_back({
      .onRunStart = [watch](const TestRun& testRun) { watch->start(testRun); },
      .onTestStart = [watch](const TestRun& testRun,
                             const TestEntry&) { watch->testStart(testRun); },
      .onFrame = [watch](const TestRun& testRun) { watch->frame(testRun); },
      .onTestEnd = [watch](const TestRun& testRun, const TestEntry&,
                           TestReport& report) { watch->testEnd(testRun, report); },
      .onRunEnd = [watch](const TestRun& testRun) { watch->end(testRun); },
  });
}

}  // namespace tervik
