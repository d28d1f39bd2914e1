#pragma once
// The machine's own word on its health through a full-load run: the sysfs and /proc sources
// and the kernel log, sampled about once a second of the run clock. A rise in a hardware error
// count is a failure of the run; throttling is recorded, not failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "burnin/run_state.hpp"
#include "load/health_sources.hpp"
#include "load/smart.hpp"

namespace tervik {

// A figure over the run: nullopt throughout when the source is not available.
struct HealthFigure {
  std::optional<double> first;
  std::optional<double> last;
  std::optional<double> highest;
  // last - first, for the counters.
  std::optional<double> rise() const {
    if (!first || !last) return std::nullopt;
    return *last - *first;
  }
};

// A drive of the disk test as smartctl read its disk at the start and the end of the run; a
// count the disk does not give, or an end reading that failed, stays nullopt.
struct DriveSmart {
  std::string drive;        // "D:"
  std::string device;       // the disk smartctl read, "sdb"; empty when the drive is on none
  std::string protocol;     // "ATA", "NVMe"; empty when smartctl did not say
  std::string unavailable;  // why there are no figures ("no device", "sdb not readable"), or ""
  HealthFigure reallocatedSectors;
  HealthFigure pendingSectors;
  HealthFigure offlineUncorrectable;
  HealthFigure crcErrors;
  HealthFigure mediaErrors;
  HealthFigure errorLogEntries;
  HealthFigure criticalWarning;
};

// Each SMART error count: its JSON key, its name in a record, where it is kept and read.
struct SmartCounter {
  const char* key;
  const char* label;
  HealthFigure DriveSmart::*figure;
  std::optional<std::uint64_t> SmartFigures::*reading;
  bool bits;  // a mask of warnings: a new bit is a rise, not a higher number
};
std::span<const SmartCounter> smartCounters();

// What the watch saw, for the verdict.
struct HealthReport {
  std::vector<std::string> unavailable;  // the sources' names, as in "Not Available: ..."
  HealthFigure cpuCelsius;
  HealthFigure cpuMeanKHz;
  HealthFigure throttleCount;  // core and package counters, each counted once
  HealthFigure throttleMs;
  HealthFigure edacCorrected;
  HealthFigure edacUncorrected;
  HealthFigure machineChecks;
  HealthFigure deferredErrors;
  bool kernelLogAvailable = false;
  std::uint64_t kernelHardwareErrors = 0;
  long samples = 0;
  // The disk test's drives, empty when it is not in the run; nullopt: smartctl not installed.
  std::optional<std::vector<DriveSmart>> smart = std::vector<DriveSmart>{};
  // Kernel log records overwritten before the watch read them.
  std::uint64_t kernelRecordsLost = 0;
  // The CPU temperature that stops the run; none without a CPU temperature to watch.
  std::optional<double> cpuLimitCelsius;
};

// The temperature that stops the run: maxTempC when set, else the CPU sensor's critical point
// less 5, else 95.
double cpuTemperatureLimit(int maxTempC, std::optional<double> cpuCritical);

// The health as it is now, for the screen: "CPU 71 C  3.10 GHz  Throttled 0  ECC 0  MCE 0",
// the counts being rises since the run started; a source the machine lacks is left out, and
// with none of them "Sensors Not Available".
std::string healthLine(const HealthReport& report);

// Adds the health watch to the run's observers under the full load; the classic load runs as
// designed, without it. The watch's report goes to run.health. showLine: the health line is
// drawn where a full-load test leaves room for it (not on a screen nobody sees).
void addHealthWatch(RunState& run, bool showLine = true);

}  // namespace tervik
