/*
 * Tests pin down the arithmetic that bounds a load: reading and printing byte sizes with binary
 * suffixes, checking a request against a limit, working out how much memory the host leaves from
 * meminfo, cgroup files and rlimits, keeping a reserve of that room, sizing the disk load from
 * free space, and picking a thread count. Most cases build MemoryReport and DiskReport values by
 * hand, so each result is exact. The last test reads the live host and checks only that its
 * figures are plausible. formatSize rounds down, so its text, parsed back, never exceeds the size
 * it printed.
 */
#include "load/load_limits.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

constexpr std::uint64_t kKiB = 1024;
// Binary units throughout: a T is 1024 G. The kGiB and kMiB used unqualified in this file are
// found in the tervik namespace.
constexpr std::uint64_t kTiB = 1024 * kGiB;

TEST(LoadLimits, SizesThatParse) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  for (const Case c : {
           // A fraction is scaled by its unit and cut to whole bytes: "1.5G" is 1610612736, and
           // "13.2G" is 14173392076.8, kept as 14173392076. "16383P" is the largest whole count of
           // P that fits in 64 bits.
           Case{"1048576", 1048576},
           Case{"1", 1},
           Case{"100B", 100},
           Case{"64K", 64 * kKiB},
           Case{"512M", 512 * kMiB},
           Case{"512m", 512 * kMiB},
           Case{"512MB", 512 * kMiB},
           Case{"512MiB", 512 * kMiB},
           Case{"512mib", 512 * kMiB},
           Case{"4G", 4 * kGiB},
           Case{"1T", kTiB},
           Case{"2P", 2048 * kTiB},
           Case{"1.5G", kGiB + kGiB / 2},
           Case{"0.5K", 512},
           Case{"1.0009K", 1024},  // whole bytes, rounded down
           Case{"13.2G", 14173392076},
           Case{"16383P", 16383 * 1024 * kTiB},
           Case{"18446744073709551615", 18446744073709551615u},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSize(c.text), c.bytes);
  }
}

TEST(LoadLimits, SizesThatAreRefused) {
  // Zero is refused, and so is anything that cuts to zero bytes ("0.0001K" is a tenth of a byte).
  // So are signs, spaces, a fraction with no unit, doubled suffixes, other number forms, too many
  // fraction digits, and any value past 2^64 - 1 (16384P is exactly 2^64).
  for (const char* text : {"",
                           "0",
                           "0K",
                           "0.0001K",
                           "-1G",
                           "+1G",
                           " 1G",
                           "1G ",
                           "1 G",
                           "G",
                           "1.5",
                           "1.G",
                           ".5G",
                           "1..5G",
                           "1.5.5G",
                           "1X",
                           "1GG",
                           "1iB",
                           "1BB",
                           "1GiBB",
                           "1e3",
                           "0x10",
                           "16384P",
                           "18446744073709551616",
                           "99999999999999999999999K",
                           "1.1234567890123456789G"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseSize(text), std::nullopt);
  }
}

TEST(LoadLimits, SizesAsText) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case c : {
           // The largest unit that fits is used, with at most one decimal, truncated. kGiB + 1
           // prints "1G" because the excess is under a tenth, 2G - 1 prints "1.9G", and the 64-bit
           // maximum prints "16383.9P".
           Case{0, "0"},
           Case{1023, "1023"},
           Case{1024, "1K"},
           Case{1536, "1.5K"},
           Case{512 * kMiB, "512M"},
           Case{kGiB + kGiB / 2, "1.5G"},
           Case{kGiB + 1, "1G"},        // less than a tenth more
           Case{2 * kGiB - 1, "1.9G"},  // rounded down, never up
           Case{14173392076 + 50000000, "13.2G"},
           Case{kTiB, "1T"},
           Case{18446744073709551615u, "16383.9P"},
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatSize(c.bytes), c.text);
  }
}

TEST(LoadLimits, ALimitAsTextReadsBackAsNoMoreThanTheLimit) {
  // Because printing truncates, the text always reads back at or below the limit. For example, 3G
  // - 7 prints "2.9G", which parses to 3113851289 and is no longer over the limit.
  for (const std::uint64_t limit : {std::uint64_t{1000}, 1025 * kKiB, 3 * kGiB - 7,
                                    std::uint64_t{14173392076 + 99999999}, 5 * kTiB + 1}) {
    SCOPED_TRACE(limit);
    const auto back = parseSize(formatSize(limit));
    ASSERT_TRUE(back.has_value());
    EXPECT_LE(*back, limit);
    EXPECT_EQ(sizeOverLimit(*back, limit), std::nullopt);
  }
}

TEST(LoadLimits, ARequestAboveTheLimitNamesTheLimit) {
  // Only a request strictly above the limit is reported, and the limit itself comes back. A zero
  // limit still gets a value, 0, rather than nullopt.
  EXPECT_EQ(sizeOverLimit(4 * kGiB, 4 * kGiB), std::nullopt);
  EXPECT_EQ(sizeOverLimit(4 * kGiB + 1, 4 * kGiB), 4 * kGiB);
  EXPECT_EQ(sizeOverLimit(1, 0), 0u);
}

// Figures are in kB. MemAvailable is the figure used here, and MemFree only when MemAvailable is
// absent.
const char* const kMeminfo =
    "MemTotal:       24683612 kB\n"
    "MemFree:        22189948 kB\n"
    "MemAvailable:    8388608 kB\n"  // 8 GiB
    "Buffers:          123456 kB\n";

TEST(LoadLimits, TheSmallestMemoryBoundWins) {
  struct Case {
    const char* what;
    MemoryReport report;
    std::uint64_t room;
  };
  // Room is the smallest of all the bounds present: meminfo, each cgroup level's limit less its
  // usage, the address limit less what is mapped, and the data limit less the data in use. "max",
  // a missing limit file and the version 1 unlimited figure impose nothing. A missing usage file
  // counts as zero. Usage above a limit gives 0. For example, in "data limit less data in use" the
  // address bound is 2G and the data bound is 1G, so the result is 1G.
  const Case cases[] = {
      {"MemAvailable alone", {.meminfo = kMeminfo}, 8 * kGiB},
      {"MemFree without MemAvailable",
       {.meminfo = "MemTotal: 100 kB\nMemFree:  2048 kB\n"},
       2 * kMiB},
      {"no meminfo and nothing else: nothing promised", {}, 0},
      {"no meminfo, a cgroup limit", {.cgroups = {{"1073741824\n", "0\n"}}}, kGiB},
      {"cgroup max is no limit", {.meminfo = kMeminfo, .cgroups = {{"max\n", "5000\n"}}}, 8 * kGiB},
      {"cgroup limit less usage",
       {.meminfo = kMeminfo, .cgroups = {{"4294967296\n", "1073741824\n"}}},
       3 * kGiB},
      {"a parent's limit is smaller",
       {.meminfo = kMeminfo, .cgroups = {{"max\n", "100\n"}, {"2147483648\n", "1073741824\n"}}},
       kGiB},
      {"missing limit file is no limit",
       {.meminfo = kMeminfo, .cgroups = {{std::nullopt, "100\n"}}},
       8 * kGiB},
      {"missing usage file counts none",
       {.meminfo = kMeminfo, .cgroups = {{"1073741824", std::nullopt}}},
       kGiB},
      {"version 1 unlimited",
       {.meminfo = kMeminfo, .cgroups = {{"9223372036854771712\n", "510746624\n"}}},
       8 * kGiB},
      {"usage above the limit: none, not a wrap-around",
       {.meminfo = kMeminfo, .cgroups = {{"1000\n", "2000\n"}}},
       0},
      {"address space limit less what is mapped",
       {.meminfo = kMeminfo, .addressLimit = 3 * kGiB, .mappedBytes = kGiB},
       2 * kGiB},
      {"data limit less data in use",
       {.meminfo = kMeminfo,
        .addressLimit = 3 * kGiB,
        .dataLimit = kGiB + kMiB,
        .mappedBytes = kGiB,
        .dataBytes = kMiB},
       kGiB},
      {"mapped above the address limit",
       {.meminfo = kMeminfo, .addressLimit = kGiB, .mappedBytes = 2 * kGiB},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(memoryRoom(c.report, 1), c.room);
  }
}

TEST(LoadLimits, MemoryReserveIsTheLargerOf256MiBAndASixteenth) {
  struct Case {
    std::uint64_t room;
    std::uint64_t limit;
  };
  // The reserve is max(256M, room/16), and the limit is the room less it, never below 0. For
  // example, 1G/16 is 64M, so the reserve stays 256M and the limit is 768M. At 4G both give 256M,
  // so the limit is 3840M. At 16G a 1G reserve leaves 15G.
  for (const Case c : {
           Case{0, 0},
           Case{100 * kMiB, 0},  // less room than the reserve: nothing, not a wrap-around
           Case{256 * kMiB, 0},
           Case{1 * kGiB, 768 * kMiB},
           Case{4 * kGiB, 3840 * kMiB},
           Case{16 * kGiB, 15 * kGiB},
           Case{64 * kGiB, 60 * kGiB},
       }) {
    SCOPED_TRACE(formatSize(c.room));
    // MemAvailable is huge here, so the address limit alone sets the room.
    const MemoryReport report{.meminfo = "MemAvailable: 1099511627776 kB\n",  // a pebibyte
                              .addressLimit = c.room};
    EXPECT_EQ(memoryRoom(report, 1), c.room);
    EXPECT_EQ(memoryLimit(report, 1), c.limit);
  }
}

// The workers' stacks are mapped beside the region under the same rlimits: a default size that
// takes all of an address-space limit leaves no room to start them.
TEST(LoadLimits, TheWorkersStacksCountUnderTheRlimits) {
  constexpr std::uint64_t kStack = 8 * kMiB + 4096;  // the usual stack and its guard page
  constexpr std::uint64_t kUlimit = 1500000 * std::uint64_t{1024};  // ulimit -v 1500000
  struct Case {
    const char* what;
    MemoryReport report;
    unsigned threads;
    std::uint64_t room;
  };
  // Under an rlimit, each thread's stack is taken from the room. For example, 1536000000 -
  // 104857600 - 64 × 8392704 gives 894009344. With no rlimit the stacks are ignored, so 4096
  // threads still leave 8G. A product too large for 64 bits still gives 0.
  const Case cases[] = {
      {"ulimit -v 1500000 with 64 threads",
       {.meminfo = kMeminfo,
        .addressLimit = kUlimit,
        .mappedBytes = 100 * kMiB,
        .threadStackBytes = kStack},
       64,
       kUlimit - 100 * kMiB - 64 * kStack},
      {"the same with one thread",
       {.meminfo = kMeminfo,
        .addressLimit = kUlimit,
        .mappedBytes = 100 * kMiB,
        .threadStackBytes = kStack},
       1,
       kUlimit - 100 * kMiB - kStack},
      {"the data limit counts them too",
       {.meminfo = kMeminfo, .dataLimit = 2 * kGiB, .dataBytes = kGiB, .threadStackBytes = kStack},
       16,
       kGiB - 16 * kStack},
      {"stacks beyond the limit: nothing, not a wrap-around",
       {.meminfo = kMeminfo,
        .addressLimit = 600 * kMiB,
        .mappedBytes = 100 * kMiB,
        .threadStackBytes = kStack},
       64,
       0},
      {"no rlimit: the stacks touch too little to count",
       {.meminfo = kMeminfo, .threadStackBytes = kStack},
       4096,
       8 * kGiB},
      {"a stack size beyond reason",
       {.meminfo = kMeminfo, .addressLimit = kUlimit, .threadStackBytes = ~std::uint64_t{0}},
       4096,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(memoryRoom(c.report, c.threads), c.room);
    // What the load maps, with the reserve kept, fits beside what is there and the stacks.
    if (c.report.addressLimit && c.room != 0) {
      // When the address limit is the tightest bound, the load size, the reserve, what is mapped
      // and the stacks add up to exactly that limit. Cases without an address limit are skipped.
      EXPECT_EQ(memoryLimit(c.report, c.threads) + memoryReserve(c.room) + c.report.mappedBytes +
                    c.threads * c.report.threadStackBytes,
                *c.report.addressLimit);
    }
  }
}

// A container whose limit leaves nothing once the reserve is kept: nothing to test, which the
// run then says rather than calling it a fault.
TEST(LoadLimits, ACgroupWithNothingLeftAfterTheReserveGivesNothing) {
  // Stacks count only under rlimits, so the cgroup room is simply 512M - 300M = 212M. That is
  // below the 256M reserve, so the limit is 0.
  const MemoryReport report{.meminfo = kMeminfo,
                            .cgroups = {{"536870912\n", "314572800\n"}},  // 512M, 300M used
                            .threadStackBytes = 8 * kMiB};
  EXPECT_EQ(memoryRoom(report, 2), 212 * kMiB);
  EXPECT_EQ(memoryLimit(report, 2), 0u);
}

TEST(LoadLimits, DiskRoomLessItsReserveAndTheDefaultSize) {
  struct Case {
    std::uint64_t room;
    std::uint64_t total;
    std::uint64_t limit;
    DiskSize size;
  };
  for (const Case c : {
           // Disk limit is the room less max(256M, 5% of total). For example, 5% of 1000G is 50G,
           // leaving 50G. For 1.25G of room on 2G, 5% is 102.4M, so the 256M reserve leaves 1G.
           // The default size is the smaller of 1G and the limit, and it is marked reduced only
           // when it falls below 1G.
           Case{100 * kGiB, 1000 * kGiB, 50 * kGiB, {kGiB, false}},
           Case{kGiB + 256 * kMiB, 2 * kGiB, kGiB, {kGiB, false}},
           Case{kGiB, 2 * kGiB, 768 * kMiB, {768 * kMiB, true}},
           Case{600 * kMiB, 10 * kGiB, 88 * kMiB, {88 * kMiB, true}},  // 5% of 10G is 512M
           Case{100 * kMiB, 2 * kGiB, 0, {0, true}},                   // less room than the reserve
           Case{0, 0, 0, {0, true}},
       }) {
    SCOPED_TRACE(formatSize(c.room) + " of " + formatSize(c.total));
    const DiskReport report{c.room, c.total, 0};
    EXPECT_EQ(diskLimit(report), c.limit);
    const DiskSize size = defaultDiskSize(report);
    EXPECT_EQ(size.bytes, c.size.bytes);
    EXPECT_EQ(size.reduced, c.size.reduced);
  }
}

TEST(LoadLimits, ThreadsAreTheOnlineOrTheAllowedProcessorsWhicheverIsFewer) {
  struct Case {
    long online;
    int allowed;
    unsigned threads;
  };
  // Non-positive counts mean unknown and are ignored. With neither count known, one thread is
  // used.
  for (const Case c : {Case{8, 8, 8}, Case{8, 2, 2}, Case{2, 8, 2}, Case{4, 0, 4}, Case{-1, 3, 3},
                       Case{-1, -1, 1}, Case{0, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.online) + " online, " + std::to_string(c.allowed) + " allowed");
    EXPECT_EQ(loadThreads(c.online, c.allowed), c.threads);
  }
}

TEST(LoadLimits, TheHostReadersGiveUsableFigures) {
  // Host figures vary, so only bounds are checked. The memory limit must stay below the room
  // because a reserve is always kept.
  EXPECT_GE(readLoadThreads(), 1u);
  const MemoryReport memory = readMemoryReport();
  EXPECT_NE(memory.meminfo.find("MemTotal:"), std::string::npos);
  EXPECT_GT(memory.mappedBytes, 0u);
  EXPECT_GT(memoryRoom(memory, 1), 0u);
  EXPECT_LT(memoryLimit(memory, 1), memoryRoom(memory, 1));
  // What a thread is given by default: at least a page of stack and its guard.
  EXPECT_GT(memory.threadStackBytes, 4096u);

  testing::TempDir dir;
  const DiskReport disk = readDiskReport(dir.path());
  EXPECT_EQ(disk.error, 0);
  EXPECT_GT(disk.total, 0u);
  EXPECT_LE(disk.room, disk.total);
  // A missing path is reported through the error field rather than an exception.
  EXPECT_EQ(readDiskReport(dir.path() / "missing").error, ENOENT);
}

}  // namespace
}  // namespace tervik
