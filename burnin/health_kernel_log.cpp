// The kernel log: each hardware error line the kernel writes during the run is a fault.
#include <algorithm>

#include "burnin/error_log.hpp"
#include "burnin/health_watcher.hpp"
#include "load/kernel_log.hpp"

namespace tervik {

namespace {

// A kernel line can run long; the record keeps what names the fault.
constexpr std::size_t kKernelMessageLength = 160;
// Kernel hardware error lines recorded each a record of its own in one sample; the rest are
// counted in one more record. A flood must not hold the run in the log's writes.
constexpr std::size_t kKernelRecordsPerSample = 5;

class KernelLogWatcher : public HealthWatcher {
 public:
  void start(const HealthStart& start) override {
    report_ = &start.report;
    log_.emplace(start.kernelLog, start.drives.kernelNames);
    report_->kernelLogAvailable = log_->available();
    if (!report_->kernelLogAvailable) report_->unavailable.emplace_back("Kernel Log");
  }

  void sample(const TestRun& testRun, const HealthSample&) override {
    if (!log_->available()) return;
    const KernelLogPoll poll = log_->poll();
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

  void closing(const TestRun& testRun) override {
    if (!log_->available()) return;
    // A read that overran lost one record at least, though the gap may not show how many.
    const KernelLogCounts& totals = log_->totals();
    report_->kernelRecordsLost = std::max(totals.lost, totals.overruns);
    if (report_->kernelRecordsLost > 0) {
      writeLogRecord(testRun,
                     "Kernel Log: " + countText(report_->kernelRecordsLost, "Record") + " Lost.");
    }
  }

 private:
  HealthReport* report_ = nullptr;
  std::optional<KernelLogReader> log_;
};

}  // namespace

std::shared_ptr<HealthWatcher> makeKernelLogWatcher() {
  return std::make_shared<KernelLogWatcher>();
}

}  // namespace tervik
