// Runs without the menus: the test list, the run on the headless machine, the verdict.
#include "app/unattended.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "burnin/run_controller.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using T = TestIndex;

TEST(UnattendedListTest, NamesAllAndBadLists) {
  struct Case {
    const char* list;
    std::optional<std::vector<TestIndex>> tests;
  };
  const Case cases[] = {
      {"all", std::vector{T::disk, T::textMonitor, T::math, T::printer, T::graphics, T::memory}},
      {"disk,math", std::vector{T::disk, T::math}},
      {"memory", std::vector{T::memory}},
      {"text,graphics,printer", std::vector{T::textMonitor, T::graphics, T::printer}},
      {"", std::nullopt},
      {"disk,", std::nullopt},
      {"bogus", std::nullopt},
      {"Disk", std::nullopt},
      {"all,disk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTestList(c.list), c.tests) << c.list;
}

class UnattendedTest : public RunTest {
 protected:
  // Start-up runs again here: TERVIK keeps the data path where the fixture reads the log.
  UnattendedTest() : records(std::tmpfile()) { machine.environment["TERVIK"] = "C:\\LOG"; }
  ~UnattendedTest() override { std::fclose(records); }
  std::string echoed() {
    std::rewind(records);
    std::string text;
    for (int c; (c = std::fgetc(records)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* records;
};

TEST_F(UnattendedTest, WithoutATerminalTheDisplayTestsAreSkippedAndEveryRecordEchoed) {
  UnattendedOptions options;
  options.tests = {T::textMonitor, T::math, T::graphics};
  options.hours = 0.0001f;  // a third of a second: the first pass ends the run
  machine.setAdvancePerRead(std::chrono::microseconds(100));
  std::string error;
  ASSERT_TRUE(runUnattended(console, options, false, records, error));
  const std::string echo = echoed();
  EXPECT_NE(echo.find("tervik: text monitor test skipped: it needs a terminal to draw on\n"),
            std::string::npos);
  EXPECT_NE(echo.find("tervik: graphics test skipped: it needs a terminal to draw on\n"),
            std::string::npos);
  EXPECT_NE(echo.find("  Start CPU and Math Tests.  Elapsed Time: 0:0:0\n"), std::string::npos);
  // The log has the same records as the echo, and nothing of the skipped tests.
  ASSERT_FALSE(logMessages().empty());
  EXPECT_EQ(logMessages().front(), "Start CPU and Math Tests.");
  EXPECT_EQ(echo.find("Graphics"), std::string::npos);
  EXPECT_EQ(runState().testsRun, static_cast<Long>(logMessages().size() / 2));
  EXPECT_EQ(verdictStatus(), 0);
  EXPECT_EQ(verdictLine(false).rfind("tervik: PASS  tests ", 0), 0u) << verdictLine(false);
}

TEST_F(UnattendedTest, ErrorsAndMismatchesMakeAFail) {
  runState().testsRun = 3;
  runState().elapsedText = "0:1:5";
  struct Case {
    Integer errors;
    Long mismatches;
    const char* line;
    const char* json;
    int status;
  };
  const Case cases[] = {
      {0, 0, "tervik: PASS  tests 3  errors 0  mismatches 0  elapsed 0:1:5",
       R"({"verdict":"PASS","tests":3,"errors":0,"mismatches":0,"elapsed":"0:1:5"})", 0},
      {2, 0, "tervik: FAIL  tests 3  errors 2  mismatches 0  elapsed 0:1:5",
       R"({"verdict":"FAIL","tests":3,"errors":2,"mismatches":0,"elapsed":"0:1:5"})", 1},
      {0, 7, "tervik: FAIL  tests 3  errors 0  mismatches 7  elapsed 0:1:5",
       R"({"verdict":"FAIL","tests":3,"errors":0,"mismatches":7,"elapsed":"0:1:5"})", 1},
  };
  for (const Case& c : cases) {
    runState().errorCount = c.errors;
    runState().mismatches = c.mismatches;
    EXPECT_EQ(verdictLine(false), c.line);
    EXPECT_EQ(verdictLine(true), c.json);
    EXPECT_EQ(verdictStatus(), c.status) << c.line;
  }
}

TEST_F(UnattendedTest, AConfigurationThatCannotBeReadIsAStartUpError) {
  UnattendedOptions options;
  options.tests = {T::math};
  options.config = "C:\\LOG\\MISSING.RUN";
  std::string error;
  EXPECT_FALSE(runUnattended(console, options, true, records, error));
  EXPECT_EQ(error, "cannot read the configuration C:\\LOG\\MISSING.RUN");
  EXPECT_EQ(logBytes(), "");
}

}  // namespace
}  // namespace tervik::testing
