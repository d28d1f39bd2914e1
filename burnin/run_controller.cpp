#include "burnin/run_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/load_block.hpp"
#include "burnin/test_table.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

// `body` as one run that the observers see start and end, however it ends; `atEnd` comes just
// before they see the end.
template <typename Body, typename AtEnd>
void observedRun(const TestRun& testRun, const Body& body, const AtEnd& atEnd) {
  observeRunStart(testRun);
  try {
    body();
  } catch (...) {
    atEnd();
    observeRunEnd(testRun);
    throw;
  }
  atEnd();
  observeRunEnd(testRun);
}

}  // namespace

void runTextMonitorTests(const TestRun& testRun) {
  if (testRun.program.adapterName == VideoAdapter::mono) {
    runAsciiDisplayTest(testRun);
  } else {
    runColorAsciiDisplayTest(testRun);
  }
  // The box test follows even when the user stopped the display test, but not after a signal.
  if (testRun.con.endRequested() == 0) runTextBoxTest(testRun);
}

void clearErrorCount(RunState& run) {
  run.tally.errorCount = 0;
  run.tally.logProblem.clear();
  run.tally.testsRun = 0;
  run.tally.roundsRun = 0;
  run.tally.testsStarted.clear();
  run.tally.mismatches = 0;
  run.tally.reports.clear();
  run.diskCache.directories.clear();
  run.control.stopRequested = false;
  run.tally.together = false;
}

TableTestTally::TableTestTally(const TestEntry& test, const TestRun& testRun)
    : test_(test), testRun_(testRun) {
  RunState& run = testRun.run;
  errorsBefore_ = run.tally.errorCount;
  mismatchesBefore_ = run.tally.mismatches;
  static_cast<TestFigures&>(run) = {};
  ++run.tally.roundsRun;
  if (std::ranges::find(run.tally.testsStarted, test.commandName) == run.tally.testsStarted.end()) {
    run.tally.testsStarted.push_back(test.commandName);
    ++run.tally.testsRun;
  }
  run.control.testInProgress = test.commandName;
  observeTestStart(testRun, test);
  start_ = std::chrono::steady_clock::now();
}

void TableTestTally::end() {
  RunState& run = testRun_.run;
  // One report per test, its totals over the passes: a run of days keeps six of them.
  auto found = std::ranges::find(run.tally.reports, test_.commandName, &TestReport::name);
  if (found == run.tally.reports.end()) {
    // In the table's order, whichever of the tests running at once ends first.
    const auto row = [](std::string_view name) {
      return std::ranges::find(kTests, name, &TestEntry::commandName) - kTests.begin();
    };
    found = run.tally.reports.insert(
        std::ranges::find_if(
            run.tally.reports,
            [&](const TestReport& r) { return row(r.name) > row(test_.commandName); }),
        TestReport{test_.commandName});
  }
  TestReport& r = *found;
  r.bytesVerified += run.bytesVerified;
  r.valuesVerified += run.valuesVerified;
  r.vectorFlops += run.vectorFlops;
  r.vectorSeconds += run.vectorSeconds;
  // The vector phase's speed over the whole run, to a tenth of a GFLOP/s.
  if (r.vectorSeconds > 0) {
    r.figure("gflops") = std::round(r.vectorFlops / r.vectorSeconds / 1e8) / 10;
    r.figure("vectorBits") = run.vectorBits;
  }
  r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  r.errors += run.tally.errorCount - errorsBefore_;
  r.mismatches += run.tally.mismatches - mismatchesBefore_;
  for (const auto& [name, value] : run.testFigures) r.figure(name) += value;
  r.addDrives(run.drives);
  observeTestEnd(testRun_, test_, r);
  run.control.testInProgress = {};
}

void runTableTest(const TestEntry& test, const TestRun& testRun) {
  RunState& run = testRun.run;
  TableTestTally tally(test, testRun);
  const bool full = run.load.load == Load::full && test.runFull != nullptr;
  // A full-load test names its room for the health line once its screen is drawn.
  run.screen.healthLine = {};
  run.screen.healthText.clear();
  run.screen.healthTail.clear();
  const auto ended = [&] {
    // Alone, its amount goes with it; the block keeps its tests' own from round to round.
    std::erase_if(run.fullLoad.amounts,
                  [&](const TestAmount& a) { return a.test == test.commandName; });
    tally.end();
    run.screen.healthLine = {};
  };
  try {
    (full ? test.runFull : test.run)(testRun);
  } catch (...) {
    // The verdict of a run that a failure or a signal ended still lists it.
    ended();
    throw;
  }
  ended();
}

bool timeLimitAllows(const ProgramState& program, const RunClock& clock) {
  const double limit = program.runHours;
  return limit <= 0 || limit >= clock.elapsedHours;
}

void runAllSelected(const TestRun& testRun, bool onePass) {
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  startRunClock(testRun);
  run.control.abortRequested = false;
  run.control.unattendedRun = true;
  const auto mayGoOn = [&] {
    return !run.control.abortRequested && !run.control.stopRequested && timeLimitAllows(s, run);
  };
  const auto passes = [&] {
    // A stop may come with the run's first reading, before any test.
    while (!run.control.stopRequested) {
      // A pass in which no test polled a key would repeat without end, and no key could stop
      // it: nothing selected, only tests that do not run here, or drives that fail at once.
      const Long pollsBefore = run.control.stepKeyPolls;
      // The tests of the block run together after the others: round after round they take the
      // rest of the run, and the tests one at a time would never come.
      std::vector<const TestEntry*> together;
      for (const TestEntry& test : kTests) {
        if (s.test(test.index).isOn() && test.runsInRun(s) && joinsLoadBlock(test, run.load)) {
          together.push_back(&test);
        }
      }
      if (together.size() < 2) together.clear();
      bool stopped = false;
      for (const TestEntry& test : kTests) {
        if (s.test(test.index).isOn() && test.runsInRun(s) &&
            std::ranges::find(together, &test) == together.end()) {
          runTableTest(test, testRun);
        }
        if (!mayGoOn()) {
          stopped = true;
          break;
        }
      }
      if (!stopped && !together.empty()) {
        run.tally.together = true;
        runLoadBlock(testRun, together, !onePass);
      }
      if (onePass || !mayGoOn() || run.control.stepKeyPolls == pollsBefore) break;
    }
    run.control.unattendedRun = false;
    // The drives tested may be unmounted once their run has ended.
    run.diskCache.directories.clear();
  };
  // However the run ends, its time runs to the end of its last test, clean-up included.
  observedRun(testRun, passes, [&] { updateRunClock(testRun); });
}

void showRunSummary(const TestRun& testRun) {
  Console& con = testRun.con;
  const RunState& run = testRun.run;
  closeFullLoadWindow(testRun);
  drawMessageWindow(con, testRun.program);
  if (run.tally.errorCount == 0) {
    con.tone(1000, 5);
    con.moveCursor(16, 12);
    con.writeLine("Test Completed!");
    con.moveCursor(17, 12);
    con.writeLine("Zero Errors");
  } else {
    con.tone(1000, 5);
    con.tone(1000, 5);
    con.moveCursor(16, 12);
    con.writeLine("Test Completed");
    con.moveCursor(17, 12);
    con.writeText(run.tally.errorCount);
    con.writeLine("Error(s) logged!");
    con.moveCursor(18, 12);
    con.writeLine("Read error log for details!");
  }
  waitForOk(con, testRun.program);
}

void askRunHours(Console& con, ProgramState& program) {
  ProgramState& s = program;
  for (;;) {
    drawMessageWindow(con, s);
    con.moveCursor(17, 12);
    con.writeLine("Enter time to run routines in hours.");
    con.moveCursor(18, 12);
    con.writeLine("Examples:  5.1  12  1.5");
    con.moveCursor(16, 12);
    const std::string reply = con.inputWholeLine("Total Runnin Time: ", true);
    // A number beyond what a single holds would end the program; it is asked for again.
    if (resumeNext([&] { s.runHours = toSingle(numberValue(reply)); })) continue;
    drawMessageWindow(con, s);
    con.moveCursor(17, 12);
    con.writeText("Run routines for");
    con.writeText(s.runHours);
    con.writeLine("hours, correct?");
    if (askYesNo(con, s)) return;
  }
}

void runEntry(const TestRun& testRun, Integer code) {
  // Each single-test entry runs its test whatever the Tests menu says about it.
  const auto single = [&](const TestEntry& test) {
    startRunClock(testRun);
    clearErrorCount(testRun.run);
    observedRun(
        testRun,
        [&] {
          if (!testRun.run.control.stopRequested) runTableTest(test, testRun);
        },
        [] {});
    testRun.run.diskCache.directories.clear();
    showRunSummary(testRun);
  };
  switch (code) {
    case kRunAllChoice:
      clearErrorCount(testRun.run);
      runAllSelected(testRun);
      showRunSummary(testRun);
      break;
    case kRunHoursChoice:
      askRunHours(testRun.con, testRun.program);
      if (testRun.program.runHours != 0) testRun.program.continuousRun = false;
      break;
    default:
      for (const TestEntry& test : kTests) {
        if (test.runChoice == code) single(test);
      }
      break;
  }
}

}  // namespace tervik
