#include "burnin/run_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/test_table.hpp"
#include "core/platform/signals.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

constexpr std::string_view kAnyKeyExits = " Any Key Exits    ";  // blanks erase a longer text

// The hour field of timeOfDay ("hh:mm:ss"), as the midnight logic reads it.
// The hour of timeOfDay, with `clock` the secondsSinceMidnight read just before it. timeOfDay
// rounds to the nearest second, so in the last half second of a day it already reads 00 while
// the clock has not wrapped: that moment still belongs to hour 23, or a day would count early.
int currentHour(Console& con, Single clock) {
  const std::string time = con.timeOfDay();
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  return hour == 0 && clock >= 43200 ? 23 : hour;
}

void checkMidnight(RunState& run, int hour) {
  if (hour != 0) return;
  run.midnightSeen = true;
  ++run.dayCount;
  run.dayOffsetSeconds = static_cast<Single>(Long{86400} * run.dayCount);
}

std::string withoutLeadingBlank(std::string text) {
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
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

std::string logFileName(const ProgramState& program) {
  return joinPath(program.dataPath, "tervik.log");
}

void startRunClock(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  run.runStartSeconds = con.secondsSinceMidnight();
  run.dayCount = 0;
  run.midnightSeen = currentHour(con, run.runStartSeconds) == 0;
  run.dayOffsetSeconds = 0;
  run.elapsedSeconds = 0;
  run.elapsedHours = 0;
  run.hours = run.minutes = run.seconds = 0;
  run.elapsedText = "0:0:0";
}

void updateRunClock(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  // The clock first: a midnight passing between the two reads is then counted at the next
  // update rather than leaving this one a day short. One hour reading serves both the midnight
  // check and the hour-1 release below.
  const Single clock = con.secondsSinceMidnight();
  const int hour = currentHour(con, clock);
  if (!run.midnightSeen) checkMidnight(run, hour);
  const Single now = clock + run.dayOffsetSeconds;
  const auto elapsed = static_cast<Long>(std::floor(now - run.runStartSeconds));
  // The text only changes with the whole second; most steps keep it.
  if (elapsed != run.elapsedSeconds || run.elapsedText.empty()) {
    run.elapsedSeconds = elapsed;
    run.elapsedHours = run.elapsedSeconds / 3600.0;
    run.hours = static_cast<Integer>(run.elapsedSeconds / 3600);
    run.minutes = static_cast<Integer>(run.elapsedSeconds / 60 % 60);
    run.seconds = static_cast<Integer>(run.elapsedSeconds % 60);
    run.elapsedText = withoutLeadingBlank(numberText(run.hours)) + ":" +
                      withoutLeadingBlank(numberText(run.minutes)) + ":" +
                      withoutLeadingBlank(numberText(run.seconds));
  }
  if (hour == 1) run.midnightSeen = false;
}

void updateElapsed(const TestRun& testRun) {
  Console& con = testRun.con;
  const RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  updateRunClock(testRun);
  if (!s.showElapsed.isOn()) return;
  if (run.elapsedRow != 24) {
    con.moveCursor(25, 1);
    if (s.textModeActive) con.setColors(s.foreground, s.background);
    con.writeText("Elapsed: ");
    con.writeText(run.elapsedText);
    con.writeLine(kAnyKeyExits);
  } else {
    if (s.textModeActive) con.setColors(s.foreground, s.background);
    con.moveCursor(24, 1);
    con.writeText("Elapsed: ");
    con.writeText(run.elapsedText);
    con.writeText(kAnyKeyExits);
  }
}

void writeLogRecord(const TestRun& testRun, std::string_view message) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  if (run.recordEcho) {
    run.recordEcho(con.currentDate() + "  " + con.timeOfDay() + "  " + std::string(message) +
                   "  Elapsed Time: " + run.elapsedText);
  }
  if (!testRun.program.logSwitch.isOn()) return;
  int file = 0;
  const std::string name = logFileName(testRun.program);
  try {
    file = con.freeFileNumber();
    const signals::SlowCall slow;  // the log may be on a slow drive too
    // A shared data directory must not lead the records through a link to another file.
    con.openFile(name, OpenMode::append, file, FileReach::noLink);
    // One write: a disk that fills mid-record must not leave half a record for the next one
    // to be glued onto.
    con.fileWriteWhole(file, con.currentDate() + "  " + con.timeOfDay() + "\r\n" +
                                 std::string(message) + "\r\nElapsed Time: " + run.elapsedText +
                                 "\r\n\r\n");
    // A machine that freezes under test must still hold every record written before.
    con.syncFile(file);
    con.closeFile(std::exchange(file, 0));
    return;
  } catch (const Failure& failure) {
    if (file != 0) resumeNext([&] { con.closeFile(file); });
    // The record is lost; the summary must not say "Zero Errors", and no record reports it.
    if (run.logProblem.empty()) {
      run.logProblem =
          name + ": " + failure.what() + " (error " + std::to_string(failure.code()) + ")";
      ++run.errorCount;
    }
  }
}

void logTestFailure(const TestRun& testRun, const Failure& failure, std::string_view prefix) {
  ++testRun.run.errorCount;
  writeLogRecord(testRun, std::string(prefix) + numberText(failure.code()));
}

void abortOnKey(const TestRun& testRun) {
  if (keyPressedAtStep(testRun)) throw UserAbort{};
}

TestEnd runLoggedTest(const TestRun& testRun, LoggedTest& test) {
  const auto call = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  const auto recordAbort = [&] {
    testRun.run.abortRequested = true;
    call(test.beforeAbortRecord);
    writeLogRecord(testRun, test.abortRecord);
    // A log must tell a supervisor's signal from a person's key.
    if (const int status = testRun.con.endRequested(); status > 128) {
      writeLogRecord(testRun, "Run Stopped by Signal " + signals::signalName(status - 128) + ".");
    }
    call(test.afterAbortRecord);
  };
  try {
    try {
      call(test.prepare);
      writeLogRecord(testRun, test.startRecord);
      test.steps();
    } catch (const UserAbort&) {
      // Still under the trap: what the abort cleans up may fail too.
      recordAbort();
      return TestEnd::aborted;
    } catch (const ProgramEnd&) {
      // A signal met the test in a wait: the test still ends with its records.
      recordAbort();
      throw;
    }
  } catch (const Failure& failure) {
    logTestFailure(testRun, failure, test.failurePrefix);
    call(test.afterFailure);
    if (!test.endsAfterFailure) return TestEnd::failed;
    writeLogRecord(testRun, test.endRecord);
    call(test.afterEnd);
    return TestEnd::failed;
  }
  writeLogRecord(testRun, test.endRecord);
  call(test.afterEnd);
  return TestEnd::ended;
}

bool keyPressedAtStep(const TestRun& testRun) {
  ++testRun.run.stepKeyPolls;
  return !testRun.con.pollKey().empty();
}

void clearErrorCount(RunState& run) {
  run.errorCount = 0;
  run.logProblem.clear();
  run.testsRun = 0;
  run.mismatches = 0;
  run.reports.clear();
  run.driveReports.clear();
  run.diskDirectories.clear();
}

void runTableTest(const TestEntry& test, const TestRun& testRun) {
  RunState& run = testRun.run;
  const Integer errorsBefore = run.errorCount;
  const std::uint64_t mismatchesBefore = run.mismatches;
  run.bytesVerified = 0;
  run.valuesVerified = 0;
  const auto start = std::chrono::steady_clock::now();
  // One report per test, its totals over the passes: a run of days keeps six of them.
  const auto report = [&] {
    auto found = std::ranges::find(run.reports, test.commandName, &TestReport::name);
    TestReport& r = found != run.reports.end()
                        ? *found
                        : run.reports.emplace_back(TestReport{test.commandName});
    r.bytesVerified += run.bytesVerified;
    r.valuesVerified += run.valuesVerified;
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.errors += run.errorCount - errorsBefore;
    r.mismatches += run.mismatches - mismatchesBefore;
  };

  const bool full = run.load.load == Load::full && test.runFull != nullptr;
  try {
    (full ? test.runFull : test.run)(testRun);
  } catch (...) {
    report();  // the verdict of a run that a failure or a signal ended still lists it
    throw;
  }
  report();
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
  // However the run ends, its time runs to the end of its last test, clean-up included.
  struct ClockAtEnd {
    const TestRun& of;
    ~ClockAtEnd() { updateRunClock(of); }
  } clockAtEnd{testRun};
  const auto mayGoOn = [&] { return !run.abortRequested && timeLimitAllows(s, run); };
  for (;;) {
    // A pass in which no test polled a key would repeat without end, and no key could stop it:
    // nothing selected, only tests that do not run here, or drives that fail at once.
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
    runTableTest(test, testRun);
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
