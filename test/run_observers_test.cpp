// The run's observers: when they are called, and where their figures go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/unattended.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Calls = std::vector<std::string>;

// Writes down each call it gets, a test's frames as one "frames", and gives each test's report
// the number of frames it counted.
struct CallLog {
  Calls calls;
  long framesInTest = 0;
  long frames = 0;

  RunObserver observer() {
    return {
        .onRunStart = [this](const TestRun&) { calls.push_back("run start"); },
        .onTestStart =
            [this](const TestRun&, const TestEntry& test) {
              framesInTest = 0;
              calls.push_back("start " + std::string(test.commandName));
            },
        .onFrame =
            [this](const TestRun&) {
              if (framesInTest++ == 0) calls.push_back("frames");
              ++frames;
            },
        .onTestEnd =
            [this](const TestRun&, const TestEntry& test, TestReport& report) {
              calls.push_back("end " + std::string(test.commandName));
              report.figure("frames") += static_cast<double>(framesInTest);
            },
        .onRunEnd = [this](const TestRun&) { calls.push_back("run end"); },
    };
  }
};

class RunObserversTest : public RunTest {
 protected:
  RunObserversTest() { runState.control.observers.push_back(log.observer()); }
  void selectOnly(std::initializer_list<TestIndex> tests) {
    program.testSwitch.fill(false);
    for (TestIndex test : tests) program.test(test) = true;
  }
  CallLog log;
};

TEST_F(RunObserversTest, ARunOfAllSelectedIsSeenFromStartToEndWithEveryTestsFrames) {
  selectOnly({TestIndex::memory, TestIndex::math});
  machine.freeBytes = 5000;
  runAllSelected(testRun(), true);
  EXPECT_EQ(log.calls, (Calls{"run start", "start math", "frames", "end math", "start memory",
                              "frames", "end memory", "run end"}));
  ASSERT_EQ(runState.tally.reports.size(), 2u);
  const double mathFrames = runState.tally.reports[0].figure("frames");
  const double memoryFrames = runState.tally.reports[1].figure("frames");
  EXPECT_GT(mathFrames, 0);
  EXPECT_GT(memoryFrames, 0);
  EXPECT_EQ(mathFrames + memoryFrames, static_cast<double>(log.frames));
  // The elapsed line is drawn as before.
  EXPECT_EQ(row(24, 1, 9), "Elapsed: ");
}

// The report holds a test's totals over the run, the observers' figures too.
TEST_F(RunObserversTest, ATestsFiguresAddUpOverThePasses) {
  selectOnly({TestIndex::math});
  program.runHours = 0;
  // One pass polls 5000 times; the key stops the second.
  machine.afterPolls(5009).type("x");
  runAllSelected(testRun());
  EXPECT_EQ(log.calls, (Calls{"run start", "start math", "frames", "end math", "start math",
                              "frames", "end math", "run end"}));
  ASSERT_EQ(runState.tally.reports.size(), 1u);
  EXPECT_EQ(runState.tally.reports[0].figures.size(), 1u);
  EXPECT_EQ(runState.tally.reports[0].figure("frames"), static_cast<double>(log.frames));
  EXPECT_GT(log.frames, 5000);
}

// A Run menu entry is a run of its own; one that a signal ends in a test's wait is still seen to
// its end, and that of its test.
TEST_F(RunObserversTest, ASingleTestEntryIsARunHoweverItEnds) {
  struct Case {
    Integer code;
    const char* name;
    bool signal;
  };
  const Case cases[] = {{44, "math", false}, {43, "text", true}};
  for (const Case& c : cases) {
    log = {};
    if (c.signal) {
      machine.after(std::chrono::milliseconds(700)).requestEnd(143);
    } else {
      machine.afterPolls(10).type("x\r");  // a key stops the test, then OK for the summary
    }
    try {
      runEntry(testRun(), c.code);
      EXPECT_FALSE(c.signal) << c.name << ": the program did not end";
    } catch (const ProgramEnd&) {
      EXPECT_TRUE(c.signal) << c.name;
    }
    const std::string name = c.name;
    EXPECT_EQ(log.calls, (Calls{"run start", "start " + name, "frames", "end " + name, "run end"}))
        << name;
    ASSERT_EQ(runState.tally.reports.size(), 1u) << name;
    EXPECT_EQ(runState.tally.reports[0].figure("frames"), static_cast<double>(log.frames)) << name;
  }
}

// Only an observer's figures bring the results into a classic run's JSON verdict.
TEST_F(RunObserversTest, TheFiguresReachTheJsonVerdict) {
  machine.environment["TERVIK"] = "C:\\LOG";
  UnattendedOptions options;
  options.tests = {TestIndex::math};
  options.json = true;
  std::FILE* records = std::tmpfile();
  const Outcome outcome = runUnattended(console, app, options, false, records);
  std::fclose(records);
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(log.calls, (Calls{"run start", "start math", "frames", "end math", "run end"}));
  const std::string json = verdictLine(outcome, app, true);
  EXPECT_EQ(
      json.rfind(R"({"verdict":"PASS","schema":3,"tests":1,"rounds":1,"errors":0,"mismatches":0,)"
                 R"("elapsed":")",
                 0),
      0u)
      << json;
  EXPECT_NE(json.find(R"(,"results":[{"name":"math","seconds":)"), std::string::npos) << json;
  const std::string observed =
      R"("errors":0,"mismatches":0,"observed":{"frames":)" + std::to_string(log.frames) + ".0}}]";
  EXPECT_NE(json.find(observed + R"(,"host":{)"), std::string::npos) << json << "\n" << observed;

  // Without figures the classic line has no results.
  app.run.tally.reports[0].figures.clear();
  EXPECT_EQ(verdictLine(outcome, app, true).find("results"), std::string::npos);
}

}  // namespace
}  // namespace tervik::testing
