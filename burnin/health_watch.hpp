#pragma once
// The machine's own word on its health through a full-load run: the sysfs and /proc sources
// and the kernel log, sampled about once a second of the run clock. A rise in a hardware error
// count is a failure of the run; throttling is recorded, not failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burnin/run_state.hpp"
#include "load/health_sources.hpp"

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

// One sample of the run's time series.
struct HealthPoint {
  Long seconds = 0;  // of the run clock
  std::optional<double> cpuCelsius{};
  std::optional<double> cpuMHz{};                // the mean over the processors
  std::optional<std::uint64_t> throttleCount{};  // as read, not since the start
  std::optional<Throughput> throughput{};        // of the full-load test then running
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
  HealthSeries series{};
};

// The roots of /sys and /proc a run reads: the host's, or TERVIK_SYSFS and TERVIK_PROCFS.
HostRoots healthRoots(Console& con);

// Adds the health watch to the run's observers under the full load; the classic load runs as
// designed, without it. The watch's report goes to run.health.
void addHealthWatch(RunState& run);

}  // namespace tervik
