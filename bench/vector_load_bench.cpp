// The math test's vector phase on every online processor against the processor's own peak,
// measured in the same run: a bare loop of independent fused multiply-adds in registers, at the
// same width and in the same mix of single and double precision, on the same threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench/support.hpp"
#include "load/math_load.hpp"
#include "load/vector_load.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

constexpr double kRoundSeconds = 0.25;
constexpr int kRounds = 4;
// Twelve chains of each precision: more than the units' latency times their number.
constexpr int kChains = 12;
constexpr std::uint64_t kBareStep = 4096;  // iterations between looks at the clock

unsigned onlineProcessors() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One step: every chain once, in both precisions; returns nothing the compiler may drop.
#if defined(__x86_64__)
// Multiplier and addend hidden from the compiler: with them known, it finds a chain that comes
// back to its own value in one step and drops it, single precision's whole loop with it.
#define TERVIK_UNKNOWN(a, b, c, d) asm volatile("" : "+v"(a), "+v"(b), "+v"(c), "+v"(d))

__attribute__((target("avx512f"))) double bareAvx512(std::uint64_t steps) {
  __m512 s[kChains];
  __m512d d[kChains];
  for (int c = 0; c < kChains; ++c) {
    s[c] = _mm512_set1_ps(1.0f + static_cast<float>(c) * 1e-3f);
    d[c] = _mm512_set1_pd(1.0 + c * 1e-3);
  }
  __m512 sm = _mm512_set1_ps(0.9999999f), sa = _mm512_set1_ps(1e-7f);
  __m512d dm = _mm512_set1_pd(0.9999999), da = _mm512_set1_pd(1e-7);
  TERVIK_UNKNOWN(sm, sa, dm, da);
  for (std::uint64_t n = 0; n < steps; ++n) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) {
      s[c] = _mm512_fmadd_ps(s[c], sm, sa);
      d[c] = _mm512_fmadd_pd(d[c], dm, da);
    }
  }
  alignas(64) float fs[16];
  alignas(64) double fd[8];
  double sum = 0;
  for (int c = 0; c < kChains; ++c) {
    _mm512_store_ps(fs, s[c]);
    _mm512_store_pd(fd, d[c]);
    for (const float x : fs) sum += x;
    for (const double x : fd) sum += x;
  }
  return sum;
}

__attribute__((target("avx2,fma"))) double bareAvx2(std::uint64_t steps) {
  __m256 s[kChains];
  __m256d d[kChains];
  for (int c = 0; c < kChains; ++c) {
    s[c] = _mm256_set1_ps(1.0f + static_cast<float>(c) * 1e-3f);
    d[c] = _mm256_set1_pd(1.0 + c * 1e-3);
  }
  __m256 sm = _mm256_set1_ps(0.9999999f), sa = _mm256_set1_ps(1e-7f);
  __m256d dm = _mm256_set1_pd(0.9999999), da = _mm256_set1_pd(1e-7);
  TERVIK_UNKNOWN(sm, sa, dm, da);
  // One precision after the other: both at once would not fit the sixteen registers.
  for (std::uint64_t n = 0; n < steps; ++n) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) s[c] = _mm256_fmadd_ps(s[c], sm, sa);
  }
  for (std::uint64_t n = 0; n < steps; ++n) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) d[c] = _mm256_fmadd_pd(d[c], dm, da);
  }
  alignas(32) float fs[8];
  alignas(32) double fd[4];
  double sum = 0;
  for (int c = 0; c < kChains; ++c) {
    _mm256_store_ps(fs, s[c]);
    _mm256_store_pd(fd, d[c]);
    for (const float x : fs) sum += x;
    for (const double x : fd) sum += x;
  }
  return sum;
}

double bareBaseline(std::uint64_t steps) {
  __m128 s[kChains];
  __m128d d[kChains];
  for (int c = 0; c < kChains; ++c) {
    s[c] = _mm_set1_ps(1.0f + static_cast<float>(c) * 1e-3f);
    d[c] = _mm_set1_pd(1.0 + c * 1e-3);
  }
  __m128 sm = _mm_set1_ps(0.9999999f), sa = _mm_set1_ps(1e-7f);
  __m128d dm = _mm_set1_pd(0.9999999), da = _mm_set1_pd(1e-7);
  TERVIK_UNKNOWN(sm, sa, dm, da);
  // One precision after the other: both at once would not fit the sixteen registers.
  for (std::uint64_t n = 0; n < steps; ++n) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) s[c] = _mm_add_ps(_mm_mul_ps(s[c], sm), sa);
  }
  for (std::uint64_t n = 0; n < steps; ++n) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) d[c] = _mm_add_pd(_mm_mul_pd(d[c], dm), da);
  }
  alignas(16) float fs[4];
  alignas(16) double fd[2];
  double sum = 0;
  for (int c = 0; c < kChains; ++c) {
    _mm_store_ps(fs, s[c]);
    _mm_store_pd(fd, d[c]);
    for (const float x : fs) sum += x;
    for (const double x : fd) sum += x;
  }
  return sum;
}
#endif

double bareSteps(VectorPath path, std::uint64_t steps) {
#if defined(__x86_64__)
  switch (path) {
    case VectorPath::avx512: return bareAvx512(steps);
    case VectorPath::avx2: return bareAvx2(steps);
    case VectorPath::baseline: break;
  }
  return bareBaseline(steps);
#else
  (void)path;
  (void)steps;
  return 0;
#endif
}

// Lanes of one step: twelve vectors of each precision, two operations each.
double bareStepFlops(VectorPath path) {
  const double singleLanes = vectorPathBits(path) / 32.0;
  return kChains * 2 * (singleLanes + singleLanes / 2);
}

// The bare loop for `seconds` on `threads` threads, each held on one processor as the load's.
double bareGflops(VectorPath path, unsigned threads, double seconds) {
  const std::vector<unsigned> processors = usableProcessorList();
  std::atomic<std::uint64_t> steps{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        if (!processors.empty()) holdOn(processors[t % processors.size()]);
        std::uint64_t done = 0;
        do {
          benchmark::DoNotOptimize(bareSteps(path, kBareStep));
          done += kBareStep;
        } while (Clock::now() < deadline);
        steps += done;
      });
    }
  }
  return static_cast<double>(steps.load()) * bareStepFlops(path) / secondsSince(start) / 1e9;
}

double loadGflops(VectorPath path, unsigned threads, double seconds) {
  VectorLoadOptions options;
  options.threads = threads;
  options.seconds = seconds;
  options.path = path;
  VectorLoadCounters counters;
  const VectorLoadResult result = runVectorLoad(options, counters, [] { return true; });
  if (result.mismatches != 0 || result.error != 0) std::abort();
  return result.gflops();
}

// GFLOP/s of the vector phase against the bare loop at the same width, short rounds alternated
// so that a neighbour's burst on this shared machine weighs on both.
void BM_VectorPhaseVersusBareFma(benchmark::State& st) {
  const auto path = static_cast<VectorPath>(st.range(0));
  const std::vector<VectorPath> paths = vectorPathsSupported();
  if (std::ranges::find(paths, path) == paths.end()) {
    st.SkipWithError("this processor has no such path");
    return;
  }
  const unsigned threads = onlineProcessors();
  double load = 0;
  double bare = 0;
  for (auto _ : st) {
    for (int round = 0; round < kRounds; ++round) {
      bare += bareGflops(path, threads, kRoundSeconds) / kRounds;
      load += loadGflops(path, threads, kRoundSeconds) / kRounds;
    }
  }
  const double share = load / bare;
  st.counters["threads"] = threads;
  st.counters["load_GFLOP/s"] = load;
  st.counters["bare_GFLOP/s"] = bare;
  st.counters["share_of_bare_%"] = share * 100;
  verdict(st, share >= 0.7,
          std::string(vectorPathName(path)) + " at least 70% of the bare FMA loop's; " +
              figure(load) + " against " + figure(bare) + " GFLOP/s, " + figure(share * 100) + "%");
}
BENCHMARK(BM_VectorPhaseVersusBareFma)
    ->Arg(static_cast<int>(VectorPath::avx512))
    ->Arg(static_cast<int>(VectorPath::avx2))
    ->Arg(static_cast<int>(VectorPath::baseline))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
