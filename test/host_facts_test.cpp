// The full-load tests as the host's facts make them: the drive's room, the memory's room and
// lock limit, the processors; set on the headless machine, read by the tests through the
// Console.
#include "load/host_facts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/unattended.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

// A machine whose MemAvailable is `available`, and nothing else known.
MemoryReport memoryOf(std::uint64_t available) {
  MemoryReport report;
  report.meminfo =
      "MemTotal:       16384000 kB\nMemAvailable: " + std::to_string(available / 1024) + " kB\n";
  return report;
}

// A drive of 1 GiB, whose reserve is therefore 256 MiB, with `room` free.
DiskReport driveOf(std::uint64_t room) {
  return {room, kGiB, 0};
}

// The reader finds the kernel's files below the roots it is given: meminfo and the process's
// cgroup under /proc, each level of that group, own first, under /sys.
TEST(HostReader, ReadsBelowItsRoots) {
  TempDir root;
  root.write("proc/meminfo", "MemAvailable: 1024 kB\n");
  root.write("proc/self/cgroup", "0::/user.slice/run.scope\n");
  root.write("proc/self/statm", "10 0 0 0 0 4 0\n");
  root.write("sys/fs/cgroup/user.slice/memory.max", "max\n");
  root.write("sys/fs/cgroup/user.slice/run.scope/memory.max", "4096\n");
  root.write("sys/fs/cgroup/user.slice/run.scope/memory.current", "1024\n");
  const HostReader reader({.sys = root.path() / "sys", .proc = root.path() / "proc"});
  EXPECT_EQ(reader.roots().sys, root.path() / "sys");
  const MemoryReport report = reader.memoryReport();
  EXPECT_EQ(report.meminfo, "MemAvailable: 1024 kB\n");
  ASSERT_EQ(report.cgroups.size(), 3u);
  EXPECT_EQ(report.cgroups[0].limit, "4096\n");
  EXPECT_EQ(report.cgroups[0].usage, "1024\n");
  EXPECT_EQ(report.cgroups[1].limit, "max\n");
  EXPECT_EQ(report.cgroups[1].usage, std::nullopt);
  EXPECT_EQ(report.cgroups[2].limit, std::nullopt);  // the mount point itself
  EXPECT_EQ(report.dataBytes, 4 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(memoryRoom(report, 1), 3072u);
}

TEST(CpuInfo, TheFirstProcessorsModelAndMicrocode) {
  using Facts = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Case {
    const char* what;
    const char* cpuinfo;
    Facts facts;
  };
  const Case cases[] = {
      {"x86",
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) Gold 6338 CPU "
       "@ 2.00GHz\nmicrocode\t: 0xd0003a5\ncpu MHz\t\t: 2000.000\n\n"
       "processor\t: 1\nmodel name\t: Other\nmicrocode\t: 0x1\n\n",
       {"Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", "0xd0003a5"}},
      // Only the first processor speaks for the machine, even when it lacks a line.
      {"LaterBlocksIgnored",
       "processor\t: 0\nmicrocode\t: 0xa\n\nprocessor\t: 1\nmodel name\t: B\n",
       {std::nullopt, "0xa"}},
      {"LeadingBlankLines", "\n\nmodel name : A\n", {"A", std::nullopt}},
      {"NoFinalNewline", "model name\t: A", {"A", std::nullopt}},
      {"CarriageReturnsAndBlanks", "model name \t:   A  B \r\nmicrocode:0x2\r\n", {"A  B", "0x2"}},
      {"EmptyValue", "model name\t: \nmicrocode\t:\n", {std::nullopt, std::nullopt}},
      // A key is the whole name before the colon, not its start.
      {"SimilarKeys",
       "model\t\t: 85\nmodel name2\t: X\nmicrocode_rev: 3\n",
       {std::nullopt, std::nullopt}},
      // A colon in the value stays part of it.
      {"ColonInValue", "model name\t: ARMv8: rev 1\n", {"ARMv8: rev 1", std::nullopt}},
      {"FirstOfTwoInOneBlock", "model name: A\nmodel name: B\n", {"A", std::nullopt}},
      {"NoColon", "model name A\n", {std::nullopt, std::nullopt}},
      {"Empty", "", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    const CpuInfoFacts facts = parseCpuInfo(c.cpuinfo);
    EXPECT_EQ(Facts(facts.model, facts.microcode), c.facts) << c.what;
  }
}

// A machine's identity from a fixture tree of /sys and /proc; each file missing (or empty) is
// a field not known, never another value.
TEST(HostIdentity, EachFieldFromItsFileAndNullWithoutIt) {
  struct File {
    const char* path;
    const char* text;
  };
  const File files[] = {
      {"proc/sys/kernel/hostname", "rack7-node3\n"},
      {"proc/sys/kernel/osrelease", "6.8.0-45-generic\n"},
      {"sys/class/dmi/id/product_name", "PowerEdge R650 \n"},
      {"sys/class/dmi/id/sys_vendor", "Dell Inc.\n"},
      {"sys/class/dmi/id/product_serial", "7XK2QH3\n"},
      {"proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD EPYC 7443P\nmicrocode\t: 0xa0011d1\n\n"},
      {"proc/meminfo", "MemTotal:       65536000 kB\nMemFree:  100 kB\n"},
  };
  const auto identity = [](const TempDir& root) {
    return readHostIdentity({.sys = root.path() / "sys", .proc = root.path() / "proc"});
  };
  TempDir full;
  for (const File& file : files) full.write(file.path, file.text);
  const HostIdentity host = identity(full);
  EXPECT_EQ(host.hostname, "rack7-node3");
  EXPECT_EQ(host.kernel, "6.8.0-45-generic");
  EXPECT_EQ(host.product, "PowerEdge R650");
  EXPECT_EQ(host.vendor, "Dell Inc.");
  EXPECT_EQ(host.serial, "7XK2QH3");
  EXPECT_EQ(host.cpuModel, "AMD EPYC 7443P");
  EXPECT_EQ(host.microcode, "0xa0011d1");
  EXPECT_EQ(host.memoryBytes, std::uint64_t{65536000} * 1024);
  EXPECT_EQ(host.processors, std::nullopt);  // the caller's to give

  // Each file left out in turn: its field alone is unknown.
  using Field = std::function<bool(const HostIdentity&)>;
  const std::pair<const char*, Field> known[] = {
      {"hostname", [](const HostIdentity& h) { return h.hostname.has_value(); }},
      {"osrelease", [](const HostIdentity& h) { return h.kernel.has_value(); }},
      {"product_name", [](const HostIdentity& h) { return h.product.has_value(); }},
      {"sys_vendor", [](const HostIdentity& h) { return h.vendor.has_value(); }},
      {"product_serial", [](const HostIdentity& h) { return h.serial.has_value(); }},
      {"cpuinfo", [](const HostIdentity& h) { return h.cpuModel || h.microcode; }},
      {"meminfo", [](const HostIdentity& h) { return h.memoryBytes.has_value(); }},
  };
  for (std::size_t missing = 0; missing < std::size(files); ++missing) {
    SCOPED_TRACE(files[missing].path);
    TempDir root;
    for (std::size_t i = 0; i < std::size(files); ++i) {
      if (i != missing) root.write(files[i].path, files[i].text);
    }
    const HostIdentity partial = identity(root);
    for (std::size_t i = 0; i < std::size(known); ++i) {
      EXPECT_EQ(known[i].second(partial), i != missing) << known[i].first;
    }
  }
  // A serial that only root may read, as on most machines, is as good as missing.
  if (::geteuid() != 0) {
    std::filesystem::permissions(full.path() / "sys/class/dmi/id/product_serial",
                                 std::filesystem::perms::none);
    EXPECT_EQ(identity(full).serial, std::nullopt);
  }
  // Empty files say nothing either; a meminfo without MemTotal gives no size.
  full.write("sys/class/dmi/id/product_name", "\n");
  full.write("proc/meminfo", "MemFree:  100 kB\n");
  EXPECT_EQ(identity(full).product, std::nullopt);
  EXPECT_EQ(identity(full).memoryBytes, std::nullopt);
}

class HostFactsTest : public RunTest {
 protected:
  HostFactsTest() { runState.load = {.load = Load::full, .threads = 1, .mathSeconds = 0}; }
  // The records of this test alone.
  Messages run(TestIndex index) {
    const std::size_t before = logMessages().size();
    startRunClock(testRun());
    clearErrorCount(runState);
    runTableTest(testEntry(index), testRun());
    Messages messages = logMessages();
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
    return messages;
  }
};

// A drive with less room than the usual 1 GiB is tested as far as its room goes, and the log
// says so; what is tested is whole blocks of 4 MiB.
TEST_F(HostFactsTest, ADriveShortOfRoomIsTestedAsFarAsItGoesAndSaysSo) {
  struct Case {
    std::uint64_t roomPastReserve;
    std::string record;
  };
  for (const Case& c : {
           Case{8 * kMiB, "Drive C: Has Room for 8M Only: Testing 8M."},
           Case{9 * kMiB + kMiB / 2, "Drive C: Has Room for 9.5M Only: Testing 8M."},
       }) {
    SCOPED_TRACE(c.record);
    program.driveSwitch.fill(false);
    program.driveSwitch[2] = true;
    machine.host.drives[driveC.path()] = driveOf(256 * kMiB + c.roomPastReserve);
    EXPECT_EQ(run(TestIndex::disk), (Messages{"Start Disk Write/Read Test on Drive C:", c.record,
                                              "End Disk Write/Read Test on Drive C: 0 Errors."}));
    EXPECT_EQ(runState.tally.reports.back().drives.back().bytesVerified, 8 * kMiB);
  }
}

// A drive whose room is all reserve has nothing to test: the test fails as a full disk does.
TEST_F(HostFactsTest, ADriveWithOnlyItsReserveLeftIsFull) {
  program.driveSwitch.fill(false);
  program.driveSwitch[2] = true;
  machine.host.drives[driveC.path()] = driveOf(256 * kMiB);
  EXPECT_EQ(run(TestIndex::disk), (Messages{"Start Disk Write/Read Test on Drive C:",
                                            "Drive C: Test Aborted by Error Number: 61"}));
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
  EXPECT_EQ(runState.tally.errorCount, 1);
}

// With no size asked, the memory test takes what the set report leaves past its reserve, on
// the processors the host gives it.
TEST_F(HostFactsTest, TheMemoryTestIsSizedFromTheMemoryReportAndRunsOnTheUsableProcessors) {
  runState.load.threads = 0;
  machine.host.processors = 2;
  machine.host.memory = memoryOf(256 * kMiB + 3 * kMiB);
  run(TestIndex::memory);
  EXPECT_EQ(row(17, 12, 49), "Memory Free for Testing: 3145728 Bytes") << row(17);
  EXPECT_NE(row(19).find(" 2 threads"), std::string::npos) << row(19);
  EXPECT_EQ(runState.tally.reports.back().bytesVerified % (3 * kMiB), 0u);
  EXPECT_GT(runState.tally.reports.back().bytesVerified, 0u);
}

// A size above what the set report leaves is refused as an allocation would be, before any
// memory is taken.
TEST_F(HostFactsTest, AMemorySizeAboveTheReportsRoomFailsAsOutOfMemory) {
  runState.load.memoryBytes = 4 * kMiB;
  machine.host.memory = memoryOf(256 * kMiB + 3 * kMiB);
  EXPECT_EQ(run(TestIndex::memory),
            (Messages{"Start Memory Tests.", "Test Aborted by Error Number: 7"}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(runState.tally.reports.back().bytesVerified, 0u);
}

// A lock limit below the region: the test runs unlocked and says the system may swap it out.
TEST_F(HostFactsTest, MemoryThatCannotBeLockedIsTestedAndTheLogSaysSo) {
  const std::string note = "Memory Not Locked: The System May Swap It Out.";
  struct Case {
    std::optional<std::uint64_t> lockLimit;
    bool noted;
  };
  std::vector<Case> cases{{0, true}, {kMiB, true}};
  // No limit of ours: whether the lock holds is the host's; only a host that lets this process
  // lock the region tells that the test then says nothing.
  const std::optional<std::uint64_t> hostLimit = hostReader().memoryReport().lockLimit;
  if (!hostLimit || *hostLimit >= 8 * kMiB) cases.push_back({std::nullopt, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lockLimit ? std::to_string(*c.lockLimit) : "no limit");
    MemoryReport report = memoryOf(256 * kMiB + 2 * kMiB);
    report.lockLimit = c.lockLimit;
    machine.host.memory = report;
    Messages expected{"Start Memory Tests.", "End Memory Tests."};
    if (c.noted) expected.insert(expected.begin() + 1, note);
    EXPECT_EQ(run(TestIndex::memory), expected);
    EXPECT_EQ(runState.tally.reports.back().bytesVerified % (2 * kMiB), 0u);
    EXPECT_GT(runState.tally.reports.back().bytesVerified, 0u);
  }
}

class UnattendedHostFactsTest : public HostFactsTest {
 protected:
  UnattendedHostFactsTest() : records(std::tmpfile()) { machine.environment["TERVIK"] = "C:\\LOG"; }
  ~UnattendedHostFactsTest() override { std::fclose(records); }
  std::string echoed() {
    std::rewind(records);
    std::string text;
    for (int c; (c = std::fgetc(records)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  Outcome run(const UnattendedOptions& options) {
    return runUnattended(console, app, options, false, records);
  }
  std::FILE* records;
};

// Before any test, a run without a person checks the size asked of each drive against the room
// the host reports for it.
TEST_F(UnattendedHostFactsTest, ADiskSizeADriveHasNoRoomForIsRefusedBeforeAnyTest) {
  machine.host.drives[driveC.path()] = driveOf(256 * kMiB + 8 * kMiB);
  UnattendedOptions options;
  options.tests = {TestIndex::disk};
  options.drives = std::array<bool, 8>{false, false, true};
  runState.load = {.load = Load::full, .diskBytes = 16 * kMiB, .threads = 1};
  const Outcome outcome = run(options);
  EXPECT_EQ(outcome.verdict, Verdict::error);
  EXPECT_EQ(outcome.message, "--disk-size 16M is more than drive C: can take; at most 8M");
  EXPECT_FALSE(std::filesystem::exists(testFileOn(driveC)));
}

// A machine with nothing past the reserve skips the memory test and says why.
TEST_F(UnattendedHostFactsTest, AMachineWithNoMemoryPastTheReserveSkipsTheMemoryTest) {
  machine.host.memory = memoryOf(200 * kMiB);
  machine.host.processors = 3;
  UnattendedOptions options;
  options.tests = {TestIndex::memory};
  runState.load = {.load = Load::full};
  const Outcome outcome = run(options);
  EXPECT_NE(echoed().find("tervik: memory test skipped: no memory left to test: room 200M "
                          "beside the stacks of 3 threads, reserve 256M\n"),
            std::string::npos)
      << echoed();
  EXPECT_EQ(outcome.verdict, Verdict::nothingTested);
}

}  // namespace
}  // namespace tervik::testing
