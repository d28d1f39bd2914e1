// The health watch through a full-load run on the headless machine, over fixture trees of /sys,
// /proc and a kernel log that change while the run goes on.
#include "burnin/health_watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/junit_report.hpp"
#include "app/unattended.hpp"
#include "burnin/full_load.hpp"
#include "burnin/run_clock.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/run_observers.hpp"
#include "burnin/test_table.hpp"
#include "test/support/junit_document.hpp"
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
    // No smartctl, whatever the host has installed.
    machine.environment["PATH"] = (tree.path() / "no-programs").string();
    // The run clock moves with every reading, so a test's steps span several seconds.
    machine.setAdvancePerRead(std::chrono::milliseconds(250));
    runState.load = {.load = Load::full, .memoryBytes = 8 << 20, .threads = 2};
    // The watch reads the drives of the disk test: none here unless a test runs it.
    program.test(TestIndex::disk) = false;
    writeHealthTree(tree);
    // The engines' threads take the time this machine needs, however many readings of the clock
    // the frames make meanwhile: no sign that the script has run out.
    machine.working = [this] { return testsAtWork_ > 0; };
  }
  ~HealthWatchTest() override { std::fclose(records); }

  // Tells the machine when a test of the run is at work.
  RunObserver testsAtWork() {
    return {.onTestStart = [this](const TestRun&, const TestEntry&) { ++testsAtWork_; },
            .onTestEnd = [this](const TestRun&, const TestEntry&, TestReport&) { --testsAtWork_; }};
  }
  // A run from the command line, without a terminal.
  Outcome runTests(const UnattendedOptions& options) {
    runState.control.observers.push_back(testsAtWork());
    const Outcome outcome = runUnattended(console, app, options, false, records);
    runState.control.observers.pop_back();
    return outcome;
  }
  // The memory test alone; `during` runs once while the test polls keys, after the watch took
  // its first sample.
  Outcome run(std::function<void()> during = {}, TestIndex test = TestIndex::memory) {
    addHealthWatch(runState);
    machine.onKeyRead = [this, during, done = false]() mutable {
      if (done || runState.tally.testsRun == 0 || !during) return;
      done = true;
      during();
    };
    UnattendedOptions options = only(test);
    options.drives = drives;
    return runTests(options);
  }
  nlohmann::json verdictJson(const Outcome& outcome) {
    return nlohmann::json::parse(verdictLine(outcome, app, true));
  }
  // The records by test for the JUnit file, from now on; before the watch is added, as the
  // program does, so that it sees the watch's first records too.
  void collectJunit() { junit = addRecordsByTest(runState); }
  // The JUnit file's failures, "case: message" each, in the file's order.
  Messages junitFailures(const Outcome& outcome) const {
    const JunitDocument doc(junitXml(outcome, app, *junit));
    EXPECT_EQ(doc.schemaProblems(), 0);
    Messages failures;
    std::size_t cases = 0;
    for (const std::string& name : doc.all("//testcase[failure]/@name")) {
      ++cases;
      for (const std::string& message :
           doc.all("//testcase[@name='" + name + "']/failure/@message")) {
        failures.push_back(name + ": " + message);
      }
    }
    EXPECT_EQ(doc.one("//testsuite/@failures"), std::to_string(cases));
    return failures;
  }
  // The watch's records: the memory test's own left out.
  Messages watchRecords() const {
    Messages messages = logMessages();
    std::erase_if(messages, [](const std::string& m) {
      return !(m.starts_with("Not Available") || m.starts_with("Memory Controller") ||
               m.starts_with("Machine Check") || m.starts_with("Deferred") ||
               m.starts_with("Kernel") || m.starts_with("CPU Throttled") ||
               m.starts_with("Drive "));
    });
    return messages;
  }

  TempDir tree;
  std::FILE* records;
  std::optional<std::array<bool, 8>> drives;  // the disk test's, when not the defaults
  std::shared_ptr<const RecordsByTest> junit;

 private:
  int testsAtWork_ = 0;  // the console thread's alone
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
  EXPECT_EQ(health["kernelRecordsLost"], 0);
  EXPECT_EQ(health["smart"], nlohmann::json::array());  // no disk test, no drive to read
  EXPECT_EQ(health["unavailable"], nlohmann::json::array());
  const nlohmann::json observed = verdictJson(outcome)["results"][0]["observed"];
  EXPECT_EQ(observed["cpuMaxC"], 61);
  EXPECT_EQ(observed["throttleEvents"], 0);
}

// An engine as slow as a loaded machine makes it: the memory engine holds its first write while
// ten seconds of the run clock pass at each of ten key polls of the frames, longer than the
// machine waits for a program that polls for nothing. The run waits for the engine, alone and
// beside the math test.
TEST_F(HealthWatchTest, AnEngineSlowerThanTheIdleLimitIsWaitedFor) {
  constexpr int kPolls = 10;
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "beside the math test" : "alone");
    struct Hold {
      std::mutex mutex;
      std::condition_variable polled;
      bool begun = false;
      bool holding = false;
      int polls = 0;
    };
    auto hold = std::make_shared<Hold>();
    runState.load.memoryAfterWrite = [hold](std::span<std::uint64_t>, MemoryLoadPhase) {
      std::unique_lock lock(hold->mutex);
      if (std::exchange(hold->begun, true)) return;
      hold->holding = true;
      // Past the patience only when the console thread has stopped: the test has failed.
      hold->polled.wait_for(lock, std::chrono::seconds(30), [&] { return hold->polls >= kPolls; });
      hold->holding = false;
    };
    machine.onKeyRead = [this, hold] {
      const std::lock_guard lock(hold->mutex);
      if (!hold->holding) return;
      machine.advance(std::chrono::seconds(10));
      ++hold->polls;
      hold->polled.notify_all();
    };
    runState.control.observers.clear();
    addHealthWatch(runState);
    runState.load.mathSeconds = 0;
    UnattendedOptions options = only(TestIndex::memory);
    if (together) options.tests.push_back(TestIndex::math);
    const Outcome outcome = runTests(options);
    machine.onKeyRead = nullptr;
    EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
    EXPECT_EQ(hold->polls, kPolls);
    EXPECT_GT(runState.elapsedSeconds, 100);
    EXPECT_EQ(runState.tally.testsRun, together ? 2 : 1);
  }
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
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(runState.tally.mismatches, 0u);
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
  const RunObserver& watch = runState.control.observers.front();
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
  EXPECT_EQ(runState.tally.errorCount, 2);
}

// A count that falls (a driver reloaded, its counts cleared) is a new baseline: what it rises
// from there adds to what it rose before.
struct DropCase {
  const char* what;
  std::function<void(const TempDir&, int)> write;
  int start;
  std::vector<int> readings;  // a sample each
  Messages records;
  // The run's figure of the count, which the verdict and the health line show: its rises added.
  HealthFigure HealthReport::*figure = nullptr;
  double rise = 0;
};

void writeDimmCorrected(const TempDir& t, int count) {
  t.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", std::to_string(count) + "\n");
}

const DropCase kDrops[] = {
    {"DimmFallsThenRises",
     writeDimmCorrected,
     5,
     {0, 3},
     {"Memory Controller 0 DIMM_B2: 3 Corrected Errors."}},
    {"DimmRisesFallsAndRisesAgain",
     writeDimmCorrected,
     0,
     {5, 0, 3, 3},
     {"Memory Controller 0 DIMM_B2: 5 Corrected Errors.",
      "Memory Controller 0 DIMM_B2: 8 Corrected Errors."}},
    {"ControllerFallsThenRises",
     [](const TempDir& t, int count) {
       std::filesystem::remove_all(t.path() / "sys/devices/system/edac/mc/mc0/dimm0");
       std::filesystem::remove_all(t.path() / "sys/devices/system/edac/mc/mc0/dimm1");
       t.write("sys/devices/system/edac/mc/mc0/ue_count", std::to_string(count) + "\n");
     },
     2,
     {2, 0, 1},
     {"Memory Controller 0: 1 Uncorrected Error."},
     &HealthReport::edacUncorrected,
     1},
    {"MachineChecksFallThenRise",
     [](const TempDir& t, int count) { t.write("proc/interrupts", interruptsText(count, 0, 0)); },
     4,
     {0, 2, 1, 3},
     {"Machine Check Exceptions: 2.", "Machine Check Exceptions: 4."},
     &HealthReport::machineChecks,
     4},
};

void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.what;
}

class CountDropTest : public HealthWatchTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CountDropTest, StartsANewBaselineAndTheRisesAddUp) {
  const DropCase& c = GetParam();
  c.write(tree, c.start);
  addHealthWatch(runState);
  const RunObserver& watch = runState.control.observers.front();
  watch.onRunStart(testRun());
  Long second = 0;
  for (const int reading : c.readings) {
    c.write(tree, reading);
    runState.elapsedSeconds = ++second;
    watch.onFrame(testRun());
  }
  watch.onRunEnd(testRun());
  EXPECT_EQ(logMessages(), c.records);
  EXPECT_EQ(runState.tally.errorCount, static_cast<Integer>(c.records.size()));
  if (c.figure != nullptr) {
    EXPECT_EQ(((*runState.watch.health).*c.figure).rise(), c.rise);
    const std::string line = healthLine(*runState.watch.health);
    const std::string shown = (c.figure == &HealthReport::machineChecks ? "MCE " : "ECC ") +
                              std::to_string(static_cast<int>(c.rise));
    EXPECT_NE(line.find(shown), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, CountDropTest, ::testing::ValuesIn(kDrops),
                         [](const auto& param) { return std::string(param.param.what); });

// Kernel hardware error lines past the first few of a sample are one record that counts them
// all: the count stays whole (up to the top of the 16-bit error count) while the log's writes
// stay few, and a signal in the flood still ends the run with its abort records, as a failure.
struct FloodCase {
  const char* what;
  int lines;
  bool signal;  // once the flood's records are written; the math test runs until then
  Integer errors;
};

const FloodCase kFloods[] = {
    {"TwoThousandLines", 2000, false, 2000},
    {"PastTheTopOfTheCount", 65536, false, 32767},
    {"ThenASignal", 20000, true, 20000},
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.what;
}

class KernelFloodTest : public HealthWatchTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(KernelFloodTest, IsCountedWholeInAFewRecords) {
  const FloodCase& c = GetParam();
  runState.load.mathSeconds = 30;
  addHealthWatch(runState);
  machine.onKeyRead = [&, flooded = false]() mutable {
    if (runState.tally.testsRun == 0) return;
    if (!std::exchange(flooded, true)) {
      std::ofstream log(tree.path() / "kmsg", std::ios::app);
      for (int i = 0; i < c.lines; ++i) log << "3," << i + 2 << ",300,-;" << kMceLine << "\n";
    } else if (c.signal && runState.tally.errorCount != 0 && machine.endRequested() == 0) {
      machine.requestEnd(143);
    }
  };
  const Outcome outcome = runUnattended(
      console, app, only(c.signal ? TestIndex::math : TestIndex::memory), false, records);
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(runState.tally.errorCount, c.errors);
  // A poll reads a bounded part of the log, so a flood may take more than one: each gives the
  // first five lines and one record counting the rest, and together they count every line.
  const Messages written = watchRecords();
  int told = 0;
  std::size_t polls = 0;
  for (std::size_t i = 0; i < written.size(); i += 6) {
    ASSERT_LE(i + 6, written.size()) << ::testing::PrintToString(written);
    EXPECT_EQ(Messages(written.begin() + i, written.begin() + i + 5),
              Messages(5, "Kernel: " + kMceLine));
    const std::string& more = written[i + 5];
    int rest = 0;
    ASSERT_EQ(std::sscanf(more.c_str(), "Kernel: %d More Hardware Error Records.", &rest), 1)
        << more;
    EXPECT_EQ(more, "Kernel: " + std::to_string(rest) + " More Hardware Error Records.");
    told += 5 + rest;
    ++polls;
  }
  EXPECT_EQ(told, c.lines);
  EXPECT_LE(polls, 2u);
  EXPECT_EQ(verdictJson(outcome)["health"]["kernelHardwareErrors"], c.lines);
  if (c.signal) {
    const Messages all = logMessages();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(Messages(all.end() - 2, all.end()),
              (Messages{"Test Aborted By User.", "Run Stopped by Signal SIGTERM."}));
  }
}

INSTANTIATE_TEST_SUITE_P(Floods, KernelFloodTest, ::testing::ValuesIn(kFloods),
                         [](const auto& param) { return std::string(param.param.what); });

// In the JUnit file each fault the watch records is a failure with the record's words: of the
// test it came in, or of the run's "health" case when no single test was running.
struct JunitCase {
  const char* what;
  std::vector<TestIndex> tests;
  std::function<void(const TempDir&)> before;  // before the run; may be empty
  std::function<void(const TempDir&)> during;  // at a key poll of the first test; may be empty
  Messages failures;                           // "case: message"
  double mathSeconds = 30;                     // until the temperature stops it
};

void appendMceLine(const TempDir& t) {
  std::ofstream(t.path() / "kmsg", std::ios::app) << "3,2,300,-;" << kMceLine << "\n";
}

const JunitCase kJunitCases[] = {
    {"KernelLineInATest", {TestIndex::memory}, {}, appendMceLine, {"memory: Kernel: " + kMceLine}},
    {"EdacRiseInATest",
     {TestIndex::memory},
     {},
     [](const TempDir& t) { writeDimmCorrected(t, 3); },
     {"memory: Memory Controller 0 DIMM_B2: 3 Corrected Errors."}},
    {"KernelLineWhileTestsRunTogether",
     {TestIndex::memory, TestIndex::math},
     {},
     appendMceLine,
     {"health: Kernel: " + kMceLine},
     0.5},
    {"TemperatureLimitInATest",
     {TestIndex::math},
     {},
     [](const TempDir& t) { t.write("sys/class/hwmon/hwmon0/temp1_input", "97000\n"); },
     {"math: CPU Temperature 97 C Reached the Limit of 95 C: Run Stopped."}},
    {"TemperatureLimitBeforeAnyTest",
     {TestIndex::math},
     [](const TempDir& t) { t.write("sys/class/hwmon/hwmon0/temp1_input", "99000\n"); },
     {},
     {"health: CPU Temperature 99 C Reached the Limit of 95 C: Run Stopped."}},
};

void PrintTo(const JunitCase& c, std::ostream* os) {
  *os << c.what;
}

class HealthJunitTest : public HealthWatchTest, public ::testing::WithParamInterface<JunitCase> {};

TEST_P(HealthJunitTest, EachFaultIsAFailureOfTheCaseItCameIn) {
  const JunitCase& c = GetParam();
  runState.load.mathSeconds = c.mathSeconds;
  if (c.before) c.before(tree);
  collectJunit();
  addHealthWatch(runState);
  machine.onKeyRead = [&, done = false]() mutable {
    if (done || runState.tally.testsRun == 0 || !c.during) return;
    done = true;
    c.during(tree);
  };
  UnattendedOptions options;
  options.tests = c.tests;
  const Outcome outcome = runUnattended(console, app, options, false, records);
  EXPECT_EQ(outcome.verdict, Verdict::fail) << outcome.message;
  EXPECT_EQ(junitFailures(outcome), c.failures);
}

INSTANTIATE_TEST_SUITE_P(Faults, HealthJunitTest, ::testing::ValuesIn(kJunitCases),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(HealthWatchTest, FramesSampleOnceASecondOfTheRunClock) {
  addHealthWatch(runState);
  ASSERT_EQ(runState.control.observers.size(), 1u);
  const RunObserver& watch = runState.control.observers.front();
  watch.onRunStart(testRun());
  EXPECT_EQ(runState.watch.health->samples, 1);
  for (const Long second : {0, 0, 0, 1, 1, 1, 2, 4, 4}) {
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  }
  EXPECT_EQ(runState.watch.health->samples, 4);  // the first, then at 1, 2 and 4
  // A sample taken at a frame sees the change then, not only at the end.
  tree.write("proc/interrupts", interruptsText(1, 0, 0));
  runState.elapsedSeconds = 5;
  watch.onFrame(testRun());
  EXPECT_EQ(logMessages(), Messages{"Machine Check Exceptions: 1."});
  EXPECT_EQ(runState.tally.errorCount, 1);
  // The hottest reading is kept when the sensor cools again.
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "83500\n");
  runState.elapsedSeconds = 6;
  watch.onFrame(testRun());
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "64000\n");
  watch.onRunEnd(testRun());
  const HealthFigure& cpu = runState.watch.health->cpuCelsius;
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
  EXPECT_TRUE(health["kernelRecordsLost"].is_null());
  EXPECT_EQ(health["machineChecks"]["rise"], 0);
  EXPECT_EQ(health["unavailable"], (nlohmann::json{"Temperatures", "EDAC", "Kernel Log"}));
  EXPECT_FALSE(json["results"][0]["observed"].contains("cpuMaxC"));
}

// Records the kernel overwrote before the watch read them are told once at the end, without
// failing: a hardware error may have been among them.
TEST_F(HealthWatchTest, LostKernelRecordsAreCountedAtTheEnd) {
  const Outcome outcome = run([this] {
    std::ofstream(tree.path() / "kmsg", std::ios::app)
        << "6,2,200,-;usb 1-1: new device\n6,15,300,-;usb 1-1: gone\n";
  });
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(runState.tally.errorCount, 0);
  EXPECT_EQ(watchRecords(), Messages{"Kernel Log: 12 Records Lost."});
  EXPECT_EQ(verdictJson(outcome)["health"]["kernelRecordsLost"], 12);
}

TEST_F(HealthWatchTest, TheClassicLoadHasNoWatch) {
  runState.load = {};
  machine.setAdvancePerRead(std::chrono::microseconds(100));  // the designed math test paces itself
  const Outcome outcome =
      run([this] { tree.write("proc/interrupts", interruptsText(5, 0, 0)); }, TestIndex::math);
  EXPECT_TRUE(runState.control.observers.empty());
  EXPECT_EQ(runState.watch.health, nullptr);
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(watchRecords(), Messages{});
  EXPECT_FALSE(verdictJson(outcome).contains("health"));
}

const std::filesystem::path kSmartFixtures =
    std::filesystem::path(TERVIK_SOURCE_DIR) / "test/fixtures/smart";
const std::string kAtaDisk = "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb";
const std::string kNvmeDisk = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";

// The disk test on drive D: alone, the stand-in smartctl first on PATH: its second reading of a
// disk shows the counts of the fixture NAME.2.json where there is one.
class SmartWatchTest : public HealthWatchTest {
 protected:
  SmartWatchTest() {
    ::setenv("TERVIK_SMART_FIXTURES", kSmartFixtures.c_str(), 1);
    ::setenv("SMART_STANDIN_STATE", (tree.path() / "smart-readings").c_str(), 1);
    machine.environment["PATH"] = kSmartFixtures.string() + ":/usr/bin:/bin";
    drives.emplace();
    (*drives)[3] = true;
    runState.load.diskBytes = 1 << 20;
  }
  ~SmartWatchTest() override {
    ::unsetenv("TERVIK_SMART_FIXTURES");
    ::unsetenv("SMART_STANDIN_STATE");
  }
  // Puts drive D:'s directory on the first partition of `disk` (a path below sys/devices) in
  // the sysfs tree; false when the directory is on no block device to map.
  bool mapDriveD(const std::string& disk) {
    struct stat info {};
    if (::stat(driveD.path().c_str(), &info) != 0 || major(info.st_dev) == 0) return false;
    const std::string name = std::filesystem::path(disk).filename().string();
    const std::string partition = disk + "/" + name + (name.starts_with("nvme") ? "p1" : "1");
    tree.write("sys/devices/" + partition + "/partition", "1\n");
    std::filesystem::create_directories(tree.path() / "sys/dev/block");
    std::filesystem::create_directories(tree.path() / "sys/class/block");
    std::filesystem::create_directory_symlink(
        "../../devices/" + partition,
        tree.path() / "sys/dev/block" /
            (std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev))));
    std::filesystem::create_directory_symlink("../../devices/" + disk,
                                              tree.path() / "sys/class/block" / name);
    return true;
  }
  Outcome runDisk(std::function<void()> during = {}) { return run(during, TestIndex::disk); }
  // The first drive's entry in the verdict's health object.
  nlohmann::json smartOf(const Outcome& outcome) {
    return verdictJson(outcome)["health"]["smart"].at(0);
  }
};

struct SmartRiseCase {
  const char* what;
  const std::string& disk;
  const char* protocol;
  Messages records;
  std::map<std::string, nlohmann::json> figures;  // first, last, rise; null: not available
};

const SmartRiseCase kSmartRises[] = {
    {"Ata",
     kAtaDisk,
     "ATA",
     {"Drive D: Reallocated Sectors 8 -> 16."},
     {{"reallocatedSectors", {{"first", 8}, {"last", 16}, {"rise", 8}}},
      // Pending sectors that were reallocated: a fall is no failure.
      {"pendingSectors", {{"first", 2}, {"last", 0}, {"rise", 0}}},
      {"offlineUncorrectable", {{"first", 1}, {"last", 1}, {"rise", 0}}},
      {"crcErrors", {{"first", 12}, {"last", 12}, {"rise", 0}}},
      {"mediaErrors", nullptr},
      {"criticalWarning", nullptr}}},
    {"Nvme",
     kNvmeDisk,
     "NVMe",
     // Its second reading also fails the disk's own overall assessment.
     {"Drive D: SMART Overall Health Assessment Failed.", "Drive D: Media Errors 5 -> 7.",
      "Drive D: Error Log Entries 31 -> 33.", "Drive D: Critical Warning 4 -> 5."},
     {{"mediaErrors", {{"first", 5}, {"last", 7}, {"rise", 2}}},
      {"errorLogEntries", {{"first", 31}, {"last", 33}, {"rise", 2}}},
      {"criticalWarning", {{"first", 4}, {"last", 5}, {"rise", 1}}},
      {"reallocatedSectors", nullptr},
      {"crcErrors", nullptr}}},
};

void PrintTo(const SmartRiseCase& c, std::ostream* os) {
  *os << c.what;
}

class SmartRiseTest : public SmartWatchTest, public ::testing::WithParamInterface<SmartRiseCase> {};

// Read at the start and the end of the run: each count that rose is a record and an error.
TEST_P(SmartRiseTest, FailsTheRunWithEachCountThatRose) {
  const SmartRiseCase& c = GetParam();
  if (!mapDriveD(c.disk)) GTEST_SKIP() << "drive D: is on no block device";
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::fail) << outcome.message;
  EXPECT_EQ(runState.tally.mismatches, 0u);
  EXPECT_EQ(runState.tally.errorCount, static_cast<Integer>(c.records.size()));
  EXPECT_EQ(watchRecords(), c.records);
  const nlohmann::json smart = smartOf(outcome);
  EXPECT_EQ(smart["drive"], "D:");
  EXPECT_EQ(smart["device"], std::filesystem::path(c.disk).filename().string());
  EXPECT_EQ(smart["protocol"], c.protocol);
  EXPECT_TRUE(smart["unavailable"].is_null());
  for (const auto& [key, figure] : c.figures) EXPECT_EQ(smart[key], figure) << key;
}

INSTANTIATE_TEST_SUITE_P(Drives, SmartRiseTest, ::testing::ValuesIn(kSmartRises),
                         [](const auto& param) { return std::string(param.param.what); });

// The same counts at both readings pass; the disk's own I/O errors and resets in the kernel
// log fail the run, by its name or its ATA port, another disk's do not.
TEST_F(SmartWatchTest, SteadyCountsPassAndTheDrivesKernelErrorsFail) {
  if (!mapDriveD(kAtaDisk)) GTEST_SKIP() << "drive D: is on no block device";
  std::filesystem::create_directories(tree.path() / "steady");
  std::filesystem::copy_file(kSmartFixtures / "sdb.json", tree.path() / "steady/sdb.json");
  ::setenv("TERVIK_SMART_FIXTURES", (tree.path() / "steady").c_str(), 1);
  const Outcome outcome = runDisk([this] {
    std::ofstream(tree.path() / "kmsg", std::ios::app)
        << "3,2,200,-;I/O error, dev sdc, sector 2048 op 0x1:(WRITE) flags 0x0\n"
        << "3,3,300,-;I/O error, dev sdb, sector 2048 op 0x1:(WRITE) flags 0x0\n"
        << "3,4,400,-;ata3: hard resetting link\n";
  });
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(runState.tally.errorCount, 2);
  EXPECT_EQ(watchRecords(),
            (Messages{"Kernel: I/O error, dev sdb, sector 2048 op 0x1:(WRITE) flags 0x0",
                      "Kernel: ata3: hard resetting link"}));
  const nlohmann::json smart = smartOf(outcome);
  EXPECT_EQ(smart["reallocatedSectors"], (nlohmann::json{{"first", 8}, {"last", 8}, {"rise", 0}}));
}

TEST_F(SmartWatchTest, WithoutSmartctlOnPathItIsNotAvailable) {
  mapDriveD(kAtaDisk);
  machine.environment["PATH"] = (tree.path() / "no-programs").string();
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(watchRecords(), Messages{"Not Available: SMART (smartctl not installed)."});
  const nlohmann::json health = verdictJson(outcome)["health"];
  EXPECT_TRUE(health["smart"].is_null()) << health["smart"];
  EXPECT_EQ(health["unavailable"], nlohmann::json{"SMART (smartctl not installed)"});
}

// smartctl's overall assessment of the disk, failing at either reading, fails the run once with
// a record naming the drive, however steady its counts; in the JUnit file it is the run's.
struct FailingCase {
  const char* what;
  std::function<void(nlohmann::json&)> first;  // sdb's first reading, from the fixture's
  std::function<void(nlohmann::json&)> last;   // its second; empty: as the first
};

void reallocatedSectors(nlohmann::json& reading, int count) {
  for (nlohmann::json& row : reading["ata_smart_attributes"]["table"]) {
    if (row["id"] == 5) row["raw"] = {{"value", count}, {"string", std::to_string(count)}};
  }
}

void failingWithSectors(nlohmann::json& reading) {
  reading["smart_status"]["passed"] = false;
  reading["smartctl"]["exit_status"] = 8 | 64;
  reallocatedSectors(reading, 4000);
}

const FailingCase kFailing[] = {
    {"AtBothReadings", failingWithSectors, {}},
    {"ByItsExitStatusAlone",
     [](nlohmann::json& reading) {
       reading.erase("smart_status");
       reading["smartctl"]["exit_status"] = 8;
     },
     {}},
    {"AtTheEndOnly", [](nlohmann::json& reading) { reallocatedSectors(reading, 4000); },
     failingWithSectors},
};

void PrintTo(const FailingCase& c, std::ostream* os) {
  *os << c.what;
}

class SmartFailingTest : public SmartWatchTest,
                         public ::testing::WithParamInterface<FailingCase> {};

TEST_P(SmartFailingTest, FailsTheRunOnceNamingTheDrive) {
  const FailingCase& c = GetParam();
  if (!mapDriveD(kAtaDisk)) GTEST_SKIP() << "drive D: is on no block device";
  const std::filesystem::path fixtures = tree.path() / "failing";
  std::filesystem::create_directories(fixtures);
  const auto writeReading = [&](const std::string& name, const auto& change) {
    nlohmann::json reading = nlohmann::json::parse(std::ifstream(kSmartFixtures / "sdb.json"));
    change(reading);
    std::ofstream(fixtures / name) << reading.dump();
  };
  writeReading("sdb.json", c.first);
  if (c.last) writeReading("sdb.2.json", c.last);
  ::setenv("TERVIK_SMART_FIXTURES", fixtures.c_str(), 1);
  collectJunit();
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::fail) << outcome.message;
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(watchRecords(), Messages{"Drive D: SMART Overall Health Assessment Failed."});
  EXPECT_EQ(junitFailures(outcome),
            Messages{"health: Drive D: SMART Overall Health Assessment Failed."});
}

INSTANTIATE_TEST_SUITE_P(Readings, SmartFailingTest, ::testing::ValuesIn(kFailing),
                         [](const auto& param) { return std::string(param.param.what); });

// A count that rose is the run's failure in the JUnit file, with its record's words.
TEST_F(SmartWatchTest, ARiseIsTheRunsFailureInTheJunitFile) {
  if (!mapDriveD(kAtaDisk)) GTEST_SKIP() << "drive D: is on no block device";
  collectJunit();
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::fail) << outcome.message;
  EXPECT_EQ(junitFailures(outcome), Messages{"health: Drive D: Reallocated Sectors 8 -> 16."});
}

// A drive on no block device, or on one smartctl cannot read, is named once at the start and
// has no figures: never healthy, never 0.
void expectNoFigures(const nlohmann::json& health, const nlohmann::json& device,
                     const std::string& unavailable) {
  EXPECT_EQ(health["unavailable"], nlohmann::json{"SMART of Drive D: (" + unavailable + ")"});
  const nlohmann::json smart = health["smart"].at(0);
  EXPECT_EQ(smart["drive"], "D:");
  EXPECT_EQ(smart["device"], device);
  EXPECT_EQ(smart["unavailable"], unavailable);
  for (const SmartCounter& counter : smartCounters()) {
    EXPECT_TRUE(smart[counter.key].is_null()) << counter.key;
  }
}

TEST_F(SmartWatchTest, ADriveOnNoBlockDeviceIsNotAvailable) {
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(watchRecords(), Messages{"Not Available: SMART of Drive D: (no device)."});
  expectNoFigures(verdictJson(outcome)["health"], nullptr, "no device");
}

TEST_F(SmartWatchTest, ADiskSmartctlCannotReadIsNotAvailable) {
  if (!mapDriveD("pci0000:00/0000:00:17.0/ata4/host3/block/sdc")) {
    GTEST_SKIP() << "drive D: is on no block device";
  }
  const Outcome outcome = runDisk();
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(watchRecords(),
            Messages{"Not Available: SMART of Drive D: (sdc not readable: exit status 2)."});
  expectNoFigures(verdictJson(outcome)["health"], "sdc", "sdc not readable: exit status 2");
}

// ---- The CPU temperature limit ----

const char* const kTemp = "sys/class/hwmon/hwmon0/temp1_input";
const char* const kCritical = "sys/class/hwmon/hwmon0/temp1_crit";

struct LimitCase {
  const char* what;
  const char* critical;  // nullptr: the sensor has none
  int maxTempC;
  const char* below;  // millidegrees just short of the limit
  const char* at;
  double limit;
  const char* record;
};

const LimitCase kLimits[] = {
    {"CriticalLessFive", "100000\n", 0, "94900\n", "95000\n", 95,
     "CPU Temperature 95 C Reached the Limit of 95 C: Run Stopped."},
    {"LowCritical", "90000\n", 0, "84000\n", "86400\n", 85,
     "CPU Temperature 86 C Reached the Limit of 85 C: Run Stopped."},
    {"NoCritical", nullptr, 0, "94000\n", "97000\n", 95,
     "CPU Temperature 97 C Reached the Limit of 95 C: Run Stopped."},
    {"MaxTempBelowCritical", "100000\n", 70, "69999\n", "70500\n", 70,
     "CPU Temperature 70 C Reached the Limit of 70 C: Run Stopped."},
    {"MaxTempAboveCritical", "80000\n", 90, "89000\n", "90000\n", 90,
     "CPU Temperature 90 C Reached the Limit of 90 C: Run Stopped."},
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.what;
}

class TemperatureLimitTest : public HealthWatchTest,
                             public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TemperatureLimitTest, StopsTheRunOnceAtTheLimit) {
  const LimitCase& c = GetParam();
  if (c.critical) {
    tree.write(kCritical, c.critical);
  } else {
    std::filesystem::remove(tree.path() / kCritical);
  }
  runState.load.maxTempC = c.maxTempC;
  addHealthWatch(runState);
  const RunObserver& watch = runState.control.observers.front();
  watch.onRunStart(testRun());
  EXPECT_EQ(runState.watch.health->cpuLimitCelsius, c.limit);
  const auto frameAt = [&](Long second, const char* temperature) {
    tree.write(kTemp, temperature);
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  };
  frameAt(1, c.below);
  EXPECT_FALSE(runState.control.stopRequested);
  EXPECT_EQ(logMessages(), Messages{});
  frameAt(2, c.at);
  EXPECT_TRUE(runState.control.stopRequested);
  frameAt(3, c.at);
  watch.onRunEnd(testRun());
  EXPECT_EQ(logMessages(), Messages{c.record});
  EXPECT_EQ(runState.tally.errorCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, TemperatureLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& param) { return std::string(param.param.what); });

UnattendedOptions mathThenMemory() {
  UnattendedOptions options;
  options.tests = {TestIndex::math, TestIndex::memory};
  return options;
}

TEST_F(HealthWatchTest, TheCpuReachingItsLimitEndsTheTestAndTheRunAsAFailure) {
  runState.load.mathSeconds = 30;
  // One after another: the later test must not start at all.
  runState.load.together = false;
  addHealthWatch(runState);
  machine.onKeyRead = [this, done = false]() mutable {
    if (done || runState.tally.testsRun == 0) return;
    done = true;
    tree.write(kTemp, "97000\n");
  };
  const Outcome outcome = runTests(mathThenMemory());
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(runState.tally.testsRun, 1);
  // The math test's own abort record, as for a key; the memory test never starts.
  EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.",
                                     "CPU Temperature 97 C Reached the Limit of 95 C: Run Stopped.",
                                     "Test Aborted By User."}));
  const nlohmann::json json = verdictJson(outcome);
  EXPECT_EQ(json["verdict"], "FAIL");
  ASSERT_EQ(json["results"].size(), 1u);
  EXPECT_EQ(json["results"][0]["name"], "math");
  EXPECT_EQ(json["health"]["cpuCelsius"]["highest"], 97);
}

TEST_F(HealthWatchTest, ACpuAlreadyAtItsLimitStartsNoTest) {
  tree.write(kTemp, "99000\n");
  runState.load.maxTempC = 80;
  runState.load.diskBytes = 4 << 20;
  addHealthWatch(runState);
  // The disk test first in the table: not even the first test starts.
  UnattendedOptions options = mathThenMemory();
  options.tests.push_back(TestIndex::disk);
  const Outcome outcome = runTests(options);
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(runState.tally.testsRun, 0);
  EXPECT_EQ(logMessages(),
            (Messages{"Not Available: SMART (smartctl not installed).",
                      "CPU Temperature 99 C Reached the Limit of 80 C: Run Stopped."}));
}

// In the menus: the test ends, and the summary counts the stop as the error it is.
TEST_F(HealthWatchTest, TheMenusSummaryCountsTheStop) {
  runState.load.mathSeconds = 30;
  addHealthWatch(runState);
  std::vector<std::string> summary;
  // The first key poll heats the CPU; the summary's OK is then given.
  machine.onKeyRead = [&, hot = false]() mutable {
    if (!std::exchange(hot, true)) tree.write(kTemp, "97000\n");
    if (row(16, 12, 25) != "Test Completed" || !summary.empty()) return;
    for (int r = 16; r <= 18; ++r) summary.push_back(row(r, 12, 36));
    machine.type("\r");
  };
  runState.control.observers.push_back(testsAtWork());
  runEntry(testRun(), testEntry(TestIndex::math).runChoice);
  EXPECT_EQ(summary,
            (std::vector<std::string>{"Test Completed           ", " 1 Error(s) logged!      ",
                                      "Read error log for detail"}));
  EXPECT_EQ(logMessages(), (Messages{"Start CPU and Math Tests.",
                                     "CPU Temperature 97 C Reached the Limit of 95 C: Run Stopped.",
                                     "Test Aborted By User."}));
}

// ---- The health line ----

TEST(HealthLineText, NamesWhatTheMachineHasAndRisesSinceTheStart) {
  const auto figure = [](double first, double last) {
    return HealthFigure{first, last, std::max(first, last), std::nullopt};
  };
  HealthReport all;
  all.cpuCelsius = figure(61, 70.6);
  all.cpuMeanKHz = figure(2400000, 3104000);
  all.throttleCount = figure(5, 8);
  all.edacCorrected = figure(7, 9);
  all.edacUncorrected = figure(0, 1);
  all.machineChecks = figure(2, 2);
  EXPECT_EQ(healthLine(all), "CPU 71 C  3.10 GHz  Throttled 3  ECC 3  MCE 0");
  HealthReport some;
  some.cpuCelsius = figure(45, 45);
  some.machineChecks = figure(0, 1);
  EXPECT_EQ(healthLine(some), "CPU 45 C  MCE 1");
  HealthReport throttleOnly;
  throttleOnly.throttleCount = figure(0, 0);
  EXPECT_EQ(healthLine(throttleOnly), "Sensors Not Available  Throttled 0");
  HealthReport frequencyOnly;
  frequencyOnly.cpuMeanKHz = figure(3100000, 3100000);
  EXPECT_EQ(healthLine(frequencyOnly), "Sensors Not Available  3.10 GHz");
  EXPECT_EQ(healthLine(HealthReport{}), "Sensors Not Available");
}

// Runs one test, taking the screen's text at a place after each frame the watch saw.
class HealthLineTest : public HealthWatchTest {
 protected:
  struct Seen {
    std::vector<std::string> lines;  // each new text at the place
    std::string leftOfIt;            // the row's columns before the place, when last seen
  };
  Seen watchScreen(int line, int column, TestIndex test) {
    return watchScreen(line, column, only(test));
  }
  Seen watchScreen(int line, int column, const UnattendedOptions& options) {
    Seen seen;
    runState.control.observers.push_back({.onFrame = [&, this](const TestRun&) {
      std::string text = row(line, column, 80);
      text.erase(text.find_last_not_of(' ') + 1);
      if (text.empty()) return;
      if (seen.lines.empty() || seen.lines.back() != text) seen.lines.push_back(text);
      seen.leftOfIt = row(line, 1, column - 1);
    }});
    // As a run from the command line begins: no menu has said the screen is text.
    program.textModeActive = false;
    runTests(options);
    runState.control.observers.pop_back();
    return seen;
  }
};

struct LineCase {
  const char* what;
  TestIndex test;
  int row;
  int column;
  bool sources;
  const char* line;
};

const LineCase kLines[] = {
    {"MemoryBelowItsWindow", TestIndex::memory, 22, 12, true,
     "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0"},
    {"MathBesideTheElapsedLine", TestIndex::math, 25, 36, true,
     "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0"},
    {"DiskBelowItsWindow", TestIndex::disk, 22, 12, true,
     "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0"},
    {"NoSensors", TestIndex::memory, 22, 12, false, "Sensors Not Available"},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.what;
}

class HealthLinePlaceTest : public HealthLineTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(HealthLinePlaceTest, ShowsWhileTheTestRunsAndGoesWithIt) {
  const LineCase& c = GetParam();
  if (!c.sources) {
    std::filesystem::remove_all(tree.path() / "sys");
    std::filesystem::remove(tree.path() / "proc/interrupts");
  }
  runState.load.mathSeconds = 1;
  runState.load.diskBytes = 8 << 20;
  addHealthWatch(runState);
  const Seen seen = watchScreen(c.row, c.column, c.test);
  EXPECT_EQ(seen.lines, std::vector<std::string>{c.line});
  if (c.row == 25) {
    EXPECT_TRUE(seen.leftOfIt.starts_with("Elapsed: 0:")) << seen.leftOfIt;
  } else {
    EXPECT_EQ(seen.leftOfIt, std::string(static_cast<std::size_t>(c.column - 1), ' '));
  }
  // Erased with the test, before any summary.
  EXPECT_EQ(row(c.row, c.column, 80), std::string(static_cast<std::size_t>(81 - c.column), ' '));
}

INSTANTIATE_TEST_SUITE_P(Places, HealthLinePlaceTest, ::testing::ValuesIn(kLines),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(HealthLineTest, TheBlockShowsItUnderTheKeysLine) {
  runState.load.mathSeconds = 1;
  runState.load.diskBytes = 8 << 20;
  addHealthWatch(runState);
  UnattendedOptions options;
  options.tests = {TestIndex::disk, TestIndex::memory, TestIndex::math};
  const Seen seen = watchScreen(21, 4, options);
  EXPECT_EQ(seen.lines, std::vector<std::string>{"CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0"});
  EXPECT_EQ(seen.leftOfIt, "   ");
}

TEST_F(HealthLineTest, NotDrawnForTheClassicLoadNorWithoutAScreen) {
  runState.load.load = Load::classic;
  addHealthWatch(runState);
  EXPECT_EQ(watchScreen(22, 1, TestIndex::memory).lines, std::vector<std::string>{});
  runState.load.load = Load::full;
  addHealthWatch(runState, false);
  EXPECT_EQ(watchScreen(22, 1, TestIndex::memory).lines, std::vector<std::string>{});
  EXPECT_EQ(runState.watch.health->samples > 1, true);  // the watch itself ran
}

// Drawn with a sample, not at every frame: the screen keeps the last sample's figures.
TEST_F(HealthLineTest, FollowsTheSamplesOnly) {
  addHealthWatch(runState);
  const RunObserver& watch = runState.control.observers.front();
  watch.onRunStart(testRun());
  watch.onTestStart(testRun(), testEntry(TestIndex::memory));
  runState.screen.healthLine = {22, 12};
  const auto frameAt = [&](Long second) {
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
    std::string text = row(22, 12, 80);
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(frameAt(0), "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0");
  tree.write("proc/interrupts", interruptsText(2, 0, 0));
  tree.write(kTemp, "74000\n");
  EXPECT_EQ(frameAt(0), "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0");
  EXPECT_EQ(frameAt(1), "CPU 74 C  2.40 GHz  Throttled 0  ECC 0  MCE 2");
  // A frame between samples leaves the screen alone, whatever a test drew there.
  console.moveCursor(22, 12);
  console.writeText("x");
  EXPECT_EQ(frameAt(1).substr(0, 4), "xPU ");
  TestReport report{"memory"};
  watch.onTestEnd(testRun(), testEntry(TestIndex::memory), report);
  EXPECT_EQ(row(22, 12, 80), std::string(69, ' '));
}

// The elapsed line's blanks reach further as the hours grow: the health line starts after them,
// and leaves the cursor and colours of the test as they were.
TEST_F(HealthLineTest, BesideTheElapsedLineStartsAfterItsReach) {
  struct Case {
    const char* elapsed;
    int column;
  };
  program.showElapsed = true;
  runState.screen.elapsedRow = 25;
  runState.screen.healthLine = {25, 36};
  for (const Case& c : {Case{"0:0:0", 36}, Case{"99:59:59", 36}, Case{"100:10:10", 37}}) {
    SCOPED_TRACE(c.elapsed);
    console.clearScreen();
    runState.elapsedText = c.elapsed;
    console.moveCursor(24, 5);
    console.setColors(14, 1);
    writeHealthLine(testRun(), "CPU 61 C");
    EXPECT_EQ(row(25, c.column - 1, c.column + 8), " CPU 61 C ");
    EXPECT_EQ(console.display().at(25, c.column).attr,
              program.background * 16 + program.foreground);
    EXPECT_EQ(console.cursorRow(), 24);
    EXPECT_EQ(console.cursorColumn(), 5);
    EXPECT_EQ(console.foreground(), 14);
    EXPECT_EQ(console.background(), 1);
  }
}

// The math test's vector speed follows the health line where both fit; the health comes first,
// and erasing the line takes the speed with it.
TEST_F(HealthLineTest, TheTestsTailFollowsTheHealthWhereBothFit) {
  runState.screen.healthLine = {25, 36};
  const std::string speed = "AVX-512 Vector: 114.9 GFLOP/s";
  const auto shown = [&] {
    std::string text = row(25, 36, 80);
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  writeHealthTail(testRun(), speed);
  EXPECT_EQ(shown(), speed);
  writeHealthLine(testRun(), "Throttled 0");
  EXPECT_EQ(shown(), "Throttled 0  " + speed);
  writeHealthTail(testRun(), "AVX-512 Vector: 98.0 GFLOP/s");
  EXPECT_EQ(shown(), "Throttled 0  AVX-512 Vector: 98.0 GFLOP/s");
  // What cannot be read gives way to the live figures when both do not fit.
  writeHealthLine(testRun(), "Sensors Not Available  Throttled 0");
  EXPECT_EQ(shown(), "Throttled 0  AVX-512 Vector: 98.0 GFLOP/s");
  writeHealthLine(testRun(), "Sensors Not Available");
  EXPECT_EQ(shown(), "AVX-512 Vector: 98.0 GFLOP/s");
  const std::string full = "CPU 61 C  2.40 GHz  Throttled 0  ECC 0  MCE 0";
  writeHealthLine(testRun(), full);
  EXPECT_EQ(shown(), full);
  writeHealthLine(testRun(), "");
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(runState.screen.healthTail, "");
}

// ---- The DIMM in the memory record ----

struct DimmCase {
  const char* what;
  std::function<void(const TempDir&)> beforeTest;  // after the run's first sample
  std::function<void(const TempDir&)> atFault;     // as the wrong word is written
  const char* named;  // what the record ends with; nullptr: no DIMM named
};

const DimmCase kDimms[] = {
    {"RoseDuringTheTest",
     {},
     [](const TempDir& t) {
       t.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "2\n");
       t.write("sys/devices/system/edac/mc/mc0/ce_count", "9\n");
     },
     " (EDAC: Memory Controller 0 DIMM_B2)."},
    {"TwoRose",
     {},
     [](const TempDir& t) {
       t.write("sys/devices/system/edac/mc/mc0/dimm0/dimm_ue_count", "1\n");
       t.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "2\n");
     },
     " (EDAC: Memory Controller 0 DIMM 0, Memory Controller 0 DIMM_B2)."},
    {"RoseBeforeTheTest",
     [](const TempDir& t) { t.write("sys/devices/system/edac/mc/mc0/dimm0/dimm_ce_count", "9\n"); },
     {},
     nullptr},
    {"NoneRose", {}, {}, nullptr},
};

void PrintTo(const DimmCase& c, std::ostream* os) {
  *os << c.what;
}

class DimmRecordTest : public HealthWatchTest, public ::testing::WithParamInterface<DimmCase> {};

TEST_P(DimmRecordTest, NamesTheDimmsWhoseCountsRoseSinceTheTestStarted) {
  const DimmCase& c = GetParam();
  runState.load.memoryAfterWrite = [&, flipped = std::make_shared<std::atomic<bool>>(false)](
                                       std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
    if (phase != MemoryLoadPhase::random || flipped->exchange(true)) return;
    chunk[8] ^= 1;
    if (c.atFault) c.atFault(tree);
  };
  addHealthWatch(runState);
  if (c.beforeTest) {
    runState.control.observers.push_back(
        {.onRunStart = [&](const TestRun&) { c.beforeTest(tree); }});
  }
  const Outcome outcome = runTests(only(TestIndex::memory));
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  const Messages messages = logMessages();
  const auto record = std::ranges::find_if(
      messages, [](const std::string& m) { return m.starts_with("Memory Error at Byte Offset"); });
  ASSERT_NE(record, messages.end());
  if (c.named) {
    EXPECT_TRUE(record->ends_with(c.named)) << *record;
  } else {
    EXPECT_EQ(record->find("EDAC"), std::string::npos) << *record;
  }
}

INSTANTIATE_TEST_SUITE_P(Dimms, DimmRecordTest, ::testing::ValuesIn(kDimms),
                         [](const auto& param) { return std::string(param.param.what); });

// A sample's throughput is what each test verified since the sample before, over the run
// clock's time between them; a test new to the sample, or started again, counts from its start.
TEST_F(HealthWatchTest, EachSamplesThroughputIsTheRateOverItsInterval) {
  machine.setAdvancePerRead(std::chrono::microseconds(0));
  addHealthWatch(runState);
  startRunClock(testRun());
  observeRunStart(testRun());
  struct Step {
    std::optional<std::uint64_t> memory;  // bytes verified in the step; none: not running
    std::optional<std::uint64_t> math;    // values
    bool mathAgain = false;               // the math test starts again half a second in
  };
  const Step steps[] = {
      {3'000'000, {}},
      {3'000'000, {}},
      {0, 4'000'000},  // the math test joins
      {6'000'000, 0},  // its vector phase counts no values
      {1'000'000, 2'000'000, true},
      {{}, 4'000'000},
  };
  std::vector<double> at{runState.runSeconds};  // each sample's time on the run clock
  struct Expected {
    std::optional<double> memory, math;
  };
  std::vector<Expected> expected;
  double mathFrom = 0;
  for (const Step& step : steps) {
    // Over a second a step, however the clock's ticks fall: a sample each.
    machine.advance(std::chrono::milliseconds(1100));
    updateRunClock(testRun());
    const double now = runState.runSeconds;
    Expected rates;
    std::erase_if(runState.fullLoad.amounts, [&](const TestAmount& a) {
      return (a.test == "memory" && !step.memory) || (a.test == "math" && !step.math);
    });
    const auto amountOf = [&](std::string_view test) -> TestAmount* {
      auto found = std::ranges::find(runState.fullLoad.amounts, test, &TestAmount::test);
      return found == runState.fullLoad.amounts.end() ? nullptr : &*found;
    };
    if (step.memory) {
      if (!amountOf("memory")) runState.fullLoad.amounts.push_back({.test = "memory", .since = 0});
      amountOf("memory")->verified += *step.memory;
      rates.memory = static_cast<double>(*step.memory) / (now - at.back()) / 1e6;
    }
    if (step.math) {
      if (!amountOf("math") || step.mathAgain) {
        mathFrom = step.mathAgain ? at.back() + 0.5 : at.back();
        std::erase_if(runState.fullLoad.amounts,
                      [](const TestAmount& a) { return a.test == "math"; });
        runState.fullLoad.amounts.push_back({.test = "math", .since = mathFrom, .values = true});
      }
      amountOf("math")->verified += *step.math;
      rates.math = static_cast<double>(*step.math) / (now - std::max(at.back(), mathFrom)) / 1e6;
    }
    stepFrame(testRun());
    at.push_back(now);
    expected.push_back(rates);
  }
  runState.fullLoad.amounts.clear();
  observeRunEnd(testRun());

  const std::vector<HealthPoint> points = runState.watch.health->series.points();
  // The run's start, a sample a step, the run's end.
  ASSERT_EQ(points.size(), std::size(steps) + 2);
  EXPECT_TRUE(points.front().throughput.empty());
  EXPECT_TRUE(points.back().throughput.empty());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Throughput>& sampled = points[i + 1].throughput;
    for (const auto& [test, rate] :
         {std::pair{"memory", expected[i].memory}, std::pair{"math", expected[i].math}}) {
      const auto found = std::ranges::find(sampled, std::string_view(test), &Throughput::test);
      ASSERT_EQ(found != sampled.end(), rate.has_value()) << test;
      if (!rate) continue;
      EXPECT_NEAR(found->value, *rate, 1e-9) << test;
      EXPECT_EQ(found->unit, std::string_view(test) == "math" ? "Mvalues/s" : "MB/s");
    }
  }
  // The figures the steps make: 3 MB/s a second and a tenth, 0 while the test stood still.
  EXPECT_NEAR(expected[0].memory.value_or(0), 3 / 1.1, 0.2);
  EXPECT_EQ(expected[2].memory, 0.0);
  EXPECT_EQ(expected[3].math, 0.0);
}

// Engine threads that take their steps in time with the health watch's samples: once each
// engine named has come to its first step, every step waits for a sample taken after it began,
// until `samples` samples have been taken so. Each of those samples falls while every one of them
// is at work and goes on, however fast or slow this machine. An engine waiting for one whose
// test has ended without coming goes on; a wait past kPatience means the console thread has
// stopped (the test has failed already) and goes on too, so that its workers can be joined.
class SampleSteps {
 public:
  static constexpr auto kPatience = std::chrono::seconds(30);

  SampleSteps(std::set<std::string_view> engines, long samples)
      : engines_(std::move(engines)), samples_(samples) {}

  // After the watch's own, so that it sees each sample as the frame took it.
  static RunObserver observer(const std::shared_ptr<SampleSteps>& steps) {
    return {.onFrame =
                [steps](const TestRun& testRun) {
                  if (!testRun.run.watch.health) return;
                  const std::lock_guard lock(steps->mutex_);
                  steps->taken_ = testRun.run.watch.health->samples;
                  steps->changed_.notify_all();
                },
            .onTestEnd =
                [steps](const TestRun&, const TestEntry& test, TestReport&) {
                  const std::lock_guard lock(steps->mutex_);
                  steps->ended_.insert(test.commandName);
                  steps->changed_.notify_all();
                }};
  }

  // On an engine's thread, at each step it may wait at.
  void step(std::string_view engine) {
    std::unique_lock lock(mutex_);
    if (done_) return;
    arrived_.insert(engine);
    waitUntil(lock, [&] {
      return std::ranges::all_of(
          engines_, [&](std::string_view e) { return arrived_.contains(e) || ended_.contains(e); });
    });
    if (!metAt_) metAt_ = taken_;
    const long begun = taken_;
    waitUntil(lock, [&] { return taken_ > begun; });
    if (taken_ >= *metAt_ + samples_) done_ = true;
  }
  // Every engine came and the samples were taken.
  bool met() const {
    const std::lock_guard lock(mutex_);
    return done_ && arrived_ == engines_;
  }
  bool gaveUp() const {
    const std::lock_guard lock(mutex_);
    return gaveUp_;
  }

 private:
  template <typename Ready>
  void waitUntil(std::unique_lock<std::mutex>& lock, const Ready& ready) {
    if (gaveUp_) return;
    gaveUp_ = !changed_.wait_for(lock, kPatience, ready);
    if (gaveUp_) done_ = true;
  }

  const std::set<std::string_view> engines_;
  const long samples_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long taken_ = 0;
  std::set<std::string_view> arrived_;
  std::set<std::string_view> ended_;
  std::optional<long> metAt_;
  bool done_ = false;
  bool gaveUp_ = false;
};

// Steps the memory engine takes once it has checked what it wrote: after the address phase.
std::function<void(std::span<std::uint64_t>, MemoryLoadPhase)> memorySteps(
    std::shared_ptr<SampleSteps> steps) {
  return [steps](std::span<std::uint64_t>, MemoryLoadPhase phase) {
    if (phase != MemoryLoadPhase::address) steps->step("memory");
  };
}
// ... and the math engine, each just after a thread has handed its values to the counters.
std::function<double(const MathPoint&, double)> mathSteps(std::shared_ptr<SampleSteps> steps) {
  return [steps](const MathPoint& point, double value) {
    if (point.i > 64 && point.i % 64 == 1 && point.repeat == 1) steps->step("math");
    return value;
  };
}

// Together, a sample holds the speed of each test then running.
TEST_F(HealthWatchTest, TheSamplesOfTheBlockHoldTheSpeedsOfItsTestsAtOnce) {
  runState.load.mathSeconds = 0;
  addHealthWatch(runState);
  auto steps = std::make_shared<SampleSteps>(std::set<std::string_view>{"memory", "math"}, 3);
  runState.control.observers.push_back(SampleSteps::observer(steps));
  runState.load.memoryAfterWrite = memorySteps(steps);
  runState.load.mathPerturb = mathSteps(steps);
  UnattendedOptions options;
  options.tests = {TestIndex::memory, TestIndex::math};
  const Outcome outcome = runTests(options);
  ASSERT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_TRUE(steps->met());
  EXPECT_FALSE(steps->gaveUp());
  const nlohmann::json samples = verdictJson(outcome)["samples"];
  EXPECT_EQ(samples["throughputUnits"],
            (nlohmann::json{{"memory", "MB/s"}, {"math", "Mvalues/s"}}));
  const std::size_t count = samples["seconds"].size();
  bool both = false;
  for (std::size_t i = 0; i < count; ++i) {
    both = both || (!samples["throughput"]["memory"].at(i).is_null() &&
                    !samples["throughput"]["math"].at(i).is_null());
  }
  EXPECT_TRUE(both) << samples["throughput"];
}

// Round after round in the block, a test's throughput goes on from sample to sample: the
// frames between one round's end and the next one's start still see it running.
TEST_F(HealthWatchTest, ATestComingRoundAgainInTheBlockHasNoGapInItsThroughput) {
  runState.load.diskBytes = 1 << 20;
  addHealthWatch(runState);
  UnattendedOptions options;
  options.tests = {TestIndex::disk, TestIndex::memory};
  options.hours = 0.02f;  // over a minute of the run clock
  machine.setIdleLimit(std::chrono::minutes(5));
  const Outcome outcome = runUnattended(console, app, options, false, records);
  ASSERT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  const nlohmann::json json = verdictJson(outcome);
  ASSERT_GT(json["rounds"], 4) << json["rounds"];
  for (const char* test : {"disk", "memory"}) {
    SCOPED_TRACE(test);
    const nlohmann::json& values = json["samples"]["throughput"][test];
    std::vector<std::size_t> running;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i].is_null()) running.push_back(i);
    }
    ASSERT_GE(running.size(), 2u) << values;
    EXPECT_EQ(running.back() - running.front() + 1, running.size()) << values;
  }
}

// The run's time series: one entry per sample in every array, the figures of each sample in
// their place, each test's throughput while it ran and null otherwise.
TEST_F(HealthWatchTest, TheSamplesFollowTheRunWithEachTestsThroughput) {
  runState.load.mathSeconds = 0.2;
  // Long enough for samples to fall while the disk works, also at the sanitizers' pace.
  runState.load.diskBytes = 16 << 20;
  // A second a reading of the clock: every frame takes a sample, the disk test's last one after
  // its read with what it checked, however fast the disk or slow the machine.
  machine.setAdvancePerRead(std::chrono::seconds(1));
  // The memory and math engines each go on through samples of their own.
  auto memory = std::make_shared<SampleSteps>(std::set<std::string_view>{"memory"}, 2);
  auto math = std::make_shared<SampleSteps>(std::set<std::string_view>{"math"}, 2);
  runState.load.memoryAfterWrite = memorySteps(memory);
  runState.load.mathPerturb = mathSteps(math);
  // A sample holds the speed of one test: the tests one after another.
  runState.load.together = false;
  addHealthWatch(runState);
  runState.control.observers.push_back(SampleSteps::observer(memory));
  runState.control.observers.push_back(SampleSteps::observer(math));
  UnattendedOptions options;
  options.tests = {TestIndex::disk, TestIndex::memory, TestIndex::math};
  const Outcome outcome = runTests(options);
  ASSERT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_TRUE(memory->met() && math->met());
  EXPECT_FALSE(memory->gaveUp() || math->gaveUp());
  const nlohmann::json json = verdictJson(outcome);
  const nlohmann::json& samples = json["samples"];
  const std::size_t count = samples["seconds"].size();
  ASSERT_GE(count, 3u) << samples;
  EXPECT_EQ(samples["seconds"].front(), 0);
  EXPECT_EQ(samples["seconds"].back(), json["elapsedSeconds"]);
  for (const char* figure : {"cpuC", "cpuMHz", "throttleCount", "edacCorrected", "edacUncorrected",
                             "machineChecks", "deferredErrors"}) {
    ASSERT_EQ(samples[figure].size(), count) << figure;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      EXPECT_GT(samples["seconds"][i], samples["seconds"][i - 1]) << i;
    }
    EXPECT_EQ(samples["cpuC"][i], 61) << i;
    EXPECT_EQ(samples["cpuMHz"][i], 2400) << i;
    EXPECT_EQ(samples["throttleCount"][i], json["health"]["throttleCount"]["first"]) << i;
    EXPECT_EQ(samples["edacCorrected"][i], 7) << i;
    EXPECT_EQ(samples["edacUncorrected"][i], 0) << i;
    EXPECT_EQ(samples["machineChecks"][i], 0) << i;
    EXPECT_EQ(samples["deferredErrors"][i], 0) << i;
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
    // A rate timed from a late first frame divides by almost nothing: beyond any machine's.
    EXPECT_LT(fastest, 1e6);
    lastOfPrevious = last;
  }
}

// The error counters as read at each sample: a rise shows from the sample that read it on, and a
// counter the machine lacks is null throughout, not zero.
TEST_F(HealthWatchTest, TheSamplesHoldTheErrorCountersAsRead) {
  // No deferred error row.
  const auto interrupts = [&](int mce) {
    tree.write("proc/interrupts",
               "           CPU0       CPU1\n"
               "MCE:          " +
                   std::to_string(mce) + "          0   Machine check exceptions\n");
  };
  interrupts(0);
  addHealthWatch(runState);
  const RunObserver& watch = runState.control.observers.front();
  runState.elapsedSeconds = 0;
  watch.onRunStart(testRun());
  for (Long second = 1; second <= 5; ++second) {
    if (second == 2) tree.write("sys/devices/system/edac/mc/mc0/ce_count", "9\n");
    if (second == 3) interrupts(2);
    if (second == 4) tree.write("sys/devices/system/edac/mc/mc0/ue_count", "1\n");
    runState.elapsedSeconds = second;
    watch.onFrame(testRun());
  }
  watch.onRunEnd(testRun());
  const nlohmann::json samples = verdictJson(verdictOfRun(runState, 0))["samples"];
  // The run's end samples once more.
  EXPECT_EQ(samples["seconds"], (nlohmann::json{0, 1, 2, 3, 4, 5, 5}));
  EXPECT_EQ(samples["edacCorrected"], (nlohmann::json{7, 7, 9, 9, 9, 9, 9}));
  EXPECT_EQ(samples["edacUncorrected"], (nlohmann::json{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(samples["machineChecks"], (nlohmann::json{0, 0, 0, 2, 2, 2, 2}));
  EXPECT_EQ(samples["deferredErrors"], nlohmann::json(7, nullptr));
}

// However long the run, the series stays within its bound, evenly spaced from the first sample,
// with the last one at the end, and each kept figure beside its own second.
TEST_F(HealthWatchTest, ALongRunsSamplesAreThinnedEvenly) {
  addHealthWatch(runState);
  const RunObserver& watch = runState.control.observers.front();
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
    runState.control.observers.clear();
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
