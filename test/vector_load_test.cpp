#include "load/vector_load.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/processors.hpp"

namespace tervik {
namespace {

using tervik::testing::processorsHeld;

bool keepGoing() {
  return true;
}

// The CPU flags as /proc/cpuinfo lists them, read apart from the engine's own test.
std::set<std::string> cpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string flag; words >> flag;) flags.insert(flag);
    break;
  }
  return flags;
}

// C += A B, `rounds` times, element by element in plain code: with one rounding per
// multiply-add (fused) or one for the product and one for the sum.
template <typename T, std::size_t NA, std::size_t NB, std::size_t NC>
std::array<T, NC> plainTile(const std::array<T, NA>& a, const std::array<T, NB>& b,
                            std::array<T, NC> c, int columns, int rounds, bool fused) {
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kTileRows; ++i) {
      for (int j = 0; j < columns; ++j) {
        T& x = c[i * columns + j];
        for (int k = 0; k < kTileDepth; ++k) {
          const T p = a[i * kTileDepth + k];
          const T q = b[k * columns + j];
          x = fused ? std::fma(p, q, x) : p * q + x;
        }
      }
    }
  }
  return c;
}

template <typename T, std::size_t N>
std::vector<std::uint64_t> bitsOf(const std::array<T, N>& values) {
  std::vector<std::uint64_t> bits;
  for (const T v : values) {
    if constexpr (sizeof(T) == 4) {
      bits.push_back(std::bit_cast<std::uint32_t>(v));
    } else {
      bits.push_back(std::bit_cast<std::uint64_t>(v));
    }
  }
  return bits;
}

// Every path this processor has gives, on a small case, what plain code gives with the same
// roundings; the FMA paths agree with each other bit for bit at full length, and each path
// gives the same bits twice.
TEST(VectorLoad, EveryPathComputesTheTileAsPlainCodeDoes) {
  const VectorProblem problem = vectorProblem(2);
  for (const VectorPath path : vectorPathsSupported()) {
    SCOPED_TRACE(std::string(vectorPathName(path)));
    const bool fused = path != VectorPath::baseline;
    const VectorResult small = runVectorKernel(path, problem, 3);
    EXPECT_EQ(bitsOf(small.single), bitsOf(plainTile(problem.singleA, problem.singleB,
                                                     problem.singleC, kSingleColumns, 3, fused)));
    EXPECT_EQ(bitsOf(small.dbl), bitsOf(plainTile(problem.doubleA, problem.doubleB, problem.doubleC,
                                                  kDoubleColumns, 3, fused)));
    const VectorResult once = runVectorKernel(path, problem, kVectorRounds);
    const VectorResult twice = runVectorKernel(path, problem, kVectorRounds);
    EXPECT_EQ(bitsOf(once.single), bitsOf(twice.single));
    EXPECT_EQ(bitsOf(once.dbl), bitsOf(twice.dbl));
    // Finite, not where it began, and far from overflow after a whole block.
    for (const double v : once.dbl) {
      ASSERT_TRUE(std::isfinite(v));
      EXPECT_LT(std::fabs(v), 1e4);
    }
    EXPECT_NE(bitsOf(once.single), bitsOf(small.single));
    if (fused && path != VectorPath::avx2) {
      const VectorResult avx2 = runVectorKernel(VectorPath::avx2, problem, kVectorRounds);
      EXPECT_EQ(bitsOf(once.single), bitsOf(avx2.single));
      EXPECT_EQ(bitsOf(once.dbl), bitsOf(avx2.dbl));
    }
  }
}

TEST(VectorLoad, TheWidestPathTheProcessorHasIsChosenUnlessANarrowerOneIsAskedFor) {
  const std::set<std::string> flags = cpuFlags();
  const bool avx2 = flags.contains("avx2") && flags.contains("fma");
  const bool avx512 = flags.contains("avx512f");
  const VectorPath widest = avx512 ? VectorPath::avx512
                            : avx2 ? VectorPath::avx2
                                   : VectorPath::baseline;
  std::vector<VectorPath> expected{VectorPath::baseline};
  if (avx2) expected.push_back(VectorPath::avx2);
  if (avx512) expected.push_back(VectorPath::avx512);
  EXPECT_EQ(vectorPathsSupported(), expected);
  const struct {
    const char* forced;
    VectorPath chosen;
  } cases[] = {
      {"", widest},
      {"baseline", VectorPath::baseline},
      {"avx2", avx2 ? VectorPath::avx2 : widest},
      {"avx512", widest},
      {"sse9", widest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseVectorPath(c.forced), c.chosen) << c.forced;
  }
}

VectorLoadOptions options(unsigned threads, std::uint64_t blocks, VectorPath path) {
  VectorLoadOptions o;
  o.threads = threads;
  o.blocks = blocks;
  o.seconds = 3600;
  o.path = path;
  o.rounds = 64;
  return o;
}

// One processor each, read back from the kernel in the worker itself.
TEST(VectorLoad, EachWorkerIsHeldOnOneProcessorAndEveryBlockIsCompared) {
  const std::vector<unsigned> processors = processorsHeld();
  const auto threads = static_cast<unsigned>(processors.size());
  VectorLoadOptions o = options(threads, 5, chooseVectorPath());
  std::mutex mutex;
  std::vector<std::vector<unsigned>> seen(threads);
  o.perturb = [&](const VectorPoint& point, VectorResult&) {
    if (point.reference) return;
    const std::lock_guard lock(mutex);
    seen[point.thread] = processorsHeld();
  };
  VectorLoadCounters counters;
  const VectorLoadResult r = runVectorLoad(o, counters, keepGoing);
  EXPECT_EQ(r.blocks, 5u * threads);
  EXPECT_EQ(counters.blocks.load(), r.blocks);
  EXPECT_EQ(r.flops, r.blocks * vectorKernelFlops(64));
  EXPECT_EQ(r.mismatches, 0u);
  EXPECT_FALSE(r.disagreement);
  EXPECT_GT(r.gflops(), 0);
  for (unsigned t = 0; t < threads; ++t) {
    EXPECT_EQ(seen[t], std::vector<unsigned>{processors[t]}) << t;
    EXPECT_EQ(r.workerProcessors[t], static_cast<int>(processors[t]));
    EXPECT_EQ(r.threadBlocks[t], 5u);
  }
}

// A processor whose result is wrong every time is named, with its block and element, and its
// repeats are wrong there and right on another processor.
TEST(VectorLoad, AWrongResultNamesItsProcessorAndRepeatsThere) {
  const std::vector<unsigned> processors = processorsHeld();
  const auto threads = static_cast<unsigned>(processors.size());
  const int faulty = static_cast<int>(processors.back());
  for (const VectorPath path : vectorPathsSupported()) {
    SCOPED_TRACE(std::string(vectorPathName(path)));
    VectorLoadOptions o = options(threads, 3, path);
    o.blocksBefore.assign(threads, 8);  // numbered on from an earlier phase
    o.perturb = [faulty](const VectorPoint& point, VectorResult& result) {
      if (!point.reference && point.processor == faulty && point.problem == 2) {
        result.dbl[37] = std::nextafter(result.dbl[37], 1e9);
      }
    };
    VectorLoadCounters counters;
    const VectorLoadResult r = runVectorLoad(o, counters, keepGoing);
    ASSERT_FALSE(r.faults.empty());
    const VectorFault& fault = r.faults.front();
    EXPECT_EQ(fault.processor, faulty);
    EXPECT_EQ(fault.thread, threads - 1);
    EXPECT_EQ(fault.block, 10u);  // the second of this phase, problem 2
    EXPECT_EQ(fault.difference.problem, 2);
    EXPECT_TRUE(fault.difference.dbl);
    EXPECT_EQ(fault.difference.element, 37);
    EXPECT_EQ(fault.difference.foundBits, fault.difference.expectedBits + 1);
    EXPECT_EQ(r.mismatches, 1u);
    ASSERT_TRUE(r.repeatSame);
    EXPECT_EQ(r.repeatSame->processor, static_cast<unsigned>(faulty));
    EXPECT_EQ(r.repeatSame->wrong, kMathRepeatTimes);
    if (processors.size() > 1) {
      ASSERT_TRUE(r.repeatOther);
      EXPECT_NE(r.repeatOther->processor, static_cast<unsigned>(faulty));
      EXPECT_TRUE(r.repeatOther->ran);
      EXPECT_EQ(r.repeatOther->wrong, 0);
    }
  }
}

// The two reference processors disagree: that is found and both named, and no other worker
// is compared against a reference that one of them got wrong.
TEST(VectorLoad, TwoReferenceProcessorsThatDisagreeAreFoundAndNoWorkerIsBlamed) {
  const std::vector<unsigned> processors = processorsHeld();
  const auto threads = static_cast<unsigned>(processors.size());
  VectorLoadOptions o = options(threads, 3, chooseVectorPath());
  bool workerRan = false;
  o.perturb = [&](const VectorPoint& point, VectorResult& result) {
    if (!point.reference) workerRan = true;
    if (point.reference && point.repeat == 2 && point.problem == 3) result.single[5] *= 2;
  };
  VectorLoadCounters counters;
  const VectorLoadResult r = runVectorLoad(o, counters, keepGoing);
  ASSERT_TRUE(r.disagreement);
  EXPECT_EQ(r.disagreement->first, static_cast<int>(processors.front()));
  const int second = static_cast<int>(processors.size() > 1 ? processors[1] : processors[0]);
  EXPECT_EQ(r.disagreement->second, second);
  EXPECT_EQ(r.disagreement->difference.problem, 3);
  EXPECT_FALSE(r.disagreement->difference.dbl);
  EXPECT_EQ(r.disagreement->difference.element, 5);
  EXPECT_EQ(r.mismatches, 1u);
  EXPECT_TRUE(r.faults.empty());
  EXPECT_EQ(r.blocks, 0u);
  EXPECT_FALSE(workerRan);
}

}  // namespace
}  // namespace tervik
