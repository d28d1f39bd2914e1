// The faults a burn-in tool exists to meet, as one table: each run ends with the records the
// program promises, counts its errors, and loses nothing written before the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "test/support/file_size_limit.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;
using T = TestIndex;

constexpr long kDiskSteps = 32000;

class FaultSuite;

struct Fault {
  const char* name;
  std::function<void(FaultSuite&)> arrange;
  std::vector<TestIndex> tests;
  Messages log;  // every record of the run, in order
  Integer errors;
  int endStatus = 0;  // the program's exit status when the fault ends it
};

class FaultSuite : public RunTest, public ::testing::WithParamInterface<Fault> {
 public:
  // What the table's rows arrange the faults with.
  using RunTest::driveC;
  using RunTest::driveD;
  using RunTest::machine;
  using RunTest::program;
  using RunTest::testFileOn;
  // `at` runs when the tests have polled for keys `poll` times.
  void atPoll(long poll, std::function<void()> at) {
    machine.onKeyRead = [this, poll, at = std::move(at)] {
      if (++polls_ == poll) at();
    };
  }
  void drives(std::initializer_list<int> letters) {
    program.driveSwitch.fill(false);
    for (int drive : letters) program.driveSwitch[static_cast<std::size_t>(drive)] = true;
  }
  std::optional<FileSizeLimit> sizeLimit;

 private:
  long polls_ = 0;
};

// One pass of the row's tests, in the order a run takes them, stopped by an abort as a run is.
void runOnce(const TestRun& testRun, const std::vector<TestIndex>& tests) {
  for (TestIndex test : tests) {
    if (testRun.run.control.abortRequested) return;
    testEntry(test).run(testRun);
  }
}

TEST_P(FaultSuite, RecordsWhatHappenedAndLosesNothing) {
  const Fault& fault = GetParam();
  drives({2});
  runState.control.unattendedRun = true;  // as in a run of all selected tests: no message box
  fault.arrange(*this);
  int status = 0;
  try {
    clearErrorCount(runState);
    startRunClock(testRun());
    runOnce(testRun(), fault.tests);
    // A signal stops the test in progress as a key would; the program then ends.
    console.leaveIfEndRequested();
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  sizeLimit.reset();
  EXPECT_EQ(logMessages(), fault.log);
  EXPECT_EQ(runState.tally.errorCount, fault.errors);
  EXPECT_EQ(status, fault.endStatus);
  // Every record is whole: four lines each, ending in CR LF.
  const std::string bytes = logBytes();
  std::size_t lines = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 4 * fault.log.size());
  EXPECT_TRUE(fault.log.empty() || bytes.ends_with("\r\n\r\n"));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveD)));
}

const Fault kFaults[] = {
    {"DiskFullInTheWritePass",
     [](FaultSuite& s) { s.sizeLimit.emplace(8192); },
     {T::disk, T::math},
     {"Start Disk Write/Read Test on Drive C:", "Drive C: Test Aborted by Error Number: 61",
      "Start CPU and Math Tests.", "End CPU and Math Tests."},
     1},
    {"DiskFullAtTheClose",
     [](FaultSuite& s) {
       s.sizeLimit.emplace(30000);
       s.atPoll(kDiskSteps + 1, [&s] { s.sizeLimit.reset(); });
     },
     {T::disk},
     {"Start Disk Write/Read Test on Drive C:", "Drive C: Test Aborted by Error Number: 61"},
     1},
    {"MissingDrive",
     [](FaultSuite& s) {
       s.drives({5, 2});
     },  // F: is mapped to nothing
     {T::disk},
     {"Start Disk Write/Read Test on Drive C:", "End Disk Write/Read Test on Drive C: 0 Errors.",
      "Start Disk Write/Read Test on Drive F:", "Drive F: Test Aborted by Error Number: 68"},
     1},
    {"DriveDirectoryRemovedDuringTheTest",
     [](FaultSuite& s) {
       s.drives({3});
       s.atPoll(100, [&s] { std::filesystem::remove_all(s.driveD.path()); });
     },
     {T::disk, T::math},
     {"Start Disk Write/Read Test on Drive D:", "Drive D: Test Aborted by Error Number: 76",
      "Start CPU and Math Tests.", "End CPU and Math Tests."},
     1},
    {"PrinterAbsent",
     [](FaultSuite& s) { s.machine.onPrint = [] { throw Failure(ErrorNumber::deviceTimeout); }; },
     {T::math, T::printer},
     {"Start CPU and Math Tests.", "End CPU and Math Tests.", " Start Printer Test.",
      "Test Aborted by Error Number: 24"},
     1},
    {"PrinterFailingMidPage",
     [](FaultSuite& s) {
       s.machine.onPrint = [&s] {
         if (s.machine.printed.size() > 790) throw Failure(ErrorNumber::outOfPaper);
       };
     },
     {T::printer},
     {" Start Printer Test.", "Test Aborted by Error Number: 27"},
     1},
    {"LogUnwritable",
     [](FaultSuite& s) { s.program.dataPath = "C:\\LOG\\MISSING"; },
     {T::math, T::memory},
     {},
     1},
    {"HangUpDuringATest",
     [](FaultSuite& s) { s.machine.afterPolls(200).requestEnd(129); },
     {T::math, T::memory},
     {"Start CPU and Math Tests.", "Test Aborted By User.", "Run Stopped by Signal SIGHUP."},
     0,
     129},
    {"TerminateDuringTheDiskTest",
     [](FaultSuite& s) { s.machine.afterPolls(kDiskSteps + 50).requestEnd(143); },
     {T::disk, T::math},
     {"Start Disk Write/Read Test on Drive C:", "TEST ABORTED BY USER",
      "Run Stopped by Signal SIGTERM."},
     0,
     143},
    {"MidnightDuringTheRun",
     [](FaultSuite& s) {
       s.machine.setTime({2026, 12, 12, 23, 59, 59, 0});
       s.machine.setAdvancePerRead(std::chrono::microseconds(20));  // the disk test spans it
     },
     {T::disk, T::math},
     {"Start Disk Write/Read Test on Drive C:", "End Disk Write/Read Test on Drive C: 0 Errors.",
      "Start CPU and Math Tests.", "End CPU and Math Tests."},
     0},
};

// A directory nobody may write to, root included (sysfs), as drive D: of the same run.
TEST_F(FaultSuite, ReadOnlyDirectoryIsAFailureOfItsDriveOnly) {
  DriveRoots roots;
  roots[2] = driveC.path();
  roots[3] = std::filesystem::path("/sys");
  DosSystem readOnly(roots, driveC.path());
  Console con(machine, readOnly);
  drives({3, 2});
  clearErrorCount(runState);
  runDiskTest({con, program, runState});
  EXPECT_EQ(logMessages(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                     "End Disk Write/Read Test on Drive C: 0 Errors.",
                                     "Start Disk Write/Read Test on Drive D:",
                                     "Drive D: Test Aborted by Error Number: 70"}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_FALSE(std::filesystem::exists("/sys/TEST.ALF"));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSuite, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tervik::testing
