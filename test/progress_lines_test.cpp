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

  // A math test of about `seconds` on the run clock, a frame every second; a record at each
  // of `recordsAt` on the clock.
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
      runState.liveThroughput = Throughput{"math", 61.24, "Mvalues/s"};
      stepFrame(testRun());
      if (std::ranges::find(recordsAt, runState.elapsedSeconds) != recordsAt.end()) {
        runState.recordEcho("a record", false);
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
  health->cpuCelsius = {.first = 65, .last = 70.6, .highest = 71};
  runState.health = health;
  const Said said = run(false, 36);
  EXPECT_EQ(runState.elapsedSeconds, 35);
  EXPECT_EQ(said.seconds, (std::vector<Long>{10, 20, 30}));
  EXPECT_EQ(said.lines, Strings(3, "progress  math 61.2 Mvalues/s  CPU 71 C"));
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

// Tests running at once: one line naming each, with its rate now; a test that ended drops out.
TEST_F(ProgressLinesTest, TestsAtOnceShareTheLine) {
  auto health = std::make_shared<HealthReport>();
  health->cpuCelsius = {.first = 65, .last = 70.6, .highest = 71};
  runState.health = health;
  addProgressLines(runState, false, out());
  startRunClock(testRun());
  observeRunStart(testRun());
  for (TestIndex test : {TestIndex::disk, TestIndex::memory, TestIndex::math}) {
    observeTestStart(testRun(), testEntry(test));
  }
  const auto lineAfterTenSeconds = [&] {
    const Long until = runState.elapsedSeconds + kProgressEverySeconds;
    while (runState.elapsedSeconds < until) {
      LocalTime t = machine.time();
      t.second += 1;
      machine.setTime(t);
      stepFrame(testRun());
    }
    const Strings lines = written();
    return lines.empty() ? std::string() : lines.back();
  };
  runState.blockThroughput = {{"disk", 812.04, "MB/s"}, {"math", 61.24, "Mvalues/s"}};
  EXPECT_EQ(lineAfterTenSeconds(),
            "progress  disk 812.0 MB/s  memory  math 61.2 Mvalues/s  CPU 71 C");
  TestReport report{"disk"};
  observeTestEnd(testRun(), testEntry(TestIndex::disk), report);
  runState.blockThroughput = {{"memory", 4100, "MB/s"}, {"math", 60, "Mvalues/s"}};
  EXPECT_EQ(lineAfterTenSeconds(), "progress  memory 4100.0 MB/s  math 60.0 Mvalues/s  CPU 71 C");
}

// What a test verified so far, and only its own rate; no CPU part without a temperature.
TEST_F(ProgressLinesTest, TheLineSaysWhatIsKnown) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t values;
    std::optional<Throughput> rate;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, "progress  disk"},
      {0, 217305000, std::nullopt, "progress  disk 217.3M values"},
      {0, 999, std::nullopt, "progress  disk 999 values"},
      {(3ull << 30) / 2, 0, Throughput{"disk", 812.04, "MB/s"},
       "progress  disk 1.5G verified 812.0 MB/s"},
      {1 << 20, 0, Throughput{"memory", 4100, "MB/s"}, "progress  disk 1M verified"},
  };
  for (const Case& c : cases) {
    runState.bytesVerified = c.bytes;
    runState.valuesVerified = c.values;
    runState.liveThroughput = c.rate;
    EXPECT_EQ(progressLine(runState, "disk"), c.expected);
  }
}

}  // namespace
}  // namespace tervik::testing
