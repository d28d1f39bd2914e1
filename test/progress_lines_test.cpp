// The progress lines of a run without a terminal, on the virtual run clock.
#include "app/progress_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burnin/health_watch.hpp"
#include "burnin/run_clock.hpp"
#include "burnin/run_observers.hpp"
#include "burnin/test_table.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Strings = std::vector<std::string>;

class ProgressLinesTest : public RunTest {
 protected:
  ProgressLinesTest() : out_(std::tmpfile()) {}
  ~ProgressLinesTest() override { std::fclose(out_); }

  struct Said {
    std::vector<Long> seconds;  // the run clock at each line
    Strings lines;
  };

  // A math test of about `seconds` on the run clock that verifies 5M values a second, a frame
  // every second; a record at each of `recordsAt` on the clock.
  Said run(bool terminal, Long seconds, const std::vector<Long>& recordsAt = {}) {
    addProgressLines(runState, terminal, out_);
    startRunClock(testRun());
    observeRunStart(testRun());
    observeTestStart(testRun(), testEntry(TestIndex::math));
    Said said;
    for (Long s = 1; s <= seconds; ++s) {
      LocalTime t = machine.time();
      t.second += 1;
      machine.setTime(t);
      runState.fullLoad.amounts = {{.test = "math",
                                    .verified = static_cast<std::uint64_t>(s) * 5'000'000,
                                    .since = 0,
                                    .values = true}};
      stepFrame(testRun());
      if (std::ranges::find(recordsAt, runState.elapsedSeconds) != recordsAt.end()) {
        runState.control.recordEcho("a record", false);
      }
      const Strings lines = written();
      if (lines.size() > said.lines.size()) {
        said.seconds.push_back(runState.elapsedSeconds);
        said.lines = lines;
      }
    }
    TestReport report{"math"};
    observeTestEnd(testRun(), testEntry(TestIndex::math), report);
    observeRunEnd(testRun());
    return said;
  }

  std::FILE* out() { return out_; }
  Strings written() {
    std::fflush(out_);
    std::rewind(out_);
    Strings lines;
    char line[256];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    std::fseek(out_, 0, SEEK_END);
    return lines;
  }

 private:
  std::FILE* out_;
};

TEST_F(ProgressLinesTest, EveryTenSecondsOfTheRunClockOneLine) {
  auto health = std::make_shared<HealthReport>();
  health->cpuCelsius = {.first = 65, .last = 70.6, .highest = 71, .risen = {}};
  runState.watch.health = health;
  const Said said = run(false, 36);
  EXPECT_EQ(runState.elapsedSeconds, 35);
  EXPECT_EQ(said.seconds, (std::vector<Long>{10, 20, 30}));
  // The clock's ticks reach the run's tenth second at the eleventh frame, then ten frames apart.
  EXPECT_EQ(said.lines, (Strings{"progress  math 55.0M values 5.0 Mvalues/s  CPU 71 C",
                                 "progress  math 105.0M values 5.0 Mvalues/s  CPU 71 C",
                                 "progress  math 155.0M values 5.0 Mvalues/s  CPU 71 C"}));
}

// A record shows the run is alive as well: the next line comes ten seconds after it.
TEST_F(ProgressLinesTest, ARecordPutsOffTheNextLine) {
  const Said said = run(false, 36, {15});
  EXPECT_EQ(said.seconds, (std::vector<Long>{10, 25, 35}));
}

TEST_F(ProgressLinesTest, NoneOnATerminal) {
  EXPECT_TRUE(run(true, 36).lines.empty());
  EXPECT_EQ(runState.elapsedSeconds, 35);
}

// Tests running at once share the line: each that counts with what it verified so far and its
// rate since the line before; one that counts nothing yet is left out, as is one that ended.
TEST_F(ProgressLinesTest, TestsAtOnceShareTheLine) {
  auto health = std::make_shared<HealthReport>();
  health->cpuCelsius = {.first = 65, .last = 70.6, .highest = 71, .risen = {}};
  runState.watch.health = health;
  addProgressLines(runState, false, out());
  startRunClock(testRun());
  observeRunStart(testRun());
  for (TestIndex test : {TestIndex::disk, TestIndex::memory, TestIndex::math}) {
    observeTestStart(testRun(), testEntry(test));
  }
  // Bytes or values a second.
  struct Pace {
    std::uint64_t disk, memory, math;
  };
  // Ten seconds at these paces, the amounts noted at each frame; the line said at the tenth.
  const auto lineAfterTenSeconds = [&](Pace pace) {
    const Long until = runState.elapsedSeconds + kProgressEverySeconds;
    while (runState.elapsedSeconds < until) {
      LocalTime t = machine.time();
      t.second += 1;
      machine.setTime(t);
      for (TestAmount& amount : runState.fullLoad.amounts) {
        amount.verified += amount.test == "disk"     ? pace.disk
                           : amount.test == "memory" ? pace.memory
                                                     : pace.math;
      }
      stepFrame(testRun());
    }
    const Strings lines = written();
    return lines.empty() ? std::string() : lines.back();
  };
  // Eleven frames to the run's tenth second on the clock's ticks, then ten.
  runState.fullLoad.amounts = {{.test = "disk"}, {.test = "math", .values = true}};
  EXPECT_EQ(lineAfterTenSeconds({4 << 20, 0, 5'000'000}),
            "progress  disk 44M verified 4.2 MB/s  math 55.0M values 5.0 Mvalues/s  CPU 71 C");
  // The disk test reads nothing back while it writes.
  EXPECT_EQ(lineAfterTenSeconds({0, 0, 8'000'000}),
            "progress  disk 44M verified 0.0 MB/s  math 135.0M values 8.0 Mvalues/s  CPU 71 C");
  TestReport report{"disk"};
  std::erase_if(runState.fullLoad.amounts, [](const TestAmount& a) { return a.test == "disk"; });
  observeTestEnd(testRun(), testEntry(TestIndex::disk), report);
  runState.fullLoad.amounts.push_back({.test = "memory", .since = runState.runSeconds});
  EXPECT_EQ(lineAfterTenSeconds({0, 3 << 20, 5'000'000}),
            "progress  memory 30M verified 3.1 MB/s  math 185.0M values 5.0 Mvalues/s  CPU 71 C");
}

// What a test verified so far and only its own rate; a test with nothing counted is left out,
// and no CPU part without a temperature.
TEST_F(ProgressLinesTest, TheLineSaysWhatIsKnown) {
  const std::vector<std::string> disk{"disk"};
  struct Case {
    std::vector<TestAmount> amounts;
    std::vector<Throughput> rates;
    const char* expected;
  };
  const Case cases[] = {
      {{}, {}, "progress"},
      {{{.test = "math", .verified = 217305000, .values = true}}, {}, "progress"},
      {{{.test = "disk", .verified = 999}}, {}, "progress  disk 999 verified"},
      {{{.test = "disk", .verified = (3ull << 30) / 2}},
       {{"disk", 812.04, "MB/s"}},
       "progress  disk 1.5G verified 812.0 MB/s"},
      {{{.test = "disk", .verified = 1 << 20}},
       {{"memory", 4100, "MB/s"}},
       "progress  disk 1M verified"},
  };
  for (const Case& c : cases) {
    runState.fullLoad.amounts = c.amounts;
    EXPECT_EQ(progressLine(runState, disk, c.rates), c.expected);
  }
  runState.fullLoad.amounts = {{.test = "math", .verified = 217305000, .values = true}};
  EXPECT_EQ(progressLine(runState, std::vector<std::string>{"math"}, {}),
            "progress  math 217.3M values");
  runState.fullLoad.amounts = {{.test = "math", .verified = 999, .values = true}};
  EXPECT_EQ(progressLine(runState, std::vector<std::string>{"math"}, {}),
            "progress  math 999 values");
}

}  // namespace
}  // namespace tervik::testing
