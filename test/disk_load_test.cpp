/*
 * These tests cover runDiskLoad, which writes a file of blocks, each with a checksummed header,
 * calls the optional betweenPasses seam, and then reads every block back, counting mismatched
 * bytes and naming the first fault. The caller's DiskLoadCounters are added to, not reset, while
 * the returned DiskLoadResult holds only this run's figures. The tick callback stops the run when
 * it returns false, and an exception it throws passes out of runDiskLoad. Faults are injected by
 * rewriting the file inside the seam, and the engine's count and first offset are checked against
 * a byte-by-byte diff of the file taken before and after.
 */
#include "load/disk_load.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/file_size_limit.hpp"

namespace tervik {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::TempDir;

// The default file is eight 1 MiB blocks, so block b starts at byte b * kBlock.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kBlock = kMiB;
constexpr std::uint64_t kSize = 8 * kMiB;

// Run id, pass and seed are fixed, so two runs with the same values write the same bytes.
// preferDirect only asks for direct I/O; result.mode tells which mode was used.
DiskLoadOptions optionsIn(const TempDir& dir, DiskIoMode mode) {
  DiskLoadOptions options;
  options.path = dir.path() / "TEST.ALF";
  options.bytes = kSize;
  options.blockBytes = kBlock;
  options.threads = 3;
  options.runId = 0x5eed'0000'0000'0042;
  options.pass = 3;
  options.seed = 99;
  options.preferDirect = mode == DiskIoMode::direct;
  return options;
}

// A tick that never asks the run to stop.
bool keepGoing() {
  return true;
}

std::string readFile(const fs::path& path) {
  // The string is sized from file_size before the read, so it holds exactly the file's bytes.
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void writeAt(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  // Opening with in|out keeps the file's length and contents, so only the bytes at `offset` are
  // overwritten.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void flipAt(const fs::path& path, std::uint64_t offset) {
  // Writing the complement of the byte changes every bit, so that byte always differs from before.
  const char byte = readFile(path)[offset];
  writeAt(path, offset, std::string(1, static_cast<char>(~byte)));
}

int openDescriptors() {
  // Each entry of /proc/self/fd is one open descriptor of this process. The count is taken before
  // and after a run to check that the run closed its file.
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// The modes this machine can show: buffered always, direct where the temporary directory's file
// system takes it.
std::vector<DiskIoMode> modesHere(const TempDir& dir) {
  const auto probe = dir.path() / "probe";
  // The probe file is opened with O_DIRECT; a negative descriptor means this file system refused
  // it. UniqueFd closes the descriptor when the function returns.
  UniqueFd fd(::open(probe.c_str(), O_RDWR | O_CREAT | O_DIRECT, 0644));
  std::vector<DiskIoMode> modes{DiskIoMode::buffered};
  if (fd.get() >= 0) modes.push_back(DiskIoMode::direct);
  fs::remove(probe);
  return modes;
}

const char* nameOf(DiskIoMode mode) {
  return mode == DiskIoMode::direct ? "direct" : "buffered";
}

TEST(DiskLoad, CleanWriteAndReadVerifiesEveryByteInEachMode) {
  TempDir dir;
  // Both modes are tried here, even where direct I/O is refused. The direct pass is skipped when
  // runDiskLoad reports that it fell back to another mode.
  for (DiskIoMode mode : {DiskIoMode::buffered, DiskIoMode::direct}) {
    SCOPED_TRACE(nameOf(mode));
    DiskLoadOptions options = optionsIn(dir, mode);
    DiskLoadCounters counters;
    // With 5 already counted, bytesWritten must end at 5 + kSize, which shows that runDiskLoad
    // adds to the counters.
    counters.bytesWritten = 5;  // another drive's figures, added to
    bool seamCalled = false;
    // The seam runs between the write and read passes and must see the file at its full size.
    options.betweenPasses = [&](const fs::path& path) {
      seamCalled = true;
      EXPECT_EQ(path, options.path);
      EXPECT_EQ(fs::file_size(path), kSize);
    };
    const DiskLoadResult result = runDiskLoad(options, counters, keepGoing);
    if (mode == DiskIoMode::direct && result.mode != DiskIoMode::direct) {
      GTEST_SKIP() << "the temporary directory's file system refuses direct I/O";
    }
    EXPECT_EQ(result.mode, mode);
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_FALSE(result.stopped);
    EXPECT_TRUE(seamCalled);
    EXPECT_EQ(result.fileBytes, kSize);
    EXPECT_EQ(result.bytesWritten, kSize);
    EXPECT_EQ(result.bytesVerified, kSize);
    EXPECT_EQ(result.mismatches, 0u);
    EXPECT_FALSE(result.firstFault.has_value());
    EXPECT_EQ(counters.bytesWritten.load(), 5 + kSize);
    EXPECT_EQ(counters.bytesVerified.load(), kSize);
    EXPECT_EQ(counters.mismatches.load(), 0u);
    EXPECT_EQ(fs::file_size(options.path), kSize) << "left for the caller";
  }
}

// Each block is its own: the same run written twice gives the same bytes, another pass not one
// block alike, and no two blocks of a file are alike.
TEST(DiskLoad, BlocksDependOnRunPassAndPlace) {
  // Three runs share one counters object, and each writes its own file: P0 and P1 with pass 3, P2
  // with pass 4.
  TempDir dir;
  DiskLoadCounters counters;
  std::vector<std::string> files;
  for (std::uint64_t pass : {3, 3, 4}) {
    DiskLoadOptions options = optionsIn(dir, DiskIoMode::buffered);
    options.path = dir.path() / ("P" + std::to_string(files.size()));
    options.pass = pass;
    ASSERT_FALSE(runDiskLoad(options, counters, keepGoing).failure.has_value());
    files.push_back(readFile(options.path));
  }
  EXPECT_EQ(files[0], files[1]);
  for (std::uint64_t b = 0; b < kSize / kBlock; ++b) {
    // Each comparison takes 64 bytes starting at byte 64 of a block, past the 64-byte header of
    // eight 8-byte words. So the data itself must differ between passes, not just the header.
    EXPECT_NE(files[0].substr(b * kBlock + 64, 64), files[2].substr(b * kBlock + 64, 64)) << b;
    if (b > 0) {
      // No block's data may equal block 0's data, which shows that a block's place changes its
      // bytes.
      EXPECT_NE(files[0].substr(b * kBlock + 64, 64), files[0].substr(64, 64)) << b;
    }
  }
}

std::string blockOf(const std::string& file, std::uint64_t block) {
  // substr stops at the end of the string, so a block past the end gives a short or empty string.
  return file.substr(block * kBlock, kBlock);
}

// The bytes of a block as files already on disks hold them: a header of eight little-endian
// words (magic, run, pass, block, offset, block size, zero, checksum) and then the data. A file
// written before must still verify, so these are pinned to what it holds.
TEST(DiskLoad, BlockLayoutStaysAsFilesOnDiskHaveIt) {
  TempDir dir;
  const DiskLoadOptions options = optionsIn(dir, DiskIoMode::buffered);
  DiskLoadCounters counters;
  ASSERT_FALSE(runDiskLoad(options, counters, keepGoing).failure.has_value());
  // Block 2 is read. words[0..7] are its header and words[8] is the first data word.
  const std::string block = blockOf(readFile(options.path), 2);
  std::uint64_t words[9];
  std::memcpy(words, block.data(), sizeof words);
  EXPECT_EQ(block.substr(0, 8), "TVKDISK1");
  EXPECT_EQ(words[1], options.runId);
  EXPECT_EQ(words[2], options.pass);
  // Block index 2, and its byte offset 2 * kBlock.
  EXPECT_EQ(words[3], 2u);
  EXPECT_EQ(words[4], 2 * kBlock);
  EXPECT_EQ(words[5], kBlock);
  EXPECT_EQ(words[6], 0u);
  // These two values are pinned for optionsIn's run id, pass and seed. Changing how blocks are
  // generated or summed breaks this line.
  EXPECT_EQ(words[7], 0x86bf0e8dbf5819bbu) << "the checksum";
  EXPECT_EQ(words[8], 0x55374976ddb7e6b3u) << "the first data word";
}

// One injected fault and the kind the engine must report for the first changed byte.
struct FaultCase {
  const char* what;
  // Puts the fault into the written file; `other` is a file of the same shape written by another
  // run or pass (as `otherRun`, `otherPass` ask).
  std::function<void(const fs::path& file, const std::string& other)> inject;
  // The kind expected of result.firstFault.
  DiskFaultKind kind;
  // These values are added to runId and pass for the second file handed to `inject`. When both are
  // zero, no second file is written and `other` stays empty.
  std::int64_t otherRun = 0;
  std::int64_t otherPass = 0;
};

// The engine must count exactly the bytes the seam changed and name the first of them.
TEST(DiskLoad, FindsEachKindOfFaultWithItsCountAndFirstOffset) {
  const std::vector<FaultCase> cases = {
      {"one data byte changed",
       [](const fs::path& f, const std::string&) { flipAt(f, 2 * kBlock + 1000); },
       DiskFaultKind::altered},
      {"data bytes changed in two blocks, the later one first",
       [](const fs::path& f, const std::string&) {
         // This write comes first but lies at the higher offset, so the expected first fault is
         // still 1 * kBlock + kBlock - 3. Bytes that already held the written value are not
         // counted, since the expected count comes from the diff.
         writeAt(f, 6 * kBlock + 70, std::string(300, '\0'));
         writeAt(f, 1 * kBlock + kBlock - 3, "abc");
       },
       DiskFaultKind::altered},
      {"a data byte changed in every block, the last one first",
       [](const fs::path& f, const std::string&) {
         // b runs from 7 down to 0 and flips byte 100 + b of each block: eight changed bytes, the
         // first at offset 100.
         for (std::uint64_t b = kSize / kBlock; b-- > 0;) flipAt(f, b * kBlock + 100 + b);
       },
       DiskFaultKind::altered},
      {"a header byte damaged",
       [](const fs::path& f, const std::string&) { flipAt(f, 4 * kBlock + 41); },
       DiskFaultKind::altered},
      {"a header zeroed (block lost)",
       [](const fs::path& f, const std::string&) { writeAt(f, 5 * kBlock, std::string(64, '\0')); },
       DiskFaultKind::lost},
      {"a whole block zeroed",
       [](const fs::path& f, const std::string&) {
         writeAt(f, 7 * kBlock, std::string(kBlock, '\0'));
       },
       DiskFaultKind::lost},
      {"another block's contents in place (misplaced)",
       [](const fs::path& f, const std::string&) {
         // Block 1's header and data over block 4 make a misplaced block. Only the bytes that
         // differ from block 4 are counted.
         writeAt(f, 4 * kBlock, blockOf(readFile(f), 1));
       },
       DiskFaultKind::misplaced},
      {"another block's header only (misplaced)",
       [](const fs::path& f, const std::string&) {
         // Only block 6's 64-byte header is copied onto block 3, and that alone is enough for
         // misplaced.
         writeAt(f, 3 * kBlock, blockOf(readFile(f), 6).substr(0, 64));
       },
       DiskFaultKind::misplaced},
      {"the same block of another pass (stale)",
       [](const fs::path& f, const std::string& other) {
         // The other file was written with pass + 1 and the same run, so its block 2 is stale.
         writeAt(f, 2 * kBlock, blockOf(other, 2));
       },
       DiskFaultKind::stale, 0, 1},
      {"the same block of another run (stale)",
       [](const fs::path& f, const std::string& other) {
         // The other file was written with runId + 1, so its block 6 is stale even at the right
         // place.
         writeAt(f, 6 * kBlock, blockOf(other, 6));
       },
       DiskFaultKind::stale, 1, 0},
  };
  TempDir dir;
  // Every case runs in each mode the temporary directory accepts, always writing TEST.ALF in the
  // same directory.
  for (DiskIoMode mode : modesHere(dir)) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + nameOf(mode));
      DiskLoadOptions options = optionsIn(dir, mode);
      std::string other;
      // The second file is written only for the stale cases, under its own name so it does not
      // clash with TEST.ALF.
      if (c.otherRun != 0 || c.otherPass != 0) {
        DiskLoadOptions otherOptions = options;
        otherOptions.path = dir.path() / "OTHER.ALF";
        otherOptions.runId += static_cast<std::uint64_t>(c.otherRun);
        otherOptions.pass += static_cast<std::uint64_t>(c.otherPass);
        DiskLoadCounters unused;
        ASSERT_FALSE(runDiskLoad(otherOptions, unused, keepGoing).failure.has_value());
        other = readFile(otherOptions.path);
      }
      std::string before;
      std::string after;
      // The file is read just before and just after the injection. The diff between the two is
      // what the engine must find.
      options.betweenPasses = [&](const fs::path& path) {
        before = readFile(path);
        c.inject(path, other);
        after = readFile(path);
      };
      DiskLoadCounters counters;
      const DiskLoadResult result = runDiskLoad(options, counters, keepGoing);

      ASSERT_EQ(before.size(), after.size());
      std::uint64_t changed = 0;
      std::optional<std::uint64_t> firstChanged;
      // changed counts differing bytes, and firstChanged keeps the lowest differing offset because
      // the scan runs upward.
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        ++changed;
        if (!firstChanged) firstChanged = i;
      }
      ASSERT_TRUE(firstChanged.has_value()) << "the seam changed nothing";
      EXPECT_FALSE(result.failure.has_value());
      EXPECT_EQ(result.bytesVerified, kSize);
      // A fault is data, not a failure: the whole file is still verified, and mismatches equal the
      // changed bytes exactly.
      EXPECT_EQ(result.mismatches, changed);
      EXPECT_EQ(counters.mismatches.load(), changed);
      ASSERT_TRUE(result.firstFault.has_value());
      const DiskFault& fault = *result.firstFault;
      EXPECT_EQ(fault.offset, *firstChanged);
      // For example, offset 2 * kBlock + 1000 gives block 2.
      EXPECT_EQ(fault.block, *firstChanged / kBlock);
      EXPECT_EQ(fault.kind, c.kind);
      // expected and found are the bytes before and after the injection at the first changed
      // offset.
      EXPECT_EQ(fault.expected, static_cast<std::uint8_t>(before[*firstChanged]));
      EXPECT_EQ(fault.found, static_cast<std::uint8_t>(after[*firstChanged]));
    }
  }
}

// When the caller's tick asks to stop or throws.
enum class Trigger { firstTick, secondTick, readPassStart };

// One way to end the run early: the tick that triggers it, and whether that tick throws instead of
// returning false.
struct StopCase {
  const char* what;
  Trigger trigger;
  bool throws;
};

TEST(DiskLoad, StopsAndReleasesEverythingWhenTickSaysStopOrThrows) {
  struct Abort {};
  const std::vector<StopCase> cases = {
      {"stop before writing", Trigger::firstTick, false},
      {"stop at the second tick", Trigger::secondTick, false},
      {"stop before reading", Trigger::readPassStart, false},
      {"throw before writing", Trigger::firstTick, true},
      {"throw at the second tick", Trigger::secondTick, true},
      {"throw before reading", Trigger::readPassStart, true},
  };
  TempDir dir;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is 32 MiB here, so the run lasts through more than two ticks.
    DiskLoadOptions options = optionsIn(dir, DiskIoMode::direct);
    options.bytes = 32 * kMiB;
    bool seamCalled = false;
    options.betweenPasses = [&](const fs::path&) { seamCalled = true; };
    int ticks = 0;
    // The tick counts its calls. It triggers on the first or second call, or on the first call
    // after the seam has run. Then it throws Abort or returns false.
    const auto tick = [&] {
      ++ticks;
      const bool now = c.trigger == Trigger::firstTick    ? ticks == 1
                       : c.trigger == Trigger::secondTick ? ticks == 2
                                                          : seamCalled;
      if (now && c.throws) throw Abort{};
      return !now;
    };
    DiskLoadCounters counters;
    // The descriptor count is taken before the run and must match after a stop or a throw, so the
    // file is closed on both paths.
    const int descriptors = openDescriptors();
    std::optional<DiskLoadResult> result;
    if (c.throws) {
      EXPECT_THROW(runDiskLoad(options, counters, tick), Abort);
    } else {
      // A result exists only when the tick stopped the run without throwing.
      result = runDiskLoad(options, counters, tick);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "the file is closed";
    if (result) {
      EXPECT_TRUE(result->stopped);
      EXPECT_FALSE(result->failure.has_value());
      EXPECT_EQ(result->bytesWritten, counters.bytesWritten.load());
      EXPECT_EQ(result->bytesVerified, counters.bytesVerified.load());
    }
    // The file exists even when the run stops at the very first tick.
    EXPECT_TRUE(fs::exists(options.path)) << "left for the caller";
    switch (c.trigger) {
      case Trigger::firstTick:
        // Stopped at the first tick: nothing written and no seam.
        EXPECT_EQ(counters.bytesWritten.load(), 0u);
        EXPECT_FALSE(seamCalled);
        break;
      case Trigger::secondTick:  // at the latest where the file is put on the medium
        EXPECT_EQ(counters.bytesVerified.load(), 0u);
        EXPECT_FALSE(seamCalled);
        break;
      case Trigger::readPassStart:
        // Stopped at the first tick after the seam: all 32 MiB written, nothing yet read back.
        EXPECT_EQ(counters.bytesWritten.load(), 32 * kMiB);
        EXPECT_EQ(counters.bytesVerified.load(), 0u);
        break;
    }
  }
}

// What a killed run leaves: its blocks written, never read back.
fs::path leaveFileOfOurs(const TempDir& dir) {
  // The tick returns false once the seam has run, so the run stops before its read pass. The file
  // keeps complete blocks of this run, never verified.
  DiskLoadOptions options = optionsIn(dir, DiskIoMode::buffered);
  bool written = false;
  options.betweenPasses = [&](const fs::path&) { written = true; };
  DiskLoadCounters counters;
  runDiskLoad(options, counters, [&] { return !written; });
  return options.path;
}

// leftDiskLoadFileBytes counts a file left by a run as reusable room. Every other kind of file
// under that name counts as zero, even one as large, a symbolic link to our own file, a FIFO, or
// no file at all.
TEST(DiskLoad, AFileOfOursLeftBehindIsRoomAndNothingElseIs) {
  TempDir dir;
  const fs::path ours = leaveFileOfOurs(dir);
  EXPECT_GE(leftDiskLoadFileBytes(dir.path(), "TEST.ALF"), kSize);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } others[] = {
      {"a file of another program, as large",
       [](const fs::path& f) { std::ofstream(f) << std::string(kSize, '\xF0'); }},
      {"the designed test's file", [](const fs::path& f) { std::ofstream(f) << "\xF0\xF0"; }},
      {"an empty file", [](const fs::path& f) { std::ofstream{f}; }},
      {"a link to a file of ours", [&](const fs::path& f) { fs::create_symlink(ours, f); }},
      {"a FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }},
      {"nothing", [](const fs::path&) {}},
  };
  // Each case makes OTHER.ALF and then removes it, so the next case starts with no file there.
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    const fs::path file = dir.path() / "OTHER.ALF";
    other.make(file);
    EXPECT_EQ(leftDiskLoadFileBytes(dir.path(), "OTHER.ALF"), 0u);
    fs::remove(file);
  }
}

// One way the host refuses the load, with the phase and errno the failure must carry.
struct RefusalCase {
  const char* what;
  std::function<fs::path(const TempDir&)> path;
  DiskPhase phase;
  int error;
  // When set, a FileSizeLimit holding this value is in force during the run only.
  std::optional<rlim_t> sizeLimit{};
};

// Each case gets its own TempDir, so a link or FIFO from one case never meets the next.
TEST(DiskLoad, HostRefusalIsAResult) {
  const std::vector<RefusalCase> cases = {
      {"a missing directory", [](const TempDir& d) { return d.path() / "NONE" / "TEST.ALF"; },
       DiskPhase::open, ENOENT},
      {"a directory in the file's place", [](const TempDir& d) { return d.path(); },
       DiskPhase::open, EISDIR},
      // Whoever may write the directory could point the test file at anything.
      {"a symbolic link to a device",
       [](const TempDir& d) {
         // A symbolic link is refused with ELOOP whatever it points at. The check on KEEP below
         // shows the target was left unwritten.
         fs::create_symlink("/dev/null", d.path() / "TEST.ALF");
         return d.path() / "TEST.ALF";
       },
       DiskPhase::open, ELOOP},
      {"a symbolic link to a file",
       [](const TempDir& d) {
         std::ofstream(d.path() / "KEEP") << "keep";
         fs::create_symlink(d.path() / "KEEP", d.path() / "TEST.ALF");
         return d.path() / "TEST.ALF";
       },
       DiskPhase::open, ELOOP},
      {"a FIFO",
       [](const TempDir& d) {
         ::mkfifo((d.path() / "TEST.ALF").c_str(), 0644);
         return d.path() / "TEST.ALF";
       },
       DiskPhase::open, ENOTSUP},
      {"a hard link to a file",
       [](const TempDir& d) {
         std::ofstream(d.path() / "KEEP") << "keep";
         // A hard link to another file is refused with EMLINK, so that file's contents are not
         // overwritten.
         fs::create_hard_link(d.path() / "KEEP", d.path() / "TEST.ALF");
         return d.path() / "TEST.ALF";
       },
       DiskPhase::open, EMLINK},
      {"a file over the size the host allows",
       [](const TempDir& d) { return d.path() / "TEST.ALF"; }, DiskPhase::write, EFBIG, 3 * kMiB},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    DiskLoadOptions options = optionsIn(dir, DiskIoMode::direct);
    options.path = c.path(dir);
    DiskLoadCounters counters;
    std::optional<FileSizeLimit> limit;
    if (c.sizeLimit) limit.emplace(*c.sizeLimit);
    const DiskLoadResult result = runDiskLoad(options, counters, keepGoing);
    // The limit is dropped right after the run, so the later reads and the directory cleanup are
    // not held to it.
    limit.reset();
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->phase, c.phase);
    EXPECT_EQ(result.failure->error, c.error);
    // None of these runs reaches the read pass, so nothing is verified.
    EXPECT_EQ(result.bytesVerified, 0u);
    EXPECT_FALSE(result.stopped);
    if (fs::exists(dir.path() / "KEEP")) {
      EXPECT_EQ(readFile(dir.path() / "KEEP"), "keep");
    }
  }
}

// Root writes into any directory, so the load runs in a child that gives root up.
TEST(DiskLoad, UnwritableDirectoryIsAResult) {
  // The child reports through its exit status: the errno of a failed open, or one of these two
  // codes otherwise.
  constexpr int kNoUser = 100;
  constexpr int kNoFailure = 101;
  TempDir dir;
  // The directory becomes read and search only for everyone, so creating TEST.ALF in it must fail.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const pid_t child = ::fork();
  if (child == 0) {
    // Running as root, the child switches to another user id first. _exit leaves the child without
    // running the parent's exit handlers or flushing its streams.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(kNoUser);
    DiskLoadCounters counters;
    const DiskLoadResult result =
        runDiskLoad(optionsIn(dir, DiskIoMode::direct), counters, keepGoing);
    const bool openFailed = result.failure && result.failure->phase == DiskPhase::open;
    ::_exit(openFailed ? result.failure->error : kNoFailure);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Write permission comes back before any assertion can return early, so TempDir can remove the
  // directory.
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoUser) GTEST_SKIP() << "no unprivileged user to become";
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

TEST(DiskLoad, FileCutShortBeforeTheReadPassIsAReadFailure) {
  TempDir dir;
  for (DiskIoMode mode : modesHere(dir)) {
    SCOPED_TRACE(nameOf(mode));
    DiskLoadOptions options = optionsIn(dir, mode);
    // The seam cuts the file to two and a half blocks before the read pass.
    options.betweenPasses = [](const fs::path& path) { fs::resize_file(path, 5 * kBlock / 2); };
    DiskLoadCounters counters;
    const DiskLoadResult result = runDiskLoad(options, counters, keepGoing);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->phase, DiskPhase::read);
    EXPECT_EQ(result.failure->error, EIO);
    EXPECT_EQ(result.bytesWritten, kSize);
    // Block 2 is only half there, so at most blocks 0 and 1 can be verified.
    EXPECT_LE(result.bytesVerified, 2 * kBlock) << "only whole blocks before the cut";
  }
}

// Requested file and block sizes, and the sizes the run must actually use.
struct SizeCase {
  std::uint64_t bytes;
  std::uint64_t blockBytes;
  std::uint64_t fileBytes;
  std::uint64_t usedBlockBytes;
};

TEST(DiskLoad, SizesRoundToWholeAlignedBlocks) {
  // As the rows show, the block is rounded up to a multiple of 4096 and is never larger than the
  // file rounded up the same way. The file is the whole blocks that fit, but at least one. For
  // example, 6 MiB in blocks of 3 MiB + 1 uses 3 MiB + 4096 blocks, and only one fits. 10000 bytes
  // uses one 12288-byte block.
  const std::vector<SizeCase> cases = {
      {8 * kMiB, kMiB, 8 * kMiB, kMiB},
      {8 * kMiB + 5, kMiB, 8 * kMiB, kMiB},  // down to whole blocks
      {3 * kMiB - 1, kMiB, 2 * kMiB, kMiB},
      {1 * kMiB, 1000, 1 * kMiB, 4096},                            // the block up to 4096
      {6 * kMiB, 3 * kMiB + 1, 3 * kMiB + 4096, 3 * kMiB + 4096},  // two do not fit
      {10000, kMiB, 12288, 12288},                                 // a block as large as the file
      {0, kMiB, 4096, 4096},
  };
  TempDir dir;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes in blocks of " + std::to_string(c.blockBytes));
    DiskLoadOptions options = optionsIn(dir, DiskIoMode::buffered);
    options.bytes = c.bytes;
    options.blockBytes = c.blockBytes;
    DiskLoadCounters counters;
    const DiskLoadResult result = runDiskLoad(options, counters, keepGoing);
    EXPECT_EQ(result.blockBytes, c.usedBlockBytes);
    EXPECT_EQ(result.fileBytes, c.fileBytes);
    // The file on disk must have the rounded size, and all of it must be verified.
    EXPECT_EQ(fs::file_size(options.path), c.fileBytes);
    EXPECT_EQ(result.bytesVerified, c.fileBytes);
    EXPECT_EQ(result.mismatches, 0u);
  }
}

}  // namespace
}  // namespace tervik
