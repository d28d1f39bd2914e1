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
};

// Adds the health watch to the run's observers under the full load; the classic load runs as
// designed, without it. The watch's report goes to run.health.
void addHealthWatch(RunState& run);

}  // namespace tervik
