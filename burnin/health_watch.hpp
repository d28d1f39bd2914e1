#pragma once
// The machine's own word on its health through a full-load run: the sysfs and /proc sources
// and the kernel log, sampled about once a second of the run clock. A rise in a hardware error
// count is a failure of the run; throttling is recorded, not failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // For the counters: what they rose by, reading after reading. A counter read lower than
  // before (a driver reloaded) starts again from there, and its rises add up.
  std::optional<double> risen;
  // risen, or last - first when it was not kept.
  std::optional<double> rise() const {
    if (!first || !last) return std::nullopt;
    return risen ? *risen : *last - *first;
  }
};

// A drive of the disk test as smartctl read its disk at the start and the end of the run; a
// count the disk does not give, or an end reading that failed, stays nullopt.
struct DriveSmart {
  std::string drive;        // "D:"
  std::string device;       // the disk smartctl read, "sdb"; empty when the drive is on none
  std::string protocol;     // "ATA", "NVMe"; empty when smartctl did not say
  std::string unavailable;  // why there are no figures ("no device", "sdb not readable: exit
                            // status 2"), or ""
  bool failing = false;     // smartctl's overall assessment said the disk is failing, at a reading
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
// One sample of the run's time series.
struct HealthPoint {
  Long seconds = 0;  // of the run clock
  std::optional<double> cpuCelsius{};
  std::optional<double> cpuMHz{};                // the mean over the processors
  std::optional<std::uint64_t> throttleCount{};  // as read, not since the start
  std::vector<Throughput> throughput{};          // of each full-load test then running
  // The error counters, as read like throttleCount.
  std::optional<std::uint64_t> edacCorrected{};
  std::optional<std::uint64_t> edacUncorrected{};
  std::optional<std::uint64_t> machineChecks{};
  std::optional<std::uint64_t> deferredErrors{};
};

// The samples of a run of any length in a bounded series: every sample while there is room;
// when full, every other point is dropped and from then on only every second sample is kept,
// the stride doubling again each time it fills. The kept points stay evenly spaced in samples
// (about a second apart each), with the first among them; the latest sample is always last.
class HealthSeries {
 public:
  static constexpr std::size_t kMostPoints = 2048;
  void add(const HealthPoint& point);
  // The kept points and the latest sample, in order.
  std::vector<HealthPoint> points() const;

 private:
  // Even, so that the point that fills it lands on the doubled stride and is kept.
  static constexpr std::size_t kGridPoints = kMostPoints - 2;
  std::vector<HealthPoint> grid_;
  std::optional<HealthPoint> latest_;  // a sample off the stride, until the next one
  std::uint64_t taken_ = 0;
  std::uint64_t stride_ = 1;
};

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
  HealthSeries series{};
};

// The temperature that stops the run: maxTempC when set, else the CPU sensor's critical point
// less 5, else 95.
double cpuTemperatureLimit(int maxTempC, std::optional<double> cpuCritical);

// The health as it is now, for the screen: "CPU 71 C  3.10 GHz  Throttled 0  ECC 0  MCE 0",
// the counts being rises since the run started; a source the machine lacks is left out, and
// without a CPU temperature the line begins "Sensors Not Available".
std::string healthLine(const HealthReport& report);
inline constexpr std::string_view kSensorsNotAvailable = "Sensors Not Available";

// The host view a run reads (its /sys and /proc roots and kernel log), as main built it.
HostRoots healthRoots(Console& con);

// Adds the health watch to the run's observers under the full load; the classic load runs as
// designed, without it. The watch's report goes to run.watch.health. showLine: the health line is
// drawn where a full-load test leaves room for it (not on a screen nobody sees).
void addHealthWatch(RunState& run, bool showLine = true);

}  // namespace tervik
