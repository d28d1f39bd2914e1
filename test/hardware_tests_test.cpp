// The disk, memory, math and printer tests as a user runs them: screen, log and files.
#include "burnin/hardware_tests.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "burnin/run_controller.hpp"
#include "test/support/file_size_limit.hpp"
#include "test/support/glyphs.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

// The bytes written to each drive's test file. The write pass and the read pass each take one key
// poll per byte, so poll kDiskSteps + 1 is the first poll of the read pass.
constexpr int kDiskSteps = 32000;

// Trims or space-pads to width. The default of 57 is columns 12 to 68 of a row, the span the tests
// read from the test window.
std::string padded(std::string text, std::size_t width = 57) {
  text.resize(width, ' ');
  return text;
}

class HardwareTest : public RunTest {
 protected:
  // Counts key polls; `at` runs at the given poll, before the step reads its key.
  void onPoll(long poll, std::function<void()> at) {
    machine.onKeyRead = [this, poll, at = std::move(at)] {
      if (++polls == poll) at();
    };
  }
  void countPolls() {
    machine.onKeyRead = [this] { ++polls; };
  }
  // Clears every drive switch, then sets the given indices; in these tests 1 is B:, 2 is C: and 3
  // is D:.
  void selectDrives(std::initializer_list<int> drives) {
    program.driveSwitch.fill(false);
    for (int drive : drives) program.driveSwitch[static_cast<std::size_t>(drive)] = true;
  }

  // Shared by the hooks above; tests that reuse it across cases reset it to 0 themselves.
  long polls = 0;
};

// ---------------------------------------------------------------- disk

TEST_F(HardwareTest, DiskTestOnTheDefaultDriveWritesReadsAndDeletesItsFile) {
  std::string writtenFile;
  std::string writingRows;
  // At the first read-pass poll the file holds everything the write pass wrote, and row 18 still
  // shows the write pass's prompt.
  onPoll(kDiskSteps + 1, [&] {
    writtenFile = driveC.read("TEST.ALF");
    writingRows = row(18, 12, 68);
  });
  std::string lastWriteRows;
  // Copying the hook set by onPoll into `inner` chains both hooks, so `polls` is still counted
  // before the check at the last write step.
  machine.onKeyRead = [&, inner = machine.onKeyRead] {
    inner();
    if (polls == kDiskSteps) {
      // Row 16 holds a character outside ASCII, so it is read through glyphs, which turns it into
      // multi-byte text. That is why its padding below is 59 bytes: 57 columns, with '≡' taking
      // three bytes.
      lastWriteRows = glyphs(console.display(), 16, 12, 68) + "|" + row(17, 12, 68);
    }
  };
  // Starts the run clock so the log's Elapsed lines and row 24 have a start to measure from; here
  // they all read 0:0:0.
  startRunClock(testRun());
  runDiskTest(testRun());
  EXPECT_EQ(writtenFile, std::string(kDiskSteps, '\xF0'));
  EXPECT_EQ(lastWriteRows, padded("Writing ASCII character '≡' to disk file on C:", 59) + "|" +
                               padded("Currently writing character number: 31999"));
  EXPECT_EQ(writingRows, padded("Press Any Key to abort"));
  EXPECT_EQ(logBytes(),
            "12-12-2026  10:00:00\r\nStart Disk Write/Read Test on Drive C:\r\n"
            "Elapsed Time: 0:0:0\r\n\r\n"
            "12-12-2026  10:00:00\r\nEnd Disk Write/Read Test on Drive C: 0 Errors.\r\n"
            "Elapsed Time: 0:0:0\r\n\r\n");
  // The test file is removed once the drive passes.
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_EQ(row(16, 12, 68), padded("Now reading and checking characters on C:"));
  EXPECT_EQ(row(17, 12, 68), padded("Checking character number: 32000"));
  EXPECT_EQ(row(18, 12, 68), padded("Press Any Key to Abort."));
  EXPECT_EQ(row(24, 1, 36), "Elapsed: 0:0:0 Any Key Exits        ");
  EXPECT_EQ(runState.tally.errorCount, 0);
  // A free file number of 1 means the test closed every file it opened.
  EXPECT_EQ(console.freeFileNumber(), 1);
}

TEST_F(HardwareTest, MissingDriveIsLoggedAndTheNextDriveTested) {
  // B: (index 1) is absent. Its failure is logged and counted once, and C: is still tested after
  // it.
  selectDrives({1, 2});
  runDiskTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive B:",
                                     "Drive B: Test Aborted by Error Number: 71",
                                     "Start Disk Write/Read Test on Drive C:",
                                     "End Disk Write/Read Test on Drive C: 0 Errors."}));
  EXPECT_EQ(runState.tally.errorCount, 1);
}

TEST_F(HardwareTest, KeyAtStep100OfTheReadPassDeletesTheFileAndSkipsTheOtherDrives) {
  selectDrives({2, 3});
  // A key at the 99th read step of C: ends the run. C:'s file is deleted and D: is never started,
  // so D:'s file never exists.
  machine.afterPolls(kDiskSteps + 99).type("x");
  runDiskTest(testRun());
  EXPECT_EQ(logMessages(),
            (Messages{"Start Disk Write/Read Test on Drive C:", "TEST ABORTED BY USER"}));
  EXPECT_EQ(row(17, 12, 68), padded("Checking character number: 99"));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveD)));
  EXPECT_TRUE(runState.control.abortRequested);
  // The key that aborted the test was consumed, not left waiting for the next prompt.
  EXPECT_EQ(console.pollKey(), "");  // the key was taken
  EXPECT_EQ(console.freeFileNumber(), 1);
}

TEST_F(HardwareTest, ReadBackMismatchesAreReportedForAllDrivesAndCountOncePerDrive) {
  selectDrives({2, 3});
  // Between the passes the drive is made to return three different bytes.
  onPoll(kDiskSteps + 1,
         [&] { driveC.write("TEST.ALF", "abc" + std::string(kDiskSteps - 3, '\xF0')); });
  runDiskTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                     "End Disk Write/Read Test on Drive C: 3 Errors.",
                                     "Start Disk Write/Read Test on Drive D:",
                                     "End Disk Write/Read Test on Drive D: 3 Errors."}));
  // Both drives report 3 mismatches, yet the tally counts one error and a mismatch total of 3.
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(runState.tally.mismatches, 3);  // the run's total, for its verdict
}

TEST_F(HardwareTest, FullDiskEndsTheDriveAndLeavesThePartlyWrittenFile) {
  struct Case {
    const char* what;
    rlim_t sizeLimit;
    bool writePassCompleted;
  };
  // 8192 bytes stops the file well inside the write pass. 30000 bytes lets every write step poll,
  // yet the file cannot hold all 32000 bytes when it is closed.
  const Case cases[] = {
      {"no space during the write pass", 8192, false},
      {"no space for the last bytes at the close", 30000, true},
  };
  for (const Case& c : cases) {
    // The log, a leftover test file, the tally and the drive switches are reset so each case
    // starts as a fresh run.
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    std::filesystem::remove(testFileOn(driveC));
    runState = RunState{};
    selectDrives({2, 3});
    // Built in place so that reset() lifts the size limit again, which the hook below and the line
    // after the run both rely on.
    std::optional<FileSizeLimit> limit(std::in_place, c.sizeLimit);
    // Drive C fails before its read pass; drive D has its file before its first poll.
    machine.onKeyRead = [&] {
      // D:'s test file exists before its first poll, so the limit is lifted in time for D: to
      // pass.
      if (std::filesystem::exists(testFileOn(driveD))) limit.reset();
    };
    runDiskTest(testRun());
    limit.reset();
    EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                       "Drive C: Test Aborted by Error Number: 61",
                                       "Start Disk Write/Read Test on Drive D:",
                                       "End Disk Write/Read Test on Drive D: 0 Errors."}))
        << c.what;
    EXPECT_EQ(runState.tally.errorCount, 1) << c.what;
    // symlink_status checks the directory entry itself, without following it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(testFileOn(driveC))))
        << c.what;
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
    if (c.writePassCompleted) {
      // When the write pass completed, the file stops exactly at the limit; otherwise it is at
      // most the limit.
      EXPECT_EQ(std::filesystem::file_size(testFileOn(driveC)), c.sizeLimit) << c.what;
    } else {
      EXPECT_LE(std::filesystem::file_size(testFileOn(driveC)), c.sizeLimit) << c.what;
    }
  }
}

// A second run testing the same drive meanwhile, as a second Tervik started in the same
// directory: it gets the drive's failure record and leaves the file alone, and the first run
// reads back exactly what it wrote.
TEST_F(HardwareTest, ASecondRunOnTheSameDriveIsRefusedTheTestFile) {
  HeadlessMachine otherMachine;
  // A second console on the same DOS, sharing the program settings and the RunState, stands in for
  // a second run in the same directory.
  Console otherRun(otherMachine, dos);
  std::vector<bool> fileThere;
  const auto runBeside = [&] {
    runDiskTest({otherRun, program, runState});
    fileThere.push_back(std::filesystem::exists(testFileOn(driveC)));
  };
  machine.onKeyRead = [&] {
    ++polls;
    // Poll 1000 falls in the first run's write pass and poll kDiskSteps + 1000 in its read pass.
    // Each time the second run starts, logs its refusal, and leaves the file in place.
    if (polls == 1000 || polls == kDiskSteps + 1000) runBeside();
  };
  runDiskTest(testRun());
  const std::string start = "Start Disk Write/Read Test on Drive C:";
  const std::string refused = "Drive C: Test Aborted by Error Number: 70";
  // Each refusal is logged by the second run between the first run's own records, so the first
  // run's start comes first and its end comes last.
  EXPECT_EQ(logMessages(), (Messages{start, start, refused, start, refused,
                                     "End Disk Write/Read Test on Drive C: 0 Errors."}));
  EXPECT_EQ(fileThere, (std::vector<bool>{true, true}));
  EXPECT_EQ(runState.tally.mismatches, 0);
  EXPECT_EQ(runState.tally.errorCount,
            2);  // the refused run's, counted in the shared RunState here
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_EQ(otherRun.freeFileNumber(), 1);
}

TEST_F(HardwareTest, ReadOnlyTestFileFailsAtItsCreation) {
  driveC.write("TEST.ALF", "keep");
  // The existing file is made read-only for its owner, so creating the test file fails and its
  // contents must survive.
  std::filesystem::permissions(testFileOn(driveC), std::filesystem::perms::owner_read);
  runDiskTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                     "Drive C: Test Aborted by Error Number: 70"}));
  EXPECT_EQ(driveC.read("TEST.ALF"), "keep");
}

TEST_F(HardwareTest, EveryDriveOffLeavesScreenAndLogAlone) {
  // With no drive selected, the test must draw nothing and create no log file.
  selectDrives({});
  console.moveCursor(1, 1);
  console.writeText("menu");
  runDiskTest(testRun());
  EXPECT_EQ(row(1, 1, 4), "menu");
  EXPECT_FALSE(std::filesystem::exists(driveC.path() / "LOG" / "tervik.log"));
}

// ---------------------------------------------------------------- memory

TEST_F(HardwareTest, MemoryTestFillsOneOrTwoArraysByTheFreeBytes) {
  struct Case {
    Long freeBytes;
    long elementsWritten;  // one key poll per element
    const char* lastCount;
  };
  // One poll per element. 600000 free bytes fill both arrays to 32765 elements each, and 300000
  // fills the first and 4651 of the second. The block counter on row 18 reads one past the
  // elements written. 262144 writes nothing and still ends normally, with row 18 blank.
  const Case cases[] = {
      {200000, 24919, "Now Testing Block: 24920"},
      {600000, 2 * 32765, "Now Testing Block: 65531"},
      {300000, 32765 + 4651, "Now Testing Block: 37417"},
      {262144, 0, ""},
      {656, 1, "Now Testing Block: 2"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    polls = 0;
    countPolls();
    machine.freeBytes = c.freeBytes;
    runMemoryTest(testRun());
    EXPECT_EQ(polls, c.elementsWritten) << c.freeBytes;
    EXPECT_EQ(row(18, 12, 68), padded(c.lastCount)) << c.freeBytes;
    EXPECT_EQ(row(17, 12, 68),
              padded("Memory Free for Testing:" + numberText(c.freeBytes) + " Bytes"))
        << c.freeBytes;
    EXPECT_EQ(logMessages(), (Messages{"Start Memory Tests.", "End Memory Tests."})) << c.freeBytes;
  }
  EXPECT_EQ(runState.tally.errorCount, 0);
  EXPECT_EQ(row(16, 12, 39), "Now Testing System Memory...");
}

TEST_F(HardwareTest, MemoryTooSmallForAFillIsAFailure) {
  // Each of these amounts is refused before any element is written: error 7 is logged and counted,
  // and no key is polled.
  for (const Long freeBytes : {655, 100, 0, 262144 + 655}) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState = RunState{};
    polls = 0;
    countPolls();
    machine.freeBytes = freeBytes;
    runMemoryTest(testRun());
    EXPECT_EQ(logMessages(), (Messages{"Start Memory Tests.", "Test Aborted by Error Number: 7"}))
        << freeBytes;
    EXPECT_EQ(runState.tally.errorCount, 1) << freeBytes;
    EXPECT_EQ(polls, 0) << freeBytes;
  }
}

TEST_F(HardwareTest, KeyDuringTheFirstArrayEndsTheMemoryTest) {
  machine.freeBytes = 600000;
  // With a key after 99 polls, row 18 is left showing block 101.
  machine.afterPolls(99).type("x");
  runMemoryTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Start Memory Tests.", "Test Aborted By User."}));
  EXPECT_EQ(row(18, 12, 68), padded("Now Testing Block: 101"));
  EXPECT_TRUE(runState.control.abortRequested);
}

// ---------------------------------------------------------------- math

TEST_F(HardwareTest, MathValuesAsTheScreenShowsThem) {
  struct Case {
    Integer pass;
    const char* text;
  };
  // numberText prints a leading space for the sign; the trailing space is appended here to match
  // the screen's value fields.
  const Case cases[] = {
      {1, " 10.72988249287491 "},
      {100, " 601.2638451897921 "},
      {5000, " 23549605.15784159 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberText(mathValue(c.pass)) + " ", c.text);
  }
  // The nine values of pass 1, zoned: a line end after the fifth zone.
  machine.afterPolls(1).type("x");
  runMathTest(testRun());
  EXPECT_EQ(row(22), std::string(" 10.72988249287491 ") + std::string(9, ' ') +
                         " 10.72988249287491 " + std::string(9, ' ') + " 10.72988249287491 " +
                         std::string(5, ' '));
  EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.", "Test Aborted By User."}));

  // Pass 100's values are the last on the screen when a key stops pass 101.
  machine.afterPolls(100).type("x");
  runMathTest(testRun());
  const std::string value = " 601.2638451897921 ";
  EXPECT_EQ(row(22), value + std::string(9, ' ') + value + std::string(9, ' ') + value +
                         std::string(5, ' '));
}

// Counting polls proves one poll per pass, 5000 in all.
TEST_F(HardwareTest, MathTestRunsItsFiveThousandPasses) {
  countPolls();
  startRunClock(testRun());
  runMathTest(testRun());
  EXPECT_EQ(polls, 5000);
  EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.", "End CPU and Math Tests."}));
  // Three values to a row, the last one's line end leaving row 24 empty.
  const std::string value = " 23549605.15784159 ";
  const std::string threeValues =
      value + std::string(9, ' ') + value + std::string(9, ' ') + value + std::string(5, ' ');
  // The last pass's nine values fill rows 21 to 23. The final line end scrolls row 24 clear, and
  // the window ending at row 24 keeps row 25's elapsed line out of the scroll.
  for (int r = 21; r <= 23; ++r) EXPECT_EQ(row(r), threeValues) << screenText(console.display());
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(row(25, 1, 29), "Elapsed: 0:0:0 Any Key Exits ");
  EXPECT_EQ(console.windowBottom(), 24);
}

TEST_F(HardwareTest, KeyDuringPass2500EndsTheMathTest) {
  machine.afterPolls(2499).type("x");
  runMathTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.", "Test Aborted By User."}));
  EXPECT_TRUE(runState.control.abortRequested);
}

// ---------------------------------------------------------------- printer

TEST_F(HardwareTest, PrinterGetsFiftyLinesOfPrintableCharactersAndAFormFeed) {
  runPrinterTest(testRun());
  const std::string& out = machine.printed;
  // 50 lines of 79 characters plus CR LF, 81 bytes each, then form feed, CR and LF: 4053 bytes.
  ASSERT_EQ(out.size(), 50u * 81u + 3u);
  std::set<char> printed;
  for (std::size_t line = 0; line < 50; ++line) {
    const std::string text = out.substr(line * 81, 81);
    EXPECT_EQ(text.substr(79), "\r\n") << "line " << line + 1;
    for (char ch : text.substr(0, 79)) {
      EXPECT_TRUE(ch >= '!' && ch <= 'z') << "line " << line + 1 << ": " << int(ch);
      printed.insert(ch);
    }
  }
  EXPECT_EQ(out.substr(50 * 81), "\f\r\n");
  // The page is printed within one clock tick, and still holds the whole range.
  EXPECT_GE(printed.size(), 80u);
  // The start record's leading space is what the test writes.
  EXPECT_EQ(logMessages(), (Messages{" Start Printer Test.", "End Printer Test."}));
  EXPECT_EQ(row(17, 12, 40), "     Now Running Printer Test");
}

TEST_F(HardwareTest, KeyDuringLineTenEndsThePageAfterIt) {
  machine.afterPolls(10).type("x");
  runPrinterTest(testRun());
  // A key after 10 polls stops the page after its tenth line, then still feeds the form.
  ASSERT_EQ(machine.printed.size(), 10u * 81u + 3u);
  EXPECT_EQ(machine.printed.substr(10 * 81), "\f\r\n");
  EXPECT_EQ(logMessages(), (Messages{" Start Printer Test.", "Test Aborted by User"}));
}

TEST_F(HardwareTest, AbsentPrinterAttendedAsksToPutItRightAndWaitsForAKey) {
  // Every print attempt throws deviceTimeout. The attended run sounds one tone, shows the box and
  // waits for the scripted 'k'; scriptDone confirms that key was taken.
  machine.onPrint = [] { throw Failure(ErrorNumber::deviceTimeout); };
  machine.afterPolls(1).type("k");
  runPrinterTest(testRun());
  EXPECT_EQ(row(16, 12, 65), "TURN YOUR PRINTER ON OR CORRECT OTHER PRINTER PROBLEM!");
  EXPECT_EQ(row(18, 12, 37), "PRESS ANY KEY TO CONTINUE.");
  EXPECT_EQ(machine.tones, (std::vector<std::pair<int, int>>{{1000, 1}}));
  EXPECT_TRUE(machine.scriptDone());
  EXPECT_EQ(logMessages(), (Messages{" Start Printer Test.", "Test Aborted by Error Number: 24"}));
  EXPECT_EQ(machine.printed, "");

  // Entry 45 is run with a key for the box and Enter for the summary, and the summary reads one
  // error.
  machine.afterPolls(1).type("k\r");
  runEntry(testRun(), 45);
  EXPECT_EQ(row(17, 12, 30), " 1 Error(s) logged!");
}

// The record and the box name the printer and why it failed; an unattended run records it too.
TEST_F(HardwareTest, APrinterFailureNamesThePrinter) {
  struct Case {
    bool unattended;
    std::string fault;
    std::string boxLine;  // columns 12 to 68 of row 17
  };
  const std::string longTarget = "|lp -d " + std::string(60, 'q');
  // An unattended run logs the failure without waiting for a key, so no key is scripted for it.
  // The long target makes the box line cut off at 57 columns.
  const Case cases[] = {
      {false, "|lp (exit status 1)", "Printer: |lp (exit status 1)"},
      {true, "|lp (exit status 1)", ""},
      {false, longTarget + " (exit status 1)", ("Printer: " + longTarget).substr(0, 57)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState.control.unattendedRun = c.unattended;
    machine.printerFaultText = c.fault;
    machine.onPrint = [] { throw Failure(ErrorNumber::deviceFault); };
    if (!c.unattended) machine.afterPolls(1).type("k");
    runPrinterTest(testRun());
    EXPECT_TRUE(machine.scriptDone()) << c.fault;
    EXPECT_EQ(logMessages(), (Messages{" Start Printer Test.", "Test Aborted by Error Number: 25",
                                       "Printer: " + c.fault}))
        << c.fault;
    if (!c.unattended) {
      // The box line is padded to the window's 57 columns; the unattended case's empty boxLine is
      // never compared.
      EXPECT_EQ(row(17, 12, 68), c.boxLine + std::string(57 - c.boxLine.size(), ' ')) << c.fault;
      // Even a box line cut at column 68 must leave the window's edge cell in column 69 unchanged.
      EXPECT_EQ(row(17, 69, 69), "\xBA") << c.fault;  // the window's edge stays
    }
  }
}

}  // namespace
}  // namespace tervik::testing
