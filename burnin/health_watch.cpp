#include "burnin/health_watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "burnin/error_log.hpp"
#include "burnin/full_load.hpp"
#include "core/platform/errors.hpp"
#include "load/block_device.hpp"
#include "load/kernel_log.hpp"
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

// A kernel line can run long; the record keeps what names the fault.
constexpr std::size_t kKernelMessageLength = 160;
// Kernel hardware error lines recorded each a record of its own in one sample; the rest are
// counted in one more record. A flood must not hold the run in the log's writes.
constexpr std::size_t kKernelRecordsPerSample = 5;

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

std::optional<std::uint64_t> riseOf(const HealthFigure& figure) {
  const auto rise = figure.rise();
  if (!rise) return std::nullopt;
  return static_cast<std::uint64_t>(std::max(0.0, *rise));
}

class HealthWatch {
 public:
  explicit HealthWatch(bool showLine) : showLine_(showLine) {}

  void start(const TestRun& testRun) {
    Console& con = testRun.con;
    const HostRoots roots = healthRoots(con);
    layout_ = findHealthSources(roots);
    first_ = readHealth(layout_);
    report_ = std::make_shared<HealthReport>();
    testRun.run.health = report_;
    counts_.clear();
    smartFailing_.clear();
    const std::vector<std::string> driveNames = findDrives(testRun, roots);
    kernelLog_.emplace(roots.kmsg, driveNames);
    lastSecond_ = testRun.run.elapsedSeconds;
    rates_ = {};
    testHottest_.reset();
    testThrottleStart_.reset();
    edacLayout_ = {};
    edacLayout_.controllers = layout_.controllers;
    testEdac_.reset();
    lineDue_ = lineDrawn_ = false;
    if (first_.temperatures.cpuCelsius) {
      report_->cpuLimitCelsius =
          cpuTemperatureLimit(testRun.run.load.maxTempC, first_.temperatures.cpuCritical);
    }

    for (HealthSource source : unavailableSources(first_)) {
      report_->unavailable.emplace_back(healthSourceName(source));
    }
    report_->kernelLogAvailable = kernelLog_->available();
    if (!report_->kernelLogAvailable) report_->unavailable.emplace_back("Kernel Log");
    startSmart();
    note(first_, testRun.run);
    if (!report_->unavailable.empty()) {
      std::string message = "Not Available: ";
      for (std::size_t i = 0; i < report_->unavailable.size(); ++i) {
        message += (i == 0 ? "" : ", ") + report_->unavailable[i];
      }
      writeLogRecord(testRun, message + ".");
    }
    checkSmartHealth(testRun);
    checkTemperature(testRun, first_);
  }

  void frame(const TestRun& testRun) {
    if (!report_) return;
    const Long now = testRun.run.elapsedSeconds;
    // A clock set back starts the count again rather than stopping the watch.
    if (now < lastSecond_) lastSecond_ = now;
    if (now >= lastSecond_ + 1) {
      lastSecond_ = now;
      sample(testRun);
    }
    // Drawn with a new sample, or once a test's screen leaves it room; not at every step.
    if (lineDue_ && testRun.run.healthLine.row != 0) {
      lineDue_ = false;
      lineDrawn_ = true;
      writeHealthLine(testRun, healthLine(*report_));
    }
  }

  void testStart() {
    if (!report_) return;
    testHottest_ = report_->cpuCelsius.last;
    testThrottleStart_ = report_->throttleCount.last;
    lineDue_ = showLine_;
    // The DIMM counts a wrong word of this test is set against.
    if (!edacLayout_.controllers.empty()) testEdac_ = readHealth(edacLayout_).memoryErrors;
  }

  // The DIMMs whose counts rose since the test started, read now.
  std::string dimmsMoved() const {
    if (!report_ || !testEdac_) return "";
    const EdacReading now = readHealth(edacLayout_).memoryErrors;
    std::string names;
    for (const MemoryControllerErrors& mc : now.controllers) {
      const auto was =
          std::ranges::find(testEdac_->controllers, mc.index, &MemoryControllerErrors::index);
      if (was == testEdac_->controllers.end()) continue;
      for (const DimmErrors& dimm : mc.dimms) {
        const auto before = std::ranges::find(was->dimms, dimm.index, &DimmErrors::index);
        if (before == was->dimms.end()) continue;
        const auto rose = [](std::optional<std::uint64_t> from, std::optional<std::uint64_t> to) {
          return from && to && *to > *from;
        };
        if (!rose(before->corrected, dimm.corrected) &&
            !rose(before->uncorrected, dimm.uncorrected)) {
          continue;
        }
        names += (names.empty() ? "" : ", ") + dimmName(mc.index, dimm);
      }
    }
    return names;
  }

  void testEnd(const TestRun& testRun, TestReport& report) {
    if (!report_) return;
    if (std::exchange(lineDrawn_, false)) writeHealthLine(testRun, "");
    lineDue_ = false;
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
    endSmart(testRun);
    testEdac_.reset();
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
    if (kernelLog_ && kernelLog_->available()) {
      // A read that overran lost one record at least, though the gap may not show how many.
      const KernelLogCounts& totals = kernelLog_->totals();
      report_->kernelRecordsLost = std::max(totals.lost, totals.overruns);
      if (report_->kernelRecordsLost > 0) {
        writeLogRecord(testRun,
                       "Kernel Log: " + countText(report_->kernelRecordsLost, "Record") + " Lost.");
      }
    }
  }

 private:
  // The drives the disk test is set to test, each with the disk it is on; the kernel's names
  // of those disks, so that their I/O errors count as hardware errors.
  std::vector<std::string> findDrives(const TestRun& testRun, const HostRoots& roots) {
    std::vector<std::string> names;
    const ProgramState& s = testRun.program;
    if (!s.test(TestIndex::disk).isOn()) return names;
    std::string path = testRun.con.environmentValue("PATH");
    smartPath_ = path.empty() ? "/usr/bin:/bin" : path;  // execvp's default without PATH
    for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
      if (!s.driveSwitch[drive].isOn()) continue;
      DriveSmart entry;
      entry.drive = s.driveName[drive];
      std::filesystem::path directory;
      // A drive that is not there fails in its test; here it is on no device.
      if (!resumeNext([&] {
            directory = testRun.con.dos().resolve(entry.drive + "TEST.ALF").parent_path();
          })) {
        if (const auto device = blockDeviceOf(directory, roots)) {
          entry.device = device->disk;
          for (std::string& name : driveKernelNames(*device, roots)) {
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
          }
        }
      }
      report_->smart->push_back(std::move(entry));
    }
    return names;
  }

  void startSmart() {
    if (report_->smart->empty()) return;
    if (!findOnPath("smartctl", smartPath_)) {
      report_->smart.reset();
      report_->unavailable.emplace_back("SMART (smartctl not installed)");
      return;
    }
    readSmartFigures(true);
    for (const DriveSmart& drive : *report_->smart) {
      if (!drive.unavailable.empty()) {
        report_->unavailable.push_back("SMART of Drive " + drive.drive + " (" + drive.unavailable +
                                       ")");
      }
    }
  }

  // Each disk read once, however many drives are on it.
  void readSmartFigures(bool first) {
    struct Reading {
      std::optional<SmartFigures> figures;  // none without a count to compare
      std::string why;                      // why there are none
      bool failing = false;
    };
    std::map<std::string, Reading> readings;
    for (DriveSmart& drive : *report_->smart) {
      if (drive.device.empty()) {
        drive.unavailable = "no device";
        continue;
      }
      if (!first && !drive.unavailable.empty()) continue;
      auto [reading, fresh] = readings.try_emplace(drive.device);
      if (fresh) {
        SmartReading read = readSmart(drive.device, kSmartLimit, smartPath_);
        if (read.figures) {
          // The disk's own overall assessment, in its JSON or in smartctl's exit status.
          const int status = read.exitCode.value_or(read.figures->exitStatus.value_or(0));
          reading->second.failing =
              read.figures->passed == false || (status & kSmartDiskFailing) != 0;
        }
        const bool counted = read.figures && std::ranges::any_of(kSmartCounters, [&](auto& c) {
                               return ((*read.figures).*c.reading).has_value();
                             });
        if (counted) {
          reading->second.figures = std::move(read.figures);
        } else if (!read.unavailable.empty()) {
          reading->second.why = read.unavailable;
        } else if (read.exitCode && *read.exitCode != 0) {
          reading->second.why = "exit status " + std::to_string(*read.exitCode);
        } else {
          reading->second.why = "no counts";
        }
      }
      if (reading->second.failing) drive.failing = true;
      if (!reading->second.figures) {
        if (first) drive.unavailable = drive.device + " not readable: " + reading->second.why;
        continue;
      }
      const SmartFigures& figures = *reading->second.figures;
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
  }

  // A disk that its own SMART calls failing fails the run, once, whatever its counts do.
  void checkSmartHealth(const TestRun& testRun) {
    if (!report_->smart) return;
    for (const DriveSmart& drive : *report_->smart) {
      if (!drive.failing || !smartFailing_.insert(drive.device).second) continue;
      recordFault(testRun, "Drive " + drive.drive + " SMART Overall Health Assessment Failed.");
    }
  }

  // A count that rose on a disk of the disk test fails the run, once for the disk.
  void endSmart(const TestRun& testRun) {
    if (!report_->smart || report_->smart->empty()) return;
    readSmartFigures(false);
    checkSmartHealth(testRun);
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

  static std::string dimmName(unsigned controller, const DimmErrors& dimm) {
    return "Memory Controller " + std::to_string(controller) + " " +
           (dimm.label.empty() ? "DIMM " + std::to_string(dimm.index) : dimm.label);
  }

  // Once a run: the record, an error, and the run asked to stop.
  void checkTemperature(const TestRun& testRun, const HealthSample& s) {
    const auto& limit = report_->cpuLimitCelsius;
    const auto& celsius = s.temperatures.cpuCelsius;
    if (!limit || !celsius || *celsius < *limit || testRun.run.stopRequested) return;
    recordFault(testRun, "CPU Temperature " + degreesText(std::floor(*celsius)) +
                             " C Reached the Limit of " + degreesText(*limit) + " C: Run Stopped.");
    testRun.run.stopRequested = true;
  }

  static void noteFigure(HealthFigure& figure, std::optional<double> value, bool first) {
    if (first) figure.first = value;
    // A source missing at the start stays not available for the run.
    if (!figure.first || !value) return;
    figure.risen = figure.risen.value_or(0) + std::max(0.0, *value - figure.last.value_or(*value));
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
         .throughput = rates_.next(run.amounts, run.runSeconds),
         .edacCorrected = s.memoryErrors.corrected,
         .edacUncorrected = s.memoryErrors.uncorrected,
         .machineChecks = s.machineChecks.exceptions,
         .deferredErrors = s.machineChecks.deferredErrors});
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

  // What an error counter rose by since the run's start, read now. A reading below the one
  // before (a driver reloaded, its counts cleared) is a new baseline; the rises add up.
  std::uint64_t risenBy(const std::string& key, std::uint64_t first, std::uint64_t now) {
    Count& count = counts_.try_emplace(key, Count{first}).first->second;
    if (now > count.last) count.risen += now - count.last;
    count.last = now;
    return count.risen;
  }

  // One record, and one error, for each rise not yet reported.
  void fail(const TestRun& testRun, const std::string& key, std::uint64_t rise,
            const std::string& message) {
    std::uint64_t& reported = counts_[key].reported;
    if (rise <= reported) return;
    reported = rise;
    recordFault(testRun, message);
  }

  void checkCounter(const TestRun& testRun, std::optional<std::uint64_t> first,
                    std::optional<std::uint64_t> now, const std::string& key,
                    const std::string& label) {
    if (!first || !now) return;
    const std::uint64_t rise = risenBy(key, *first, *now);
    fail(testRun, key, rise, label + ": " + std::to_string(rise) + ".");
  }

  void checkMemory(const TestRun& testRun, const HealthSample& s) {
    using Reading = std::optional<std::uint64_t>;
    struct Kind {
      const char* key;
      const char* words;
      Reading DimmErrors::*dimm;
      Reading MemoryControllerErrors::*controller;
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
          const std::string key = "mc" + std::to_string(mc.index) + "/dimm" +
                                  std::to_string(dimm.index) + "/" + kind.key;
          const std::uint64_t rise = risenBy(key, *(*before.*kind.dimm), *(dimm.*kind.dimm));
          fail(testRun, key, rise,
               dimmName(mc.index, dimm) + ": " + countText(rise, kind.words) + ".");
        }
        // Without per-DIMM counts, the controller's own.
        const Reading from = (*was).*kind.controller;
        const Reading to = mc.*kind.controller;
        if (byDimm || !from || !to) continue;
        const std::string key = "mc" + std::to_string(mc.index) + "/" + kind.key;
        const std::uint64_t rise = risenBy(key, *from, *to);
        fail(testRun, key, rise, controller + ": " + countText(rise, kind.words) + ".");
      }
    }
  }

  void sample(const TestRun& testRun) {
    const HealthSample s = readHealth(layout_);
    note(s, testRun.run);
    lineDue_ = showLine_;
    checkTemperature(testRun, s);
    checkMemory(testRun, s);
    checkCounter(testRun, first_.machineChecks.exceptions, s.machineChecks.exceptions, "mce",
                 "Machine Check Exceptions");
    checkCounter(testRun, first_.machineChecks.deferredErrors, s.machineChecks.deferredErrors,
                 "dfr", "Deferred Errors");
    if (!kernelLog_ || !kernelLog_->available()) return;
    const KernelLogPoll poll = kernelLog_->poll();
    const std::vector<KernelLogLine>& lines = poll.hardwareErrors;
    report_->kernelHardwareErrors += lines.size();
    const std::size_t own = std::min(lines.size(), kKernelRecordsPerSample);
    for (std::size_t i = 0; i < own; ++i) {
      recordFault(testRun, "Kernel: " + lines[i].message.substr(0, kKernelMessageLength));
    }
    if (const std::uint64_t more = lines.size() - own; more > 0) {
      recordFault(testRun, "Kernel: " + countText(more, "More Hardware Error Record") + ".", 0,
                  more);
    }
  }

  HealthLayout layout_;
  HealthSample first_;
  std::shared_ptr<HealthReport> report_;
  std::optional<KernelLogReader> kernelLog_;
  // Each error counter the watch compares, by its key.
  struct Count {
    std::uint64_t last = 0;      // the reading before
    std::uint64_t risen = 0;     // since the run's start
    std::uint64_t reported = 0;  // the rise the last record told of
  };
  std::map<std::string, Count> counts_;
  std::set<std::string> smartFailing_;  // the disks already recorded as failing
  Long lastSecond_ = 0;
  AmountRates rates_;  // the samples' throughput
  std::optional<double> testHottest_;
  std::optional<double> testThrottleStart_;
  std::string smartPath_;
  bool showLine_ = true;
  bool lineDue_ = false;     // a sample not yet on the screen
  bool lineDrawn_ = false;   // the line is on this test's screen
  HealthLayout edacLayout_;  // the EDAC part of layout_ alone, read at a wrong word
  std::optional<EdacReading> testEdac_;
};

}  // namespace

std::span<const SmartCounter> smartCounters() {
  return kSmartCounters;
}

double cpuTemperatureLimit(int maxTempC, std::optional<double> cpuCritical) {
  if (maxTempC != 0) return maxTempC;
  return cpuCritical ? *cpuCritical - 5 : 95;
}

std::string healthLine(const HealthReport& report) {
  std::vector<std::string> parts;
  // Without a CPU temperature the line says so first, then gives what is read.
  if (const auto& cpu = report.cpuCelsius; cpu.first) {
    parts.push_back("CPU " + std::to_string(std::lround(cpu.last.value_or(*cpu.first))) + " C");
  } else {
    parts.emplace_back(kSensorsNotAvailable);
  }
  if (const auto& khz = report.cpuMeanKHz; khz.first) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GHz", khz.last.value_or(*khz.first) / 1e6);
    parts.emplace_back(text);
  }
  if (const auto rise = riseOf(report.throttleCount)) {
    parts.push_back("Throttled " + std::to_string(*rise));
  }
  const auto corrected = riseOf(report.edacCorrected);
  const auto uncorrected = riseOf(report.edacUncorrected);
  if (corrected || uncorrected) {
    parts.push_back("ECC " + std::to_string(corrected.value_or(0) + uncorrected.value_or(0)));
  }
  if (const auto rise = riseOf(report.machineChecks)) {
    parts.push_back("MCE " + std::to_string(*rise));
  }
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : "  ") + part;
  return line;
}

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
  return con.hostFacts().roots();
}

void addHealthWatch(RunState& run, bool showLine) {
  if (run.load.load != Load::full) return;
  auto watch = std::make_shared<HealthWatch>(showLine);
  run.observers.push_back({
      .onRunStart = [watch](const TestRun& testRun) { watch->start(testRun); },
      .onTestStart = [watch](const TestRun&, const TestEntry&) { watch->testStart(); },
      .onFrame = [watch](const TestRun& testRun) { watch->frame(testRun); },
      .onTestEnd = [watch](const TestRun& testRun, const TestEntry&,
                           TestReport& report) { watch->testEnd(testRun, report); },
      .onRunEnd = [watch](const TestRun& testRun) { watch->end(testRun); },
  });
  run.edacDimmsMoved = [watch] { return watch->dimmsMoved(); };
}

}  // namespace tervik
