#pragma once
// The math test at full load: every thread runs the designed loop of powers and square roots
// for a set time and compares each value, bit for bit, with one computed before the start.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tervik {

// The designed loop: I = 1 to 5000, each value computed nine times.
inline constexpr int kMathPasses = 5000;
inline constexpr int kMathRepeats = 9;

// What the screen thread reads while the load runs; workers add to it now and then (relaxed).
struct MathLoadCounters {
  std::atomic<std::uint64_t> valuesVerified{0};  // every value compared, mismatches too
  std::atomic<std::uint64_t> loops{0};           // whole runs over I = 1 .. passes, all threads
  std::atomic<std::uint64_t> mismatches{0};
};

struct MathLoadOptions {
  unsigned threads = 1;
  // Each thread starts loops until this much time has passed since the start, and always
  // finishes the loop it is in (a few milliseconds), so it runs at least one.
  double seconds = 0;
  // The value for one I, as the designed test computes it; called nine times for every I.
  double (*compute)(int) = nullptr;
  int passes = kMathPasses;  // I = 1 .. passes in one loop
  // When not zero, each thread runs exactly this many loops whatever the time.
  std::uint64_t loops = 0;
  // Test seam, empty in the product: sees every value computed (thread from 0, loop from 1,
  // I, repeat 1 to 9) before it is compared, and returns what is compared.
  std::function<double(unsigned thread, std::uint64_t loop, int i, int repeat, double value)>
      perturb{};
};

struct MathFault {
  unsigned thread = 0;
  std::uint64_t loop = 0;  // that thread's loop, from 1
  int i = 0;
  int repeat = 0;  // which of the nine, from 1
  std::uint64_t expectedBits = 0;
  std::uint64_t foundBits = 0;
};

struct MathLoadResult {
  std::uint64_t valuesVerified = 0;
  std::uint64_t loops = 0;
  std::uint64_t mismatches = 0;
  std::vector<MathFault> faults{};         // the first ones found, at most kMathFaultsKept
  std::vector<double> threadCpuSeconds{};  // each worker's own processor time
  double seconds = 0;                      // wall time from the workers' start to the last join
  bool aborted = false;                    // stopped by `tick` returning false
  int error = 0;                           // errno when a worker could not be started
};

inline constexpr std::size_t kMathFaultsKept = 16;

// Pre: `compute` is set, passes >= 1.
// Computes the reference values on the calling thread, then runs `threads` workers while calling
// `tick` about every 16 ms. A `tick` that throws stops the workers within 0.1 s, joins them and
// propagates; so does an exception from `compute`, on the calling thread after the join.
MathLoadResult runMathLoad(const MathLoadOptions& options, MathLoadCounters& counters,
                           const std::function<bool()>& tick);

}  // namespace tervik
