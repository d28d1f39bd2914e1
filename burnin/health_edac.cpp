// EDAC: the memory controllers' error counts, by DIMM where the kernel gives them; a rise fails
// the run. The memory test asks which DIMMs moved while it ran, to name them with a wrong word.
#include <algorithm>

#include "burnin/health_watcher.hpp"

namespace tervik {

namespace {

// Builds the name a record gives a DIMM: the controller index, then the kernel's label, or "DIMM"
// and its index when the label is empty, e.g. "Memory Controller 0 DIMM 3".
std::string dimmName(unsigned controller, const DimmErrors& dimm) {
  return "Memory Controller " + std::to_string(controller) + " " +
         (dimm.label.empty() ? "DIMM " + std::to_string(dimm.index) : dimm.label);
}

// Derives from enable_shared_from_this so attach can hand the run a callback that holds the
// watcher; shared_from_this needs the object already owned by a shared_ptr, as makeEdacWatcher
// makes it.
class EdacWatcher : public HealthWatcher, public std::enable_shared_from_this<EdacWatcher> {
 public:
  void attach(RunState& run) override {
    // The callback keeps this watcher alive for as long as the run holds it.
    run.watch.edacDimmsMoved = [self = shared_from_this()] { return self->dimmsMoved(); };
  }

  void start(const HealthStart& start) override {
    report_ = &start.report;
    first_ = start.first.memoryErrors;
    counts_.clear();
    edacLayout_ = {};
    edacLayout_.controllers = start.layout.controllers;
    testEdac_.reset();
    noteUnavailable(start, HealthSource::memoryErrors);
    // The first reading is both the baseline that check compares against and the first value of
    // the report's figures.
    note(first_, true);
  }

  void sample(const TestRun& testRun, const HealthSample& s) override {
    note(s.memoryErrors, false);
    check(testRun, s.memoryErrors);
  }

  // The DIMM counts a wrong word of this test is set against.
  void testStart(const TestRun&) override {
    // With no controllers the snapshot stays empty and dimmsMoved names nothing.
    if (!edacLayout_.controllers.empty()) testEdac_ = readHealth(edacLayout_).memoryErrors;
  }

  // Called at the run's end, so a question asked after it finds no snapshot.
  void end(const TestRun&) override { testEdac_.reset(); }

  std::string linePart(const HealthReport& report) const override {
    const auto corrected = riseOf(report.edacCorrected);
    const auto uncorrected = riseOf(report.edacUncorrected);
    // The part is left out only when neither rise is known; an unknown rise adds 0, so corrected 2
    // with uncorrected unknown gives "ECC 2".
    if (!corrected && !uncorrected) return "";
    return "ECC " + std::to_string(corrected.value_or(0) + uncorrected.value_or(0));
  }

 private:
  // The DIMMs whose counts rose since the test started, read now.
  std::string dimmsMoved() const {
    if (!testEdac_) return "";
    const EdacReading now = readHealth(edacLayout_).memoryErrors;
    std::string names;
    // Controllers and DIMMs are matched by index, not position; one missing from the snapshot is
    // skipped, so a DIMM that appeared since is never named.
    for (const MemoryControllerErrors& mc : now.controllers) {
      const auto was =
          std::ranges::find(testEdac_->controllers, mc.index, &MemoryControllerErrors::index);
      if (was == testEdac_->controllers.end()) continue;
      for (const DimmErrors& dimm : mc.dimms) {
        const auto before = std::ranges::find(was->dimms, dimm.index, &DimmErrors::index);
        if (before == was->dimms.end()) continue;
        // A count missing at either reading is no rise, nor is a fall: 4 to 5 rose, 5 to 3 did
        // not.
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

  void note(const EdacReading& e, bool first) {
    noteFigure(report_->edacCorrected, asFigure(e.corrected), first);
    noteFigure(report_->edacUncorrected, asFigure(e.uncorrected), first);
  }

  void check(const TestRun& testRun, const EdacReading& now) {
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
    // Each count is judged against the run's first reading, not the test's.
    for (const MemoryControllerErrors& mc : now.controllers) {
      const auto was =
          std::ranges::find(first_.controllers, mc.index, &MemoryControllerErrors::index);
      if (was == first_.controllers.end()) continue;
      const std::string controller = "Memory Controller " + std::to_string(mc.index);
      for (const Kind& kind : kinds) {
        // Set once a DIMM has this count at both readings; the controller's own total is then not
        // checked for this kind.
        bool byDimm = false;
        for (const DimmErrors& dimm : mc.dimms) {
          const auto before = std::ranges::find(was->dimms, dimm.index, &DimmErrors::index);
          // A DIMM missing from the first reading, or without the count at either reading, is
          // skipped.
          if (before == was->dimms.end() || !(*before.*kind.dimm) || !(dimm.*kind.dimm)) continue;
          byDimm = true;
          // One key per count, e.g. "mc0/dimm2/ce", so counts_ keeps each rise apart from the
          // others.
          const std::string key = "mc" + std::to_string(mc.index) + "/dimm" +
                                  std::to_string(dimm.index) + "/" + kind.key;
          const std::uint64_t rise =
              counts_.risenBy(key, *(*before.*kind.dimm), *(dimm.*kind.dimm));
          counts_.fail(testRun, key, rise,
                       dimmName(mc.index, dimm) + ": " + countText(rise, kind.words) + ".");
        }
        // Without per-DIMM counts, the controller's own.
        const Reading from = (*was).*kind.controller;
        const Reading to = mc.*kind.controller;
        if (byDimm || !from || !to) continue;
        // The controller key, e.g. "mc1/ue", has no /dimm part, so it cannot clash with a DIMM
        // key.
        const std::string key = "mc" + std::to_string(mc.index) + "/" + kind.key;
        const std::uint64_t rise = counts_.risenBy(key, *from, *to);
        counts_.fail(testRun, key, rise, controller + ": " + countText(rise, kind.words) + ".");
      }
    }
  }

  // Points into the report given at start; start must run before any sample.
  HealthReport* report_ = nullptr;
  EdacReading first_;
  CounterRises counts_;
  HealthLayout edacLayout_;  // the EDAC part of the run's layout alone, read at a wrong word
  std::optional<EdacReading> testEdac_;
};

}  // namespace

std::shared_ptr<HealthWatcher> makeEdacWatcher() {
  return std::make_shared<EdacWatcher>();
}

}  // namespace tervik
