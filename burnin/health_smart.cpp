// SMART: each disk of the disk test read by smartctl at the start and the end of the run. A
// count that rose, or the disk's own word that it is failing, fails the run.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "burnin/error_log.hpp"
#include "burnin/health_watcher.hpp"
#include "load/smart.hpp"

namespace tervik {

namespace {

constexpr SmartCounter kSmartCounters[] = {
    {"reallocatedSectors", "Reallocated Sectors", &DriveSmart::reallocatedSectors,
     &SmartFigures::reallocatedSectors, false},
    {"pendingSectors", "Pending Sectors", &DriveSmart::pendingSectors,
     &SmartFigures::pendingSectors, false},
    {"offlineUncorrectable", "Offline Uncorrectable Sectors", &DriveSmart::offlineUncorrectable,
     &SmartFigures::offlineUncorrectable, false},
    {"crcErrors", "Interface CRC Errors", &DriveSmart::crcErrors, &SmartFigures::crcErrors, false},
    {"mediaErrors", "Media Errors", &DriveSmart::mediaErrors, &SmartFigures::mediaErrors, false},
    {"errorLogEntries", "Error Log Entries", &DriveSmart::errorLogEntries,
     &SmartFigures::errorLogEntries, false},
    {"criticalWarning", "Critical Warning", &DriveSmart::criticalWarning,
     &SmartFigures::criticalWarning, true},
};

// Time enough for a slow drive to answer; a smartctl that hangs holds the run no longer.
constexpr std::chrono::seconds kSmartLimit{30};

// One disk's reading: its counts, or why there are none, and its own overall assessment.
struct DiskReading {
  std::optional<SmartFigures> figures;  // none without a count to compare
  std::string why;                      // why there are none
  bool failing = false;
};

DiskReading readDisk(const std::string& device, const std::string& path) {
  DiskReading reading;
  SmartReading read = readSmart(device, kSmartLimit, path);
  if (read.figures) {
    // The disk's own overall assessment, in its JSON or in smartctl's exit status.
    const int status = read.exitCode.value_or(read.figures->exitStatus.value_or(0));
    reading.failing = read.figures->passed == false || (status & kSmartDiskFailing) != 0;
  }
  const bool counted = read.figures && std::ranges::any_of(kSmartCounters, [&](auto& c) {
                         return ((*read.figures).*c.reading).has_value();
                       });
  if (counted) {
    reading.figures = std::move(read.figures);
  } else if (!read.unavailable.empty()) {
    reading.why = read.unavailable;
  } else if (read.exitCode && *read.exitCode != 0) {
    reading.why = "exit status " + std::to_string(*read.exitCode);
  } else {
    reading.why = "no counts";
  }
  return reading;
}

void take(DriveSmart& drive, const SmartFigures& figures, bool first) {
  if (first) {
    drive.protocol = figures.protocol == SmartProtocol::ata    ? "ATA"
                     : figures.protocol == SmartProtocol::nvme ? "NVMe"
                                                               : "";
  }
  for (const SmartCounter& counter : kSmartCounters) {
    HealthFigure& figure = drive.*counter.figure;
    const std::optional<double> value = asFigure(figures.*counter.reading);
    if (first) {
      figure.first = value;
    } else if (figure.first && value) {
      figure.last = value;
    }
  }
}

class SmartWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    failing_.clear();
    for (const DriveUnderTest& drive : start.drives.drives) {
      DriveSmart& entry = report_->smart->emplace_back();
      entry.drive = drive.drive;
      entry.device = drive.device;
    }
    if (report_->smart->empty()) return;
    const std::string path = start.testRun.con.environmentValue("PATH");
    path_ = path.empty() ? "/usr/bin:/bin" : path;  // execvp's default without PATH
    if (!findOnPath("smartctl", path_)) {
      report_->smart.reset();
      report_->unavailable.emplace_back("SMART (smartctl not installed)");
      return;
    }
    read(true);
    for (const DriveSmart& drive : *report_->smart) {
      if (!drive.unavailable.empty()) {
        report_->unavailable.push_back("SMART of Drive " + drive.drive + " (" + drive.unavailable +
                                       ")");
      }
    }
  }

  void started(const TestRun& testRun) override { checkHealth(testRun); }

  // A count that rose on a disk of the disk test fails the run, once for the disk.
  void end(const TestRun& testRun) override {
    if (!report_->smart || report_->smart->empty()) return;
    read(false);
    checkHealth(testRun);
    std::set<std::string> checked;
    for (const DriveSmart& drive : *report_->smart) {
      if (!drive.unavailable.empty() || !checked.insert(drive.device).second) continue;
      for (const SmartCounter& counter : kSmartCounters) {
        const HealthFigure& figure = drive.*counter.figure;
        if (!figure.first || !figure.last) continue;
        const auto from = static_cast<std::uint64_t>(*figure.first);
        const auto to = static_cast<std::uint64_t>(*figure.last);
        if (counter.bits ? (to & ~from) == 0 : to <= from) continue;
        recordFault(testRun, "Drive " + drive.drive + " " + counter.label + " " +
                                 std::to_string(from) + " -> " + std::to_string(to) + ".");
      }
    }
  }

 private:
  // Each disk read once, however many drives are on it.
  void read(bool first) {
    std::map<std::string, DiskReading> readings;
    for (DriveSmart& drive : *report_->smart) {
      if (drive.device.empty()) {
        drive.unavailable = "no device";
        continue;
      }
      if (!first && !drive.unavailable.empty()) continue;
      auto [reading, fresh] = readings.try_emplace(drive.device);
      if (fresh) reading->second = readDisk(drive.device, path_);
      if (reading->second.failing) drive.failing = true;
      if (!reading->second.figures) {
        if (first) drive.unavailable = drive.device + " not readable: " + reading->second.why;
        continue;
      }
      take(drive, *reading->second.figures, first);
    }
  }

  // A disk that its own SMART calls failing fails the run, once, whatever its counts do.
  void checkHealth(const TestRun& testRun) {
    if (!report_->smart) return;
    for (const DriveSmart& drive : *report_->smart) {
      if (!drive.failing || !failing_.insert(drive.device).second) continue;
      recordFault(testRun, "Drive " + drive.drive + " SMART Overall Health Assessment Failed.");
    }
  }

  HealthReport* report_ = nullptr;
  std::string path_;
  std::set<std::string> failing_;  // the disks already recorded as failing
};

}  // namespace

std::span<const SmartCounter> smartCounters() {
  return kSmartCounters;
}

std::shared_ptr<HealthWatcher> makeSmartWatcher() {
  return std::make_shared<SmartWatcher>();
}

}  // namespace tervik
