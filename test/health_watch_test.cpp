// The health watch through a full-load run on the headless machine, over fixture trees of /sys,
// /proc and a kernel log that change while the run goes on.
#include "burnin/health_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/unattended.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

std::string interruptsText(int mce, int dfr, int trm) {
  return "           CPU0       CPU1\n"
         "  0:         20          0   IO-APIC   2-edge      timer\n"
         "DFR:          " +
         std::to_string(dfr) + "          0   Deferred Error APIC interrupts\n" +
         "TRM:          " + std::to_string(trm) + "          0   Thermal event interrupts\n" +
         "MCE:          " + std::to_string(mce) + "          0   Machine check exceptions\n";
}

// A machine with one of each source: a CPU package sensor, two processors with cpufreq and
// throttle counters, one memory controller with two DIMMs, and the interrupt rows.
void writeHealthTree(const TempDir& root) {
  const auto sys = [&](const std::string& name, const std::string& text) {
    root.write("sys/" + name, text);
  };
  sys("class/hwmon/hwmon0/name", "coretemp\n");
  sys("class/hwmon/hwmon0/temp1_input", "61000\n");
  sys("class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  sys("class/hwmon/hwmon0/temp1_crit", "100000\n");
  for (int cpu = 0; cpu < 2; ++cpu) {
    const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    sys(dir + "cpufreq/scaling_cur_freq", "2400000\n");
    sys(dir + "topology/physical_package_id", "0\n");
    sys(dir + "topology/core_id", std::to_string(cpu) + "\n");
    sys(dir + "thermal_throttle/core_throttle_count", "1\n");
    sys(dir + "thermal_throttle/package_throttle_count", "4\n");
    sys(dir + "thermal_throttle/core_throttle_total_time_ms", "100\n");
  }
  sys("devices/system/edac/mc/mc0/ce_count", "7\n");
  sys("devices/system/edac/mc/mc0/ue_count", "0\n");
  sys("devices/system/edac/mc/mc0/dimm0/dimm_ce_count", "7\n");
  sys("devices/system/edac/mc/mc0/dimm0/dimm_ue_count", "0\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_label", "DIMM_B2\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "0\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_ue_count", "0\n");
  root.write("proc/interrupts", interruptsText(0, 0, 0));
}

UnattendedOptions only(TestIndex test) {
  UnattendedOptions options;
  options.tests = {test};
  return options;
}

class HealthWatchTest : public RunTest {
 protected:
  HealthWatchTest() : records(std::tmpfile()) {
    machine.environment["TERVIK"] = "C:\\LOG";
    machine.environment["TERVIK_SYSFS"] = (tree.path() / "sys").string();
    machine.environment["TERVIK_PROCFS"] = (tree.path() / "proc").string();
    machine.environment["TERVIK_KMSG"] = tree.write("kmsg", "6,1,100,-;booted\n").string();
    // The run clock moves with every reading, so a test's steps span several seconds.
    machine.setAdvancePerRead(std::chrono::milliseconds(250));
    runState.load = {.load = Load::full, .memoryBytes = 8 << 20, .threads = 2};
    writeHealthTree(tree);
  }
  ~HealthWatchTest() override { std::fclose(records); }

  // The memory test alone, without a terminal; `during` runs once while the test polls keys,
  // after the watch took its first sample.
  Outcome run(std::function<void()> during = {}, TestIndex test = TestIndex::memory) {
    addHealthWatch(runState);
    machine.onKeyRead = [this, during, done = false]() mutable {
      if (done || runState.testsRun == 0 || !during) return;
      done = true;
      during();
    };
    return runUnattended(console, app, only(test), false, records);
  }
  nlohmann::json verdictJson(const Outcome& outcome) {
    return nlohmann::json::parse(verdictLine(outcome, app, true));
  }
  // The watch's records: the memory test's own left out.
  Messages watchRecords() const {
    Messages messages = logMessages();
    std::erase_if(messages, [](const std::string& m) {
      return !(m.starts_with("Not Available") || m.starts_with("Memory Controller") ||
               m.starts_with("Machine Check") || m.starts_with("Deferred") ||
               m.starts_with("Kernel:") || m.starts_with("CPU Throttled"));
    });
    return messages;
  }

  TempDir tree;
  std::FILE* records;
};

TEST_F(HealthWatchTest, ACleanMachineWithEverySourcePassesWithItsFigures) {
  const Outcome outcome = run();
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(watchRecords(), Messages{});
  const nlohmann::json health = verdictJson(outcome)["health"];
  EXPECT_EQ(health["cpuCelsius"]["first"], 61);
  EXPECT_EQ(health["cpuCelsius"]["highest"], 61);
  EXPECT_EQ(health["cpuMeanKHz"]["last"], 2400000);
  EXPECT_EQ(health["edacCorrected"]["first"], 7);
  EXPECT_EQ(health["edacCorrected"]["rise"], 0);
  EXPECT_EQ(health["machineChecks"]["rise"], 0);
  EXPECT_EQ(health["kernelHardwareErrors"], 0);
  EXPECT_EQ(health["unavailable"], nlohmann::json::array());
  const nlohmann::json observed = verdictJson(outcome)["results"][0]["observed"];
  EXPECT_EQ(observed["cpuMaxC"], 61);
  EXPECT_EQ(observed["throttleEvents"], 0);
}

struct RiseCase {
  const char* what;
  std::function<void(const TempDir&)> change;
  Messages records;
  const char* figure;  // in the JSON's health object
  double rise;
};

const std::string kMceLine =
    "mce: [Hardware Error]: CPU 1: Machine Check: 0 Bank 5: be00000000800400";

const RiseCase kRises[] = {
    {"DimmCorrected",
     [](const TempDir& t) {
       t.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "3\n");
       t.write("sys/devices/system/edac/mc/mc0/ce_count", "10\n");
     },
     {"Memory Controller 0 DIMM_B2: 3 Corrected Errors."},
     "edacCorrected",
     3},
    {"UnlabelledDimmUncorrected",
     [](const TempDir& t) {
       t.write("sys/devices/system/edac/mc/mc0/dimm0/dimm_ue_count", "1\n");
       t.write("sys/devices/system/edac/mc/mc0/ue_count", "1\n");
     },
     {"Memory Controller 0 DIMM 0: 1 Uncorrected Error."},
     "edacUncorrected",
     1},
    {"MachineChecks",
     [](const TempDir& t) { t.write("proc/interrupts", interruptsText(2, 0, 0)); },
     {"Machine Check Exceptions: 2."},
     "machineChecks",
     2},
    {"DeferredErrors",
     [](const TempDir& t) { t.write("proc/interrupts", interruptsText(0, 1, 0)); },
     {"Deferred Errors: 1."},
     "deferredErrors",
     1},
    {"KernelHardwareErrorLine",
     [](const TempDir& t) {
       std::ofstream(t.path() / "kmsg", std::ios::app)
           << "6,2,200,-;usb 1-1: new device\n3,3,300,-;" << kMceLine << "\n";
     },
     {"Kernel: " + kMceLine},
     "kernelHardwareErrors",
     1},
};

void PrintTo(const RiseCase& c, std::ostream* os) {
  *os << c.what;
}

class HealthRiseTest : public HealthWatchTest, public ::testing::WithParamInterface<RiseCase> {};

TEST_P(HealthRiseTest, IsRecordedOnceAndFailsTheRun) {
  const RiseCase& c = GetParam();
  const Outcome outcome = run([&] { c.change(tree); });
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(runState.errorCount, 1);
  EXPECT_EQ(runState.mismatches, 0u);
  EXPECT_EQ(watchRecords(), c.records);
  const nlohmann::json health = verdictJson(outcome)["health"];
  if (std::string(c.figure) == "kernelHardwareErrors") {
    EXPECT_EQ(health[c.figure], c.rise);
  } else {
    EXPECT_EQ(health[c.figure]["rise"], c.rise) << health;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, HealthRiseTest, ::testing::ValuesIn(kRises),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(HealthWatchTest, ACountThatRisesAgainIsRecordedAgainAndOnlyThen) {
  addHealthWatch(runState);
  const RunObserver& watch = runState.observers.front();
  watch.onRunStart(testRun());
  const auto frameAt = [&](Long second, int machineChecks) {
    tree.write("proc/interrupts", interruptsText(machineChecks, 0, 0));
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  };
  frameAt(1, 1);
  frameAt(2, 1);
  frameAt(3, 3);
  frameAt(4, 3);
  watch.onRunEnd(testRun());
  EXPECT_EQ(logMessages(),
            (Messages{"Machine Check Exceptions: 1.", "Machine Check Exceptions: 3."}));
  EXPECT_EQ(runState.errorCount, 2);
}

TEST_F(HealthWatchTest, FramesSampleOnceASecondOfTheRunClock) {
  addHealthWatch(runState);
  ASSERT_EQ(runState.observers.size(), 1u);
  const RunObserver& watch = runState.observers.front();
  watch.onRunStart(testRun());
  EXPECT_EQ(runState.health->samples, 1);
  for (const Long second : {0, 0, 0, 1, 1, 1, 2, 4, 4}) {
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  }
  EXPECT_EQ(runState.health->samples, 4);  // the first, then at 1, 2 and 4
  // A sample taken at a frame sees the change then, not only at the end.
  tree.write("proc/interrupts", interruptsText(1, 0, 0));
  runState.elapsedSeconds = 5;
  watch.onFrame(testRun());
  EXPECT_EQ(logMessages(), Messages{"Machine Check Exceptions: 1."});
  EXPECT_EQ(runState.errorCount, 1);
  // The hottest reading is kept when the sensor cools again.
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "83500\n");
  runState.elapsedSeconds = 6;
  watch.onFrame(testRun());
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "64000\n");
  watch.onRunEnd(testRun());
  const HealthFigure& cpu = runState.health->cpuCelsius;
  EXPECT_EQ(cpu.first, 61);
  EXPECT_EQ(cpu.highest, 83.5);
  EXPECT_EQ(cpu.last, 64);
}

TEST_F(HealthWatchTest, ThrottlingIsRecordedAtTheEndWithoutFailing) {
  const Outcome outcome = run([this] {
    tree.write("sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count", "4\n");
    tree.write("sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_total_time_ms",
               "3500\n");
  });
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(watchRecords(), Messages{"CPU Throttled: 3 Times for 3.4 Seconds."});
  const nlohmann::json json = verdictJson(outcome);
  EXPECT_EQ(json["health"]["throttleCount"]["rise"], 3);
  EXPECT_EQ(json["health"]["throttleMs"]["rise"], 3400);
  EXPECT_EQ(json["results"][0]["observed"]["throttleEvents"], 3);
}

TEST_F(HealthWatchTest, AMissingSourceIsNamedAndNullNeverZero) {
  std::filesystem::remove_all(tree.path() / "sys/devices/system/edac");
  std::filesystem::remove_all(tree.path() / "sys/class/hwmon");
  machine.environment["TERVIK_KMSG"] = (tree.path() / "no-kmsg").string();
  const Outcome outcome = run();
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(watchRecords(), Messages{"Not Available: Temperatures, EDAC, Kernel Log."});
  const nlohmann::json json = verdictJson(outcome);
  const nlohmann::json& health = json["health"];
  EXPECT_TRUE(health["cpuCelsius"].is_null());
  EXPECT_TRUE(health["edacCorrected"].is_null());
  EXPECT_TRUE(health["edacUncorrected"].is_null());
  EXPECT_TRUE(health["kernelHardwareErrors"].is_null());
  EXPECT_EQ(health["machineChecks"]["rise"], 0);
  EXPECT_EQ(health["unavailable"], (nlohmann::json{"Temperatures", "EDAC", "Kernel Log"}));
  EXPECT_FALSE(json["results"][0]["observed"].contains("cpuMaxC"));
}

TEST_F(HealthWatchTest, TheClassicLoadHasNoWatch) {
  runState.load = {};
  machine.setAdvancePerRead(std::chrono::microseconds(100));  // the designed math test paces itself
  const Outcome outcome =
      run([this] { tree.write("proc/interrupts", interruptsText(5, 0, 0)); }, TestIndex::math);
  EXPECT_TRUE(runState.observers.empty());
  EXPECT_EQ(runState.health, nullptr);
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(watchRecords(), Messages{});
  EXPECT_FALSE(verdictJson(outcome).contains("health"));
}

// The run's time series: one entry per sample in every array, the figures of each sample in
// their place, each test's throughput while it ran and null otherwise.
TEST_F(HealthWatchTest, TheSamplesFollowTheRunWithEachTestsThroughput) {
  runState.load.mathSeconds = 0.2;
  runState.load.diskBytes = 4 << 20;
  addHealthWatch(runState);
  UnattendedOptions options;
  options.tests = {TestIndex::disk, TestIndex::memory, TestIndex::math};
  const Outcome outcome = runUnattended(console, app, options, false, records);
  ASSERT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  const nlohmann::json json = verdictJson(outcome);
  const nlohmann::json& samples = json["samples"];
  const std::size_t count = samples["seconds"].size();
  ASSERT_GE(count, 3u) << samples;
  EXPECT_EQ(samples["seconds"].front(), 0);
  EXPECT_EQ(samples["seconds"].back(), json["elapsedSeconds"]);
  for (const char* figure : {"cpuC", "cpuMHz", "throttleCount"}) {
    ASSERT_EQ(samples[figure].size(), count) << figure;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      EXPECT_GT(samples["seconds"][i], samples["seconds"][i - 1]) << i;
    }
    EXPECT_EQ(samples["cpuC"][i], 61) << i;
    EXPECT_EQ(samples["cpuMHz"][i], 2400) << i;
    EXPECT_EQ(samples["throttleCount"][i], json["health"]["throttleCount"]["first"]) << i;
  }
  EXPECT_EQ(samples["throughputUnits"],
            (nlohmann::json{{"disk", "MB/s"}, {"math", "Mvalues/s"}, {"memory", "MB/s"}}));
  // In the order they run; one at a time, neither before the first test nor after the last.
  const char* const tests[] = {"disk", "math", "memory"};
  std::size_t lastOfPrevious = 0;
  for (const char* test : tests) {
    SCOPED_TRACE(test);
    const nlohmann::json& values = samples["throughput"][test];
    ASSERT_EQ(values.size(), count);
    EXPECT_TRUE(values.front().is_null());
    EXPECT_TRUE(values.back().is_null());
    std::optional<std::size_t> first;
    std::size_t last = 0;
    double fastest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (values[i].is_null()) continue;
      if (!first) first = i;
      last = i;
      fastest = std::max(fastest, values[i].get<double>());
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(*first, lastOfPrevious);
    EXPECT_GT(fastest, 0);
    lastOfPrevious = last;
  }
}

// However long the run, the series stays within its bound, evenly spaced from the first sample,
// with the last one at the end, and each kept figure beside its own second.
TEST_F(HealthWatchTest, ALongRunsSamplesAreThinnedEvenly) {
  addHealthWatch(runState);
  const RunObserver& watch = runState.observers.front();
  // A new temperature every 100 seconds (files rewritten more often make the test slow).
  const auto celsiusAt = [](Long second) { return 40 + second / 100 % 50; };
  const auto setTemperature = [&](Long second) {
    if (second % 100 != 0) return;
    tree.write("sys/class/hwmon/hwmon0/temp1_input", std::to_string(celsiusAt(second) * 1000));
  };
  setTemperature(0);
  runState.elapsedSeconds = 0;
  watch.onRunStart(testRun());
  constexpr Long kSeconds = 5000;  // the series fills twice over
  for (Long second = 1; second <= kSeconds; ++second) {
    setTemperature(second);
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  }
  watch.onRunEnd(testRun());
  const nlohmann::json samples = verdictJson(verdictOfRun(runState, 0))["samples"];
  const nlohmann::json& seconds = samples["seconds"];
  ASSERT_LE(seconds.size(), HealthSeries::kMostPoints);
  ASSERT_GT(seconds.size(), HealthSeries::kMostPoints / 4);
  EXPECT_EQ(seconds.front(), 0);
  EXPECT_EQ(seconds.back(), kSeconds);
  const Long stride = seconds[1].get<Long>() - seconds[0].get<Long>();
  EXPECT_EQ(stride, 4);
  for (std::size_t i = 1; i + 1 < seconds.size(); ++i) {
    ASSERT_EQ(seconds[i].get<Long>() - seconds[i - 1].get<Long>(), stride) << i;
  }
  ASSERT_EQ(samples["cpuC"].size(), seconds.size());
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    ASSERT_EQ(samples["cpuC"][i], celsiusAt(seconds[i].get<Long>())) << i;
  }
  // The verdict kept for a signal must fit the 4096 bytes the signal handling holds for it.
  const std::string emergency = emergencyVerdictLine(app, true);
  EXPECT_LT(emergency.size(), 4096u);
  const nlohmann::json interrupted = nlohmann::json::parse(emergency);
  EXPECT_EQ(interrupted["verdict"], "INTERRUPTED");
  EXPECT_FALSE(interrupted.contains("samples"));
  EXPECT_TRUE(interrupted.contains("health"));
}

// The series on its own: bounded at every step, however many samples come.
TEST(HealthSeriesTest, StaysBoundedEvenAndKeepsFirstAndLast) {
  HealthSeries series;
  std::size_t most = 0;
  constexpr Long kSamples = 1'000'000;
  for (Long i = 0; i < kSamples; ++i) {
    series.add({.seconds = i});
    if (i % 997 == 0 || i + 1 == kSamples) most = std::max(most, series.points().size());
  }
  EXPECT_LE(most, HealthSeries::kMostPoints);
  const std::vector<HealthPoint> points = series.points();
  EXPECT_GT(points.size(), HealthSeries::kMostPoints / 4);
  EXPECT_EQ(points.front().seconds, 0);
  EXPECT_EQ(points.back().seconds, kSamples - 1);
  const Long stride = points[1].seconds - points[0].seconds;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    ASSERT_EQ(points[i].seconds - points[i - 1].seconds, stride) << i;
  }
  EXPECT_LE(points.back().seconds - points[points.size() - 2].seconds, stride);
  // Below the bound nothing is dropped.
  HealthSeries shortRun;
  for (Long i = 0; i < 100; ++i) shortRun.add({.seconds = i});
  ASSERT_EQ(shortRun.points().size(), 100u);
  EXPECT_EQ(shortRun.points()[57].seconds, 57);
}

// A run that throttled says so at the end of its verdict line, for how long when the processors
// count the time, else how often; a run that did not keeps its line as it was.
TEST_F(HealthWatchTest, TheVerdictLineSaysHowLongTheRunThrottled) {
  struct Case {
    const char* what;
    const char* count;   // cpu0's core counter during the run; it was 1
    const char* timeMs;  // and its time, which was 100; none: the processors do not count it
    const char* line;    // the line's end, "" for none
    nlohmann::json seconds;
  };
  const Case cases[] = {
      {"TimeCounted", "4\n", "3500\n", "  throttled 3.4s", 3.4},
      {"CountOnly", "4\n", nullptr, "  throttled 3x", nullptr},
      {"NotThrottled", "1\n", "100\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHealthTree(tree);
    for (int cpu = 0; cpu < 2; ++cpu) {
      const auto time = tree.path() / ("sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                                       "/thermal_throttle/core_throttle_total_time_ms");
      if (!c.timeMs) std::filesystem::remove(time);
    }
    runState.observers.clear();
    const Outcome outcome = run([&] {
      const std::string dir = "sys/devices/system/cpu/cpu0/thermal_throttle/";
      tree.write(dir + "core_throttle_count", c.count);
      if (c.timeMs) tree.write(dir + "core_throttle_total_time_ms", c.timeMs);
    });
    EXPECT_EQ(outcome.verdict, Verdict::pass);
    const std::string line = verdictLine(outcome, app, false);
    EXPECT_TRUE(line.starts_with("tervik: PASS  load full  tests 1  errors 0  mismatches 0  "))
        << line;
    EXPECT_TRUE(line.ends_with("  elapsed " + runState.elapsedText + c.line)) << line;
    EXPECT_EQ(verdictJson(outcome)["health"]["throttleSeconds"], c.seconds);
  }
}

}  // namespace
}  // namespace tervik::testing
