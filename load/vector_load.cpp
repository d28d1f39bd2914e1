/*
 * Builds a few fixed matrix-tile problems from a seeded generator and runs them through one kernel
 * body, written once as a macro and filled in by small structs that each wrap one vector width's
 * load, store, broadcast and multiply-add. runVectorLoad first computes every problem's answer
 * twice, on two processors, and stops with a disagreement when the two differ bit for bit.
 * Otherwise it hands a work function to runLoadWorkers, and each worker cycles through the
 * problems, compares each block with the reference and counts mismatches in the shared atomics.
 * Each worker writes only its own slot of the result vectors, while faults are kept in a shared
 * KeptFaults. The first fault's problem is then run again on its processor and, when there is one,
 * on another.
 */
#include "load/vector_load.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "load/load_common.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tervik {

namespace {

// Each path is the same loop nest over its own vector type: the tile in chunks of kPerChunk
// vectors a row, held in registers (6 x kPerChunk accumulators) for every round of the block.
// The element order of operations is the same on every path; only how many lanes go at once
// differs. `unrollDepth` is the pragma for the depth loop; `eachRound` runs at the top of every
// round.
// clang-format off
#define TERVIK_VECTOR_TILE_BODY(unrollDepth, eachRound)                                          \
  using V = typename P::V;                                                                       \
  constexpr int columns = P::kColumns;                                                           \
  constexpr int chunk = P::kLanes * P::kPerChunk;                                                \
  for (int first = 0; first < columns; first += chunk) {                                         \
    V acc[kTileRows][P::kPerChunk];                                                              \
    _Pragma("GCC unroll 8") for (int i = 0; i < kTileRows; ++i)                                  \
      _Pragma("GCC unroll 8") for (int v = 0; v < P::kPerChunk; ++v)                             \
        acc[i][v] = P::load(c + i * columns + first + v * P::kLanes);                            \
    for (int round = 0; round < rounds; ++round) {                                               \
      eachRound                                                                                  \
      _Pragma(unrollDepth) for (int k = 0; k < kTileDepth; ++k) {                                \
        V bv[P::kPerChunk];                                                                      \
        _Pragma("GCC unroll 8") for (int v = 0; v < P::kPerChunk; ++v)                           \
          bv[v] = P::load(b + k * columns + first + v * P::kLanes);                              \
        _Pragma("GCC unroll 8") for (int i = 0; i < kTileRows; ++i) {                            \
          const V av = P::broadcast(a[i * kTileDepth + k]);                                      \
          _Pragma("GCC unroll 8") for (int v = 0; v < P::kPerChunk; ++v)                         \
            acc[i][v] = P::madd(av, bv[v], acc[i][v]);                                           \
        }                                                                                        \
      }                                                                                          \
    }                                                                                            \
    _Pragma("GCC unroll 8") for (int i = 0; i < kTileRows; ++i)                                  \
      _Pragma("GCC unroll 8") for (int v = 0; v < P::kPerChunk; ++v)                             \
        P::store(c + i * columns + first + v * P::kLanes, acc[i][v]);                            \
  }
// clang-format on

// a and b are the same every round: seen through, the compiler works out every product once
// (multiply and add apart) or every broadcast once (AVX2), keeps them on the stack and leaves
// the rounds only adds or stack reads. Pointers it cannot see through keep each round's loads
// and multiplies, the same bits. Rolled over the depth, the baseline tile stays in the sixteen
// registers.
#define TERVIK_FRESH_ROUND asm volatile("" : "+r"(a), "+r"(b));

#if defined(__x86_64__)
// The target attributes let these wrappers use AVX-512 or AVX2/FMA intrinsics in a build not
// compiled for them. always_inline folds them into the tile function that has the same target, so
// they are never called as real functions.
#define TERVIK_AVX512 __attribute__((target("avx512f"), always_inline)) static inline
#define TERVIK_AVX2 __attribute__((target("avx2,fma"), always_inline)) static inline
#define TERVIK_SSE2 __attribute__((always_inline)) static inline

// 16 float lanes and 2 vectors a chunk give a 32-column chunk, so the 64 single columns take 2
// chunks, each with 6 x 2 accumulators.
struct Avx512Single {
  using V = __m512;
  static constexpr int kLanes = 16, kPerChunk = 2, kColumns = kSingleColumns;
  TERVIK_AVX512 V load(const float* p) { return _mm512_loadu_ps(p); }
  TERVIK_AVX512 void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  TERVIK_AVX512 V broadcast(float x) { return _mm512_set1_ps(x); }
  TERVIK_AVX512 V madd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
};
// 8 double lanes times 2 give a 16-column chunk, so the 32 double columns take 2 chunks.
struct Avx512Double {
  using V = __m512d;
  static constexpr int kLanes = 8, kPerChunk = 2, kColumns = kDoubleColumns;
  TERVIK_AVX512 V load(const double* p) { return _mm512_loadu_pd(p); }
  TERVIK_AVX512 void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  TERVIK_AVX512 V broadcast(double x) { return _mm512_set1_pd(x); }
  TERVIK_AVX512 V madd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
};
// 8 float lanes times 2 give a 16-column chunk, so the 64 columns take 4 chunks.
struct Avx2Single {
  using V = __m256;
  static constexpr int kLanes = 8, kPerChunk = 2, kColumns = kSingleColumns;
  TERVIK_AVX2 V load(const float* p) { return _mm256_loadu_ps(p); }
  TERVIK_AVX2 void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  TERVIK_AVX2 V broadcast(float x) { return _mm256_set1_ps(x); }
  TERVIK_AVX2 V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
};
// 4 double lanes times 2 give an 8-column chunk, so the 32 columns take 4 chunks.
struct Avx2Double {
  using V = __m256d;
  static constexpr int kLanes = 4, kPerChunk = 2, kColumns = kDoubleColumns;
  TERVIK_AVX2 V load(const double* p) { return _mm256_loadu_pd(p); }
  TERVIK_AVX2 void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  TERVIK_AVX2 V broadcast(double x) { return _mm256_set1_pd(x); }
  TERVIK_AVX2 V madd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
};
// madd rounds after the multiply and again after the add, so the baseline's bits can differ from
// the FMA paths'. This is why the reference is computed on the same path the workers run. 4 float
// lanes times 2 give 8 columns a chunk, so 64 columns take 8 chunks.
struct Sse2Single {
  using V = __m128;
  static constexpr int kLanes = 4, kPerChunk = 2, kColumns = kSingleColumns;
  TERVIK_SSE2 V load(const float* p) { return _mm_loadu_ps(p); }
  TERVIK_SSE2 void store(float* p, V v) { _mm_storeu_ps(p, v); }
  TERVIK_SSE2 V broadcast(float x) { return _mm_set1_ps(x); }
  TERVIK_SSE2 V madd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
};
// 2 double lanes times 2 give a 4-column chunk, so the 32 columns take 8 chunks.
struct Sse2Double {
  using V = __m128d;
  static constexpr int kLanes = 2, kPerChunk = 2, kColumns = kDoubleColumns;
  TERVIK_SSE2 V load(const double* p) { return _mm_loadu_pd(p); }
  TERVIK_SSE2 void store(double* p, V v) { _mm_storeu_pd(p, v); }
  TERVIK_SSE2 V broadcast(double x) { return _mm_set1_pd(x); }
  TERVIK_SSE2 V madd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
};

// The AVX-512 tile puts nothing at the top of each round, whereas the AVX2 and baseline tiles put
// the register barrier on a and b there.
template <typename P, typename T>
__attribute__((target("avx512f"))) void tileAvx512(const T* a, const T* b, T* c, int rounds) {
  // kTileDepth is 16, so unroll 16 unrolls the depth loop in full.
  TERVIK_VECTOR_TILE_BODY("GCC unroll 16", )
}
template <typename P, typename T>
__attribute__((target("avx2,fma"))) void tileAvx2(const T* a, const T* b, T* c, int rounds) {
  TERVIK_VECTOR_TILE_BODY("GCC unroll 16", TERVIK_FRESH_ROUND)
}
template <typename P, typename T>
void tileBaseline(const T* a, const T* b, T* c, int rounds) {
  // The depth loop stays rolled, so the live vectors are 12 accumulators plus 2 of b and one
  // broadcast of a.
  TERVIK_VECTOR_TILE_BODY("GCC unroll 1", TERVIK_FRESH_ROUND)
}
#else
// Picks the column count from the element size: 4-byte elements get kSingleColumns, the rest
// kDoubleColumns.
template <typename T>
inline constexpr int kColumnsOf = sizeof(T) == sizeof(float) ? kSingleColumns : kDoubleColumns;

// Multiply, then add: what every processor has, the same bits everywhere.
template <typename T>
struct Scalar {
  using V = T;
  // One lane and 2 a chunk make a 2-column chunk, so 64 single columns take 32 chunks of 12
  // accumulators each.
  static constexpr int kLanes = 1;
  static constexpr int kPerChunk = 2;
  static constexpr int kColumns = kColumnsOf<T>;
  static V load(const T* p) { return *p; }
  static void store(T* p, V v) { *p = v; }
  static V broadcast(T x) { return x; }
  static V madd(V a, V b, V c) { return a * b + c; }
};

template <typename P, typename T>
void tileBaseline(const T* a, const T* b, T* c,
                  int rounds){TERVIK_VECTOR_TILE_BODY("GCC unroll 1", TERVIK_FRESH_ROUND)}
#endif

// SplitMix64 adds its fixed increment to the state, then mixes the sum. The same starting state
// always yields the same sequence, which keeps each problem's inputs identical across calls and
// threads.
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Sign and mantissa at random, exponent -3: a magnitude in [1/8, 1/4).
float randomSingle(std::uint64_t& state) {
  const std::uint64_t r = splitMix(state);
  // The sign comes from r's top bit, the biased exponent is 124 (127 - 3) and the 23 mantissa bits
  // come from r's low bits. A zero mantissa and sign give exactly 0.125, and a full mantissa gives
  // just under 0.25.
  const auto bits =
      static_cast<std::uint32_t>(((r >> 63) << 31) | (std::uint64_t{124} << 23) | (r & 0x7FFFFF));
  return std::bit_cast<float>(bits);
}
double randomDouble(std::uint64_t& state) {
  // Same layout in double precision: biased exponent 1020 (1023 - 3) and 52 mantissa bits from r.
  const std::uint64_t r = splitMix(state);
  return std::bit_cast<double>(((r >> 63) << 63) | (std::uint64_t{1020} << 52) |
                               (r & 0xFFFFFFFFFFFFFull));
}

// memcmp compares bytes, not values, so +0 against -0 counts as a difference, and any NaN differs
// from any other bit pattern.
bool sameBits(const VectorResult& a, const VectorResult& b) {
  return std::memcmp(a.single.data(), b.single.data(), sizeof a.single) == 0 &&
         std::memcmp(a.dbl.data(), b.dbl.data(), sizeof a.dbl) == 0;
}

// How many elements differ, and the first.
std::uint64_t compareResults(const VectorResult& expected, const VectorResult& found, int problem,
                             std::optional<VectorDifference>& first) {
  // All single elements are checked before the doubles, so `first` names a single-precision
  // element whenever any single element differs. `element` indexes within its own precision's
  // array.
  std::uint64_t differing = 0;
  const auto note = [&](bool dbl, std::size_t element, std::uint64_t want, std::uint64_t got) {
    if (want == got) return;
    // The post-increment makes only the first difference fill `first`; every later one just adds
    // to the count.
    if (differing++ == 0)
      first = VectorDifference{problem, dbl, static_cast<int>(element), want, got};
  };
  for (std::size_t e = 0; e < expected.single.size(); ++e) {
    note(false, e, std::bit_cast<std::uint32_t>(expected.single[e]),
         std::bit_cast<std::uint32_t>(found.single[e]));
  }
  for (std::size_t e = 0; e < expected.dbl.size(); ++e) {
    note(true, e, std::bit_cast<std::uint64_t>(expected.dbl[e]),
         std::bit_cast<std::uint64_t>(found.dbl[e]));
  }
  return differing;
}

// `body(processor held on, or -1)` on a thread of its own held on `processor` (none: unheld).
template <typename Body>
bool onProcessor(std::optional<unsigned> processor, const Body& body) {
  // The body runs on a fresh thread that is joined at once. A thread that cannot start throws
  // system_error, which becomes false. An exception from the body is carried out and rethrown
  // here. A processor that cannot be held still runs the body, which then gets -1.
  std::exception_ptr failure;
  try {
    std::jthread([&] {
      try {
        const bool held = processor && holdOn(*processor);
        body(held ? static_cast<int>(*processor) : -1);
      } catch (...) {
        failure = std::current_exception();
      }
    }).join();
  } catch (const std::system_error&) {
    return false;
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace

std::string_view vectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::avx512: return "AVX-512";
    case VectorPath::avx2: return "AVX2";
    case VectorPath::baseline: break;
  }
  return "Baseline";
}

// The baseline is 128 bits wide on x86-64 because it uses SSE2 vectors; elsewhere it is 64, the
// width of one scalar double.
unsigned vectorPathBits(VectorPath path) {
  switch (path) {
    case VectorPath::avx512: return 512;
    case VectorPath::avx2: return 256;
    case VectorPath::baseline: break;
  }
#if defined(__x86_64__)
  return 128;
#else
  return 64;
#endif
}

std::vector<VectorPath> vectorPathsSupported() {
  // Paths are added narrowest first, so back() is the widest path supported. AVX2 is listed only
  // when FMA is present too, because its madd is a fused multiply-add.
  std::vector<VectorPath> paths{VectorPath::baseline};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    paths.push_back(VectorPath::avx2);
  }
  if (__builtin_cpu_supports("avx512f")) paths.push_back(VectorPath::avx512);
#endif
  return paths;
}

namespace {

// The names TERVIK_VECTOR accepts, matched exactly and case-sensitively.
const struct {
  std::string_view name;
  VectorPath path;
} kVectorPathNames[] = {
    {"avx512", VectorPath::avx512}, {"avx2", VectorPath::avx2}, {"baseline", VectorPath::baseline}};

}  // namespace

// An empty, unknown or unsupported name matches nothing here and falls through to the widest path.
VectorPath chooseVectorPath(std::string_view forced) {
  const std::vector<VectorPath> paths = vectorPathsSupported();
  for (const auto& [name, path] : kVectorPathNames) {
    if (name == forced && std::ranges::find(paths, path) != paths.end()) return path;
  }
  return paths.back();
}

// A known name passes even when this processor lacks it; chooseVectorPath then quietly takes the
// widest path instead.
std::optional<std::string> unknownVectorPath(std::string_view forced) {
  if (forced.empty()) return std::nullopt;
  for (const auto& known : kVectorPathNames) {
    if (known.name == forced) return std::nullopt;
  }
  return "TERVIK_VECTOR: unknown '" + std::string(forced) +
         "'; use avx512, avx2 or baseline (the widest unit the processor has runs)";
}

VectorProblem vectorProblem(int number) {
  VectorProblem problem;
  // Each problem number seeds its own state. The six arrays are drawn from one stream in this
  // order, so reordering them changes every input after the change.
  std::uint64_t state = 0x5EED0000u + static_cast<std::uint64_t>(number);
  for (float& x : problem.singleA) x = randomSingle(state);
  for (float& x : problem.singleB) x = randomSingle(state);
  for (float& x : problem.singleC) x = randomSingle(state);
  for (double& x : problem.doubleA) x = randomDouble(state);
  for (double& x : problem.doubleB) x = randomDouble(state);
  for (double& x : problem.doubleC) x = randomDouble(state);
  return problem;
}

VectorResult runVectorKernel(VectorPath path, const VectorProblem& problem, int rounds) {
  VectorResult result;
  // C starts as the problem's own C, and the kernel accumulates into the copy, so `problem` is
  // left unchanged.
  result.single = problem.singleC;
  result.dbl = problem.doubleC;
  const float* sa = problem.singleA.data();
  const float* sb = problem.singleB.data();
  const double* da = problem.doubleA.data();
  const double* db = problem.doubleB.data();
#if defined(__x86_64__)
  switch (path) {
    case VectorPath::avx512:
      tileAvx512<Avx512Single>(sa, sb, result.single.data(), rounds);
      tileAvx512<Avx512Double>(da, db, result.dbl.data(), rounds);
      return result;
    case VectorPath::avx2:
      tileAvx2<Avx2Single>(sa, sb, result.single.data(), rounds);
      tileAvx2<Avx2Double>(da, db, result.dbl.data(), rounds);
      return result;
    // The baseline case breaks out to the SSE2 tiles below the switch.
    case VectorPath::baseline: break;
  }
  tileBaseline<Sse2Single>(sa, sb, result.single.data(), rounds);
  tileBaseline<Sse2Double>(da, db, result.dbl.data(), rounds);
#else
  (void)path;
  tileBaseline<Scalar<float> >(sa, sb, result.single.data(), rounds);
  tileBaseline<Scalar<double> >(da, db, result.dbl.data(), rounds);
#endif
  return result;
}

// 2 x 6 rows x 16 depth x (64 + 32) columns = 18,432 per round; at kVectorRounds (2048) that is
// 37,748,736 a block.
std::uint64_t vectorKernelFlops(int rounds) {
  return std::uint64_t{2} * kTileRows * kTileDepth * (kSingleColumns + kDoubleColumns) *
         static_cast<std::uint64_t>(rounds);
}

VectorLoadResult runVectorLoad(const VectorLoadOptions& options, VectorLoadCounters& counters,
                               const std::function<bool()>& tick) {
  using Clock = std::chrono::steady_clock;
  // Built once before any thread starts and only read afterwards by the reference, the workers and
  // the repeats.
  std::vector<VectorProblem> problems;
  for (int number = 1; number <= kVectorProblems; ++number) {
    problems.push_back(vectorProblem(number));
  }
  const std::vector<unsigned> processors =
      options.processors.empty() ? usableProcessorList() : options.processors;
  VectorLoadResult result;
  // Sized to the thread count, so each worker writes only its own index and needs no lock.
  result.threadBlocks.assign(options.threads, 0);
  result.workerProcessors.assign(options.threads, -1);

  // The reference on two processors, on other cores where there are; one alone computes it
  // twice.
  const std::optional<unsigned> first =
      processors.empty() ? std::nullopt : std::optional<unsigned>(processors.front());
  // With no processors, both references run unheld. When otherProcessor finds none, the same
  // processor computes the reference twice.
  const std::optional<unsigned> second =
      first ? otherProcessor(processors, *first, options.sysRoot).value_or(*first) : first;
  const auto reference = [&](std::optional<unsigned> processor, int repeat, int& heldOn) {
    std::vector<VectorResult> results;
    onProcessor(processor, [&](int held) {
      heldOn = held;
      for (int p = 1; p <= kVectorProblems; ++p) {
        VectorResult r = runVectorKernel(options.path, problems[p - 1], options.rounds);
        if (options.perturb) options.perturb({0, held, 0, p, true, repeat}, r);
        results.push_back(r);
      }
    });
    return results;
  };
  int firstHeld = -1;
  int secondHeld = -1;
  const std::vector<VectorResult> expected = reference(first, 1, firstHeld);
  const std::vector<VectorResult> check = reference(second, 2, secondHeld);
  // An empty list means onProcessor could not start its thread, which is reported as EAGAIN.
  if (expected.size() != kVectorProblems || check.size() != kVectorProblems) {
    result.error = EAGAIN;
    return result;
  }
  for (int p = 1; p <= kVectorProblems; ++p) {
    std::optional<VectorDifference> difference;
    const std::uint64_t differing = compareResults(expected[p - 1], check[p - 1], p, difference);
    if (differing == 0) continue;
    result.mismatches += differing;
    // Only the first differing problem's first element is kept, but mismatches adds up the
    // differing elements of every problem.
    if (!result.disagreement) result.disagreement = {firstHeld, secondHeld, *difference};
  }
  if (result.disagreement) {
    // The disagreement's mismatches still go into the shared counter, even though no worker runs.
    counters.mismatches.fetch_add(result.mismatches, std::memory_order_relaxed);
    return result;
  }

  KeptFaults<VectorFault, kMathFaultsKept> faults;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  const auto work = [&](unsigned thread, const std::atomic<bool>& stop) {
    const int processor = holdWorker(processors, thread);
    result.workerProcessors[thread] = processor;
    const std::uint64_t before =
        thread < options.blocksBefore.size() ? options.blocksBefore[thread] : 0;
    // Block numbers carry on from the worker's earlier phases. The problem cycles 1 to 4, so block
    // 5 runs problem 1 again.
    for (std::uint64_t block = before + 1;; ++block) {
      if (stop.load(std::memory_order_relaxed)) break;
      const int p = static_cast<int>((block - 1) % kVectorProblems) + 1;
      VectorResult found = runVectorKernel(options.path, problems[p - 1], options.rounds);
      if (options.perturb) options.perturb({thread, processor, block, p, false, 0}, found);
      // sameBits is the quick check for every block; the element-by-element count runs only when
      // it fails.
      if (!sameBits(expected[p - 1], found)) {
        std::optional<VectorDifference> difference;
        counters.mismatches.fetch_add(compareResults(expected[p - 1], found, p, difference),
                                      std::memory_order_relaxed);
        faults.add({thread, processor, block, *difference});
      }
      counters.blocks.fetch_add(1, std::memory_order_relaxed);
      const std::uint64_t done = block - before;
      result.threadBlocks[thread] = done;
      // With a fixed block count, the time is ignored. Otherwise a worker stops only after it has
      // run every problem at least once and the deadline has passed. The stop flag is checked
      // before each block either way.
      if (options.blocks != 0 ? done >= options.blocks
                              : done >= kVectorProblems && Clock::now() >= deadline) {
        break;
      }
    }
  };
  // The counters may already hold earlier phases' totals, so only this call's increase is
  // reported.
  const std::uint64_t blocksBefore = counters.blocks.load(std::memory_order_relaxed);
  const std::uint64_t mismatchesBefore = counters.mismatches.load(std::memory_order_relaxed);
  const LoadWorkersEnd end = runLoadWorkers(options.threads, work, tick);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.aborted = end.aborted;
  result.error = end.startError;
  result.blocks = counters.blocks.load(std::memory_order_relaxed) - blocksBefore;
  result.flops = result.blocks * vectorKernelFlops(options.rounds);
  result.mismatches = counters.mismatches.load(std::memory_order_relaxed) - mismatchesBefore;
  result.faults = std::move(faults.kept);
  // As the designed loop's: a core wrong every time, and right elsewhere, is the part to replace.
  if (!result.faults.empty() && result.faults.front().processor >= 0) {
    const VectorFault& fault = result.faults.front();
    const int p = fault.difference.problem;
    const auto repeatOn = [&](unsigned processor) {
      MathRepeat repeat{processor};
      bool held = false;
      // When the thread cannot be held on the processor, the repeat is skipped and reported as not
      // run, so a run elsewhere is never counted as this processor's.
      const bool started = onProcessor(processor, [&](int heldOn) {
        held = heldOn >= 0;
        if (!held) return;
        for (int time = 1; time <= kMathRepeatTimes; ++time) {
          VectorResult again = runVectorKernel(options.path, problems[p - 1], options.rounds);
          if (options.perturb) options.perturb({fault.thread, heldOn, 0, p, false, time}, again);
          if (!sameBits(expected[p - 1], again)) ++repeat.wrong;
        }
      });
      repeat.ran = started && held;
      return repeat;
    };
    const auto faulty = static_cast<unsigned>(fault.processor);
    result.repeatSame = repeatOn(faulty);
    // When no other processor is found, repeatOther stays empty.
    if (const auto other = otherProcessor(processors, faulty, options.sysRoot)) {
      result.repeatOther = repeatOn(*other);
    }
  }
  return result;
}

}  // namespace tervik
