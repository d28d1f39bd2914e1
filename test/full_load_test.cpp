// The disk, memory and math tests at full load, as the run controller starts them: the designed
// records, a fault put into the data found and counted, aborts, refusals and the verdict.
#include "burnin/full_load.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/unattended.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "test/support/processors.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

constexpr std::uint64_t kSize = 8 << 20;
constexpr unsigned kThreads = 2;
constexpr std::uint64_t kMathValues = kThreads * 5000 * 9;  // one loop on each thread

namespace fs = std::filesystem;

// What this process has read so far, as the kernel counts it.
std::uint64_t bytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// How the record of a wrong value made by math worker `worker` begins.
std::string mathFaultStart(unsigned worker) {
  const std::vector<unsigned> processors = processorsHeld();
  return "CPU Error on Processor " + std::to_string(processors.at(worker % processors.size())) +
         " (";
}

// Returns the byte that was there.
std::uint8_t flipByteAt(const fs::path& file, std::streamoff offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  const char byte = static_cast<char>(f.get());
  f.seekp(offset);
  f.put(static_cast<char>(byte ^ 0x10));
  return static_cast<std::uint8_t>(byte);
}

// The record's "Expected: .. Found: .." of a byte flipped by flipByteAt.
std::string flippedByteText(std::uint8_t byte) {
  char text[32];
  std::snprintf(text, sizeof text, " Expected: %02X Found: %02X", byte, byte ^ 0x10);
  return text;
}

class FullLoadTest : public RunTest {
 protected:
  FullLoadTest() {
    runState.load = {.load = Load::full,
                     .memoryBytes = kSize,
                     .diskBytes = kSize,
                     .threads = kThreads,
                     .mathSeconds = 0};
    // No block devices: a record names a drive's device only where a test sets one.
    machine.host.hostRoots.sys = driveD.path() / "no-sys";
  }
  void run(TestIndex index) {
    startRunClock(testRun());
    clearErrorCount(runState);
    runTableTest(testEntry(index), testRun());
  }
  // The records, less the note that the host would not lock the memory (it depends on the
  // host's limits, not on the test).
  Messages records() const {
    Messages messages = logMessages();
    std::erase_if(messages,
                  [](const std::string& m) { return m.starts_with("Memory Not Locked"); });
    return messages;
  }
};

struct CleanCase {
  TestIndex index;
  Messages records;
  std::uint64_t bytesVerified;
  std::uint64_t valuesVerified;
};

TEST_F(FullLoadTest, EachFullTestVerifiesItsDataUnderTheDesignedRecords) {
  const CleanCase cases[] = {
      {TestIndex::disk,
       {"Start Disk Write/Read Test on Drive C:", "End Disk Write/Read Test on Drive C: 0 Errors."},
       kSize,
       0},
      // Every word is compared five times a pass: address, three inversion steps, random data.
      {TestIndex::memory, {"Start Memory Tests.", "End Memory Tests."}, 5 * kSize, 0},
      {TestIndex::math, {"Start CPU and Math Tests.", "End CPU and Math Tests."}, 0, kMathValues},
  };
  for (const CleanCase& c : cases) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    run(c.index);
    SCOPED_TRACE(std::string(testEntry(c.index).commandName));
    EXPECT_EQ(records(), c.records);
    EXPECT_EQ(runState.tally.errorCount, 0);
    EXPECT_EQ(runState.tally.mismatches, 0u);
    ASSERT_EQ(runState.tally.reports.size(), 1u);
    EXPECT_EQ(runState.tally.reports[0].bytesVerified, c.bytesVerified);
    EXPECT_EQ(runState.tally.reports[0].valuesVerified, c.valuesVerified);
    EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  }
}

TEST_F(FullLoadTest, TheDiskWindowShowsTheDesignedTextsAndOneLineMore) {
  run(TestIndex::disk);
  EXPECT_EQ(row(16, 12, 68).substr(0, 41), "Now reading and checking characters on C:");
  EXPECT_EQ(row(17, 12, 46), "Checking character number: 8388608 ");
  EXPECT_EQ(row(18, 12, 34), "Press Any Key to Abort.");
  EXPECT_TRUE(row(19, 12, 68).starts_with("Checked 8M of 8M  ")) << row(19, 12, 68);
  EXPECT_TRUE(row(19, 12, 68).find(" MB/s") != std::string::npos) << row(19, 12, 68);
  EXPECT_EQ(row(19, 69, 69), "\xBA");  // the window's sides go on one row further
  EXPECT_EQ(row(20, 10, 10), "\xC8");
}

// The region comes into RAM beside the checks: words are checked while it is still coming in,
// and once it is all in, the window gives the time that took, as the test's report does.
TEST_F(FullLoadTest, TheMemoryWindowShowsTheChecksWhileTheRegionComesIn) {
  constexpr std::uint64_t kPart = 4 << 20;    // what a worker takes in at a time
  runState.load.memoryBytes = 2 * 3 * kPart;  // three parts a worker
  std::mutex mutex;
  std::condition_variable shownChanged;
  std::string shown;
  runState.control.observers.push_back({.onFrame = [&](const TestRun&) {
    const std::string line = row(19, 12, 68);
    if (line.find("Paging in ") == std::string::npos || line.starts_with("Checked 0 ")) return;
    const std::scoped_lock lock(mutex);
    if (shown.empty()) shown = line;
    shownChanged.notify_all();
  }});
  // A worker's second part waits for the window to show it: its first part is checked, its
  // third not yet in.
  std::map<std::thread::id, std::uintptr_t> sliceStarts;
  runState.load.memoryAfterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
    if (phase != MemoryLoadPhase::address) return;
    std::unique_lock lock(mutex);
    const auto at = reinterpret_cast<std::uintptr_t>(chunk.data());
    const std::uintptr_t sliceStart =
        sliceStarts.try_emplace(std::this_thread::get_id(), at).first->second;
    if (at - sliceStart < kPart || at - sliceStart >= 2 * kPart) return;
    shownChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !shown.empty(); });
  };
  run(TestIndex::memory);
  EXPECT_EQ(records(), (Messages{"Start Memory Tests.", "End Memory Tests."}));
  ASSERT_FALSE(shown.empty()) << "no frame showed a check before the region was in";
  EXPECT_TRUE(std::regex_match(shown, std::regex("Checked [1-9][0-9]*M  [0-9]+ MB/s  2 threads  "
                                                 "Paging in [0-9]+M of 24M *")))
      << shown;
  const std::string last = row(19, 12, 68);
  EXPECT_TRUE(std::regex_match(
      last, std::regex("Checked 120M  [0-9]+ MB/s  2 threads  Paged in [0-9]+\\.[0-9] s *")))
      << last;
  ASSERT_EQ(runState.tally.reports.size(), 1u);
  EXPECT_GT(runState.tally.reports[0].figure("lockSeconds"), 0);
}

struct FaultCase {
  TestIndex index;
  void (*plant)(LoadSettings&);
  std::string record;  // how the fault's record begins
  std::uint64_t mismatches;
  std::string endRecord;  // "" when the test has none after the fault's
};

TEST_F(FullLoadTest, AFaultPutIntoTheDataIsFoundCountedAndRecorded) {
  const FaultCase cases[] = {
      {TestIndex::disk,
       [](LoadSettings& load) {
         load.diskBetweenPasses = [](const std::filesystem::path& file) {
           std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
           f.seekg(5000);
           const char byte = static_cast<char>(f.get());
           f.seekp(5000);
           f.put(static_cast<char>(byte ^ 0x10));
         };
       },
       "Drive C: Bad Data at Byte Offset: 5000 Expected: ", 1,
       "End Disk Write/Read Test on Drive C: 1 Errors."},
      {TestIndex::memory,
       [](LoadSettings& load) {
         // One word of one chunk, once, whichever worker writes first.
         load.memoryAfterWrite = [flipped = std::make_shared<std::atomic<bool>>(false)](
                                     std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
           if (phase == MemoryLoadPhase::random && !flipped->exchange(true)) chunk[8] ^= 1;
         };
       },
       "Memory Error at Byte Offset: ", 1, "End Memory Tests."},
      {TestIndex::math,
       [](LoadSettings& load) {
         load.mathPerturb = [](const MathPoint& p, double value) {
           return p.thread == 1 && p.loop == 1 && p.i == 2500 && p.repeat == 1 ? value * 2 : value;
         };
       },
       mathFaultStart(1), 1, "End CPU and Math Tests."},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(testEntry(c.index).commandName));
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    LoadSettings load = runState.load;
    c.plant(runState.load);
    run(c.index);
    runState.load = load;
    const Messages messages = records();
    ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
    EXPECT_TRUE(messages[1].starts_with(c.record)) << messages[1];
    EXPECT_EQ(messages[2], c.endRecord);
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(runState.tally.mismatches, c.mismatches);
    EXPECT_EQ(runState.tally.reports.at(0).mismatches, c.mismatches);
    EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
  }
}

// A bad byte's record gives what it should have been and what came, and the block device the
// drive is on, found from the drive's device number under the /sys root.
TEST_F(FullLoadTest, ABadByteIsRecordedWithBothBytesAndTheDriveItsDevice) {
  struct stat drive {};
  ASSERT_EQ(::stat(driveC.path().c_str(), &drive), 0);
  if (major(drive.st_dev) == 0) GTEST_SKIP() << "the temporary directory has no block device";
  const fs::path sys = driveD.path() / "sys";
  const std::string number =
      std::to_string(major(drive.st_dev)) + ":" + std::to_string(minor(drive.st_dev));
  struct Case {
    const char* what;
    bool device;
    std::string record;
  };
  const Case cases[] = {
      {"a partition of a disk", true, " on sdz1"},
      {"no block device", false, ""},
  };
  machine.host.hostRoots.sys = sys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(driveC.path() / "LOG" / "tervik.log");
    fs::remove_all(sys);
    fs::create_directories(sys / "dev/block");
    if (c.device) {
      const fs::path partition = sys / "devices/pci0000:00/ata3/host2/block/sdz/sdz1";
      fs::create_directories(partition);
      std::ofstream(partition / "partition") << "1\n";
      std::ofstream(partition / "uevent") << "MAJOR=8\nMINOR=17\nDEVNAME=sdz1\nDEVTYPE=partition\n";
      fs::create_directory_symlink("../../devices/pci0000:00/ata3/host2/block/sdz/sdz1",
                                   sys / "dev/block" / number);
    }
    std::uint8_t byte = 0;
    runState.load.diskBetweenPasses = [&](const fs::path& file) { byte = flipByteAt(file, 4096); };
    run(TestIndex::disk);
    EXPECT_EQ(records(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                   "Drive C: Bad Data at Byte Offset: 4096" +
                                       flippedByteText(byte) + " (data altered)" + c.record + ".",
                                   "End Disk Write/Read Test on Drive C: 1 Errors."}));
  }
}

// A wrong value names the processor that made it and where it sits, and how often it came out
// wrong again there and on another processor: a core wrong every time is the part to replace.
TEST_F(FullLoadTest, AWrongValueNamesItsProcessorItsCoreAndHowOftenItRepeats) {
  const std::vector<unsigned> processors = processorsHeld();
  const unsigned target = processors.back();  // the last worker's
  runState.load.threads = static_cast<unsigned>(processors.size());
  const std::string tail =
      processors.size() > 1
          ? "; on Processor " + std::to_string(processors.front()) + ": 0 of 10 Wrong."
          : "; No Other Processor to Repeat On.";
  // Each processor a core of its own in package 1, the core's number 10 more.
  const auto writeTopology = [&](bool package, bool core) {
    const fs::path sys = driveD.path() / "sys";
    fs::remove_all(sys);
    for (const unsigned p : processors) {
      const fs::path dir = sys / "devices/system/cpu" / ("cpu" + std::to_string(p)) / "topology";
      fs::create_directories(dir);
      if (package) std::ofstream(dir / "physical_package_id") << "1\n";
      if (core) std::ofstream(dir / "core_id") << p + 10 << "\n";
    }
    machine.host.hostRoots.sys = sys;
  };
  const std::string core = " Core " + std::to_string(target + 10);
  struct Case {
    const char* what;
    bool package, core;
    bool always;  // wrong on every computation there, else once
    std::string place;
    std::uint64_t mismatches;
    std::string repeats;
  };
  const Case cases[] = {
      {"a core wrong every time", true, true, true, "Package 1" + core, 9, "10 of 10"},
      {"a value wrong once", true, true, false, "Package 1" + core, 1, "0 of 10"},
      {"no topology", false, false, true, "Package and Core Not Available", 9, "10 of 10"},
      {"no core number", true, false, true, "Package 1, Core Not Available", 9, "10 of 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(driveC.path() / "LOG" / "tervik.log");
    writeTopology(c.package, c.core);
    auto right = std::make_shared<std::atomic<std::uint64_t>>(0);
    const int held = static_cast<int>(target);
    const bool always = c.always;
    runState.load.mathPerturb = [right, held, always](const MathPoint& p, double value) {
      if (p.processor != held || p.i != 2500) return value;
      if (!always && (p.loop != 1 || p.repeat != 1)) return value;
      right->store(std::bit_cast<std::uint64_t>(value));
      return value * 2;
    };
    run(TestIndex::math);
    const std::uint64_t bits = right->load();
    const std::uint64_t wrong = std::bit_cast<std::uint64_t>(std::bit_cast<double>(bits) * 2);
    EXPECT_EQ(records(), (Messages{"Start CPU and Math Tests.",
                                   "CPU Error on Processor " + std::to_string(target) + " (" +
                                       c.place + "), Pass 1: Value 2500" +
                                       expectedFoundText(bits, wrong) + ". Repeated on Processor " +
                                       std::to_string(target) + ": " + c.repeats + " Wrong" + tail,
                                   "End CPU and Math Tests."}));
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(runState.tally.mismatches, c.mismatches);
  }
}

// The records read the hardware through the run's view of the host, as the health watch does:
// a processor's place and a drive's device under TERVIK_SYSFS's root, not the host's.
TEST_F(FullLoadTest, TheRecordsReadTheHardwareUnderTheViewsRoot) {
  const fs::path sys = driveD.path() / "fixture-sys";
  machine.environment["TERVIK_SYSFS"] = sys.string();

  const std::vector<unsigned> processors = processorsHeld();
  const unsigned target = processors.back();
  runState.load.threads = static_cast<unsigned>(processors.size());
  for (const unsigned p : processors) {
    const fs::path dir = sys / "devices/system/cpu" / ("cpu" + std::to_string(p)) / "topology";
    fs::create_directories(dir);
    std::ofstream(dir / "physical_package_id") << "3\n";
    std::ofstream(dir / "core_id") << p + 20 << "\n";
  }
  const int held = static_cast<int>(target);
  runState.load.mathPerturb = [held](const MathPoint& p, double value) {
    return p.processor == held && p.i == 2500 ? value * 2 : value;
  };
  run(TestIndex::math);
  Messages messages = records();
  ASSERT_EQ(messages.size(), 3u);
  const std::string place = "CPU Error on Processor " + std::to_string(target) +
                            " (Package 3 Core " + std::to_string(target + 20) + "), ";
  EXPECT_TRUE(messages[1].starts_with(place)) << messages[1];

  struct stat drive {};
  ASSERT_EQ(::stat(driveC.path().c_str(), &drive), 0);
  if (major(drive.st_dev) == 0) GTEST_SKIP() << "the temporary directory has no block device";
  const fs::path partition = sys / "devices/pci0000:00/ata3/host2/block/sdz/sdz1";
  fs::create_directories(partition);
  fs::create_directories(sys / "dev/block");
  std::ofstream(partition / "partition") << "1\n";
  std::ofstream(partition / "uevent") << "MAJOR=8\nMINOR=17\nDEVNAME=sdz1\nDEVTYPE=partition\n";
  fs::create_directory_symlink(
      "../../devices/pci0000:00/ata3/host2/block/sdz/sdz1",
      sys / "dev/block" /
          (std::to_string(major(drive.st_dev)) + ":" + std::to_string(minor(drive.st_dev))));
  fs::remove(driveC.path() / "LOG" / "tervik.log");
  runState.load.diskBetweenPasses = [](const fs::path& file) { flipByteAt(file, 4096); };
  run(TestIndex::disk);
  messages = records();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].ends_with(" (data altered) on sdz1.")) << messages[1];
}

// The vector phase's own faults: a processor whose result is wrong is named, with its block,
// element and repeats; two reference processors that disagree are named together, and no
// worker is blamed.
TEST_F(FullLoadTest, AWrongVectorResultOrADisagreeingReferenceNamesItsProcessors) {
  const std::vector<unsigned> processors = processorsHeld();
  const unsigned target = processors.back();
  runState.load.threads = static_cast<unsigned>(processors.size());
  const fs::path sys = driveD.path() / "sys";
  for (const unsigned p : processors) {
    const fs::path dir = sys / "devices/system/cpu" / ("cpu" + std::to_string(p)) / "topology";
    fs::create_directories(dir);
    std::ofstream(dir / "physical_package_id") << "0\n";
    std::ofstream(dir / "core_id") << p + 4 << "\n";
  }
  machine.host.hostRoots.sys = sys;
  const auto place = [](unsigned p) {
    return "Processor " + std::to_string(p) + " (Package 0 Core " + std::to_string(p + 4) + ")";
  };
  const std::string path(vectorPathName(chooseVectorPath()));
  const unsigned other = processors.size() > 1 ? processors.front() : target;
  const unsigned second = processors.size() > 1 ? processors[1] : processors[0];
  struct Case {
    const char* what;
    bool reference;      // else a worker's result
    std::string record;  // up to the words that differ
    std::string tail;
  };
  const Case cases[] = {
      {"a worker wrong every time", false,
       "CPU Error on " + place(target) + ", Vector Block 2 (" + path +
           "): Double Product 2 Row 2 Column 6",
       ". Repeated on Processor " + std::to_string(target) + ": 10 of 10 Wrong" +
           (processors.size() > 1 ? "; on Processor " + std::to_string(other) + ": 0 of 10 Wrong."
                                  : std::string("; No Other Processor to Repeat On."))},
      {"the second reference", true,
       "CPU Error: " + place(processors.front()) + " and " + place(second) +
           " Disagree on the Vector Reference (" + path + "): Double Product 2 Row 2 Column 6",
       "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(driveC.path() / "LOG" / "tervik.log");
    auto right = std::make_shared<std::atomic<std::uint64_t>>(0);
    const bool reference = c.reference;
    const int held = static_cast<int>(target);
    runState.load.vectorPerturb = [right, reference, held](const VectorPoint& p,
                                                           VectorResult& result) {
      const bool hit = reference ? p.reference && p.repeat == 2 : p.processor == held;
      if (!hit || p.problem != 2 || (!reference && p.reference)) return;
      right->store(std::bit_cast<std::uint64_t>(result.dbl[37]));
      result.dbl[37] *= 2;
    };
    run(TestIndex::math);
    runState.load.vectorPerturb = nullptr;
    const std::uint64_t bits = right->load();
    const std::uint64_t wrong = std::bit_cast<std::uint64_t>(std::bit_cast<double>(bits) * 2);
    EXPECT_EQ(records(), (Messages{"Start CPU and Math Tests.",
                                   c.record + expectedFoundText(bits, wrong) + c.tail,
                                   "End CPU and Math Tests."}));
    EXPECT_EQ(runState.tally.errorCount, 1);
    // One element in each block of that problem, however many the worker ran.
    if (c.reference) {
      EXPECT_EQ(runState.tally.mismatches, 1u);
    } else {
      EXPECT_GE(runState.tally.mismatches, 1u);
    }
    EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
  }
}

// The vector phase's speed on the screen's last row, beside the elapsed line, and in the
// verdict; a narrower path when one is asked for.
TEST_F(FullLoadTest, TheVectorPhaseShowsAndReportsItsSpeed) {
  const struct {
    const char* forced;
    VectorPath path;
  } cases[] = {{"", chooseVectorPath()}, {"baseline", VectorPath::baseline}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced);
    machine.environment["TERVIK_VECTOR"] = c.forced;
    run(TestIndex::math);
    // Beside the elapsed line, with no health line before it (no watch here).
    const std::string shown = row(25, 36, 80);
    EXPECT_TRUE(shown.starts_with(std::string(vectorPathName(c.path)) + " Vector: ")) << shown;
    EXPECT_NE(shown.find(" GFLOP/s"), std::string::npos) << shown;

    const auto json = nlohmann::json::parse(verdictLine({}, app, true));
    ASSERT_EQ(json["results"].size(), 1u);
    const auto& observed = json["results"][0]["observed"];
    // To a tenth of a GFLOP/s of the work and time measured, which at the sanitizers' pace on a
    // busy machine may round to 0.
    ASSERT_EQ(runState.tally.reports.size(), 1u);
    const TestReport& report = runState.tally.reports[0];
    EXPECT_GT(report.vectorFlops, 0);
    EXPECT_GT(report.vectorSeconds, 0);
    ASSERT_TRUE(observed.contains("gflops")) << json;
    EXPECT_NEAR(observed["gflops"].get<double>(), report.vectorFlops / report.vectorSeconds / 1e9,
                0.051)
        << json;
    EXPECT_EQ(observed.value("vectorBits", 0), static_cast<int>(vectorPathBits(c.path)));
    EXPECT_EQ(json["results"][0]["valuesVerified"], kMathValues);
  }
  machine.environment.erase("TERVIK_VECTOR");
}

// One address's data written at another: the record gives where it landed, what belonged there
// and what came, the word read again (what came, when the cell holds it; what belonged, marked
// right, when only the read flickered), the phase that found it, and the word's physical
// address where the pagemap gives one.
TEST_F(FullLoadTest, DataWrittenAtAnotherAddressIsRecordedWhereItLanded) {
  const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  runState.load.threads = 1;  // the first chunk written is the region's start
  const auto word = [](std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  struct Case {
    const char* name;
    bool flicker;
    std::uint64_t frame;  // 0: no pagemap under the proc root
    std::string readAgain;
  } cases[] = {
      {"the cell holds it, no pagemap", false, 0, "came"},
      {"the cell holds it", false, 0x1234567, "came"},
      {"the read flickered", true, 0x89ab, "belonged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    const fs::path proc = driveD.path() / "proc" / std::to_string(c.frame);
    fs::create_directories(proc / "self");
    machine.host.hostRoots.proc = proc;
    std::uint64_t belonged = 0;
    std::uint64_t came = 0;
    std::uint64_t virtualAddress = 0;
    runState.load.memoryAfterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
      if (phase != MemoryLoadPhase::address || belonged != 0) return;
      belonged = chunk[10];
      came = chunk[3];
      chunk[10] = came;
      virtualAddress = reinterpret_cast<std::uintptr_t>(&chunk[10]);
      if (c.frame == 0) return;
      // The word's page entry, present, at eight bytes times the page's number.
      std::ofstream pagemap(proc / "self" / "pagemap", std::ios::binary);
      pagemap.seekp(static_cast<std::streamoff>(virtualAddress / pageBytes * 8));
      const std::uint64_t entry = (std::uint64_t{1} << 63) | c.frame;
      pagemap.write(reinterpret_cast<const char*>(&entry), sizeof entry);
    };
    runState.load.memoryBeforeReadAgain = [&](std::uint64_t& wrong) {
      if (c.flicker) wrong = belonged;
    };
    run(TestIndex::memory);
    EXPECT_EQ(came, belonged - 56);  // word 3's own address, found at word 10
    char address[40] = "";
    if (c.frame != 0) {
      std::snprintf(
          address, sizeof address, " at Physical Address 0x%llX",
          static_cast<unsigned long long>(c.frame * pageBytes + virtualAddress % pageBytes));
    }
    const std::string readAgain = c.readAgain == "came" ? word(came) : word(belonged) + " (Right)";
    EXPECT_EQ(records(), (Messages{"Start Memory Tests.",
                                   "Memory Error at Byte Offset: 80 Expected: " + word(belonged) +
                                       " Found: " + word(came) + " Read Again: " + readAgain +
                                       " (own address)" + address + ".",
                                   "End Memory Tests."}));
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(runState.tally.mismatches, 1u);
    EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
    runState.tally.mismatches = 0;
  }
}

TEST_F(FullLoadTest, AKeyOrASignalAbortsEachFullTestAndLeavesNoFile) {
  struct Case {
    TestIndex index;
    std::string abortRecord;
  };
  const Case cases[] = {
      {TestIndex::disk, "TEST ABORTED BY USER"},
      {TestIndex::memory, "Test Aborted By User."},
      {TestIndex::math, "Test Aborted By User."},
  };
  runState.load.mathSeconds = 600;  // only an abort ends it in time
  for (const bool signal : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testEntry(c.index).commandName) + (signal ? " signal" : " key"));
      std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
      runState.control.abortRequested = 0;
      if (signal) {
        machine.requestEnd(143);
      } else {
        machine.type("x");
      }
      run(c.index);
      const Messages messages = records();
      ASSERT_GE(messages.size(), 2u);
      // After a signal, the record that names it follows the designed one.
      if (signal) {
        EXPECT_EQ(messages.rbegin()[1], c.abortRecord);
        EXPECT_EQ(messages.back(), "Run Stopped by Signal SIGTERM.");
      } else {
        EXPECT_EQ(messages.back(), c.abortRecord);
      }
      EXPECT_EQ(runState.control.abortRequested, 1);
      EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
      if (signal) break;  // the machine stays asked to end: one test shows it
    }
  }
}

// A key at the last frame of the memory test, or a key or a signal while the math threads run
// on after a fault: the fault found is recorded before the abort, counted, and the verdict is
// FAIL whatever stopped the run.
TEST_F(FullLoadTest, AFaultFoundBeforeAnAbortIsRecordedCountedAndFails) {
  struct Case {
    TestIndex index;
    bool signal;              // else a key
    std::string faultRecord;  // how it begins
    std::uint64_t bytesVerified;
  };
  const Case cases[] = {
      {TestIndex::memory, false, "Memory Error at Byte Offset: ", 5 * kSize},
      {TestIndex::math, false, mathFaultStart(1), 0},
      // Last: the machine stays asked to end.
      {TestIndex::math, true, mathFaultStart(1), 0},
  };
  runState.load.mathSeconds = 600;  // only the key ends it in time
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testEntry(c.index).commandName) + (c.signal ? " signal" : " key"));
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    runState.control.abortRequested = false;
    auto planted = std::make_shared<std::atomic<bool>>(false);
    LoadSettings load = runState.load;
    runState.load.memoryAfterWrite = [planted](std::span<std::uint64_t> chunk,
                                               MemoryLoadPhase phase) {
      if (phase == MemoryLoadPhase::random && !planted->exchange(true)) chunk[8] ^= 1;
    };
    runState.load.mathPerturb = [planted](const MathPoint& p, double value) {
      if (p.thread != 1 || p.loop != 1 || p.i != 2500 || p.repeat != 1) return value;
      planted->store(true);
      return value * 2;  // compared on this thread before it looks for a stop
    };
    // The memory test's last frame shows every byte checked; the math test's key comes at the
    // first frame after the wrong value was computed.
    bool typed = false;
    machine.onKeyRead = [&] {
      const bool due = c.index == TestIndex::memory ? row(19, 12, 68).starts_with("Checked 40M ")
                                                    : planted->load();
      if (!due || std::exchange(typed, true)) return;
      if (c.signal) {
        machine.requestEnd(143);
      } else {
        machine.type("x");
      }
    };
    run(c.index);
    machine.onKeyRead = nullptr;
    runState.load = load;
    EXPECT_TRUE(typed);
    const Messages messages = records();
    // A signal also names itself after the abort record.
    ASSERT_EQ(messages.size(), c.signal ? 4u : 3u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0],
              c.index == TestIndex::memory ? "Start Memory Tests." : "Start CPU and Math Tests.");
    EXPECT_TRUE(messages[1].starts_with(c.faultRecord)) << messages[1];
    EXPECT_EQ(messages[2], "Test Aborted By User.");
    if (c.signal) {
      EXPECT_EQ(messages[3], "Run Stopped by Signal SIGTERM.");
    }
    EXPECT_TRUE(runState.control.abortRequested);
    EXPECT_EQ(runState.tally.errorCount, 1);
    EXPECT_EQ(runState.tally.mismatches, 1u);
    ASSERT_EQ(runState.tally.reports.size(), 1u);
    EXPECT_EQ(runState.tally.reports[0].mismatches, 1u);
    if (c.index == TestIndex::memory) {
      EXPECT_EQ(runState.tally.reports[0].bytesVerified, c.bytesVerified);
    } else {
      EXPECT_GT(runState.tally.reports[0].valuesVerified, 0u);
    }
    // FAIL outranks INTERRUPTED, after a key and after a signal alike.
    for (const int endStatus : {0, 143}) {
      const Outcome outcome = verdictOfRun(runState, endStatus);
      EXPECT_EQ(outcome.verdict, Verdict::fail) << endStatus;
      EXPECT_EQ(outcome.status, 1) << endStatus;
    }
  }
}

// A key that comes once the read pass has found a bad block stops the test, and the block's
// record, its count and the bytes checked are kept all the same. (A signal is taken as the
// same key.)
TEST_F(FullLoadTest, AKeyAfterABadBlockKeepsWhatWasFound) {
  bool typed = false;
  std::uint8_t byte = 0;
  runState.load.diskBetweenPasses = [&](const fs::path& file) {
    byte = flipByteAt(file, 5000);
    const std::uint64_t before = bytesReadByProcess();
    // The whole file read back: at the read pass's last frame at the latest.
    machine.onKeyRead = [&, before] {
      if (typed || bytesReadByProcess() - before < kSize) return;
      typed = true;
      machine.type("x");
    };
  };
  run(TestIndex::disk);
  machine.onKeyRead = nullptr;
  EXPECT_TRUE(typed);
  EXPECT_EQ(records(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                 "Drive C: Bad Data at Byte Offset: 5000" + flippedByteText(byte) +
                                     " (data altered).",
                                 "TEST ABORTED BY USER"}));
  EXPECT_EQ(runState.control.abortRequested, 1);
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(runState.tally.mismatches, 1u);
  ASSERT_EQ(runState.tally.reports.size(), 1u);
  EXPECT_EQ(runState.tally.reports[0].bytesVerified, kSize);
  EXPECT_EQ(runState.tally.reports[0].mismatches, 1u);
  EXPECT_FALSE(fs::exists(testFileOn(driveC)));
}

// Whoever may write a drive's directory could make TEST.ALF lead anywhere: neither load fills
// or removes what it finds there unless it is a regular file of its own name.
TEST_F(FullLoadTest, ATestFileThatIsALinkOrNoRegularFileFailsItsDriveAndStays) {
  struct Plant {
    const char* what;
    std::function<void(const fs::path& file)> make;
    fs::file_type kind;
  };
  const fs::path kept = driveD.path() / "KEEP";
  const fs::path missing = driveD.path() / "NONE";
  const Plant plants[] = {
      {"a link to a file", [&](const fs::path& f) { fs::create_symlink(kept, f); },
       fs::file_type::symlink},
      {"a link to a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); },
       fs::file_type::symlink},
      {"a link to nothing", [&](const fs::path& f) { fs::create_symlink(missing, f); },
       fs::file_type::symlink},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"a hard link to a file", [&](const fs::path& f) { fs::create_hard_link(kept, f); },
       fs::file_type::regular},
  };
  for (const Load load : {Load::classic, Load::full}) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(plant.what) + (load == Load::full ? ", full" : ", classic"));
      fs::remove(driveC.path() / "LOG" / "tervik.log");
      fs::remove(testFileOn(driveC));
      driveD.write("KEEP", "keep");
      plant.make(testFileOn(driveC));
      runState.load.load = load;
      run(TestIndex::disk);
      EXPECT_EQ(records(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                     "Drive C: Test Aborted by Error Number: 75"}));
      EXPECT_EQ(runState.tally.errorCount, 1);
      EXPECT_EQ(fs::symlink_status(testFileOn(driveC)).type(), plant.kind);
      EXPECT_EQ(driveD.read("KEEP"), "keep");
      EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    }
  }
}

// A run stopped part-way still reports what its test verified, and its elapsed time covers the
// test to its end, clean-up included.
TEST_F(FullLoadTest, AnInterruptedRunReportsWhatItVerifiedAndAllItsTime) {
  program.testSwitch.fill(false);
  program.test(TestIndex::math) = true;
  runState.load.mathSeconds = 600;
  auto published = std::make_shared<std::atomic<bool>>(false);
  // Past I = 64 the first thread has handed its first values to the counters.
  runState.load.mathPerturb = [published](const MathPoint& p, double value) {
    if (p.thread == 0 && p.i > 64) published->store(true);
    return value;
  };
  bool typed = false;
  machine.onKeyRead = [&] {
    if (!published->load() || std::exchange(typed, true)) return;
    // Seven seconds pass from this frame to the end of the run.
    LocalTime later = machine.time();
    later.second += 7;
    later.millisecond += 500;  // the run clock counts in timer ticks
    machine.setTime(later);
    machine.type("x");
  };
  clearErrorCount(runState);
  runAllSelected(testRun(), true);
  machine.onKeyRead = nullptr;
  ASSERT_TRUE(typed);
  const Outcome outcome = verdictOfRun(runState, 0);
  EXPECT_EQ(outcome.verdict, Verdict::interrupted);
  EXPECT_EQ(logMessages().back(), "Test Aborted By User.");
  const auto json = nlohmann::json::parse(verdictLine(outcome, app, true));
  EXPECT_EQ(json["verdict"], "INTERRUPTED");
  EXPECT_EQ(json["elapsed"], "0:0:7");
  ASSERT_EQ(json["results"].size(), 1u);
  EXPECT_EQ(json["results"][0]["name"], "math");
  EXPECT_GE(json["results"][0].value("valuesVerified", std::uint64_t{0}), 64u * 9);
}

// In the menus the designed summary box follows the test, one row shorter than the full load's
// window: nothing of that window may hang below the box.
TEST_F(FullLoadTest, TheSummaryAfterAFullTestLeavesNoBorderBelowIt) {
  for (const TestIndex index : {TestIndex::memory, TestIndex::disk}) {
    SCOPED_TRACE(std::string(testEntry(index).commandName));
    console.clearScreen();
    // The screen as the summary waits for its OK; the key then gives it.
    std::vector<std::string> rows;
    machine.onKeyRead = [&] {
      if (!rows.empty() || row(16, 12, 26) != "Test Completed!") return;
      for (int r = 19; r <= 20; ++r) rows.push_back(row(r, 10, 69));
      machine.type("\r");
    };
    runEntry(testRun(), testEntry(index).runChoice);
    machine.onKeyRead = nullptr;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 1), "\xC8");  // the summary box's own bottom border
    EXPECT_EQ(rows[1], std::string(60, ' '));
    EXPECT_EQ(row(20, 10, 69), std::string(60, ' '));
  }
}

// A drive whose path leads to another directory between two passes of a run, as when its file
// system is unmounted: the test file made on the first is removed there, and the later pass
// fails the drive rather than test what is now under the path; once, the passes after it leave
// the drive out.
TEST_F(FullLoadTest, ADriveDirectoryReplacedDuringTheRunFailsTheLaterPass) {
  program.driveSwitch.fill(false);
  program.driveSwitch[3] = true;
  const fs::path moved = driveD.path().string() + ".moved";
  runState.load.diskBetweenPasses = [&](const fs::path&) {
    fs::rename(driveD.path(), moved);
    fs::create_directory(driveD.path());
  };
  startRunClock(testRun());
  clearErrorCount(runState);
  runTableTest(testEntry(TestIndex::disk), testRun());
  runState.load.diskBetweenPasses = nullptr;
  runTableTest(testEntry(TestIndex::disk), testRun());
  runTableTest(testEntry(TestIndex::disk), testRun());
  EXPECT_EQ(records(), (Messages{"Start Disk Write/Read Test on Drive D:",
                                 "End Disk Write/Read Test on Drive D: 0 Errors.",
                                 "Start Disk Write/Read Test on Drive D:",
                                 "Drive D: Test Aborted by Error Number: 71"}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_FALSE(fs::exists(moved / "TEST.ALF"));
  EXPECT_FALSE(fs::exists(testFileOn(driveD)));
  fs::remove_all(moved);
}

// Held for the run only: once it has ended the drive can be unmounted.
TEST_F(FullLoadTest, ARunLetsItsDrivesGoWhenItEnds) {
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), {});
  };
  program.testSwitch.fill(false);
  program.test(TestIndex::disk) = true;
  program.driveSwitch[3] = true;
  const auto before = openDescriptors();
  clearErrorCount(runState);
  runAllSelected(testRun(), true);
  EXPECT_EQ(records().size(), 4u);
  EXPECT_EQ(openDescriptors(), before);
}

// One drive's figures apart from another's, and the size really tested on the screen.
TEST_F(FullLoadTest, TheVerdictGivesEachDriveItsOwnFigures) {
  program.driveSwitch[3] = true;
  runState.load.diskBetweenPasses = [&](const fs::path& file) {
    if (file.parent_path() == driveD.path()) flipByteAt(file, 5000);
  };
  run(TestIndex::disk);
  const auto json = nlohmann::json::parse(verdictLine(verdictOfRun(runState, 0), app, true));
  ASSERT_EQ(json["results"].size(), 1u);
  const auto& disk = json["results"][0];
  EXPECT_EQ(disk["bytesVerified"], 2 * kSize);
  EXPECT_EQ(disk["errors"], 1);
  EXPECT_EQ(disk["mismatches"], 1);
  ASSERT_EQ(disk["drives"].size(), 2u) << disk;
  const struct {
    const char* drive;
    int errors;
    int mismatches;
  } expected[] = {{"C:", 0, 0}, {"D:", 1, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].drive);
    const auto& drive = disk["drives"][i];
    EXPECT_EQ(drive["drive"], expected[i].drive);
    EXPECT_EQ(drive["bytesVerified"], kSize);
    EXPECT_TRUE(drive["seconds"].is_number());
    EXPECT_EQ(drive["errors"], expected[i].errors);
    EXPECT_EQ(drive["mismatches"], expected[i].mismatches);
  }
}

// A later pass adds to each drive's own figures; a drive first tested then comes after the
// others, and its fault stays its own.
TEST_F(FullLoadTest, EachPassAddsToItsOwnDrivesFigures) {
  run(TestIndex::disk);
  program.driveSwitch[3] = true;
  runState.load.diskBetweenPasses = [&](const fs::path& file) {
    if (file.parent_path() == driveD.path()) flipByteAt(file, 5000);
  };
  runTableTest(testEntry(TestIndex::disk), testRun());
  const auto json = nlohmann::json::parse(verdictLine(verdictOfRun(runState, 0), app, true));
  ASSERT_EQ(json["results"].size(), 1u);
  const auto& disk = json["results"][0];
  EXPECT_EQ(disk["bytesVerified"], 3 * kSize);
  EXPECT_EQ(disk["errors"], 1);
  ASSERT_EQ(disk["drives"].size(), 2u) << disk;
  const struct {
    const char* drive;
    std::uint64_t bytes;
    int errors;
    int mismatches;
  } expected[] = {{"C:", 2 * kSize, 0, 0}, {"D:", kSize, 1, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].drive);
    const auto& drive = disk["drives"][i];
    EXPECT_EQ(drive["drive"], expected[i].drive);
    EXPECT_EQ(drive["bytesVerified"], expected[i].bytes);
    EXPECT_EQ(drive["errors"], expected[i].errors);
    EXPECT_EQ(drive["mismatches"], expected[i].mismatches);
  }
}

TEST_F(FullLoadTest, TheWindowSaysTheSizeReallyTested) {
  const struct {
    std::uint64_t asked;
    const char* shown;
    std::uint64_t tested;
  } cases[] = {
      {1000, "Checked 4K of 4K  ", 4096},                        // a whole block of 4096
      {10 << 20, "Checked 8M of 8M  ", std::uint64_t{8} << 20},  // whole blocks of 4M
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    runState.load.diskBytes = c.asked;
    run(TestIndex::disk);
    EXPECT_TRUE(row(19, 12, 68).starts_with(c.shown)) << row(19, 12, 68);
    ASSERT_EQ(runState.tally.reports.size(), 1u);
    EXPECT_EQ(runState.tally.reports[0].bytesVerified, c.tested);
  }
}

TEST_F(FullLoadTest, SizesTheMachineCannotGiveAreTheDesignedFailures) {
  runState.load.memoryBytes = std::uint64_t{1} << 60;
  run(TestIndex::memory);
  EXPECT_EQ(records(), (Messages{"Start Memory Tests.", "Test Aborted by Error Number: 7"}));
  EXPECT_EQ(runState.tally.errorCount, 1);

  std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
  runState.load.diskBytes = std::uint64_t{1} << 60;
  run(TestIndex::disk);
  EXPECT_EQ(records(), (Messages{"Start Disk Write/Read Test on Drive C:",
                                 "Drive C: Test Aborted by Error Number: 61"}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
}

TEST_F(FullLoadTest, TheVerdictNamesTheLoadAndEachTestItRan) {
  run(TestIndex::memory);
  // A second pass adds to the test's entry: a run of days lists each test once.
  for (int pass = 0; pass < 2; ++pass) runTableTest(testEntry(TestIndex::math), testRun());
  const std::string line = verdictLine({}, app, false);
  EXPECT_TRUE(
      line.starts_with("tervik: PASS  load full  tests 2  rounds 3  errors 0  mismatches 0  "))
      << line;
  const auto json = nlohmann::json::parse(verdictLine({}, app, true));
  EXPECT_EQ(json["verdict"], "PASS");
  EXPECT_EQ(json["load"], "full");
  EXPECT_EQ(json["threads"], kThreads);
  EXPECT_EQ(json["tests"], 2);
  EXPECT_EQ(json["rounds"], 3);
  // In the table's order, whatever order they ran or ended in.
  ASSERT_EQ(json["results"].size(), 2u);
  EXPECT_EQ(json["results"][0]["name"], "math");
  EXPECT_EQ(json["results"][0]["valuesVerified"], 2 * kMathValues);
  EXPECT_EQ(json["results"][0]["mismatches"], 0);
  EXPECT_EQ(json["results"][1]["name"], "memory");
  EXPECT_EQ(json["results"][1]["bytesVerified"], 5 * kSize);
  // The memory test's own figure: how long taking its region into RAM took.
  EXPECT_GT(json["results"][1]["observed"]["lockSeconds"], 0);
  EXPECT_FALSE(json["results"][0]["observed"].contains("lockSeconds"));
}

TEST_F(FullLoadTest, TheClassicLoadRunsTheDesignedTests) {
  runState.load.load = Load::classic;
  machine.freeBytes = 200000;
  run(TestIndex::memory);
  EXPECT_EQ(logMessages(), (Messages{"Start Memory Tests.", "End Memory Tests."}));
  EXPECT_EQ(row(17, 12, 43), "Memory Free for Testing: 200000 ");
  EXPECT_EQ(verdictLine({}, app, false).find("load"), std::string::npos);
}

}  // namespace
}  // namespace tervik::testing
