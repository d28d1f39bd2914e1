// The run controller: run clock and elapsed line, log records, the run sequence, the summary
// and the run time dialog.
#include "burnin/run_controller.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "test/support/file_size_limit.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::string>;

LocalTime at(int day, int hour, int minute, int second, int millisecond = 0) {
  return LocalTime{2026, 12, day, hour, minute, second, millisecond};
}

std::string elapsedLine(std::string_view text) {
  std::string line = "Elapsed: " + std::string(text) + " Any Key Exits    ";
  return line + std::string(80 - line.size(), ' ');
}

class RunControllerTest : public RunTest {
 protected:
  // Sets the clock and updates the elapsed figures as a test step would.
  void updateAt(const LocalTime& time) {
    machine.setTime(time);
    updateElapsed(testRun());
  }
};

// ---------------------------------------------------------------- run clock

TEST_F(RunControllerTest, ElapsedTextHasNoLeadingZeros) {
  struct Case {
    LocalTime later;
    const char* text;
  };
  // Readings half a second past the whole second stay clear of the clock tick's rounding.
  const Case cases[] = {
      {at(12, 10, 0, 59, 500), "0:0:59"},
      {at(12, 10, 5, 7, 500), "0:5:7"},
      {at(12, 13, 4, 5, 500), "3:4:5"},
      {at(12, 22, 0, 59, 500), "12:0:59"},
  };
  for (const Case& c : cases) {
    machine.setTime(at(12, 10, 0, 0));
    startRunClock(testRun());
    EXPECT_EQ(runState.elapsedText, "0:0:0");
    runState.screen.elapsedRow = 24;
    updateAt(c.later);
    EXPECT_EQ(runState.elapsedText, c.text);
    EXPECT_EQ(row(24), elapsedLine(c.text)) << c.text;
  }
}

TEST_F(RunControllerTest, ShorterElapsedTextLeavesNothingBehind) {
  machine.setTime(at(12, 10, 0, 0));
  startRunClock(testRun());
  runState.screen.elapsedRow = 24;
  updateAt(at(12, 10, 0, 59, 500));
  updateAt(at(12, 10, 1, 0, 500));
  EXPECT_EQ(row(24), elapsedLine("0:1:0"));
}

TEST_F(RunControllerTest, RowTwentyFiveLineEndScrollsTheWindowAndLeavesTheCursorOnRow24) {
  console.setTextWindow(1, 24);
  console.moveCursor(24, 1);
  console.writeText("last value");
  machine.setTime(at(12, 10, 0, 0));
  startRunClock(testRun());
  runState.screen.elapsedRow = 25;
  updateAt(at(12, 10, 0, 3, 500));
  EXPECT_EQ(row(25), elapsedLine("0:0:3"));
  EXPECT_EQ(row(23).substr(0, 10), "last value");
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(console.cursorRow(), 24);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(RunControllerTest, ElapsedDisplayOffKeepsTheClockButWritesNothing) {
  program.showElapsed = false;
  machine.setTime(at(12, 10, 0, 0));
  startRunClock(testRun());
  runState.screen.elapsedRow = 24;
  updateAt(at(12, 10, 0, 30, 500));
  EXPECT_EQ(runState.elapsedSeconds, 30);
  EXPECT_EQ(row(24), std::string(80, ' '));
}

TEST_F(RunControllerTest, MidnightIsCountedOnceADay) {
  struct Step {
    LocalTime time;
    Integer dayCount;
    const char* text;  // nullptr: not checked
  };
  struct Case {
    const char* what;
    LocalTime start;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"started at 23:59:30",
       at(12, 23, 59, 30),
       {{at(12, 23, 59, 50, 500), 0, "0:0:20"},
        {at(13, 0, 0, 10, 500), 1, "0:0:40"},
        {at(13, 0, 30, 0, 500), 1, "0:30:30"},
        {at(13, 1, 30, 0, 500), 1, "1:30:30"},
        {at(14, 0, 0, 30, 500), 2, "24:1:0"}}},
      // Hour 0 at the start counts as seen; the next day counts only after an update in hour 1.
      {"started at 00:20 without an update in hour 1",
       at(12, 0, 20, 0),
       {{at(12, 0, 50, 0, 500), 0, "0:30:0"},
        {at(12, 23, 0, 0, 500), 0, "22:40:0"},
        {at(13, 0, 10, 0, 500), 0, nullptr}}},
      {"started at 00:20 with an update in hour 1",
       at(12, 0, 20, 0),
       {{at(12, 1, 10, 0, 500), 0, "0:50:0"}, {at(13, 0, 10, 0, 500), 1, "23:50:0"}}},
      // timeOfDay rounds up to 00:00:00 in the last half second of a day, before the clock wraps.
      {"updated in the last half second before midnight",
       at(12, 23, 59, 30),
       {{at(12, 23, 59, 59, 700), 0, "0:0:29"}, {at(13, 0, 0, 10, 500), 1, "0:0:40"}}},
      {"started in the last half second before midnight",
       at(12, 23, 59, 59, 600),
       {{at(12, 23, 59, 59, 900), 0, "0:0:0"}, {at(13, 0, 0, 1, 800), 1, "0:0:2"}}},
  };
  for (const Case& c : cases) {
    machine.setTime(c.start);
    startRunClock(testRun());
    for (const Step& step : c.steps) {
      updateAt(step.time);
      EXPECT_EQ(runState.dayCount, step.dayCount) << c.what;
      if (step.text) {
        EXPECT_EQ(runState.elapsedText, step.text) << c.what;
      }
    }
  }
}

TEST_F(RunControllerTest, HundredHoursOverFourMidnights) {
  machine.setTime(at(12, 10, 0, 0));
  startRunClock(testRun());
  for (int day = 13; day <= 16; ++day) {
    updateAt(at(day, 0, 30, 0));
    updateAt(at(day, 1, 30, 0));
  }
  updateAt(at(16, 14, 0, 0, 500));
  EXPECT_EQ(runState.elapsedText, "100:0:0");
  EXPECT_DOUBLE_EQ(runState.elapsedHours, 100.0);
}

// ---------------------------------------------------------------- log records

TEST_F(RunControllerTest, RecordIsFourLinesWithDateTimeMessageAndElapsedTime) {
  machine.setTime(at(12, 9, 5, 7));
  startRunClock(testRun());
  writeLogRecord(testRun(), "Start Memory Tests.");
  machine.setTime(at(12, 9, 6, 8, 500));
  updateElapsed(testRun());
  writeLogRecord(testRun(), "End Memory Tests.");
  EXPECT_EQ(logBytes(),
            "12-12-2026  09:05:07\r\nStart Memory Tests.\r\nElapsed Time: 0:0:0\r\n\r\n"
            "12-12-2026  09:06:09\r\nEnd Memory Tests.\r\nElapsed Time: 0:1:1\r\n\r\n");
  EXPECT_EQ(runState.tally.errorCount, 0);
}

// A disk that fills mid-record keeps no part of it, so the record written once there is room
// again starts on its own line; the lost record counts once.
TEST_F(RunControllerTest, ARecordIsWrittenWholeOrNotAtAll) {
  machine.setTime(at(13, 7, 24, 36));
  startRunClock(testRun());
  writeLogRecord(testRun(), "Start Disk Write/Read Test on Drive C:");
  const std::string before = logBytes();
  for (const std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{60}}) {
    FileSizeLimit full(before.size() + room);
    writeLogRecord(testRun(), "End Disk Write/Read Test on Drive C: 0 Errors.");
  }
  EXPECT_EQ(logBytes(), before);
  EXPECT_EQ(runState.tally.errorCount, 1);
  writeLogRecord(testRun(), "Start CPU and Math Tests.");
  EXPECT_EQ(
      logBytes(),
      before + "12-13-2026  07:24:36\r\nStart CPU and Math Tests.\r\nElapsed Time: 0:0:0\r\n\r\n");
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(console.freeFileNumber(), 1);
}

TEST_F(RunControllerTest, LogFileNameJoinsTheDataPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\DATA", "D:\\DATA\\tervik.log"}, {"D:\\", "D:\\tervik.log"}, {"", "\\tervik.log"}};
  for (const auto& [dataPath, name] : cases) {
    program.dataPath = dataPath;
    EXPECT_EQ(logFileName(program), name);
  }
}

// A record that cannot be written is lost, counts once per run, and never leads to another.
TEST_F(RunControllerTest, LostRecordsCountOncePerRun) {
  struct Case {
    const char* what;
    void (*prepare)(const TempDir& c);
    const char* dataPath;
  };
  const Case cases[] = {
      {"missing directory", [](const TempDir&) {}, "C:\\MISSING"},
      {"read-only log",
       [](const TempDir& c) {
         c.write("LOG/tervik.log", "old\r\n");
         std::filesystem::permissions(c.path() / "LOG" / "tervik.log",
                                      std::filesystem::perms::owner_read);
       },
       "C:\\LOG"},
      {"a link to a full device",
       [](const TempDir& c) {
         std::filesystem::create_symlink("/dev/full", c.path() / "LOG" / "tervik.log");
       },
       "C:\\LOG"},
      // Nobody reads it: opening it to write would wait for a reader for ever.
      {"FIFO as the log",
       [](const TempDir& c) {
         ASSERT_EQ(::mkfifo((c.path() / "LOG" / "tervik.log").c_str(), 0600), 0);
       },
       "C:\\LOG"},
  };
  for (const Case& c : cases) {
    TempDir drive;
    std::filesystem::create_directories(drive.path() / "LOG");
    c.prepare(drive);
    DriveRoots roots;
    roots[2] = drive.path();
    DosSystem otherDos(roots, drive.path());
    Console con(machine, otherDos);
    program.dataPath = c.dataPath;
    clearErrorCount(runState);
    for (const char* message : {"first", "second", "third"}) {
      writeLogRecord({con, program, runState}, message);
    }
    EXPECT_EQ(runState.tally.errorCount, 1) << c.what;
    EXPECT_EQ(con.freeFileNumber(), 1) << c.what << ": a file was left open";
    clearErrorCount(runState);
    writeLogRecord({con, program, runState}, "fourth");
    EXPECT_EQ(runState.tally.errorCount, 1) << c.what << ": a new run counts again";
  }
  EXPECT_EQ(std::filesystem::exists(driveC.path() / "MISSING"), false);
}

// Whoever may write a shared data directory must not lead the records into another file.
TEST_F(RunControllerTest, ALogThatIsALinkIsNotFollowed) {
  driveC.write("KEEP.TXT", "keep");
  std::filesystem::create_symlink(driveC.path() / "KEEP.TXT", driveC.path() / "LOG" / "tervik.log");
  clearErrorCount(runState);
  writeLogRecord(testRun(), "Start CPU and Math Tests.");
  EXPECT_EQ(driveC.read("KEEP.TXT"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(driveC.path() / "LOG" / "tervik.log"));
  EXPECT_FALSE(runState.tally.logProblem.empty());
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(console.freeFileNumber(), 1);
}

TEST_F(RunControllerTest, LogSwitchOffTouchesNoFile) {
  program.logSwitch = false;
  writeLogRecord(testRun(), "Start CPU and Math Tests.");
  EXPECT_FALSE(std::filesystem::exists(driveC.path() / "LOG" / "tervik.log"));
  EXPECT_EQ(runState.tally.errorCount, 0);
}

// ---------------------------------------------------------------- run sequence

void selectOnly(ProgramState& program, std::initializer_list<TestIndex> tests) {
  program.testSwitch.fill(false);
  for (TestIndex test : tests) program.test(test) = true;
}

TEST_F(RunControllerTest, RunAllSelectedRunsTheBlocksInOrderAndStopsAfterAnAbort) {
  selectOnly(program, {TestIndex::memory, TestIndex::printer, TestIndex::math, TestIndex::disk});
  machine.freeBytes = 20000;
  int prints = 0;
  // The form feed is the printer test's last call; the key then meets the memory test.
  machine.onPrint = [&] {
    if (++prints == 50 * 80 + 1) machine.type("x");
  };
  runAllSelected(testRun());
  EXPECT_EQ(logMessages(),
            (Messages{"Start Disk Write/Read Test on Drive C:",
                      "End Disk Write/Read Test on Drive C: 0 Errors.", "Start CPU and Math Tests.",
                      "End CPU and Math Tests.", " Start Printer Test.", "End Printer Test.",
                      "Start Memory Tests.", "Test Aborted By User."}));
  EXPECT_TRUE(runState.control.abortRequested);
  EXPECT_FALSE(runState.control.unattendedRun);
}

TEST_F(RunControllerTest, RunWithoutTimeLimitRepeatsUntilAKey) {
  for (const Single hours : {0.0f, -2.0f}) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    selectOnly(program, {TestIndex::math});
    program.runHours = hours;
    // One pass polls 5000 times; the key is seen early in the second pass.
    machine.afterPolls(5009).type("x");
    runAllSelected(testRun());
    EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.", "End CPU and Math Tests.",
                                       "Start CPU and Math Tests.", "Test Aborted By User."}))
        << "run hours " << hours;
  }
}

TEST_F(RunControllerTest, RunTimeStopsTheRunAtTheFirstCheckAfterItHasPassed) {
  selectOnly(program, {TestIndex::math, TestIndex::memory});
  program.runHours = 0.01f;        // 36 seconds
  machine.setAdvancePerRead(5ms);  // the math test alone takes about 50 seconds
  machine.setIdleLimit(1h);
  for (int run = 1; run <= 2; ++run) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runAllSelected(testRun());
    // The first block runs to its end; the memory block is not started.
    EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.", "End CPU and Math Tests."}))
        << "run " << run;
    EXPECT_GT(runState.elapsedSeconds, 36);
  }
}

// Such a pass would repeat without end, and nothing in it would see a key.
TEST_F(RunControllerTest, PassWithoutAKeyPollEndsTheRun) {
  struct Case {
    const char* what;
    std::initializer_list<TestIndex> tests;
    const char* adapter;
    int drive;  // the one drive switched on, -1 for none
    Long freeBytes;
    Messages log;
  };
  const Case cases[] = {
      {"nothing selected", {}, "VGA", 2, 300000, {}},
      {"graphics alone on MONO", {TestIndex::graphics}, "MONO", 2, 300000, {}},
      {"disk with every drive off", {TestIndex::disk}, "VGA", -1, 300000, {}},
      {"disk on a missing drive",
       {TestIndex::disk},
       "VGA",
       0,
       300000,
       {"Start Disk Write/Read Test on Drive A:", "Drive A: Test Aborted by Error Number: 71"}},
      {"memory with exactly 262144 bytes free",
       {TestIndex::memory},
       "VGA",
       2,
       262144,
       {"Start Memory Tests.", "End Memory Tests."}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    selectOnly(program, c.tests);
    program.adapterName = adapterNamed(c.adapter);
    program.driveSwitch.fill(false);
    if (c.drive >= 0) program.driveSwitch[static_cast<std::size_t>(c.drive)] = true;
    machine.freeBytes = c.freeBytes;
    runAllSelected(testRun());
    EXPECT_EQ(logMessages(), c.log) << c.what;
    EXPECT_FALSE(runState.control.unattendedRun) << c.what;
  }
}

TEST_F(RunControllerTest, UnattendedPrinterFailureShowsNoBoxAndTheRunGoesOn) {
  selectOnly(program, {TestIndex::printer, TestIndex::memory});
  machine.freeBytes = 5000;
  machine.onPrint = [] { throw Failure(ErrorNumber::deviceTimeout); };
  // 0.36 seconds: passed during the memory block, which shows that the run went on.
  program.runHours = 0.0001f;
  machine.setAdvancePerRead(1ms);
  runAllSelected(testRun());
  EXPECT_EQ(logMessages(), (Messages{" Start Printer Test.", "Test Aborted by Error Number: 24",
                                     "Start Memory Tests.", "End Memory Tests."}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_TRUE(machine.tones.empty());
}

// ---------------------------------------------------------------- the logged-test frame

// What a test plugged into the frame sees: its records, its hooks in order, and how it ended.
TEST_F(RunControllerTest, FrameLogsEachWayATestEnds) {
  const Failure badFile(ErrorNumber::fileNotFound);
  // Where the test goes wrong: a failure in its preparation or its steps, a key during its
  // steps, or such a key and then a failure in the abort's clean-up.
  enum class Trouble { none, failInPrepare, failInSteps, keyInSteps, failInCleanUp };
  struct Case {
    const char* what;
    Trouble trouble;
    bool endsAfterFailure;
    Messages log;
    const char* hooks;
    TestEnd end;
    Integer errors;
    Integer abortRequested;
  };
  using enum Trouble;
  const std::string failed = "Test Aborted by Error Number:" + numberText(badFile.code());
  const Case cases[] = {
      {"completed", none, false, {"start", "end"}, "PSE", TestEnd::ended, 0, 0},
      {"aborted", keyInSteps, false, {"start", "abort"}, "PSba", TestEnd::aborted, 0, 1},
      {"clean-up fails", failInCleanUp, false, {"start", failed}, "PSbF", TestEnd::failed, 1, 1},
      {"failed", failInSteps, false, {"start", failed}, "PSF", TestEnd::failed, 1, 0},
      {"failed, ended", failInSteps, true, {"start", failed, "end"}, "PSFE", TestEnd::failed, 1, 0},
      {"failed before its start", failInPrepare, false, {failed}, "PF", TestEnd::failed, 1, 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState = RunState{};
    std::string hooks;
    LoggedTest test{
        .startRecord = "start",
        .endRecord = "end",
        .abortRecord = "abort",
        .endsAfterFailure = c.endsAfterFailure,
    };
    test.prepare = [&] {
      hooks += 'P';
      if (c.trouble == failInPrepare) throw badFile;
    };
    test.steps = [&] {
      hooks += 'S';
      if (c.trouble == keyInSteps || c.trouble == failInCleanUp) throw UserAbort{};
      if (c.trouble == failInSteps) throw badFile;
    };
    test.beforeAbortRecord = [&] {
      hooks += 'b';
      if (c.trouble == failInCleanUp) throw badFile;
    };
    test.afterAbortRecord = [&] { hooks += 'a'; };
    test.afterFailure = [&] { hooks += 'F'; };
    test.afterEnd = [&] { hooks += 'E'; };
    EXPECT_EQ(runLoggedTest(testRun(), test), c.end) << c.what;
    EXPECT_EQ(logMessages(), c.log) << c.what;
    EXPECT_EQ(hooks, c.hooks) << c.what;
    EXPECT_EQ(runState.tally.errorCount, c.errors) << c.what;
    EXPECT_EQ(runState.control.abortRequested, c.abortRequested) << c.what;
  }
}

TEST_F(RunControllerTest, FrameWritesTheFailureWithTheTestsOwnWording) {
  LoggedTest test{
      .startRecord = "start",
      .endRecord = "end",
      .abortRecord = "abort",
      .failurePrefix = "Drive B: Test Aborted by Error Number:",
  };
  test.steps = [] { fail(ErrorNumber::deviceTimeout); };
  runLoggedTest(testRun(), test);
  EXPECT_EQ(logMessages(), (Messages{"start", "Drive B: Test Aborted by Error Number: 24"}));
}

// ---------------------------------------------------------------- summary and run time

TEST_F(RunControllerTest, SummaryReportsZeroErrorsOrTheCount) {
  struct Case {
    Integer errors;
    std::vector<const char*> rows;  // rows 16 to 18 from column 12
    std::size_t tones;
  };
  const Case cases[] = {
      {0, {"Test Completed!", "Zero Errors", ""}, 1},
      {3, {"Test Completed", " 3 Error(s) logged!", "Read error log for details!"}, 2},
  };
  for (const Case& c : cases) {
    machine.tones.clear();
    runState.tally.errorCount = c.errors;
    machine.type("\r");
    showRunSummary(testRun());
    for (int i = 0; i < 3; ++i) {
      const std::string expected = c.rows[static_cast<std::size_t>(i)];
      EXPECT_EQ(row(16 + i, 12, 68), expected + std::string(57 - expected.size(), ' '))
          << c.errors << " errors, row " << 16 + i;
    }
    EXPECT_EQ(machine.tones, (std::vector<std::pair<int, int>>(c.tones, {1000, 5})));
    EXPECT_TRUE(machine.scriptDone());
  }
}

TEST_F(RunControllerTest, SetRunTimeAsksUntilConfirmed) {
  struct Case {
    std::string keys;
    Single hours;
    const char* continuous;
  };
  const Case cases[] = {
      {"1.5\ry", 1.5f, "OFF"},       {"0.01\rY", 0.01f, "OFF"},   {"-3\ry", -3.0f, "OFF"},
      {"0\ry", 0.0f, "ON"},          {"abc\ry", 0.0f, "ON"},      {"7\rn2\ry", 2.0f, "OFF"},
      {"7\rx12 h\ry", 12.0f, "OFF"}, {"1e40\r5\ry", 5.0f, "OFF"},  // too large for any run time:
                                                                   // asked again
  };
  for (const Case& c : cases) {
    program.continuousRun = true;
    machine.type(c.keys);
    runEntry(testRun(), 49);
    EXPECT_EQ(program.runHours, c.hours) << c.keys;
    EXPECT_EQ(program.continuousRun.text(), c.continuous) << c.keys;
    EXPECT_TRUE(machine.scriptDone()) << c.keys;
  }
}

TEST_F(RunControllerTest, SetRunTimeShowsTheQuestionAndTheConfirmation) {
  machine.type("1.5\r");
  EXPECT_THROW(askRunHours(console, program), ScriptExhausted);
  EXPECT_EQ(row(17, 12, 68), "Run routines for 1.5 hours, correct?                     ");
  // Any answer but Y asks again from the start.
  machine.type("7\rn");
  EXPECT_THROW(askRunHours(console, program), ScriptExhausted);
  EXPECT_EQ(row(16, 12, 68), "Total Runnin Time: " + std::string(38, ' '));
  EXPECT_EQ(row(17, 12, 68), "Enter time to run routines in hours.                     ");
  EXPECT_EQ(row(18, 12, 68), "Examples:  5.1  12  1.5                                  ");
}

// ---------------------------------------------------------------- run entries

// Each Run menu entry runs its own test and no other; a key at the first step stops it.
TEST_F(RunControllerTest, SingleTestEntryRunsItsTestWhateverTheTestsMenuSays) {
  struct Case {
    Integer code;
    Messages log;
  };
  const Case cases[] = {
      {42, {"Start Disk Write/Read Test on Drive C:", "TEST ABORTED BY USER"}},
      {44, {"Start CPU and Math Tests.", "Test Aborted By User."}},
      {45, {" Start Printer Test.", "Test Aborted by User"}},
      {46, {"Start Graphics Tests", "Test Aborted by User"}},
      {47, {"Start Memory Tests.", "Test Aborted By User."}},
  };
  selectOnly(program, {});
  program.driveSwitch.fill(false);
  program.driveSwitch[2] = true;
  for (const Case& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    machine.type("x\r");  // abort at the first step, then OK the summary
    runEntry(testRun(), c.code);
    EXPECT_EQ(logMessages(), c.log) << c.code;
    EXPECT_EQ(row(17, 12, 22), "Zero Errors") << c.code;
    EXPECT_TRUE(machine.scriptDone()) << c.code;
  }
}

TEST_F(RunControllerTest, LogTroubleMakesTheSummaryCountAnError) {
  program.dataPath = "C:\\MISSING";
  machine.type("x\r");
  runEntry(testRun(), 44);
  EXPECT_EQ(row(17, 12, 30), " 1 Error(s) logged!");
}

TEST_F(RunControllerTest, LogDirectoryNotWritableCountsOnce) {
  // Root may write into any directory of a disk; sysfs refuses new files to everyone.
  DriveRoots roots;
  roots[2] = driveC.path();
  roots[3] = std::filesystem::path("/sys");
  DosSystem sysDos(roots, driveC.path());
  Console con(machine, sysDos);
  program.dataPath = "D:\\";
  machine.type("x\r");
  runEntry({con, program, runState}, 44);
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(rowText(con.display(), 17, 12, 30), " 1 Error(s) logged!");
}

TEST_F(RunControllerTest, SignalDuringATestLogsTheAbortAndEndsTheProgram) {
  machine.afterPolls(100).requestEnd(130);
  try {
    runEntry(testRun(), 42);
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 130);
  }
  EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                     "TEST ABORTED BY USER", "Run Stopped by Signal SIGINT."}));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
}

// A signal that meets a test in a wait of its own (the paced character stream), not at a key
// poll, still ends the test with its records; the box test does not start after it.
TEST_F(RunControllerTest, SignalInATestsWaitLogsTheAbortToo) {
  machine.after(std::chrono::milliseconds(700)).requestEnd(143);
  try {
    runEntry(testRun(), 43);
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 143);
  }
  EXPECT_EQ(logMessages(), (Messages{"Start ASCII Text Display Test", "Test Aborted By User",
                                     "Run Stopped by Signal SIGTERM."}));
}

}  // namespace
}  // namespace tervik::testing
