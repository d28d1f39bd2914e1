// The JUnit file of a run: its cases, failures and errors, checked against the schema CI
// servers read.
#include "app/junit_report.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/unattended.hpp"
#include "test/support/junit_document.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using T = TestIndex;
using Strings = std::vector<std::string>;

class JunitTest : public RunTest {
 protected:
  JunitTest() : records_(std::tmpfile()) {
    machine.environment["TERVIK"] = "C:\\LOG";
    runState.load = {.load = Load::full, .diskBytes = 64 << 10, .threads = 2, .mathSeconds = 0};
    machine.host.hostRoots.sys = driveD.path() / "no-sys";
    collected_ = addRecordsByTest(runState);
  }
  ~JunitTest() override { std::fclose(records_); }

  std::string run(UnattendedOptions options) {
    outcome = runUnattended(console, app, options, false, records_);
    return junitXml(outcome, app, *collected_);
  }

  // A fault put into drive D: and one into the math; each lands on its own case.
  void expectEachFaultOnItsOwnCase();

  Outcome outcome;

 private:
  std::FILE* records_;
  std::shared_ptr<const RecordsByTest> collected_;
};

TEST_F(JunitTest, APassingRunHasACasePerTestAndPerDriveWithItsFigures) {
  UnattendedOptions options;
  options.tests = {T::disk, T::math};
  options.drives = std::array<bool, 8>{false, false, true, true};
  const JunitDocument doc(run(options));
  ASSERT_EQ(outcome.verdict, Verdict::pass);
  ASSERT_TRUE(doc.wellFormed());
  EXPECT_EQ(doc.schemaProblems(), 0);
  EXPECT_EQ(doc.all("//testcase/@classname"),
            (Strings{"tervik.disk", "tervik.disk", "tervik.math"}));
  EXPECT_EQ(doc.all("//testcase/@name"), (Strings{"C:", "D:", "math"}));
  EXPECT_EQ(doc.one("//testsuite/@tests"), "3");
  EXPECT_EQ(doc.one("//testsuite/@failures"), "0");
  EXPECT_EQ(doc.one("//testsuite/@errors"), "0");
  EXPECT_EQ(doc.all("//failure").size() + doc.all("//error").size(), 0u);
  EXPECT_EQ(doc.one("//testcase[@name='D:']/properties/property[@name='bytesVerified']/@value"),
            std::to_string(64 << 10));
  EXPECT_EQ(doc.one("//testcase[@name='math']/properties/property[@name='valuesVerified']/@value"),
            std::to_string(runState.tally.reports.back().valuesVerified));
  EXPECT_NE(doc.one("//testsuite/@timestamp").find('T'), std::string::npos);
  EXPECT_FALSE(doc.one("//testsuite/@hostname").empty());
}

// A fault record is a failure of the case that made it, the drive it names for the disk test;
// the other cases stay clean, whether the tests ran one after another or at once.
TEST_F(JunitTest, EachFaultRecordIsAFailureOfItsOwnCase) {
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "together" : "one after another");
    runState.load.together = together;
    expectEachFaultOnItsOwnCase();
  }
}

void JunitTest::expectEachFaultOnItsOwnCase() {
  runState.load.mathPerturb = [](const MathPoint& p, double value) {
    return p.thread == 1 && p.loop == 1 && p.i == 2500 && p.repeat == 1 ? value * 2 : value;
  };
  const std::filesystem::path flipped = driveD.path() / "TEST.ALF";
  runState.load.diskBetweenPasses = [flipped](const std::filesystem::path& file) {
    if (file != flipped) return;
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(4096);
    const char byte = static_cast<char>(f.get());
    f.seekp(4096);
    f.put(static_cast<char>(byte ^ 0x10));
  };
  UnattendedOptions options;
  options.tests = {T::disk, T::math};
  options.drives = std::array<bool, 8>{false, false, true, true};
  const JunitDocument doc(run(options));
  ASSERT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(doc.schemaProblems(), 0);
  EXPECT_EQ(doc.one("//testsuite/@failures"), "2");
  EXPECT_EQ(doc.all("//testcase[@name='C:']/failure").size(), 0u);
  const std::string disk = doc.one("//testcase[@name='D:']/failure/@message");
  EXPECT_EQ(disk.rfind("Drive D: Bad Data at Byte Offset: 4096", 0), 0u) << disk;
  const std::string math = doc.one("//testcase[@name='math']/failure/@message");
  EXPECT_EQ(math.rfind("CPU Error on Processor ", 0), 0u) << math;
  // The record's own words, without its time.
  EXPECT_EQ(doc.one("//testcase[@name='math']/failure"), math);
  EXPECT_EQ(doc.all("//error").size(), 0u);
}

// A signal in the second pass's disk test: that case has the error, not the math test that
// ran last before it.
TEST_F(JunitTest, TheTestASignalStoppedHasTheInterruptedError) {
  runState.load.together = false;
  machine.onKeyRead = [this] {
    if (runState.tally.roundsRun == 3 && machine.endRequested() == 0) machine.requestEnd(143);
  };
  UnattendedOptions options;
  options.tests = {T::disk, T::math};
  options.drives = std::array<bool, 8>{false, false, true, false};
  options.hours = 0.0f;
  const JunitDocument doc(run(options));
  machine.onKeyRead = nullptr;
  ASSERT_EQ(outcome.verdict, Verdict::interrupted);
  EXPECT_EQ(runState.tally.roundsRun, 3);
  EXPECT_EQ(doc.schemaProblems(), 0);
  EXPECT_EQ(doc.all("//testcase/@name"), (Strings{"C:", "math"}));
  EXPECT_EQ(doc.one("//testcase[@name='C:']/error/@message"), "INTERRUPTED");
  EXPECT_EQ(doc.all("//testcase[@name='math']/error").size(), 0u);
  EXPECT_EQ(doc.one("//testsuite/@errors"), "1");
  EXPECT_EQ(doc.all("//failure").size(), 0u);
}

// Markup, quotes, bytes that are no UTF-8 and characters XML forbids in a record (a directory's
// name can hold them) or in the host's name come out as the text they are or U+FFFD, in a file
// that stays well-formed and valid.
TEST_F(JunitTest, ARecordWithMarkupAndQuotesIsEscaped) {
  runState.tally.host = HostIdentity{};
  runState.tally.host->hostname = "rack\xEF\xBF\xBE-node\xEF\xBF\xBF\x1B[2J";
  RecordsByTest records;
  records.runStart();
  records.testStart(runState.control, "disk", false);
  runState.control.testInProgress = "disk";  // as the run loop says while the test writes
  records.record(
      runState.control,
      "12-13-2026  19:30:00  Drive C: <b>Bad</b> & \"odd\" 'name' \x01\xff \xEF\xBF\xBF here"
      "  Elapsed Time: 0:0:5",
      true);
  records.testEnd(runState.control, "disk", false);
  runState.tally.reports.push_back(TestReport{"disk", 0, 0, 1.5, 1, 0});
  const std::string xml = junitXml({Verdict::fail, 1, "", false}, app, records);
  EXPECT_EQ(xml.find("<b>"), std::string::npos);
  const JunitDocument doc(xml);
  ASSERT_TRUE(doc.wellFormed()) << xml;
  EXPECT_EQ(doc.schemaProblems(), 0);
  const std::string expected =
      "Drive C: <b>Bad</b> & \"odd\" 'name' \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD here";
  EXPECT_EQ(doc.one("//testcase[@name='disk']/failure/@message"), expected);
  EXPECT_EQ(doc.one("//testcase[@name='disk']/failure"), expected);
  EXPECT_EQ(doc.one("//testcase[@name='disk']/@time"), "1.500");
  EXPECT_EQ(doc.one("//testsuite/@hostname"), "rack\xEF\xBF\xBD-node\xEF\xBF\xBD\xEF\xBF\xBD[2J");
}

// A file that cannot be written says why, as the host gave it.
TEST_F(JunitTest, AFileThatCannotBeOpenedSaysWhy) {
  UnattendedOptions options;
  options.tests = {T::math};
  run(options);
  const RecordsByTest none;
  const std::string missing = (driveD.path() / "nowhere" / "run.xml").string();
  const std::string directory = driveD.path().string();
  EXPECT_EQ(writeJunitFile(missing, outcome, app, none),
            "cannot write " + missing + ": No such file or directory");
  EXPECT_EQ(writeJunitFile(directory, outcome, app, none),
            "cannot write " + directory + ": Is a directory");
}

// Three tests at once for three minutes: the suite took the run's three minutes, not nine.
TEST_F(JunitTest, TheSuiteTimeIsTheRunsWallTimeWhenTestsRanAtOnce) {
  RecordsByTest records;
  records.runStart();
  runState.tally.together = true;
  runState.tally.startedAt = LocalTime{2026, 12, 13, 18, 20, 5};
  runState.runSeconds = 181.25;
  runState.elapsedSeconds = 181;
  for (const char* test : {"disk", "math", "memory"}) {
    records.testStart(runState.control, test, false);
    records.testEnd(runState.control, test, false);
    runState.tally.reports.push_back(TestReport{test, 0, 0, 180.5, 0, 0});
  }
  const JunitDocument doc(junitXml({}, app, records));
  ASSERT_TRUE(doc.wellFormed());
  EXPECT_EQ(doc.schemaProblems(), 0);
  EXPECT_EQ(doc.all("//testcase/@time"), Strings(3, "180.500"));
  EXPECT_EQ(doc.one("/testsuites/@time"), "181.250");
  EXPECT_EQ(doc.one("//testsuite/@time"), "181.250");
}

}  // namespace
}  // namespace tervik::testing
