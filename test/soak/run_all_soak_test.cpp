// A day of "Run All Selected Tests" on the virtual clock: the run ends on its time and the
// process's memory stays flat from the first simulated hour to the last.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "burnin/run_controller.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using namespace std::chrono_literals;

struct MemorySample {
  int hour = 0;
  std::size_t heapInUse = 0;  // bytes the allocator has handed out and not taken back
  long rssKiB = 0;
  long peakRssKiB = 0;
};

long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

MemorySample sampleMemory(int hour) {
  const struct mallinfo2 info = mallinfo2();
  return {hour, info.uordblks + info.hblkhd, statusKiB("VmRSS"), statusKiB("VmHWM")};
}

// Whole hours on the machine's clock since `start`. The run's own elapsed figure is no clock for
// this: in the half second before midnight, when the time of day has already rounded to 00:00:00,
// it reads a day more.
int hoursSince(const LocalTime& start, const LocalTime& now) {
  namespace chr = std::chrono;
  const auto point = [](const LocalTime& t) {
    return chr::sys_days(chr::year{t.year} / t.month / t.day) + chr::hours{t.hour} +
           chr::minutes{t.minute} + chr::seconds{t.second};
  };
  return static_cast<int>(chr::floor<chr::hours>(point(now) - point(start)).count());
}

class SoakTest : public RunTest {};

TEST_F(SoakTest, ADayOfAllScreenlessTestsKeepsMemoryFlat) {
  program.testSwitch.fill(false);
  for (TestIndex test : {TestIndex::disk, TestIndex::math, TestIndex::printer, TestIndex::memory}) {
    program.test(test) = true;
  }
  program.driveSwitch.fill(false);
  program.driveSwitch[2] = true;
  program.driveSwitch[3] = true;
  program.runHours = 24;
  machine.freeBytes = 20000;  // one small array per memory block
  // A pass reads the clock about 300000 times: 2 ms a reading makes it ten virtual minutes,
  // over a hundred passes in the day, and a pass takes about a tenth of a second here.
  machine.setAdvancePerRead(2ms);
  machine.setIdleLimit(48h, 1'000'000'000);

  const LocalTime start = machine.time();
  std::vector<MemorySample> samples;
  samples.reserve(32);  // the samples must not grow the heap they measure
  machine.onKeyRead = [&] {
    const int hour = hoursSince(start, machine.time());
    if (hour <= (samples.empty() ? 0 : samples.back().hour)) return;
    machine.printed.clear();  // the collector is the test's, not the program's
    samples.push_back(sampleMemory(hour));
  };
  runAllSelected(testRun());
  const MemorySample after = sampleMemory(25);

  // The run ends at the first block boundary after 24 hours.
  EXPECT_GE(runState.elapsedHours, 24.0);
  EXPECT_LT(runState.elapsedHours, 25.0);
  EXPECT_EQ(runState.tally.errorCount, 0);
  long passes = 0;
  for (const std::string& message : logMessages()) {
    if (message == "Start CPU and Math Tests.") ++passes;
  }
  EXPECT_GE(passes, 100);
  ASSERT_EQ(samples.size(), 24u);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].hour, int(i) + 1);

  // A sample may land inside a block that holds its buffers (the memory test's 20000 bytes,
  // the disk test's file); 32 KiB covers those, while a leak of 256 bytes a pass, 40 KiB over
  // the day, would pass it.
  const MemorySample& first = samples.front();
  std::string curve;
  for (const MemorySample& s : samples) {
    EXPECT_LE(s.heapInUse, first.heapInUse + 32 * 1024) << "hour " << s.hour;
    // Resident pages: the same, rounded to whole pages and the allocator's caching.
    EXPECT_LE(s.rssKiB, first.rssKiB + 1024) << "hour " << s.hour;
    curve += " h" + std::to_string(s.hour) + " " + std::to_string(s.heapInUse) + "B/" +
             std::to_string(s.rssKiB) + "KiB";
  }
  // With every block finished, nothing of the day is left behind.
  EXPECT_LE(after.heapInUse, first.heapInUse + 4 * 1024);
  EXPECT_LE(after.peakRssKiB, first.peakRssKiB + 1024);
  std::cout << "passes " << passes << "; heap in use / VmRSS per hour:" << curve
            << "; after the run " << after.heapInUse << "B, VmHWM " << after.peakRssKiB << "KiB\n";
}

}  // namespace
}  // namespace tervik::testing
