#pragma once
// The math test at full load: every thread runs the designed loop of powers and square roots
// for a set time and compares each value, bit for bit, with one computed before the start.
// Each thread is held on one processor, so a wrong value names the processor that made it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/host_view.hpp"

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

// How often a wrong value is computed again, on its own processor and on another.
inline constexpr int kMathRepeatTimes = 10;

// Where one value is computed, as the test seam sees it.
struct MathPoint {
  unsigned thread = 0;     // the worker, from 0 (for a repeat: the worker whose value it repeats)
  int processor = -1;      // the processor it is held on; -1 when it could not be held on one
  std::uint64_t loop = 0;  // that worker's loop, from 1; 0 for a repeat after a mismatch
  int i = 0;
  int repeat = 0;  // which of the nine, from 1 (of the repeats, from 1)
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
  // Each worker's loops in earlier phases of the same test: its loops number on from them.
  std::vector<std::uint64_t> loopsBefore{};
  // Worker n is held on processors[n % size]; empty: the processors this process may use, in
  // order. A processor it may not use leaves that worker unheld.
  std::vector<unsigned> processors{};
  // Where the processors' topology is read, so the repeat on another processor is on another
  // core where there is one (a sibling thread shares the faulty core's units).
  std::filesystem::path sysRoot{HostView{}.sys};
  // Test seam, empty in the product: sees every value computed, the repeats after a mismatch
  // too, before it is compared, and returns what is compared.
  std::function<double(const MathPoint& point, double value)> perturb{};
};

// A wrong value computed again on one processor.
struct MathRepeat {
  unsigned processor = 0;
  bool ran = false;  // false when no thread could be held on that processor
  int wrong = 0;     // of kMathRepeatTimes
};

struct MathFault {
  unsigned thread = 0;
  int processor = -1;      // as in MathPoint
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
  std::vector<MathFault> faults{};  // the first ones found, at most kMathFaultsKept
  // The first fault's value computed again on its processor, and on another one when this
  // process may use another; none when the first fault's worker was not held on a processor.
  std::optional<MathRepeat> repeatSame{};
  std::optional<MathRepeat> repeatOther{};
  std::vector<double> threadCpuSeconds{};    // each worker's own processor time
  std::vector<int> workerProcessors{};       // the processor each worker was held on, or -1
  std::vector<std::uint64_t> threadLoops{};  // each worker's whole loops in this call
  double seconds = 0;                        // wall time from the workers' start to the last join
  bool aborted = false;                      // stopped by `tick` returning false
  int error = 0;                             // errno when a worker could not be started
};

inline constexpr std::size_t kMathFaultsKept = 16;

// Where a processor sits: its package (socket) and core, each when the kernel tells it.
struct ProcessorPlace {
  std::optional<unsigned> package{};
  std::optional<unsigned> core{};
};
ProcessorPlace readProcessorPlace(const std::filesystem::path& sysRoot, unsigned processor);

// The processors this process may run on, in order; empty when the kernel does not say.
std::vector<unsigned> usableProcessorList();

// Holds the calling thread on `processor` alone; false when the kernel refuses.
bool holdOn(unsigned processor);
// Holds worker `thread` on processors[thread % size]: that processor, or -1 when the list is
// empty or the kernel refuses.
int holdWorker(const std::vector<unsigned>& processors, unsigned thread);
// Another processor than `faulty` to repeat a value on: the next one in the list on another
// core, else the next one at all; none when the list has no other.
std::optional<unsigned> otherProcessor(const std::vector<unsigned>& processors, unsigned faulty,
                                       const std::filesystem::path& sysRoot);

// Pre: `compute` is set, passes >= 1.
// Computes the reference values on the calling thread, then runs `threads` workers while calling
// `tick` about every 16 ms. A `tick` that throws stops the workers within 0.1 s, joins them and
// propagates; so does an exception from `compute`, on the calling thread after the join.
// After the workers, the first fault's value is computed again (repeatSame, repeatOther).
MathLoadResult runMathLoad(const MathLoadOptions& options, MathLoadCounters& counters,
                           const std::function<bool()>& tick);

}  // namespace tervik
