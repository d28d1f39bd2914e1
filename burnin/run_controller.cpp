#include "burnin/run_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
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
  run.errorCount = 0;
  run.logProblem.clear();
  run.testsRun = 0;
  run.mismatches = 0;
  run.reports.clear();
  run.driveReports.clear();
  run.diskDirectories.clear();
  run.stopRequested = false;
}

void runTableTest(const TestEntry& test, const TestRun& testRun) {
  RunState& run = testRun.run;
  const Integer errorsBefore = run.errorCount;
  const std::uint64_t mismatchesBefore = run.mismatches;
  run.bytesVerified = 0;
  run.valuesVerified = 0;
  run.testFigures.clear();
  run.vectorFlops = 0;
  run.vectorSeconds = 0;
  run.vectorBits = 0;
  observeTestStart(testRun, test);
  const auto start = std::chrono::steady_clock::now();
  // One report per test, its totals over the passes: a run of days keeps six of them.
  const auto report = [&]() -> TestReport& {
    auto found = std::ranges::find(run.reports, test.commandName, &TestReport::name);
    TestReport& r = found != run.reports.end()
                        ? *found
                        : run.reports.emplace_back(TestReport{test.commandName});
    r.bytesVerified += run.bytesVerified;
    r.valuesVerified += run.valuesVerified;
    r.vectorFlops += run.vectorFlops;
    r.vectorSeconds += run.vectorSeconds;
    // The vector phase's speed over the whole run, to a tenth of a GFLOP/s.
    if (r.vectorSeconds > 0) {
      r.figure("gflops") = std::round(r.vectorFlops / r.vectorSeconds / 1e8) / 10;
      r.figure("vectorBits") = run.vectorBits;
    }
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.errors += run.errorCount - errorsBefore;
    r.mismatches += run.mismatches - mismatchesBefore;
    for (const auto& [name, value] : run.testFigures) r.figure(name) += value;
    return r;
  };

  const bool full = run.load.load == Load::full && test.runFull != nullptr;
  // A full-load test names its room for the health line once its screen is drawn.
  run.healthLine = {};
  run.healthText.clear();
  run.healthTail.clear();
  const auto ended = [&] {
    observeTestEnd(testRun, test, report());
    run.healthLine = {};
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

bool timeLimitAllows(const ProgramState& program, const RunState& run) {
  const double limit = program.runHours;
  return limit <= 0 || limit >= run.elapsedHours;
}

void runAllSelected(const TestRun& testRun, bool onePass) {
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  startRunClock(testRun);
  run.abortRequested = false;
  run.unattendedRun = true;
  const auto mayGoOn = [&] {
    return !run.abortRequested && !run.stopRequested && timeLimitAllows(s, run);
  };
  const auto passes = [&] {
    // A stop may come with the run's first reading, before any test.
    while (!run.stopRequested) {
      // A pass in which no test polled a key would repeat without end, and no key could stop
      // it: nothing selected, only tests that do not run here, or drives that fail at once.
      const Long pollsBefore = run.stepKeyPolls;
      for (const TestEntry& test : kTests) {
        if (s.test(test.index).isOn() && test.runsInRun(s)) {
          ++run.testsRun;
          runTableTest(test, testRun);
        }
        if (!mayGoOn()) break;
      }
      if (onePass || !mayGoOn() || run.stepKeyPolls == pollsBefore) break;
    }
    run.unattendedRun = false;
    // The drives tested may be unmounted once their run has ended.
    run.diskDirectories.clear();
  };
  // However the run ends, its time runs to the end of its last test, clean-up included.
  observedRun(testRun, passes, [&] { updateRunClock(testRun); });
}

void showRunSummary(const TestRun& testRun) {
  Console& con = testRun.con;
  const RunState& run = testRun.run;
  closeFullLoadWindow(testRun);
  drawMessageWindow(con, testRun.program);
  if (run.errorCount == 0) {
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
    con.writeText(run.errorCount);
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
          if (!testRun.run.stopRequested) runTableTest(test, testRun);
        },
        [] {});
    testRun.run.diskDirectories.clear();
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
