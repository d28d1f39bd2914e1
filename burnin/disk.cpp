// The disk write/read test: 32000 bytes of F0h written to TEST.ALF on each chosen drive, read
// back byte by byte from the medium, then deleted.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "platform/signals.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

constexpr Integer kTestFileBytes = 32000;
constexpr char kTestChar = '\xF0';
constexpr int kWindowInnerToColumn68 = 57;

// A user's abort skips the remaining drives.
TestEnd testDrive(const TestRun& testRun, const std::string& label, Integer& diskMismatches) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const std::string testFile = label + "TEST.ALF";
  int file = 0;
  // Another run testing the same drive would write, read and delete this very file.
  FileLock testFileLock;
  LoggedTest test = diskDriveFrame(label);
  test.steps = [&] {
    stepFrame(testRun);
    // Others may write the drive's directory: a TEST.ALF they made a link or a device is no
    // file of ours to fill.
    testFileLock = con.lockFile(testFile, FileReach::regularNoLink);
    const signals::RemovedOnEmergency removed(con.dos().resolve(testFile));
    file = con.freeFileNumber();
    con.openFile(testFile, OpenMode::output, file, FileReach::regularNoLink);
    drawMessageWindow(con, testRun.program);
    const std::string testByte(1, kTestChar);
    for (Integer counter = 1; counter <= kTestFileBytes; ++counter) {
      stepFrame(testRun);
      abortOnKey(testRun);
      showDiskPass(con, DiskPass::write, label, numberText(counter));
      con.fileWrite(file, testByte);
    }
    // The read pass must see what the drive stored, not the host's cached copy.
    con.syncFile(file);
    con.closeFile(std::exchange(file, 0));
    file = con.freeFileNumber();
    con.openFile(testFile, OpenMode::binary, file, FileReach::regularNoLink);
    con.dropFileCache(file);
    clearDiskPassRows(con);
    const Integer mismatchesBefore = diskMismatches;
    for (Integer counter = 1; counter <= kTestFileBytes; ++counter) {
      stepFrame(testRun);
      abortOnKey(testRun);
      const std::string byte = con.fileReadChars(file, 1);
      showDiskPass(con, DiskPass::read, label, numberText(counter));
      if (byte[0] != kTestChar) {
        if (diskMismatches == INT16_MAX) fail(ErrorNumber::overflow);  // a 16-bit count
        ++diskMismatches;
      }
    }
    // Bytes that came back different are corrupted data: the summary must not say "Zero Errors".
    // The wrong bytes count now; the end record that tells of them is the fault.
    test.endIsFault = diskMismatches != mismatchesBefore;
    run.tally.mismatches += diskMismatches - mismatchesBefore;
    con.closeFile(std::exchange(file, 0));
    con.deleteFile(testFile);
    test.endRecord =
        "End Disk Write/Read Test on Drive " + label + numberText(diskMismatches) + " Errors.";
  };
  test.beforeAbortRecord = [&] {
    con.closeFile(std::exchange(file, 0));
    con.deleteFile(testFile);
  };
  test.afterFailure = [&] {
    // The test file stays on the drive; only the open file is closed.
    if (file != 0) resumeNext([&] { con.closeFile(file); });
  };
  return runLoggedTest(testRun, test);
}

}  // namespace

void showDiskPass(Console& con, DiskPass pass, const std::string& label, std::string_view count) {
  // Drawn at every step of both passes: pieces written in place, no text built.
  const bool writing = pass == DiskPass::write;
  con.moveCursor(16, 12);
  if (writing) {
    con.writeText("Writing ASCII character '");
    con.writeText(std::string_view(&kTestChar, 1));
    con.writeText("' to disk file on ");
  } else {
    con.writeText("Now reading and checking characters on ");
  }
  con.writeLine(label);
  con.moveCursor(17, 12);
  con.writeText(writing ? "Currently writing character number:" : "Checking character number:");
  con.writeText(count);
  con.writeLine(" ");
  con.moveCursor(18, 12);
  con.writeLine(writing ? "Press Any Key to abort" : "Press Any Key to Abort.");
}

void clearDiskPassRows(Console& con) {
  const std::string blanks(kWindowInnerToColumn68, ' ');
  con.moveCursor(17, 12);
  con.writeText(blanks);
  con.moveCursor(16, 12);
  con.writeText(blanks);
}

LoggedTest diskDriveFrame(const std::string& label) {
  return {
      .startRecord = "Start Disk Write/Read Test on Drive " + label,
      .endRecord = "",
      .abortRecord = "TEST ABORTED BY USER",
      .failurePrefix = "Drive " + label + " Test Aborted by Error Number:",
  };
}

bool anyDriveSelected(const ProgramState& program) {
  const auto& drives = program.driveSwitch;
  return std::ranges::any_of(drives, [](const Switch& drive) { return drive.isOn(); });
}

void testEachDrive(const TestRun& testRun,
                   const std::function<TestEnd(const std::string& label)>& testOne) {
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  if (!anyDriveSelected(s)) return;
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  testRun.run.screen.elapsedRow = 24;
  for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
    if (!s.driveSwitch[drive].isOn()) continue;
    if (testOne(s.driveName[drive]) == TestEnd::aborted) return;
  }
}

void runDiskTest(const TestRun& testRun) {
  Integer diskMismatches = 0;  // over all drives of this call, as each end record reports it
  testEachDrive(
      testRun, [&](const std::string& label) { return testDrive(testRun, label, diskMismatches); });
}

}  // namespace tervik
