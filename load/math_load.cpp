#include "load/math_load.hpp"

#include <time.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <mutex>

#include "load/load_common.hpp"

namespace tervik {

namespace {

// Counters go out every so many I (about 30 microseconds of work), so the workers do not
// fight over one cache line.
constexpr int kPublishEvery = 64;

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Locked only while there is room, so a processor that gets everything wrong does not make the
// workers queue for the lock.
struct Faults {
  std::mutex mutex{};
  std::vector<MathFault> kept{};
  std::atomic<bool> full{false};

  void add(const MathFault& fault) {
    if (full.load(std::memory_order_relaxed)) return;
    const std::lock_guard lock(mutex);
    if (kept.size() < kMathFaultsKept) kept.push_back(fault);
    if (kept.size() == kMathFaultsKept) full.store(true, std::memory_order_relaxed);
  }
};

}  // namespace

MathLoadResult runMathLoad(const MathLoadOptions& options, MathLoadCounters& counters,
                           const std::function<bool()>& tick) {
  using Clock = std::chrono::steady_clock;
  const int passes = options.passes;
  // Index 0 unused, so I indexes directly.
  std::vector<std::uint64_t> reference(static_cast<std::size_t>(passes) + 1, 0);
  for (int i = 1; i <= passes; ++i) reference[i] = std::bit_cast<std::uint64_t>(options.compute(i));

  MathLoadResult result;
  result.threadCpuSeconds.assign(options.threads, 0.0);
  Faults faults;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));

  const auto work = [&](unsigned thread, const std::atomic<bool>& stop) {
    double (*const compute)(int) = options.compute;
    const bool perturbing = static_cast<bool>(options.perturb);
    const double cpuStart = threadCpuSeconds();
    std::uint64_t unpublished = 0;
    const auto publish = [&] {
      counters.valuesVerified.fetch_add(unpublished, std::memory_order_relaxed);
      unpublished = 0;
    };
    for (std::uint64_t loop = 1;; ++loop) {
      bool stopped = false;
      for (int i = 1; i <= passes; ++i) {
        if (stop.load(std::memory_order_relaxed)) {
          stopped = true;
          break;
        }
        const std::uint64_t expected = reference[i];
        for (int repeat = 1; repeat <= kMathRepeats; ++repeat) {
          double value = compute(i);
          if (perturbing) value = options.perturb(thread, loop, i, repeat, value);
          const auto found = std::bit_cast<std::uint64_t>(value);
          if (found != expected) {
            counters.mismatches.fetch_add(1, std::memory_order_relaxed);
            faults.add({thread, loop, i, repeat, expected, found});
          }
        }
        unpublished += kMathRepeats;
        if (i % kPublishEvery == 0) publish();
      }
      publish();
      if (stopped) break;
      counters.loops.fetch_add(1, std::memory_order_relaxed);
      if (options.loops != 0 ? loop >= options.loops : Clock::now() >= deadline) break;
    }
    result.threadCpuSeconds[thread] = threadCpuSeconds() - cpuStart;
  };

  const std::uint64_t valuesBefore = counters.valuesVerified.load(std::memory_order_relaxed);
  const std::uint64_t loopsBefore = counters.loops.load(std::memory_order_relaxed);
  const std::uint64_t mismatchesBefore = counters.mismatches.load(std::memory_order_relaxed);
  const LoadWorkersEnd end = runLoadWorkers(options.threads, work, tick);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.aborted = end.aborted;
  result.error = end.startError;
  // The counters may carry earlier blocks of the same run; the result is this block's own.
  result.valuesVerified = counters.valuesVerified.load(std::memory_order_relaxed) - valuesBefore;
  result.loops = counters.loops.load(std::memory_order_relaxed) - loopsBefore;
  result.mismatches = counters.mismatches.load(std::memory_order_relaxed) - mismatchesBefore;
  result.faults = std::move(faults.kept);
  return result;
}

}  // namespace tervik
