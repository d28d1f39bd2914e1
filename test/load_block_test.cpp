// The disk, memory and math tests of a full-load run together: started at once, each with its
// own records, faults and report, stopped together by a key or by the run's time.
#include "burnin/load_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/unattended.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 8 << 20;
constexpr unsigned kThreads = 2;
// Long enough for any wait below on a loaded machine; a wait that runs out fails its test.
constexpr auto kPatience = std::chrono::seconds(30);

const std::string kDiskStart = "Start Disk Write/Read Test on Drive C:";
const std::string kDiskEnd = "End Disk Write/Read Test on Drive C: 0 Errors.";
const std::string kMemoryStart = "Start Memory Tests.";
const std::string kMemoryEnd = "End Memory Tests.";
const std::string kMathStart = "Start CPU and Math Tests.";
const std::string kMathEnd = "End CPU and Math Tests.";

// A flag one thread raises and others wait for, up to kPatience once: a wait that ran out
// fails its test, and the waits after it return at once.
class Signal {
 public:
  void raise() {
    {
      const std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    if (gaveUp_) return raised_;
    gaveUp_ = !changed_.wait_for(lock, kPatience, [&] { return raised_; });
    return raised_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
  bool gaveUp_ = false;
};

// Where the engines of several drives wait for each other, up to kPatience once: one after
// another, they would never meet.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    if (!gaveUp_) {
      gaveUp_ = !changed_.wait_for(lock, kPatience, [&] { return arrived_ >= expected_; });
    }
    return arrived_ >= expected_;
  }
  bool met() const {
    const std::lock_guard lock(mutex_);
    return arrived_ >= expected_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int expected_ = 0;
  int arrived_ = 0;
  bool gaveUp_ = false;
};

// The messages about drives, in order: their records and the disk test's abort records.
Messages diskRecords(const Messages& messages) {
  Messages disk;
  std::ranges::copy_if(messages, std::back_inserter(disk), [](const std::string& m) {
    return m.find("Drive ") != std::string::npos || m == "TEST ABORTED BY USER";
  });
  return disk;
}

// The speed at the end of a drive's line: "C: Writing 8M of 8M 812 MB/s".
double shownRate(const std::string& line) {
  const std::size_t unit = line.find(" MB/s");
  if (unit == std::string::npos) return -1;
  const std::size_t start = line.rfind(' ', unit - 1) + 1;
  return std::stod(line.substr(start, unit - start));
}

class LoadBlockTest : public RunTest {
 protected:
  LoadBlockTest() {
    runState.load = {.load = Load::full,
                     .memoryBytes = kSize,
                     .diskBytes = kSize,
                     .threads = kThreads,
                     .mathSeconds = 0};
    machine.host.hostRoots.sys = driveD.path() / "no-sys";
    program.testSwitch.fill(false);
    for (const TestIndex index : {TestIndex::disk, TestIndex::math, TestIndex::memory}) {
      program.test(index) = true;
    }
  }
  ~LoadBlockTest() override { machine.onKeyRead = nullptr; }

  void runAll(bool onePass = true) {
    clearErrorCount(runState);
    runAllSelected(testRun(), onePass);
  }
  // The records, less the note that the host would not lock the memory.
  Messages records() const {
    Messages messages = logMessages();
    std::erase_if(messages,
                  [](const std::string& m) { return m.starts_with("Memory Not Locked"); });
    return messages;
  }
  static std::size_t place(const Messages& messages, const std::string& record) {
    return static_cast<std::size_t>(std::ranges::find(messages, record) - messages.begin());
  }
  const TestReport& report(std::string_view name) const {
    const auto found = std::ranges::find(runState.tally.reports, name, &TestReport::name);
    EXPECT_NE(found, runState.tally.reports.end()) << name;
    return found != runState.tally.reports.end() ? *found : runState.tally.reports.front();
  }
  nlohmann::json verdictJson() { return nlohmann::json::parse(verdictLine({}, app, true)); }
};

// A lock refused is said when it is, alone and in the block: hours of checks may follow it
// before the test ends.
TEST_F(LoadBlockTest, MemoryNotLockedIsRecordedWhenTheLockIsRefused) {
  const std::string note = "Memory Not Locked: The System May Swap It Out.";
  MemoryReport refusing = console.hostFacts().memoryReport();
  refusing.lockLimit = 0;
  machine.host.memory = refusing;
  program.test(TestIndex::disk) = false;
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "in the block" : "alone");
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    program.test(TestIndex::math) = together;
    runState.load.together = together;
    auto noted = std::make_shared<Signal>();
    runState.control.recordEcho = [noted, note](std::string_view line, bool) {
      if (line.find(note) != std::string_view::npos) noted->raise();
    };
    // The engine's first write waits for the note: at the test's end it would never come.
    auto notedWhileChecking = std::make_shared<std::atomic<bool>>(false);
    runState.load.memoryAfterWrite = [noted, notedWhileChecking,
                                      asked = std::make_shared<std::atomic<bool>>(false)](
                                         std::span<std::uint64_t>, MemoryLoadPhase) {
      if (!asked->exchange(true)) notedWhileChecking->store(noted->wait());
    };
    runAll();
    runState.control.recordEcho = nullptr;
    EXPECT_TRUE(notedWhileChecking->load());
    const Messages messages = logMessages();
    EXPECT_EQ(std::ranges::count(messages, note), 1) << ::testing::PrintToString(messages);
    EXPECT_LT(place(messages, kMemoryStart), place(messages, note));
    EXPECT_LT(place(messages, note), place(messages, kMemoryEnd));
    EXPECT_EQ(runState.tally.errorCount, 0);
  }
}

// The disk's engine, between its write and its read, waits to see the memory and math engines
// at work: one after another, they would not have started yet.
TEST_F(LoadBlockTest, TheThreeRunAtOnceEachWithItsRecordsAndWindow) {
  auto memoryWrote = std::make_shared<Signal>();
  auto mathComputed = std::make_shared<Signal>();
  auto shown = std::make_shared<Signal>();  // the screen below is taken
  auto seenMidPass = std::make_shared<std::atomic<bool>>(false);
  // Each engine holds, once at work, until the screen is taken.
  runState.load.memoryAfterWrite = [memoryWrote, shown](std::span<std::uint64_t>, MemoryLoadPhase) {
    memoryWrote->raise();
    shown->wait();
  };
  runState.load.mathPerturb = [mathComputed, shown](const MathPoint&, double value) {
    mathComputed->raise();
    if (!shown->raised()) shown->wait();
    return value;
  };
  runState.load.diskBetweenPasses = [=](const std::filesystem::path&) {
    seenMidPass->store(memoryWrote->wait() && mathComputed->wait());
    shown->wait();
  };
  // The screen while they run: a window for each, in table order, one row between, the key's
  // line below; drawn once more after the three are seen at work.
  std::vector<std::string> screen;
  bool atWork = false;
  machine.onKeyRead = [&] {
    if (shown->raised()) return;
    if (!atWork) {
      atWork = memoryWrote->raised() && mathComputed->raised();
      return;
    }
    for (const int r : {1, 2, 3, 6, 8, 12, 14, 19}) screen.push_back(row(r, 4, 40));
    shown->raise();
  };
  runAll();

  EXPECT_TRUE(seenMidPass->load());
  const Messages messages = records();
  ASSERT_EQ(messages.size(), 6u) << ::testing::PrintToString(messages);
  // All three started before any ended.
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.begin() + 3),
            (std::set<std::string>{kDiskStart, kMemoryStart, kMathStart}));
  EXPECT_EQ(std::set<std::string>(messages.begin() + 3, messages.end()),
            (std::set<std::string>{kDiskEnd, kMemoryEnd, kMathEnd}));
  EXPECT_EQ(runState.tally.errorCount, 0);
  EXPECT_EQ(runState.tally.testsRun, 3);
  EXPECT_EQ(report("disk").bytesVerified, kSize);
  EXPECT_EQ(report("memory").bytesVerified, 5 * kSize);
  EXPECT_GT(report("math").valuesVerified, 0u);
  EXPECT_GT(report("memory").figures.size(), 0u);  // its lock-in time
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  ASSERT_EQ(screen.size(), 8u);
  EXPECT_TRUE(screen[0].starts_with("\xb5 Disk Tests \xc6")) << screen[0];
  // A line for the drive.
  EXPECT_TRUE(screen[1].starts_with("C: Writing ") || screen[1].starts_with("C: Checking "))
      << screen[1];
  EXPECT_TRUE(screen[2].starts_with("Pass 1  Errors 0  Mismatches 0")) << screen[2];
  EXPECT_TRUE(screen[3].starts_with("\xb5 Math & CPU Tests \xc6")) << screen[3];
  EXPECT_TRUE(screen[4].starts_with("Checked ")) << screen[4];
  EXPECT_TRUE(screen[5].starts_with("\xb5 Memory Tests \xc6")) << screen[5];
  EXPECT_TRUE(screen[6].starts_with("Checked ")) << screen[6];
  EXPECT_TRUE(screen[7].starts_with("Press Any Key to Abort.")) << screen[7];
}

// A fault in one test is that test's alone: its record and error, while the others, running
// beside it, end as they would have.
TEST_F(LoadBlockTest, AFaultInOneFailsThatTestAloneWhileTheOthersEnd) {
  struct Case {
    std::string_view test;
    void (*plant)(LoadSettings&);
    std::string record;  // how the fault's record begins
    std::string endRecord;
  };
  const Case cases[] = {
      {"disk",
       [](LoadSettings& load) {
         load.diskBetweenPasses = [](const std::filesystem::path& file) {
           std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
           f.seekg(5000);
           const char byte = static_cast<char>(f.get());
           f.seekp(5000);
           f.put(static_cast<char>(byte ^ 0x10));
         };
       },
       "Drive C: Bad Data at Byte Offset: 5000 Expected: ",
       "End Disk Write/Read Test on Drive C: 1 Errors."},
      {"memory",
       [](LoadSettings& load) {
         load.memoryAfterWrite = [flipped = std::make_shared<std::atomic<bool>>(false)](
                                     std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
           if (phase == MemoryLoadPhase::random && !flipped->exchange(true)) chunk[8] ^= 1;
         };
       },
       "Memory Error at Byte Offset: ", kMemoryEnd},
      {"math",
       [](LoadSettings& load) {
         load.mathPerturb = [](const MathPoint& p, double value) {
           return p.thread == 1 && p.loop == 1 && p.i == 2500 && p.repeat == 1 ? value * 2 : value;
         };
       },
       "CPU Error on ", kMathEnd},
  };
  const LoadSettings clean = runState.load;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.test));
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState.load = clean;
    c.plant(runState.load);
    runAll();
    const Messages messages = records();
    ASSERT_EQ(messages.size(), 7u) << ::testing::PrintToString(messages);
    const auto fault = std::ranges::find_if(
        messages, [&](const std::string& m) { return m.starts_with(c.record); });
    ASSERT_NE(fault, messages.end());
    // Found while the three ran: after every start record.
    for (const std::string& start : {kDiskStart, kMemoryStart, kMathStart}) {
      EXPECT_LT(place(messages, start), static_cast<std::size_t>(fault - messages.begin()));
    }
    EXPECT_LT(static_cast<std::size_t>(fault - messages.begin()), place(messages, c.endRecord));
    for (const std::string& end : {kDiskEnd, kMemoryEnd, kMathEnd}) {
      if (end.substr(0, 12) != c.endRecord.substr(0, 12)) {
        EXPECT_LT(place(messages, end), messages.size()) << end;
      }
    }
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
    for (const std::string_view name : {"disk", "memory", "math"}) {
      SCOPED_TRACE(std::string(name));
      EXPECT_EQ(report(name).errors, name == c.test ? 1 : 0);
      EXPECT_EQ(report(name).mismatches > 0, name == c.test);
    }
    EXPECT_EQ(runState.tally.mismatches, report(c.test).mismatches);
  }
}

// A test that cannot start (memory the machine cannot give) fails alone, its failure recorded
// while the others run on to their ends.
TEST_F(LoadBlockTest, ATestThatFailsToStartFailsAloneWhileTheOthersRunOn) {
  runState.load.memoryBytes = std::uint64_t{1} << 60;
  runAll();
  const Messages messages = records();
  ASSERT_EQ(messages.size(), 6u) << ::testing::PrintToString(messages);
  const std::size_t failure = place(messages, "Test Aborted by Error Number: 7");
  EXPECT_EQ(failure, place(messages, kMemoryStart) + 1);
  for (const std::string& end : {kDiskEnd, kMathEnd}) EXPECT_LT(failure, place(messages, end));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(report("memory").errors, 1);
  EXPECT_EQ(report("disk").errors, 0);
  EXPECT_EQ(report("math").errors, 0);
  EXPECT_EQ(report("disk").bytesVerified, kSize);
  EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
}

// A key, or the signal that comes as one, stops every test; each ends with its abort record
// after what it found, and the disk leaves no file.
TEST_F(LoadBlockTest, AKeyStopsThemAllEachWithItsAbortRecord) {
  runState.load.mathSeconds = 600;  // only the key ends it in time
  auto keyTyped = std::make_shared<Signal>();
  // The memory and disk engines hold their first pass until the key has come.
  runState.load.memoryAfterWrite = [keyTyped](std::span<std::uint64_t>, MemoryLoadPhase) {
    keyTyped->wait();
  };
  runState.load.diskBetweenPasses = [keyTyped](const std::filesystem::path&) { keyTyped->wait(); };
  const auto started = Clock::now();
  machine.onKeyRead = [&] {
    // All three started; or, where they never would be, in time to end this test.
    if (keyTyped->raised() || (runState.tally.testsRun < 3 && Clock::now() - started < kPatience))
      return;
    machine.type("x");
    keyTyped->raise();
  };
  runAll(false);
  const Messages messages = records();
  ASSERT_EQ(messages.size(), 6u) << ::testing::PrintToString(messages);
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.begin() + 3),
            (std::set<std::string>{kDiskStart, kMemoryStart, kMathStart}));
  EXPECT_EQ(std::ranges::count(messages, "Test Aborted By User."), 2);
  EXPECT_EQ(std::ranges::count(messages, "TEST ABORTED BY USER"), 1);
  EXPECT_TRUE(runState.control.abortRequested);
  EXPECT_EQ(runState.tally.errorCount, 0);
  EXPECT_EQ(runState.tally.testsRun, 3);
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::interrupted);
}

// With a run time, each test goes round after round until the time ends; a pass the end cuts
// closes with its end record and what it verified, not as a failure.
TEST_F(LoadBlockTest, TheRunTimeEndsThemAllWithWhatTheyVerified) {
  runState.load.mathSeconds = 600;  // cut by the run's end
  program.runHours = 0.001f;        // 3.6 s
  bool timeMoved = false;
  bool stopped = false;
  const auto started = Clock::now();
  machine.onKeyRead = [&] {
    // A round of the memory and disk tests done, the next begun: the run's time runs out.
    if (!timeMoved) {
      const Messages messages = records();
      if (std::ranges::count(messages, kMemoryEnd) >= 1 &&
          std::ranges::count(messages, kDiskEnd) >= 1) {
        LocalTime later = machine.time();
        later.second += 10;
        machine.setTime(later);
        timeMoved = true;
      }
    }
    // Whatever misses the run's end is stopped, and fails this test, rather than hanging it.
    if (!stopped && Clock::now() - started > kPatience) {
      machine.type("x");
      stopped = true;
    }
  };
  runAll(false);
  ASSERT_TRUE(timeMoved);
  const Messages messages = records();
  EXPECT_EQ(std::ranges::count(messages, kMathStart), 1);
  EXPECT_EQ(std::ranges::count(messages, kMathEnd), 1);
  EXPECT_GE(std::ranges::count(messages, kMemoryStart), 2);
  EXPECT_EQ(std::ranges::count(messages, kMemoryStart), std::ranges::count(messages, kMemoryEnd));
  EXPECT_GE(std::ranges::count(messages, kDiskStart), 2);
  EXPECT_EQ(std::ranges::count(messages, kDiskStart), std::ranges::count(messages, kDiskEnd));
  EXPECT_EQ(std::ranges::count(messages, "Test Aborted By User."), 0);
  EXPECT_FALSE(runState.control.abortRequested);
  EXPECT_EQ(runState.tally.errorCount, 0);
  EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::pass);
  // The math pass, cut by the end, with what it checked; the others' whole rounds and more.
  EXPECT_GT(report("math").valuesVerified, 0u);
  EXPECT_GE(report("memory").bytesVerified, 5 * kSize);
  EXPECT_GE(report("disk").bytesVerified, kSize);
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
}

// --together off, one test alone or the classic load: one after another in table order, as
// before; the JSON says together only when they were.
TEST_F(LoadBlockTest, OffOrAloneTheTestsRunOneAfterAnother) {
  struct Case {
    const char* name;
    bool together;
    std::vector<TestIndex> tests;
    Messages records;
    bool ranTogether;
  };
  const Case cases[] = {
      {"off",
       false,
       {TestIndex::disk, TestIndex::math, TestIndex::memory},
       {kDiskStart, kDiskEnd, kMathStart, kMathEnd, kMemoryStart, kMemoryEnd},
       false},
      {"one test", true, {TestIndex::memory}, {kMemoryStart, kMemoryEnd}, false},
      {"on, two tests", true, {TestIndex::math, TestIndex::memory}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState.load.together = c.together;
    program.testSwitch.fill(false);
    for (const TestIndex index : c.tests) program.test(index) = true;
    runAll();
    if (!c.records.empty()) {
      EXPECT_EQ(records(), c.records);
    }
    EXPECT_EQ(runState.tally.errorCount, 0);
    EXPECT_EQ(runState.tally.together, c.ranTogether);
    const nlohmann::json json = verdictJson();
    EXPECT_EQ(json.value("together", false), c.ranTogether);
    EXPECT_EQ(json["results"].size(), c.tests.size());
  }
}

const std::string kDiskStartD = "Start Disk Write/Read Test on Drive D:";

// The disk test's drives as its report lists them; none when it has no report.
const std::vector<DriveReport>& diskDrives(const RunState& run) {
  static const std::vector<DriveReport> none;
  const auto disk = std::ranges::find(run.tally.reports, "disk", &TestReport::name);
  return disk != run.tally.reports.end() ? disk->drives : none;
}

const DriveReport& driveReport(const RunState& run, std::string_view label) {
  const std::vector<DriveReport>& drives = diskDrives(run);
  const auto found = std::ranges::find(drives, label, &DriveReport::drive);
  EXPECT_NE(found, drives.end()) << label;
  return found != drives.end() ? *found : drives.front();
}

// C: and D: at once, in the block and alone: each engine, its file written, waits for the
// other's. The window gives each drive a line; the health samples take one amount for all.
TEST_F(LoadBlockTest, EveryChosenDriveIsWrittenAndCheckedAtOnce) {
  const std::filesystem::path fileC = testFileOn(driveC);
  const std::filesystem::path fileD = testFileOn(driveD);
  for (const bool together : {true, false}) {
    SCOPED_TRACE(together ? "in the block" : "alone");
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    program.testSwitch.fill(false);
    program.test(TestIndex::disk) = true;
    program.test(TestIndex::memory) = true;
    program.driveSwitch[3] = true;
    runState.load.together = together;
    auto meeting = std::make_shared<Meeting>(2);
    auto shown = std::make_shared<Signal>();
    auto bothThere = std::make_shared<std::atomic<bool>>(false);
    runState.load.diskBetweenPasses = [=](const std::filesystem::path& file) {
      if (!meeting->arriveAndWait()) return;
      if (file == fileD) bothThere->store(std::filesystem::exists(fileC));
      shown->wait();
    };
    std::vector<std::string> lines;
    std::vector<TestAmount> amounts;
    machine.onKeyRead = [&] {
      if (shown->raised() || !meeting->met()) return;
      if (!row(2, 4, 40).starts_with("C: Writing 8M of 8M ") ||
          !row(3, 4, 40).starts_with("D: Writing 8M of 8M ")) {
        return;
      }
      for (const int r : {1, 2, 3, 4}) lines.push_back(row(r, 4, 77));
      amounts = runState.fullLoad.amounts;
      shown->raise();
    };
    runAll();
    machine.onKeyRead = nullptr;

    EXPECT_TRUE(bothThere->load());
    const Messages disk = diskRecords(records());
    ASSERT_EQ(disk.size(), 4u) << ::testing::PrintToString(disk);
    EXPECT_EQ(std::set<std::string>(disk.begin(), disk.begin() + 2),
              (std::set<std::string>{kDiskStart, kDiskStartD}));
    EXPECT_EQ(std::set<std::string>(disk.begin() + 2, disk.end()),
              (std::set<std::string>{kDiskEnd, "End Disk Write/Read Test on Drive D: 0 Errors."}));
    EXPECT_EQ(runState.tally.errorCount, 0);
    EXPECT_EQ(runState.tally.testsRun, 2);
    EXPECT_EQ(report("disk").bytesVerified, 2 * kSize);
    ASSERT_EQ(diskDrives(runState).size(), 2u);
    for (const DriveReport& drive : diskDrives(runState)) {
      SCOPED_TRACE(drive.drive);
      EXPECT_EQ(drive.bytesVerified, kSize);
      EXPECT_EQ(drive.errors, 0);
      EXPECT_GT(drive.seconds, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(fileC));
    EXPECT_FALSE(std::filesystem::exists(fileD));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("\xb5 Disk Tests \xc6")) << lines[0];
    EXPECT_TRUE(lines[3].starts_with("Pass 1  Errors 0  Mismatches 0")) << lines[3];
    // One disk figure for the health watch, the drives' added up: both written, none checked.
    ASSERT_EQ(std::ranges::count(amounts, "disk", &TestAmount::test), 1) << amounts.size();
    EXPECT_EQ(std::ranges::find(amounts, "disk", &TestAmount::test)->verified, 0u);
    // Shown in whole MB/s: a crawl at the sanitizers' pace on a busy machine may show 0.
    EXPECT_GE(shownRate(lines[1]), 0) << lines[1];
  }
}

// A bad byte on D: names D: and fails D: alone. C:'s end record counts the mismatches of the
// drives so far, as designed, whichever ends first; each drive's report keeps its own.
TEST_F(LoadBlockTest, AFaultOnOneDriveFailsThatDriveAloneAndNamesIt) {
  const std::filesystem::path fileC = testFileOn(driveC);
  const std::filesystem::path fileD = testFileOn(driveD);
  const std::string faultStart = "Drive D: Bad Data at Byte Offset: 5000 Expected: ";
  const std::string endD = "End Disk Write/Read Test on Drive D: 1 Errors.";
  struct Case {
    const char* name;
    bool cEndsFirst;                   // else after D:'s fault is recorded
    std::vector<std::string> records;  // how each begins
  };
  const Case cases[] = {
      {"C: ends first", true, {kDiskStart, kDiskStartD, kDiskEnd, faultStart, endD}},
      {"C: ends after the fault",
       false,
       {kDiskStart, kDiskStartD, faultStart, endD,
        "End Disk Write/Read Test on Drive C: 1 Errors."}},
  };
  program.driveSwitch[3] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    auto meeting = std::make_shared<Meeting>(2);
    auto awaited = std::make_shared<Signal>();  // the record the later drive waits for
    const bool cEndsFirst = c.cEndsFirst;
    runState.load.diskBetweenPasses = [=](const std::filesystem::path& file) {
      if (!meeting->arriveAndWait()) return;
      if (file == fileD) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(5000);
        const char byte = static_cast<char>(f.get());
        f.seekp(5000);
        f.put(static_cast<char>(byte ^ 0x10));
      }
      if ((file == fileD) == cEndsFirst) awaited->wait();
    };
    machine.onKeyRead = [&] {
      if (awaited->raised()) return;
      const Messages messages = logMessages();
      if (std::ranges::any_of(messages, [&](const std::string& m) {
            return m.starts_with(cEndsFirst ? kDiskEnd : faultStart);
          })) {
        awaited->raise();
      }
    };
    runAll();
    machine.onKeyRead = nullptr;

    const Messages disk = diskRecords(records());
    ASSERT_EQ(disk.size(), c.records.size()) << ::testing::PrintToString(disk);
    for (std::size_t i = 0; i < disk.size(); ++i) {
      EXPECT_TRUE(disk[i].starts_with(c.records[i])) << disk[i];
    }
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(report("disk").errors, 1);
    EXPECT_EQ(report("disk").mismatches, 1u);
    EXPECT_EQ(report("memory").errors, 0);
    EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
    const DriveReport& reportC = driveReport(runState, "C:");
    const DriveReport& reportD = driveReport(runState, "D:");
    EXPECT_EQ(reportC.errors, 0);
    EXPECT_EQ(reportC.mismatches, 0u);
    EXPECT_EQ(reportC.bytesVerified, kSize);
    EXPECT_EQ(reportD.errors, 1);
    EXPECT_EQ(reportD.mismatches, 1u);
    EXPECT_EQ(reportD.bytesVerified, kSize);
    EXPECT_FALSE(std::filesystem::exists(fileC));
    EXPECT_FALSE(std::filesystem::exists(fileD));
  }
}

// B: is not there and fails at its start; C: and D: go on at once, until a key stops them
// both, each with its abort record.
TEST_F(LoadBlockTest, AKeyStopsEveryDriveAndADriveThatCannotStartStopsNone) {
  runState.load.mathSeconds = 600;  // only the key ends it in time
  program.driveSwitch[1] = true;
  program.driveSwitch[3] = true;
  auto meeting = std::make_shared<Meeting>(2);
  auto keyTyped = std::make_shared<Signal>();
  runState.load.memoryAfterWrite = [keyTyped](std::span<std::uint64_t>, MemoryLoadPhase) {
    keyTyped->wait();
  };
  runState.load.diskBetweenPasses = [=](const std::filesystem::path&) {
    meeting->arriveAndWait();
    keyTyped->wait();
  };
  const auto started = Clock::now();
  machine.onKeyRead = [&] {
    // Both drives at work; or, where they never would be, in time to end this test.
    if (keyTyped->raised() ||
        (!(meeting->met() && runState.tally.testsRun == 3) && Clock::now() - started < kPatience)) {
      return;
    }
    machine.type("x");
    keyTyped->raise();
  };
  runAll(false);
  machine.onKeyRead = nullptr;

  EXPECT_TRUE(meeting->met());
  const Messages messages = records();
  EXPECT_EQ(diskRecords(messages),
            (Messages{"Start Disk Write/Read Test on Drive B:",
                      "Drive B: Test Aborted by Error Number: 71", kDiskStart, kDiskStartD,
                      "TEST ABORTED BY USER", "TEST ABORTED BY USER"}));
  EXPECT_EQ(std::ranges::count(messages, "Test Aborted By User."), 2);
  EXPECT_TRUE(runState.control.abortRequested);
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(driveReport(runState, "B:").errors, 1);
  EXPECT_EQ(driveReport(runState, "C:").errors, 0);
  EXPECT_EQ(driveReport(runState, "D:").errors, 0);
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveD)));
}

// Every drive A: to H: mapped, each a small disk.
class ManyDrivesTest : public LoadBlockTest {
 protected:
  ManyDrivesTest() {
    DriveRoots roots;
    const int others[] = {0, 1, 4, 5, 6, 7};
    for (std::size_t i = 0; i < std::size(others); ++i) roots[others[i]] = extra_[i].path();
    roots[2] = driveC.path();
    roots[3] = driveD.path();
    dos = DosSystem(roots, driveC.path());
    runState.load.diskBytes = 1 << 20;
  }

 private:
  TempDir extra_[6];
};

// With the memory and math windows, up to eight drives fit above the key's line: a line for
// each while there is room, then two to a line; a blank row above the key's line.
TEST_F(ManyDrivesTest, TheWindowsFitEveryDriveAboveTheKeysLine) {
  struct Case {
    const char* name;
    std::vector<int> drives;
    // Where each drive's line begins, in the order chosen: row, column.
    std::vector<std::pair<int, int>> places;
    int passRow;
    int mathTop;
    int memoryTop;
  };
  const Case cases[] = {
      {"three drives", {2, 3, 4}, {{2, 4}, {3, 4}, {4, 4}}, 5, 7, 12},
      {"eight drives",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {{2, 4}, {2, 42}, {3, 4}, {3, 42}, {4, 4}, {4, 42}, {5, 4}, {5, 42}},
       6,
       8,
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.driveSwitch.fill(false);
    for (const int drive : c.drives) program.driveSwitch[static_cast<std::size_t>(drive)] = true;
    auto meeting = std::make_shared<Meeting>(static_cast<int>(c.drives.size()));
    auto shown = std::make_shared<Signal>();
    runState.load.diskBetweenPasses = [=](const std::filesystem::path&) {
      if (meeting->arriveAndWait()) shown->wait();
    };
    std::vector<std::string> screen;
    machine.onKeyRead = [&] {
      if (shown->raised() || !meeting->met()) return;
      // A frame drawn since: every drive's line shows its file written.
      for (std::size_t i = 0; i < c.drives.size(); ++i) {
        const auto [r, column] = c.places[i];
        const std::string label(1, static_cast<char>('A' + c.drives[i]));
        if (!row(r, column, column + 20).starts_with(label + ": Writing 1M of 1M ")) return;
      }
      for (int r = 1; r <= 25; ++r) screen.push_back(row(r));
      shown->raise();
    };
    runAll();
    machine.onKeyRead = nullptr;
    ASSERT_EQ(screen.size(), 25u);
    const auto at = [&](int r, int column) { return screen[r - 1].substr(column - 1); };
    EXPECT_TRUE(at(1, 4).starts_with("\xb5 Disk Tests \xc6")) << screen[0];
    for (std::size_t i = 0; i < c.drives.size(); ++i) {
      const auto [r, column] = c.places[i];
      const std::string label = std::string(1, static_cast<char>('A' + c.drives[i])) + ":";
      EXPECT_TRUE(at(r, column).starts_with(label + " Writing 1M of 1M ")) << screen[r - 1];
    }
    EXPECT_TRUE(at(c.passRow, 4).starts_with("Pass 1  Errors 0  Mismatches 0"))
        << screen[c.passRow - 1];
    EXPECT_EQ(at(c.passRow + 1, 2)[0], '\xc8') << screen[c.passRow];
    EXPECT_TRUE(at(c.mathTop, 4).starts_with("\xb5 Math & CPU Tests \xc6"))
        << screen[c.mathTop - 1];
    EXPECT_TRUE(at(c.memoryTop, 4).starts_with("\xb5 Memory Tests \xc6"))
        << screen[c.memoryTop - 1];
    EXPECT_EQ(at(c.memoryTop + 4, 2)[0], '\xc8') << screen[c.memoryTop + 3];
    EXPECT_EQ(screen[17].find_first_not_of(' '), std::string::npos) << screen[17];
    EXPECT_TRUE(at(19, 4).starts_with("Press Any Key to Abort.")) << screen[18];
    EXPECT_EQ(runState.tally.errorCount, 0);
    EXPECT_EQ(diskDrives(runState).size(), c.drives.size());
  }
}

}  // namespace
}  // namespace tervik::testing
