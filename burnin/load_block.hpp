#pragma once
// The disk, memory and math tests of the full load, together or alone: each on its own workers,
// one screen with a window for each (alone, the test's designed window), and each test's own
// records.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "burnin/logged_test.hpp"
#include "burnin/run_state.hpp"

namespace tervik {

struct TestEntry;

// What a full-load test's window in the block says now, read from its counters.
struct LoadWindowText {
  std::string doing;
  std::string checked;
  // All of it on one short line, where several passes share the window (the disk test's
  // drives): what it does, what it checked of what, its speed.
  std::string brief{};
};

// One pass of a full-load test (one drive of the disk test), cut where the block needs it: the
// block calls, in order, frame, setUp (after the start record), engine, writeFindings at each
// frame, finish, conclude (unless a key stopped it), then the end record. The engine may run on a
// worker thread of its own and touches nothing of the console there; every other call is the
// console thread's.
class LoadPass {
 public:
  virtual ~LoadPass() = default;
  virtual LoggedTest& frame() = 0;
  // After the start record: sizes and options; may fail.
  virtual void setUp() = 0;
  // Runs until done or until `goOn` says no, then holds what it verified.
  virtual void engine(const std::function<bool()>& goOn) = 0;
  // The records of what the engine found so far that are due now.
  virtual void writeFindings() {}
  // After the engine: the records of what it found and the test's figures; may fail.
  virtual void finish() = 0;
  // After finish, when no key stopped it: what ends the pass as ended; may fail.
  virtual void conclude() {}
  // Any time after setUp, also while the engine runs.
  virtual LoadWindowText window() const = 0;
  // What it verified so far, from its engine's counters: any time after setUp, also while the
  // engine runs; bytes, or values for the math test.
  virtual std::uint64_t verified() const = 0;

  // Alone, the test keeps its designed window in place of the block's box.
  // After setUp, before the engine starts.
  virtual void openAlone() {}
  // At each frame, also the last one after the engine ended.
  virtual void drawAlone() {}
  // Once the engine has ended, before finish: what only its result can show.
  virtual void closeAlone() {}
};

// The passes of one round of a full-load test in the block, one a call, in order; none once the
// round is done (the disk test: one pass for each chosen drive). The block runs them at once.
using LoadRound = std::function<std::unique_ptr<LoadPass>()>;

// Whether the run's tests of `test` join the block under these settings.
bool joinsLoadBlock(const TestEntry& test, const LoadSettings& load);

// A full-load test run alone: a block of one, under the test's designed window; the disk test
// with several drives chosen under the block's screen, its window only. One round; the
// caller's frame keeps the test's report.
void runLoadAlone(const TestRun& testRun, const TestEntry& test);
// Runs `tests` together, each its round of passes; `loop`: round after round until the run's
// time ends or a key (else one round each). Each test's start, frames and end reach the run's
// observers, and its report the run's reports, as a test run alone does.
void runLoadBlock(const TestRun& testRun, std::span<const TestEntry* const> tests, bool loop);

}  // namespace tervik
