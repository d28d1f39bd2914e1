// The full memory load: what a clean pass counts, that a changed word is found where it was
// changed, that a stop ends it and leaves nothing behind, that a refused region is a result.
#include "load/memory_load.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "test/support/address_space_limit.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Each pass compares every word five times: once after the addresses, three times in the moving
// inversions, once after the random data.
constexpr std::uint64_t kComparesPerPass = 5;

const std::function<bool()> kGoOn = [] { return true; };

const char* phaseName(MemoryLoadPhase phase) {
  switch (phase) {
    case MemoryLoadPhase::address: return "address";
    case MemoryLoadPhase::inversions: return "inversions";
    case MemoryLoadPhase::random: return "random";
  }
  return "?";
}

std::ptrdiff_t taskCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
}

bool isMapped(std::uintptr_t address) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* start = reinterpret_cast<void*>(address & ~static_cast<std::uintptr_t>(page - 1));
  return ::msync(start, static_cast<std::size_t>(page), MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(MemoryLoadTest, CleanPassesCountEveryCompareOfTheRoundedRegion) {
  struct Case {
    std::size_t bytes;
    unsigned threads;
    std::uint64_t passes;
    std::size_t bytesTested;
    unsigned threadsRun;
  } cases[] = {
      {4 * kMiB, 1, 2, 4 * kMiB, 1},
      {4 * kMiB, 2, 1, 4 * kMiB, 2},
      // Several chunks per worker, the last one short.
      {5 * kMiB + 3 * 64, 2, 1, 5 * kMiB + 2 * 64, 2},
      // Not whole words, not whole lines, not even over the threads.
      {3 * kMiB + 1000, 3, 1, 3 * kMiB + 960, 3},
      // Fewer lines than threads: one line each.
      {2 * 64 + 7, 4, 3, 2 * 64, 2},
      {0, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes on " << c.threads << " threads");
    MemoryLoadCounters counters;
    const MemoryLoadResult result = runMemoryLoad(
        {.bytes = c.bytes, .threads = c.threads, .seed = 7, .passes = c.passes}, counters, kGoOn);
    EXPECT_EQ(result.bytesTested, c.bytesTested);
    EXPECT_EQ(result.threads, c.threadsRun);
    if (c.bytesTested == 0) {
      EXPECT_EQ(result.error, EINVAL);
      EXPECT_EQ(result.passes, 0U);
      continue;
    }
    EXPECT_EQ(result.error, 0);
    EXPECT_FALSE(result.aborted);
    EXPECT_EQ(result.passes, c.passes);
    EXPECT_EQ(result.bytesVerified, kComparesPerPass * c.bytesTested * c.passes);
    EXPECT_EQ(result.mismatches, 0U);
    EXPECT_FALSE(result.firstFault.has_value());
    EXPECT_EQ(result.locked, result.lockError == 0);
    EXPECT_EQ(counters.passes.load(), result.passes);
    EXPECT_EQ(counters.bytesVerified.load(), result.bytesVerified);
    EXPECT_EQ(counters.mismatches.load(), 0U);
  }
}

// The seam flips bits in chosen words of one chunk written in one phase; every flipped word is
// counted once and the first one is reported with what was written there and what was read.
TEST(MemoryLoadTest, AWordChangedAfterItsWriteIsFoundInEachPhase) {
  struct Case {
    const char* name;
    MemoryLoadPhase phase;
    int call;  // which chunk written in that phase, counted over the workers (four a step)
    unsigned threads;
    std::vector<std::size_t> words;  // in the chunk
  } cases[] = {
      {"addresses", MemoryLoadPhase::address, 0, 1, {5}},
      {"addresses, second chunk", MemoryLoadPhase::address, 1, 1, {262143}},
      {"pattern written ascending", MemoryLoadPhase::inversions, 0, 1, {0}},
      {"complement written ascending", MemoryLoadPhase::inversions, 5, 1, {1000}},
      {"pattern written descending, last chunk first", MemoryLoadPhase::inversions, 8, 1, {77}},
      {"pattern written descending", MemoryLoadPhase::inversions, 11, 1, {262000}},
      {"random data", MemoryLoadPhase::random, 1, 1, {123}},
      {"three words in a block", MemoryLoadPhase::random, 0, 1, {64, 65, 69}},
      {"words in two blocks", MemoryLoadPhase::random, 2, 1, {64, 1000, 262143}},
      {"two threads, addresses", MemoryLoadPhase::address, 0, 2, {9}},
      {"two threads, inversions", MemoryLoadPhase::inversions, 2, 2, {40, 50}},
      {"two threads, random data", MemoryLoadPhase::random, 1, 2, {262100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::uintptr_t regionStart = UINTPTR_MAX;
    int calls = 0;
    std::uintptr_t changedAt = 0;
    std::uint64_t written = 0;
    std::uint64_t changedTo = 0;
    MemoryLoadOptions options{.bytes = 8 * kMiB, .threads = c.threads, .seed = 11, .passes = 2};
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
      const std::scoped_lock lock(mutex);
      regionStart = std::min(regionStart, reinterpret_cast<std::uintptr_t>(chunk.data()));
      if (phase != c.phase || calls++ != c.call) return;
      changedAt = reinterpret_cast<std::uintptr_t>(&chunk[c.words.front()]);
      written = chunk[c.words.front()];
      for (std::size_t word : c.words) chunk[word] ^= std::uint64_t{1} << (word % 64);
      changedTo = chunk[c.words.front()];
    };
    MemoryLoadCounters counters;
    const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
    ASSERT_NE(changedAt, 0U) << "the seam never reached the chosen chunk";
    EXPECT_EQ(result.passes, 2U);
    EXPECT_EQ(result.mismatches, c.words.size());
    EXPECT_EQ(counters.mismatches.load(), c.words.size());
    EXPECT_EQ(result.bytesVerified, kComparesPerPass * 8 * kMiB * 2);
    ASSERT_TRUE(result.firstFault.has_value());
    const MemoryFault& fault = *result.firstFault;
    EXPECT_EQ(fault.offset, changedAt - regionStart);
    EXPECT_EQ(fault.expected, written);
    EXPECT_EQ(fault.found, changedTo);
    EXPECT_EQ(fault.readAgain, changedTo);  // the cell holds it
    EXPECT_STREQ(phaseName(fault.phase), phaseName(c.phase));
    EXPECT_EQ(fault.pass, 1U);
  }
}

// One address's data written at another, as a miswired or shorted address line does it: the
// word is reported where the data landed, with what belonged there and what came. In the
// address phase the value found names the word it came from.
TEST(MemoryLoadTest, DataWrittenAtAnotherAddressIsFoundWhereItLanded) {
  struct Case {
    const char* name;
    MemoryLoadPhase phase;
    std::size_t from;  // words in the region
    std::size_t to;
  } cases[] = {
      {"addresses, a later word", MemoryLoadPhase::address, 3, 10},
      {"addresses, an earlier word, another chunk", MemoryLoadPhase::address, 262144 + 5, 17},
      {"random data, the next word", MemoryLoadPhase::random, 100, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t* region = nullptr;
    std::uint64_t belonged = 0;
    std::uint64_t came = 0;
    // One worker: the chunks come in order, and the first is the region's start.
    MemoryLoadOptions options{.bytes = 4 * kMiB, .threads = 1, .seed = 5, .passes = 1};
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
      if (region == nullptr) region = chunk.data();
      // Both words written: the chunk that holds the later of them has just been.
      const std::size_t last = std::max(c.from, c.to);
      if (phase != c.phase || belonged != 0 || chunk.data() + chunk.size() <= region + last) return;
      belonged = region[c.to];
      came = region[c.from];
      region[c.to] = came;
    };
    MemoryLoadCounters counters;
    const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
    ASSERT_NE(belonged, 0U) << "the seam never reached the chosen words";
    ASSERT_NE(came, belonged);
    EXPECT_EQ(result.mismatches, 1U);
    ASSERT_TRUE(result.firstFault.has_value());
    const MemoryFault& fault = *result.firstFault;
    EXPECT_EQ(fault.offset, c.to * 8);
    EXPECT_EQ(fault.expected, belonged);
    EXPECT_EQ(fault.found, came);
    EXPECT_EQ(fault.readAgain, came);
    EXPECT_STREQ(phaseName(fault.phase), phaseName(c.phase));
    if (c.phase == MemoryLoadPhase::address) {
      EXPECT_EQ(fault.found - fault.expected, (c.from - c.to) * 8);
    }
  }
}

// Each worker takes its slice into RAM a step at a time and checks each step as soon as it is
// in: words are checked while parts of the region are still to come in, and by the end the whole
// region came in, locked or not.
TEST(MemoryLoadTest, WordsAreCheckedBeforeTheWholeRegionIsIn) {
  struct Case {
    std::size_t bytes;
    unsigned threads;
  } cases[] = {{12 * kMiB, 1}, {20 * kMiB, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes on " << c.threads << " threads");
    MemoryLoadCounters counters;
    std::atomic<bool> checkedBeforeAllIn{false};
    MemoryLoadOptions options{.bytes = c.bytes, .threads = c.threads, .seed = 2, .passes = 1};
    options.afterWrite = [&](std::span<std::uint64_t>, MemoryLoadPhase) {
      if (counters.bytesVerified.load() != 0 && counters.bytesLocked.load() < c.bytes) {
        checkedBeforeAllIn = true;
      }
    };
    const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.bytesVerified, kComparesPerPass * c.bytes);
    EXPECT_TRUE(checkedBeforeAllIn.load());
    EXPECT_EQ(counters.bytesLocked.load(), c.bytes);
  }
}

// The lock-in is spread over the workers: each takes in only its own slice, the one it writes,
// each part before its first write there, and the parts of all of them make up the region once.
// Its time is a figure of its own, as is the time to the first check, locked or not.
TEST(MemoryLoadTest, EachWorkerTakesInOnlyItsOwnSliceBeforeWritingThere) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> lockLimit;
  } cases[] = {{"locked", std::nullopt}, {"no lock tried", 0}};
  constexpr std::size_t kBytes = 20 * kMiB;  // 10 MiB slices: three parts, the last short
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Event {
      std::thread::id thread;
      std::uintptr_t first;
      std::uintptr_t end;
      bool lockIn;
    };
    std::mutex mutex;
    std::vector<Event> events;
    const auto record = [&](std::span<std::uint64_t> span, bool lockIn) {
      const std::scoped_lock lock(mutex);
      const auto first = reinterpret_cast<std::uintptr_t>(span.data());
      events.push_back({std::this_thread::get_id(), first, first + span.size_bytes(), lockIn});
    };
    MemoryLoadOptions options{
        .bytes = kBytes, .threads = 2, .seed = 6, .passes = 1, .lockLimit = c.lockLimit};
    options.afterLockIn = [&](std::span<std::uint64_t> part) { record(part, true); };
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase) {
      record(chunk, false);
    };
    MemoryLoadCounters counters;
    const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.mismatches, 0U);
    if (c.lockLimit) {
      EXPECT_FALSE(result.locked);
      EXPECT_EQ(result.lockError, EPERM);
    }

    std::vector<Event> parts;
    std::ranges::copy_if(events, std::back_inserter(parts), &Event::lockIn);
    ASSERT_EQ(parts.size(), 6U);
    std::vector<Event> tiled = parts;
    std::ranges::sort(tiled, {}, &Event::first);
    for (std::size_t i = 1; i < tiled.size(); ++i) EXPECT_EQ(tiled[i].first, tiled[i - 1].end);
    EXPECT_EQ(tiled.back().end - tiled.front().first, kBytes);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& part = events[i];
      if (!part.lockIn) continue;
      EXPECT_TRUE(part.end - part.first == 4 * kMiB || part.end - part.first == 2 * kMiB)
          << part.end - part.first;
      for (std::size_t j = 0; j < events.size(); ++j) {
        const Event& write = events[j];
        if (write.lockIn || write.end <= part.first || part.end <= write.first) continue;
        EXPECT_EQ(write.thread, part.thread) << "a part written by another worker";
        if (j < i) ADD_FAILURE() << "a part written before it was taken in";
      }
    }
    EXPECT_EQ(counters.bytesLocked.load(), kBytes);
    EXPECT_EQ(counters.bytesToLock.load(), kBytes);
    EXPECT_GT(result.lockSeconds, 0);
    EXPECT_GT(result.firstCheckSeconds, 0);
    EXPECT_LT(result.firstCheckSeconds, result.seconds);
  }
}

// Workers share the region in parts: with one worker held on the first part it took, the other
// takes in and tests every other part of the pass rather than stopping at its own half. The
// parts (2 MiB) cannot add up to the half (9 MiB): a worker held until the other has taken in
// and written its half is let go at once where the other keeps to a half of its own.
TEST(MemoryLoadTest, AWorkerHeldBackLeavesTheRestOfThePassToTheOther) {
  constexpr std::size_t kBytes = 18 * kMiB;
  std::mutex mutex;
  std::condition_variable letGo;
  std::optional<std::thread::id> heldThread;
  bool released = false;
  std::size_t takenIn = 0;       // by both
  std::size_t otherTakenIn = 0;  // by the worker not held
  std::size_t otherWritten = 0;  // random data, by the worker not held
  // Under the mutex: everything taken in, or the other worker done with a half.
  const auto releaseIfDone = [&] {
    if (takenIn == kBytes || (otherTakenIn == kBytes / 2 && otherWritten == otherTakenIn)) {
      released = true;
      letGo.notify_all();
    }
  };
  MemoryLoadOptions options{
      .bytes = kBytes, .threads = 2, .seed = 8, .passes = 1, .leastPartBytes = 2 * kMiB};
  options.afterLockIn = [&](std::span<std::uint64_t> step) {
    std::unique_lock lock(mutex);
    takenIn += step.size_bytes();
    if (!heldThread) {
      heldThread = std::this_thread::get_id();
      releaseIfDone();
      letGo.wait(lock, [&] { return released; });
      return;
    }
    if (*heldThread != std::this_thread::get_id()) otherTakenIn += step.size_bytes();
    releaseIfDone();
  };
  options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
    const std::scoped_lock lock(mutex);
    if (phase != MemoryLoadPhase::random || *heldThread == std::this_thread::get_id()) return;
    otherWritten += chunk.size_bytes();
    releaseIfDone();
  };
  MemoryLoadCounters counters;
  const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.passes, 1U);
  EXPECT_EQ(result.mismatches, 0U);
  EXPECT_EQ(result.bytesVerified, kComparesPerPass * kBytes);
  EXPECT_EQ(takenIn, kBytes);
  // All but the held worker's one part.
  EXPECT_EQ(otherTakenIn, kBytes - 2 * kMiB);
  EXPECT_EQ(otherWritten, kBytes - 2 * kMiB);
}

// The parts make up the region once whatever their number, and a pass tests each of them: more
// parts than workers, one per worker, the lines not coming out even.
TEST(MemoryLoadTest, PartsOfAnySizeMakeUpTheRegionOnce) {
  struct Case {
    std::size_t bytes;
    unsigned threads;
    std::uint64_t leastPartBytes;
  } cases[] = {
      {8 * kMiB + 6 * 64, 2, kMiB},  // eight parts, six of them a line longer
      {6 * kMiB, 3, 4 * kMiB},       // fewer parts of the least size than workers
      {3 * kMiB + 7 * 64, 2, 1},     // a line a part
      {64 * kMiB, 4, 64 * kMiB},     // the default: one part a worker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes on " << c.threads
                                      << " threads, parts of " << c.leastPartBytes);
    std::mutex mutex;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> randomWrites;
    MemoryLoadOptions options{.bytes = c.bytes,
                              .threads = c.threads,
                              .seed = 3,
                              .passes = 2,
                              .leastPartBytes = c.leastPartBytes};
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
      if (phase != MemoryLoadPhase::random) return;
      const std::scoped_lock lock(mutex);
      const auto first = reinterpret_cast<std::uintptr_t>(chunk.data());
      randomWrites.emplace_back(first, first + chunk.size_bytes());
    };
    MemoryLoadCounters counters;
    const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.passes, 2U);
    EXPECT_EQ(result.mismatches, 0U);
    EXPECT_EQ(result.bytesVerified, kComparesPerPass * result.bytesTested * 2);
    EXPECT_EQ(counters.bytesLocked.load(), result.bytesTested);
    // Each pass's random data tiles the region.
    std::ranges::sort(randomWrites);
    ASSERT_EQ(randomWrites.size() % 2, 0U);
    for (std::size_t i = 0; i + 2 < randomWrites.size(); i += 2) {
      EXPECT_EQ(randomWrites[i], randomWrites[i + 1]);
      EXPECT_EQ(randomWrites[i + 2].first, randomWrites[i].second);
    }
    EXPECT_EQ(randomWrites.back().second - randomWrites.front().first, result.bytesTested);
  }
}

// The address of every word is in its value, so two passes never write the same data.
TEST(MemoryLoadTest, EachPassAndEachSeedWritesOtherValues) {
  std::vector<std::vector<std::uint64_t>> firstChunks;
  for (const std::uint64_t seed : {1, 2}) {
    MemoryLoadOptions options{.bytes = kMiB, .threads = 1, .seed = seed, .passes = 2};
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase) {
      firstChunks.emplace_back(chunk.begin(), chunk.begin() + 4);
    };
    MemoryLoadCounters counters;
    runMemoryLoad(options, counters, kGoOn);
  }
  // Per seed and pass: addresses, three inversion steps, random data.
  ASSERT_EQ(firstChunks.size(), 2U * 2 * 5);
  for (std::size_t i = 0; i < firstChunks.size(); ++i) {
    for (std::size_t j = i + 1; j < firstChunks.size(); ++j) {
      // Only the two inversion steps that write the pattern itself hold the same values.
      if (i % 5 == 1 && j == i + 2) continue;
      EXPECT_NE(firstChunks[i], firstChunks[j]) << i << " and " << j;
    }
  }
}

constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;

TEST(MemoryLoadTest, APagemapEntryGivesThePhysicalAddressOfTheWord) {
  struct Case {
    const char* name;
    std::uint64_t entry;
    std::uint64_t virtualAddress;
    std::uint64_t pageBytes;
    std::optional<std::uint64_t> physical;
  } cases[] = {
      {"start of the page", kPresent | 0x12345, 0x7f0000001000, 4096, 0x12345000},
      {"a word in the page", kPresent | 0x12345, 0x7f0000001a48, 4096, 0x12345a48},
      {"last byte of the page", kPresent | 0x1, 0x7f0000001fff, 4096, 0x1fff},
      {"the highest frame", kPresent | ((std::uint64_t{1} << 55) - 1), 0x10, 4096,
       ((std::uint64_t{1} << 55) - 1) * 4096 + 0x10},
      // Soft-dirty, exclusive, write-protected and file bits are no part of the frame.
      {"flags beside the frame",
       kPresent | (std::uint64_t{0xF} << 55) | (std::uint64_t{1} << 61) | 0x42, 0x2008, 4096,
       0x42008},
      {"a larger page", kPresent | 0x3, 0x4100, 16384, 3 * 16384 + 0x100},
      {"not present", 0x12345, 0x1000, 4096, std::nullopt},
      {"swapped out", (std::uint64_t{1} << 62) | 0x12345, 0x1000, 4096, std::nullopt},
      {"frame hidden without the rights", kPresent, 0x1000, 4096, std::nullopt},
      {"empty entry", 0, 0x1000, 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(physicalAddressOf(c.entry, c.virtualAddress, c.pageBytes), c.physical);
  }
}

// A pagemap file holds one entry per page, at eight bytes times the page's number.
void writeEntry(const std::filesystem::path& pagemap, std::uint64_t page, std::uint64_t entry) {
  std::fstream file(pagemap, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) file.open(pagemap, std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(page * sizeof entry));
  file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
}

TEST(MemoryLoadTest, ThePagemapFileIsReadAtTheWordsPage) {
  const testing::TempDir proc;
  const std::filesystem::path pagemap = proc.path() / "pagemap";
  writeEntry(pagemap, 1, kPresent | 0xAAA);
  writeEntry(pagemap, 3, kPresent | 0xCCC);
  writeEntry(pagemap, 4, kPresent);  // frame hidden
  EXPECT_EQ(readPhysicalAddress(pagemap, 0x1008, 4096), 0xAAA008U);
  EXPECT_EQ(readPhysicalAddress(pagemap, 0x3ff8, 4096), 0xCCCff8U);
  EXPECT_EQ(readPhysicalAddress(pagemap, 0x2000, 4096), std::nullopt);  // a hole: absent
  EXPECT_EQ(readPhysicalAddress(pagemap, 0x4000, 4096), std::nullopt);
  EXPECT_EQ(readPhysicalAddress(pagemap, 0x5000, 4096), std::nullopt);  // past its end
  EXPECT_EQ(readPhysicalAddress(proc.path() / "none", 0x1000, 4096), std::nullopt);
}

// The first wrong word is read again after its check: the wrong value when the cell holds it,
// the right one when only the read flickered; its physical address comes from the pagemap
// under the given root, and none when that root has none.
TEST(MemoryLoadTest, TheFirstWrongWordIsReadAgainAndPlacedInPhysicalMemory) {
  const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kFrame = 0x5a5a5;
  for (const bool flicker : {false, true}) {
    for (const bool withPagemap : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (flicker ? "flicker" : "held") << (withPagemap ? ", pagemap" : ", none"));
      const testing::TempDir proc;
      std::filesystem::create_directory(proc.path() / "self");
      std::uintptr_t changedAt = 0;
      std::uint64_t written = 0;
      std::uint64_t changedTo = 0;
      int readsAgain = 0;
      MemoryLoadOptions options{.bytes = 4 * kMiB, .threads = 1, .seed = 9, .passes = 1};
      options.procRoot = proc.path();
      options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
        if (phase != MemoryLoadPhase::random || changedAt != 0) return;
        changedAt = reinterpret_cast<std::uintptr_t>(&chunk[700]);
        written = chunk[700];
        chunk[700] ^= 0x80;
        changedTo = chunk[700];
        if (withPagemap)
          writeEntry(proc.path() / "self" / "pagemap", changedAt / pageBytes, kPresent | kFrame);
      };
      options.beforeReadAgain = [&](std::uint64_t& word) {
        ++readsAgain;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&word), changedAt);
        if (flicker) word = written;
      };
      MemoryLoadCounters counters;
      const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
      ASSERT_NE(changedAt, 0U);
      EXPECT_EQ(readsAgain, 1);
      EXPECT_EQ(result.mismatches, 1U);
      ASSERT_TRUE(result.firstFault.has_value());
      const MemoryFault& fault = *result.firstFault;
      EXPECT_EQ(fault.expected, written);
      EXPECT_EQ(fault.found, changedTo);
      EXPECT_EQ(fault.readAgain, flicker ? written : changedTo);
      if (withPagemap) {
        EXPECT_EQ(fault.physicalAddress, kFrame * pageBytes + changedAt % pageBytes);
      } else {
        EXPECT_EQ(fault.physicalAddress, std::nullopt);
      }
    }
  }
}

// The ranges of RAM in the machine's physical address map (their addresses show only to root).
std::vector<std::pair<std::uint64_t, std::uint64_t>> systemRam() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::ifstream iomem("/proc/iomem");
  std::string line;
  while (std::getline(iomem, line)) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (line.find(": System RAM") == std::string::npos ||
        std::sscanf(line.c_str(), " %llx-%llx", &first, &last) != 2) {
      continue;
    }
    ranges.emplace_back(first, last);
  }
  return ranges;
}

// On this machine's own pagemap: with the rights to see frames, the address lies in its RAM and
// keeps the word's place in its page.
TEST(MemoryLoadTest, TheHostsPagemapPlacesTheWordInItsRam) {
  const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> probe(pageBytes / 8, 1);
  if (!readPhysicalAddress("/proc/self/pagemap", reinterpret_cast<std::uintptr_t>(probe.data()),
                           pageBytes)) {
    GTEST_SKIP() << "page frames are hidden from this process";
  }
  std::uintptr_t changedAt = 0;
  MemoryLoadOptions options{.bytes = 4 * kMiB, .threads = 1, .seed = 4, .passes = 1};
  options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase phase) {
    if (phase != MemoryLoadPhase::address || changedAt != 0) return;
    changedAt = reinterpret_cast<std::uintptr_t>(&chunk[1234]);
    chunk[1234] ^= 1;
  };
  MemoryLoadCounters counters;
  const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
  ASSERT_TRUE(result.firstFault.has_value());
  ASSERT_TRUE(result.firstFault->physicalAddress.has_value());
  const std::uint64_t physical = *result.firstFault->physicalAddress;
  EXPECT_EQ(physical % pageBytes, changedAt % pageBytes);
  const auto ram = systemRam();
  ASSERT_FALSE(ram.empty());
  EXPECT_TRUE(std::ranges::any_of(
      ram, [&](const auto& range) { return range.first <= physical && physical <= range.second; }))
      << std::hex << physical;
}

struct Abort : std::runtime_error {
  Abort() : std::runtime_error("abort") {}
};

// Until stopped, the load ends only through `tick`; either way the workers are gone and the
// region is unmapped when the call returns.
TEST(MemoryLoadTest, AStopEndsTheLoadAndReleasesEverything) {
  enum class Way { tickFalse, tickThrows, seamThrows };
  for (const Way way : {Way::tickFalse, Way::tickThrows, Way::seamThrows}) {
    SCOPED_TRACE(static_cast<int>(way));
    const std::ptrdiff_t tasksBefore = taskCount();
    std::mutex mutex;
    std::uintptr_t somewhere = 0;
    MemoryLoadCounters counters;
    MemoryLoadOptions options{.bytes = 4 * kMiB, .threads = 2, .seed = 3, .passes = 0};
    options.afterWrite = [&](std::span<std::uint64_t> chunk, MemoryLoadPhase) {
      const std::scoped_lock lock(mutex);
      somewhere = reinterpret_cast<std::uintptr_t>(chunk.data());
      if (way == Way::seamThrows && counters.passes.load() >= 1) throw Abort();
    };
    // A whole pass first, so the stop is seen with the workers in full swing; a load that never
    // counts a pass is stopped all the same (and fails below) rather than left running.
    int ticks = 0;
    const auto tick = [&] {
      if (++ticks > 2000) return false;
      if (counters.passes.load() < 1 || way == Way::seamThrows) return true;
      if (way == Way::tickThrows) throw Abort();
      return false;
    };
    if (way == Way::tickFalse) {
      const MemoryLoadResult result = runMemoryLoad(options, counters, tick);
      EXPECT_TRUE(result.aborted);
      EXPECT_EQ(result.error, 0);
      EXPECT_GE(result.passes, 1U);
      EXPECT_EQ(result.passes, counters.passes.load());
      EXPECT_EQ(result.bytesVerified, counters.bytesVerified.load());
      EXPECT_EQ(result.mismatches, 0U);
    } else {
      EXPECT_THROW(runMemoryLoad(options, counters, tick), Abort);
    }
    EXPECT_EQ(taskCount(), tasksBefore);
    ASSERT_NE(somewhere, 0U);
    EXPECT_FALSE(isMapped(somewhere));
  }
}

TEST(MemoryLoadTest, ARegionTheAddressSpaceCannotHoldIsAResult) {
  bool ticked = false;
  MemoryLoadCounters counters;
  const MemoryLoadResult result =
      runMemoryLoad({.bytes = std::size_t{1} << 62, .threads = 2, .passes = 1}, counters, [&] {
        ticked = true;
        return true;
      });
  EXPECT_EQ(result.error, ENOMEM);
  EXPECT_EQ(result.bytesVerified, 0U);
  EXPECT_EQ(result.passes, 0U);
  EXPECT_FALSE(ticked);
}

// In a child: 64 MiB more address space than in use, a region of 256 MiB asked for.
[[noreturn]] void loadOverTheAddressSpaceLimit() {
  if (!testing::limitAddressSpaceToSpare(64 * kMiB)) std::exit(2);
  MemoryLoadCounters counters;
  const MemoryLoadResult result =
      runMemoryLoad({.bytes = 256 * kMiB, .threads = 2, .passes = 1}, counters, kGoOn);
  std::exit(result.error == ENOMEM && result.bytesVerified == 0 ? 0 : 1);
}

// The process's own address-space limit refuses the region before any page is touched.
TEST(MemoryLoadTest, ARegionOverTheAddressSpaceLimitIsAResult) {
  EXPECT_EXIT(loadOverTheAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

// In a child: room in the address space for the region and a few thread stacks, far fewer than
// the workers asked for. Those started wait on nothing and the call returns.
[[noreturn]] void loadWithFewerThreadsThanAsked() {
  if (!testing::limitAddressSpaceToSpare(36 * kMiB)) std::exit(2);
  MemoryLoadCounters counters;
  const MemoryLoadResult result =
      runMemoryLoad({.bytes = 4 * kMiB, .threads = 256, .passes = 1}, counters, kGoOn);
  const bool refused = result.error == EAGAIN || result.error == ENOMEM;
  std::exit(refused && result.bytesVerified == 0 && result.passes == 0 ? 0 : 1);
}

TEST(MemoryLoadTest, AWorkerThreadTheHostRefusesIsAResult) {
  EXPECT_EXIT(loadWithFewerThreadsThanAsked(), ::testing::ExitedWithCode(0), "");
}

// The kilobytes this process has locked, from /proc/self/status.
long lockedKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kilobytes = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmLck: %ld kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes;
}

// The sanitizers turn mlock into a no-op; the kernel's own count tells.
bool mlockLocks() {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* at = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return false;
  const long before = lockedKilobytes();
  const bool locks = ::mlock(at, page) == 0 && lockedKilobytes() > before;
  ::munmap(at, page);
  return locks;
}

// Where the lock is refused: between two workers' slices, or part-way through a slice after a
// part of it locked. `sampleAt` is a write after the refusal came, and after the slices that did
// lock were let go.
struct LockLimitCase {
  const char* name;
  std::size_t bytes;
  unsigned threads;
  std::size_t limit;
  int sampleAt;
};

// In a child, as a user whose locks count against the case's limit, with 1 MiB locked already.
[[noreturn]] void loadOverTheLockLimit(const LockLimitCase& c) {
  if (::geteuid() == 0 && ::setuid(65534) != 0) std::exit(2);  // root locks without a limit
  const rlimit limit{c.limit, c.limit};
  if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) std::exit(3);
  void* held = ::mmap(nullptr, kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (held == MAP_FAILED || ::mlock(held, kMiB) != 0) std::exit(4);
  std::mutex mutex;
  int calls = 0;
  long lockedWhileRunning = -1;
  MemoryLoadOptions options{.bytes = c.bytes, .threads = c.threads, .passes = 2};
  options.afterWrite = [&](std::span<std::uint64_t>, MemoryLoadPhase) {
    const std::scoped_lock lock(mutex);
    if (++calls == c.sampleAt) lockedWhileRunning = lockedKilobytes();
  };
  MemoryLoadCounters counters;
  const MemoryLoadResult result = runMemoryLoad(options, counters, kGoOn);
  if (result.locked || result.lockError != ENOMEM) std::exit(5);
  if (lockedWhileRunning != 1024) std::exit(6);  // what did lock was let go
  if (result.passes != 2 || result.mismatches != 0) std::exit(7);
  // Taken in all the same, unlocked, and its time counted.
  if (counters.bytesLocked.load() != c.bytes || result.lockSeconds <= 0) std::exit(8);
  std::exit(0);
}

// A refused lock is reported and the load runs unlocked: the caller says so on the screen.
TEST(MemoryLoadTest, ALockTheHostRefusesIsLetGoAndTheLoadRunsUnlocked) {
  if (!mlockLocks()) GTEST_SKIP() << "mlock locks nothing here";
  const LockLimitCase cases[] = {
      // One chunk a worker, five writes a pass: the eleventh is in the second pass.
      {"another worker's slice refused", 4 * kMiB, 2, 4 * kMiB, 11},
      // Parts of two chunks: the third write is the refused part's first.
      {"a later part of the slice refused", 12 * kMiB, 1, 8 * kMiB, 3},
  };
  for (const LockLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(loadOverTheLockLimit(c), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tervik
