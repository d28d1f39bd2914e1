#include "load/memory_load.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "load/load_common.hpp"
#include "platform/unique_fd.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervik {
namespace {

using Word = std::uint64_t;
// Two words as one value, the width every x86-64 has: GCC and clang emit vector instructions for
// it at every optimisation level, where a plain loop over words is vectorised only at -O3, and not
// at all when it may leave early.
using Lanes = Word __attribute__((vector_size(16)));
constexpr std::size_t kLaneWords = sizeof(Lanes) / sizeof(Word);
constexpr std::size_t kLineWords = kMemoryLoadLineBytes / sizeof(Word);  // parts: whole lines
// Compared as one; on a difference the block, still in L1, is searched word by word.
constexpr std::size_t kBlockWords = 64;
// The unit of the stop check and the test seam: well under a millisecond of work.
constexpr std::size_t kChunkWords = (std::size_t{2} << 20) / sizeof(Word);
// A worker takes a part into RAM this much at a time, each step checked as soon as it is in:
// milliseconds, so the first word is checked at once whatever the size.
constexpr std::size_t kLockStepWords = (std::size_t{4} << 20) / sizeof(Word);
static_assert(kBlockWords % kLineWords == 0 && kChunkWords % kBlockWords == 0);
static_assert(kLockStepWords % kChunkWords == 0);
static_assert(kLaneWords == 2 && kLineWords % kLaneWords == 0);
// Byte offsets of the lanes from the first, and from one group of lanes to the next.
constexpr Lanes kLaneOffsets = {0, 8};
constexpr Lanes kLaneStep = {16, 16};

Lanes load(const Word* at) {
  Lanes value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
void store(Word* at, Lanes value) {
  std::memcpy(at, &value, sizeof value);
}
#if defined(__SSE2__)
// A pass that only writes goes past the caches: no read for ownership of each line, and its
// read-back comes from memory, not from a cache that holds the region.
void storeStreaming(Word* at, Lanes value) {
  _mm_stream_si128(reinterpret_cast<__m128i*>(at), std::bit_cast<__m128i>(value));
}
void endStreaming() {
  _mm_sfence();
}
// The word once more from memory: a cached copy would only repeat the first read.
Word readFromMemory(Word* at) {
  _mm_clflush(at);
  _mm_mfence();
  return *static_cast<volatile Word*>(at);
}
#else
void storeStreaming(Word* at, Lanes value) {
  store(at, value);
}
void endStreaming() {}
Word readFromMemory(Word* at) {
  return *static_cast<volatile Word*>(at);
}
#endif
Lanes splat(Word value) {
  return Lanes{} + value;
}
Word anyBits(Lanes value) {
  return value[0] | value[1];
}
Lanes rotateLeft(Lanes value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

constexpr Word kGoldenGamma = 0x9e3779b97f4a7c15ULL;

constexpr Word splitMix(Word z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Four xoshiro256+ streams, two in each half so that the halves' steps overlap: shifts, adds and
// xors only, so regenerating the data for its read-back keeps up with memory.
class LaneGenerator {
 public:
  static constexpr std::size_t kWords = 2 * kLaneWords;

  explicit LaneGenerator(Word seed) {
    for (State* state : {&low_, &high_}) {
      for (Lanes* part : {&state->s0, &state->s1, &state->s2, &state->s3}) {
        const Word first = splitMix(seed += kGoldenGamma);
        *part = Lanes{first, splitMix(seed += kGoldenGamma)};
      }
    }
  }
  // The next kWords words.
  void next(Lanes& low, Lanes& high) {
    low = step(low_);
    high = step(high_);
  }

 private:
  struct State {
    Lanes s0{};
    Lanes s1{};
    Lanes s2{};
    Lanes s3{};
  };
  static Lanes step(State& s) {
    const Lanes result = s.s0 + s.s3;
    const Lanes shifted = s.s1 << 17;
    s.s2 ^= s.s0;
    s.s3 ^= s.s1;
    s.s1 ^= s.s2;
    s.s0 ^= s.s3;
    s.s2 ^= shifted;
    s.s3 = rotateLeft(s.s3, 45);
    return result;
  }

  State low_{};
  State high_{};
};
static_assert(kLineWords % LaneGenerator::kWords == 0);

// An anonymous mapping, unmapped (and so unlocked) with its owner.
class MappedRegion {
 public:
  explicit MappedRegion(std::size_t bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      error_ = errno;
      return;
    }
    // No MADV_HUGEPAGE: the compaction it asks for stalled faulting in by seconds per GiB.
    words_ = {static_cast<Word*>(at), bytes / sizeof(Word)};
  }
  ~MappedRegion() {
    if (!words_.empty()) ::munmap(words_.data(), words_.size_bytes());
  }
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  std::span<Word> words() const { return words_; }
  int error() const { return error_; }

 private:
  std::span<Word> words_{};
  int error_ = 0;
};

struct Shared;

// Counts a pass when every worker finished it whole, and sets the parts out for the next.
struct PassDone {
  Shared* shared = nullptr;
  void operator()() noexcept;
};

// What the workers share with each other and with the calling thread.
struct Shared {
  Shared(const MemoryLoadOptions& loadOptions, MemoryLoadCounters& loadCounters,
         std::span<Word> words, std::vector<std::span<Word>> regionParts, unsigned threads,
         bool lock, std::chrono::steady_clock::time_point startTime)
      : options(loadOptions),
        counters(loadCounters),
        region(words),
        parts(std::move(regionParts)),
        tryLock(lock),
        start(startTime),
        passEnd(threads, PassDone{this}) {}
  const MemoryLoadOptions& options;
  MemoryLoadCounters& counters;
  std::span<Word> region;
  const std::vector<std::span<Word>> parts;
  std::atomic<std::size_t> nextPart{0};  // of this pass
  const bool tryLock;
  const std::chrono::steady_clock::time_point start;
  const std::uintptr_t pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::latch regionIn{1};  // only when the region is taken in before the work
  std::atomic<int> lockError{0};
  std::atomic<bool> regionLetGo{false};
  std::atomic<std::uint64_t> bytesHeld{0};  // locked, and still so when none was refused
  std::atomic<std::int64_t> firstCheckNanoseconds{0};
  std::barrier<PassDone> passEnd;
  std::atomic<bool> passBroken{false};  // a worker left part-way: the pass does not count
  std::mutex mutex{};
  std::optional<MemoryFault> firstFault{};  // under mutex

  // A refusal anywhere leaves nothing locked. By the one who saw it: a worker keeps no list of
  // what it locked, as a list would be the first allocation on its thread, whose new malloc
  // arena would take address space the region was sized to leave free.
  void letGoIfRefused() {
    if (lockError.load() != 0 && !regionLetGo.exchange(true)) {
      ::munlock(region.data(), region.size_bytes());
    }
  }
};

void PassDone::operator()() noexcept {
  if (!shared->passBroken.load()) shared->counters.passes.fetch_add(1, std::memory_order_relaxed);
  shared->nextPart = 0;
  shared->letGoIfRefused();
}

class Worker {
 public:
  static std::string_view phaseName(MemoryLoadPhase phase) {
    const auto found = std::ranges::find(kPhases, phase, &Phase::phase);
    return found != kPhases.end() ? found->name : std::string_view{};
  }

 private:
  // The chunks' order; a step that reads before it writes takes its blocks the same way.
  enum class Order { up, down };
  enum class Leaves { data, nothing };  // data: what it wrote, for a later step to read back
  struct Step {
    Order order = Order::up;
    void (Worker::*run)(std::span<Word> chunk, Word key) = nullptr;
    Leaves leaves = Leaves::nothing;
  };
  struct Phase {
    MemoryLoadPhase phase;
    std::string_view name;
    std::array<Step, 4> steps;  // up to the first empty one
  };
  // A part's pass: each phase's steps in turn, each step over the whole part before the next
  // begins.
  static const std::array<Phase, 3> kPhases;

 public:
  // `lockInFirst`: what this worker takes into RAM before the work in the baseline, the whole
  // region for one worker and nothing for the others.
  Worker(Shared& shared, std::span<Word> lockInFirst, const std::atomic<bool>& stop)
      : shared_(shared), lockInFirst_(lockInFirst), stop_(stop) {}

  // The region counts as locked when every part stayed locked to the end; a refusal anywhere
  // lets every lock go.
  void run() {
    if (shared_.options.lockInFirst) lockInFirst();
    bool whole = !stop_.load();
    for (Word pass = 1; whole && (shared_.options.passes == 0 || pass <= shared_.options.passes);
         ++pass) {
      whole = runPass(pass);
      if (whole) shared_.passEnd.arrive_and_wait();
    }
    if (!whole) {
      shared_.passBroken = true;
      shared_.passEnd.arrive_and_drop();
    }
  }

 private:
  void lockInFirst() {
    const std::span<Word> region = lockInFirst_;
    for (std::size_t first = 0; first < region.size() && !stop_.load(); first += kLockStepWords) {
      lockIn(region.subspan(first, std::min(kLockStepWords, region.size() - first)));
    }
    if (!region.empty()) shared_.regionIn.count_down();
    shared_.regionIn.wait();
  }

  // Locking faults the part in; where no lock is tried or it was refused, a word written in
  // each page does, so the time it takes is counted all the same.
  void lockIn(std::span<Word> part) {
    const auto start = std::chrono::steady_clock::now();
    bool locked = false;
    if (shared_.tryLock && shared_.lockError.load() == 0) {
      if (::mlock(part.data(), part.size_bytes()) == 0) {
        shared_.bytesHeld.fetch_add(part.size_bytes());
        locked = true;
        // Refused elsewhere after the check above: the region may have been let go before this.
        if (shared_.lockError.load() != 0) ::munlock(part.data(), part.size_bytes());
      } else {
        const int refused = errno;
        int none = 0;
        shared_.lockError.compare_exchange_strong(none, refused);
        none = 0;
        shared_.counters.lockRefused.compare_exchange_strong(none, refused);
        shared_.letGoIfRefused();
      }
    }
    if (!locked) faultIn(part);
    const auto spent = std::chrono::steady_clock::now() - start;
    shared_.counters.lockNanoseconds.fetch_add(
        static_cast<std::uint64_t>(std::chrono::nanoseconds(spent).count()),
        std::memory_order_relaxed);
    shared_.counters.bytesLocked.fetch_add(part.size_bytes(), std::memory_order_relaxed);
    if (shared_.options.afterLockIn && !shared_.options.lockInFirst) {
      shared_.options.afterLockIn(part);
    }
  }

  void faultIn(std::span<Word> part) const {
    const std::uintptr_t page = shared_.pageBytes;
    auto at = reinterpret_cast<std::uintptr_t>(part.data());
    const std::uintptr_t end = at + part.size_bytes();
    for (; at < end; at = (at / page + 1) * page) *reinterpret_cast<volatile Word*>(at) = 0;
  }

  // False when a stop came part-way.
  bool runPass(Word pass) {
    pass_ = pass;
    const Word key = splitMix(shared_.options.seed ^ splitMix(pass * kGoldenGamma));
    // The first pass finds every part still to be taken in.
    const bool in = shared_.options.lockInFirst || pass > 1;
    for (std::size_t index = shared_.nextPart.fetch_add(1); index < shared_.parts.size();
         index = shared_.nextPart.fetch_add(1)) {
      if (!runPart(shared_.parts[index], key, in)) return false;
    }
    return true;
  }

  bool runPart(std::span<Word> part, Word key, bool in) {
    for (const Phase& phase : kPhases) {
      phase_ = phase.phase;
      if (in || &phase != &kPhases.front()) {
        if (!runPhase(phase, part, key)) return false;
        continue;
      }
      // The first phase takes the part in a step at a time, and checks each step at once.
      for (std::size_t first = 0; first < part.size(); first += kLockStepWords) {
        const std::span<Word> step =
            part.subspan(first, std::min(kLockStepWords, part.size() - first));
        lockIn(step);
        if (!runPhase(phase, step, key)) return false;
      }
    }
    return true;
  }

  bool runPhase(const Phase& phase, std::span<Word> span, Word key) {
    for (const Step& step : phase.steps) {
      if (step.run == nullptr) break;
      const bool whole = eachChunk(span, step.order == Order::down, [&](std::span<Word> chunk) {
        (this->*step.run)(chunk, key);
        if (step.leaves == Leaves::data) written(chunk);
      });
      if (!whole) return false;
    }
    return true;
  }

  // The steps, each given the pass's key.
  void writeAddresses(std::span<Word> chunk, Word key) {
    Word* const at = chunk.data();
    Lanes value = splat(byteOffset(at) + key) + kLaneOffsets;
    for (std::size_t i = 0; i < chunk.size(); i += kLaneWords) {
      storeStreaming(at + i, value);
      value += kLaneStep;
    }
    endStreaming();
  }
  void checkAddresses(std::span<Word> chunk, Word key) {
    eachBlock<false>(chunk, [&](Word* at, std::size_t words) {
      Lanes value = splat(byteOffset(at) + key) + kLaneOffsets;
      Lanes diff{};
      for (std::size_t i = 0; i < words; i += kLaneWords) {
        diff |= load(at + i) ^ value;
        value += kLaneStep;
      }
      if (anyBits(diff) != 0) {
        std::array<Word, kBlockWords> expected{};
        for (std::size_t i = 0; i < words; ++i) expected[i] = byteOffset(at + i) + key;
        report(at, expected.data(), words);
      }
    });
    verified(chunk);
  }
  // Moving inversions: the pattern up, then up and down each word read and replaced by its
  // complement, then the pattern read once more.
  static Word patternOf(Word key) { return splitMix(key + 1); }
  void fillPattern(std::span<Word> chunk, Word key) { fill(chunk, patternOf(key)); }
  void invertPatternUp(std::span<Word> chunk, Word key) {
    checkConstant<false>(chunk, patternOf(key), ~patternOf(key));
  }
  void restorePatternDown(std::span<Word> chunk, Word key) {
    checkConstant<true>(chunk, ~patternOf(key), patternOf(key));
  }
  void checkPattern(std::span<Word> chunk, Word key) {
    checkConstant<false>(chunk, patternOf(key), std::nullopt);
  }

  template <class Each>
  bool eachChunk(std::span<Word> span, bool descending, Each step) {
    const std::size_t count = (span.size() + kChunkWords - 1) / kChunkWords;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = (descending ? count - 1 - i : i) * kChunkWords;
      step(span.subspan(first, std::min(kChunkWords, span.size() - first)));
      if (stop_.load(std::memory_order_relaxed)) return false;
    }
    return true;
  }

  // Blocks of a chunk, each as (first word, words); a chunk's last block may be shorter.
  template <bool descending, class Block>
  static void eachBlock(std::span<Word> chunk, Block block) {
    const std::size_t count = (chunk.size() + kBlockWords - 1) / kBlockWords;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = (descending ? count - 1 - i : i) * kBlockWords;
      block(chunk.data() + first, std::min(kBlockWords, chunk.size() - first));
    }
  }

  void written(std::span<Word> chunk) const {
    shared_.counters.bytesWritten.fetch_add(chunk.size_bytes(), std::memory_order_relaxed);
    if (shared_.options.afterWrite) shared_.options.afterWrite(chunk, phase_);
  }

  Word byteOffset(const Word* at) const {
    return static_cast<Word>(at - shared_.region.data()) * sizeof(Word);
  }

  static void fill(std::span<Word> chunk, Word pattern) {
    const Lanes value = splat(pattern);
    for (std::size_t i = 0; i < chunk.size(); i += kLaneWords) {
      storeStreaming(chunk.data() + i, value);
    }
    endStreaming();
  }

  // Each block is read and compared before it is written, in the direction given.
  template <bool descending>
  void checkConstant(std::span<Word> chunk, Word pattern, std::optional<Word> replacement) {
    const Lanes want = splat(pattern);
    const Lanes next = splat(replacement.value_or(0));
    eachBlock<descending>(chunk, [&](Word* at, std::size_t words) {
      Lanes diff{};
      for (std::size_t n = 0; n < words; n += kLaneWords) {
        const std::size_t i = descending ? words - kLaneWords - n : n;
        diff |= load(at + i) ^ want;
      }
      if (anyBits(diff) != 0) {
        std::array<Word, kBlockWords> expected{};
        expected.fill(pattern);
        report(at, expected.data(), words);
      }
      if (!replacement) return;
      for (std::size_t n = 0; n < words; n += kLaneWords) {
        store(at + (descending ? words - kLaneWords - n : n), next);
      }
    });
    verified(chunk);
  }

  // Each chunk is a block of its own random data, seeded by the pass and its place.
  Word chunkSeed(std::span<Word> chunk, Word key) const {
    return key ^ splitMix(byteOffset(chunk.data()) + kGoldenGamma);
  }

  void writeRandom(std::span<Word> chunk, Word key) {
    LaneGenerator generator(chunkSeed(chunk, key));
    Lanes low;
    Lanes high;
    for (std::size_t i = 0; i < chunk.size(); i += LaneGenerator::kWords) {
      generator.next(low, high);
      storeStreaming(chunk.data() + i, low);
      storeStreaming(chunk.data() + i + kLaneWords, high);
    }
    endStreaming();
  }

  void checkRandom(std::span<Word> chunk, Word key) {
    const Word seed = chunkSeed(chunk, key);
    LaneGenerator generator(seed);
    // Rare: a block read back wrong gets its values again from here, which only moves forward.
    LaneGenerator replay(seed);
    std::size_t replayed = 0;
    Lanes low;
    Lanes high;
    for (std::size_t block = 0; block < chunk.size(); block += kBlockWords) {
      Word* const at = chunk.data() + block;
      const std::size_t words = std::min(kBlockWords, chunk.size() - block);
      Lanes diff{};
      for (std::size_t i = 0; i < words; i += LaneGenerator::kWords) {
        generator.next(low, high);
        diff |= (load(at + i) ^ low) | (load(at + i + kLaneWords) ^ high);
      }
      if (anyBits(diff) != 0) {
        for (; replayed < block; replayed += LaneGenerator::kWords) replay.next(low, high);
        std::array<Word, kBlockWords> expected{};
        for (std::size_t i = 0; i < words; i += LaneGenerator::kWords) {
          replay.next(low, high);
          store(&expected[i], low);
          store(&expected[i + kLaneWords], high);
        }
        replayed += words;
        report(at, expected.data(), words);
      }
    }
    verified(chunk);
  }

  void verified(std::span<Word> chunk) {
    shared_.counters.bytesVerified.fetch_add(chunk.size_bytes(), std::memory_order_relaxed);
    if (std::exchange(checked_, true)) return;
    const auto since = std::chrono::steady_clock::now() - shared_.start;
    std::int64_t none = 0;
    shared_.firstCheckNanoseconds.compare_exchange_strong(
        none, std::max<std::int64_t>(std::chrono::nanoseconds(since).count(), 1));
  }

  // The slow path: which words of a block differ.
  void report(Word* at, const Word* expected, std::size_t words) {
    std::uint64_t wrong = 0;
    for (std::size_t i = 0; i < words; ++i) {
      const Word found = at[i];
      if (found == expected[i]) continue;
      if (wrong++ == 0) {
        const std::scoped_lock lock(shared_.mutex);
        if (!shared_.firstFault) {
          if (shared_.options.beforeReadAgain) shared_.options.beforeReadAgain(at[i]);
          shared_.firstFault = MemoryFault{.offset = byteOffset(at + i),
                                           .expected = expected[i],
                                           .found = found,
                                           .readAgain = readFromMemory(at + i),
                                           .phase = phase_,
                                           .pass = pass_};
        }
      }
    }
    shared_.counters.mismatches.fetch_add(wrong, std::memory_order_relaxed);
  }

  Shared& shared_;
  std::span<Word> lockInFirst_;
  const std::atomic<bool>& stop_;
  bool checked_ = false;  // a word was checked
  Word pass_ = 0;
  MemoryLoadPhase phase_ = MemoryLoadPhase::address;
};

const std::array<Worker::Phase, 3> Worker::kPhases{{
    {MemoryLoadPhase::address,
     "own address",
     {{{Order::up, &Worker::writeAddresses, Leaves::data}, {Order::up, &Worker::checkAddresses}}}},
    {MemoryLoadPhase::inversions,
     "moving inversions",
     {{{Order::up, &Worker::fillPattern, Leaves::data},
       {Order::up, &Worker::invertPatternUp, Leaves::data},
       {Order::down, &Worker::restorePatternDown, Leaves::data},
       {Order::up, &Worker::checkPattern}}}},
    {MemoryLoadPhase::random,
     "random data",
     {{{Order::up, &Worker::writeRandom, Leaves::data}, {Order::up, &Worker::checkRandom}}}},
}};

// The region's size in lines, whole lines for each worker, or 0 when it holds less than a line.
// Sets the size and thread count of `result`.
std::size_t planRegion(const MemoryLoadOptions& options, MemoryLoadResult& result) {
  const std::size_t lines = options.bytes / (kLineWords * sizeof(Word));
  if (lines == 0) return 0;
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(std::max(options.threads, 1U), lines));
  const std::size_t regionLines = lines / threads * threads;
  result.threads = threads;
  result.bytesTested = regionLines * kLineWords * sizeof(Word);
  return regionLines;
}

// As many parts of at least the least size as the region holds, but one for each worker at
// least: whole lines, the first ones a line longer where they do not come out even. A worker
// left without a part at a pass's end waits at most for one part of another.
std::vector<std::span<Word>> planParts(std::span<Word> region, unsigned threads,
                                       std::uint64_t leastPartBytes) {
  const std::size_t lines = region.size() / kLineWords;
  const std::uint64_t leastLines =
      std::max<std::uint64_t>(leastPartBytes / (kLineWords * sizeof(Word)), 1);
  const auto count =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(lines / leastLines, threads, lines));
  std::vector<std::span<Word>> parts;
  parts.reserve(count);
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t partLines = lines / count + (i < lines % count ? 1 : 0);
    parts.push_back(region.subspan(first, partLines * kLineWords));
    first += partLines * kLineWords;
  }
  return parts;
}

// Over the limit the kernel would refuse the lock, after faulting in that much; then the refusal
// is set in `result` and no lock is tried.
bool lockWithinLimit(std::optional<std::uint64_t> lockLimit, MemoryLoadResult& result) {
  if (lockLimit && result.bytesTested > *lockLimit) {
    result.lockError = *lockLimit == 0 ? EPERM : ENOMEM;
    return false;
  }
  return true;
}

// Every worker takes the region's parts in turn, locks those it takes first and tests them.
LoadWorkersEnd runWorkers(Shared& shared, unsigned threads, const std::function<bool()>& tick) {
  return runLoadWorkers(
      threads,
      [&shared](unsigned index, const std::atomic<bool>& stop) {
        const std::span<Word> lockInFirst =
            shared.options.lockInFirst && index == 0 ? shared.region : std::span<Word>{};
        Worker worker(shared, lockInFirst, stop);
        try {
          worker.run();
        } catch (...) {
          // Its pass does not count, and the others no longer wait for it.
          shared.passBroken = true;
          shared.passEnd.arrive_and_drop();
          throw;
        }
      },
      tick);
}

// What this call added to the counters, which may carry earlier calls' figures.
struct CountersBefore {
  explicit CountersBefore(const MemoryLoadCounters& counters)
      : passes(counters.passes.load(std::memory_order_relaxed)),
        bytesVerified(counters.bytesVerified.load(std::memory_order_relaxed)),
        mismatches(counters.mismatches.load(std::memory_order_relaxed)),
        lockNanoseconds(counters.lockNanoseconds.load(std::memory_order_relaxed)) {}
  void since(const MemoryLoadCounters& counters, MemoryLoadResult& result) const {
    result.passes = counters.passes.load(std::memory_order_relaxed) - passes;
    result.bytesVerified = counters.bytesVerified.load(std::memory_order_relaxed) - bytesVerified;
    result.mismatches = counters.mismatches.load(std::memory_order_relaxed) - mismatches;
    // Over every thread that took a part in, for now.
    result.lockSeconds =
        static_cast<double>(counters.lockNanoseconds.load(std::memory_order_relaxed) -
                            lockNanoseconds) /
        1e9;
  }
  std::uint64_t passes = 0;
  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t lockNanoseconds = 0;
};

}  // namespace

std::optional<std::uint64_t> physicalAddressOf(std::uint64_t pagemapEntry,
                                               std::uint64_t virtualAddress,
                                               std::uint64_t pageBytes) {
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
  constexpr std::uint64_t kFrameBits = (std::uint64_t{1} << 55) - 1;
  const std::uint64_t frame = pagemapEntry & kFrameBits;
  if ((pagemapEntry & kPresent) == 0 || frame == 0 || pageBytes == 0) return std::nullopt;
  return frame * pageBytes + virtualAddress % pageBytes;
}

std::optional<std::uint64_t> readPhysicalAddress(const std::filesystem::path& pagemap,
                                                 std::uint64_t virtualAddress,
                                                 std::uint64_t pageBytes) {
  if (pageBytes == 0) return std::nullopt;
  const UniqueFd fd(::open(pagemap.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::uint64_t entry = 0;
  const auto at = static_cast<off_t>(virtualAddress / pageBytes * sizeof entry);
  if (::pread(fd.get(), &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) {
    return std::nullopt;
  }
  return physicalAddressOf(entry, virtualAddress, pageBytes);
}

std::string_view memoryLoadPhaseName(MemoryLoadPhase phase) {
  return Worker::phaseName(phase);
}

MemoryLoadResult runMemoryLoad(const MemoryLoadOptions& options, MemoryLoadCounters& counters,
                               const std::function<bool()>& tick) {
  const auto startTime = std::chrono::steady_clock::now();
  MemoryLoadResult result;
  const std::size_t lines = planRegion(options, result);
  if (lines == 0) {
    result.error = EINVAL;
    return result;
  }
  const MappedRegion region(result.bytesTested);
  if (region.error() != 0) {
    result.error = region.error();
    return result;
  }
  const bool tryLock = lockWithinLimit(options.lockLimit, result);
  if (!tryLock) counters.lockRefused.store(result.lockError);

  const CountersBefore before(counters);
  counters.bytesToLock.fetch_add(result.bytesTested, std::memory_order_relaxed);
  Shared shared(options, counters, region.words(),
                planParts(region.words(), result.threads, options.leastPartBytes), result.threads,
                tryLock, startTime);
  const LoadWorkersEnd end = runWorkers(shared, result.threads, tick);
  result.aborted = end.aborted;
  result.error = end.startError;
  before.since(counters, result);
  // Per thread that took the region in: what the lock-in added to the run.
  const unsigned takers = options.lockInFirst ? 1 : result.threads;
  result.lockSeconds /= takers;
  result.firstCheckSeconds = static_cast<double>(shared.firstCheckNanoseconds.load()) / 1e9;
  result.firstFault = shared.firstFault;
  if (result.firstFault) {
    // While the region is still mapped: its page is still that frame.
    result.firstFault->physicalAddress = readPhysicalAddress(
        options.procRoot / "self" / "pagemap",
        reinterpret_cast<std::uintptr_t>(region.words().data()) + result.firstFault->offset,
        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  }
  result.locked = tryLock && shared.lockError.load() == 0 &&
                  shared.bytesHeld.load() == region.words().size_bytes();
  if (tryLock) result.lockError = shared.lockError.load();
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return result;
}

}  // namespace tervik
