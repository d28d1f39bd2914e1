#include "load/math_load.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "load/load_common.hpp"

namespace tervik {

namespace {

// Counters go out every so many I (about 30 microseconds of work), so the workers do not
// fight over one cache line.
constexpr int kPublishEvery = 64;

// Processor time of the calling thread alone, so time a worker spent waiting unscheduled is not
// counted.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A topology file's number; some machines write -1 where they do not know.
std::optional<unsigned> readTopologyNumber(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  // Only the first whitespace-separated token is read; from_chars into an unsigned rejects a
  // leading minus, so "-1" gives nullopt, and trailing characters are rejected too.
  if (!(in >> text)) return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

bool sameCore(const ProcessorPlace& a, const ProcessorPlace& b) {
  // An unknown package or core never counts as the same core, so a processor with no topology
  // passes as being on another core.
  return a.package && a.core && a.package == b.package && a.core == b.core;
}

// The fault's value computed kMathRepeatTimes times by a thread held on `processor`.
MathRepeat repeatOn(unsigned processor, const MathFault& fault, const MathLoadOptions& options,
                    std::exception_ptr& failure) {
  MathRepeat repeat{processor};
  const auto body = [&] {
    // When the thread cannot be held there, ran stays false and wrong stays 0.
    if (!holdOn(processor)) return;
    repeat.ran = true;
    try {
      for (int time = 1; time <= kMathRepeatTimes; ++time) {
        double value = options.compute(fault.i);
        if (options.perturb) {
          value =
              options.perturb({fault.thread, static_cast<int>(processor), 0, fault.i, time}, value);
        }
        if (std::bit_cast<std::uint64_t>(value) != fault.expectedBits) ++repeat.wrong;
      }
    } catch (...) {
      // An exception cannot leave the thread, so it is stored for the caller; the repeats stop at
      // the first throw.
      failure = std::current_exception();
    }
  };
  try {
    // The join comes before the return because the thread writes `repeat` and `failure` through
    // references to this frame.
    std::jthread(body).join();
  } catch (const std::system_error&) {
    // Thrown when no thread can be created.
    repeat.ran = false;  // no thread to repeat it on
  }
  return repeat;
}

}  // namespace

bool holdOn(unsigned processor) {
  // CPU_SET past CPU_SETSIZE would write outside the set.
  if (processor >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

int holdWorker(const std::vector<unsigned>& processors, unsigned thread) {
  if (processors.empty()) return -1;
  // For example, six workers over {0, 2, 4} put workers 0 and 3 on processor 0.
  const unsigned wanted = processors[thread % processors.size()];
  return holdOn(wanted) ? static_cast<int>(wanted) : -1;
}

std::optional<unsigned> otherProcessor(const std::vector<unsigned>& processors, unsigned faulty,
                                       const std::filesystem::path& sysRoot) {
  const auto at = std::ranges::find(processors, faulty);
  // When `faulty` is not in the list, the search starts after index 0, so processors[0] is tried
  // last.
  const std::size_t start = at == processors.end() ? 0 : at - processors.begin();
  const ProcessorPlace faultyPlace = readProcessorPlace(sysRoot, faulty);
  std::optional<unsigned> sibling;
  // Each entry is visited once, in list order after `faulty`, wrapping round. With {0, 1, 2, 3},
  // faulty 1, and 1 and 3 on one core, 2 is returned; an empty list returns nullopt.
  for (std::size_t step = 1; step <= processors.size(); ++step) {
    const unsigned candidate = processors[(start + step) % processors.size()];
    if (candidate == faulty) continue;
    if (!sameCore(faultyPlace, readProcessorPlace(sysRoot, candidate))) return candidate;
    if (!sibling) sibling = candidate;
  }
  return sibling;
}

ProcessorPlace readProcessorPlace(const std::filesystem::path& sysRoot, unsigned processor) {
  const std::filesystem::path topology =
      sysRoot / "devices/system/cpu" / ("cpu" + std::to_string(processor)) / "topology";
  return {readTopologyNumber(topology / "physical_package_id"),
          readTopologyNumber(topology / "core_id")};
}

std::vector<unsigned> usableProcessorList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<unsigned> processors;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  // Every index is scanned, so the list comes out in ascending order.
  for (unsigned processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &set)) processors.push_back(processor);
  }
  return processors;
}

MathLoadResult runMathLoad(const MathLoadOptions& options, MathLoadCounters& counters,
                           const std::function<bool()>& tick) {
  using Clock = std::chrono::steady_clock;
  const int passes = options.passes;
  // Index 0 unused, so I indexes directly.
  std::vector<std::uint64_t> reference(static_cast<std::size_t>(passes) + 1, 0);
  // The workers only read this table, which is filled before any of them starts.
  for (int i = 1; i <= passes; ++i) reference[i] = std::bit_cast<std::uint64_t>(options.compute(i));

  const std::vector<unsigned> processors =
      options.processors.empty() ? usableProcessorList() : options.processors;
  MathLoadResult result;
  // Each vector is sized before the workers start, so each worker writes only its own slot and
  // needs no lock.
  result.threadCpuSeconds.assign(options.threads, 0.0);
  result.workerProcessors.assign(options.threads, -1);
  result.threadLoops.assign(options.threads, 0);
  KeptFaults<MathFault, kMathFaultsKept> faults;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));

  const auto work = [&](unsigned thread, const std::atomic<bool>& stop) {
    double (*const compute)(int) = options.compute;
    const bool perturbing = static_cast<bool>(options.perturb);
    // -1 when unheld; faults and perturb calls carry that -1.
    const int processor = holdWorker(processors, thread);
    result.workerProcessors[thread] = processor;
    const double cpuStart = threadCpuSeconds();
    std::uint64_t unpublished = 0;
    const auto publish = [&] {
      counters.valuesVerified.fetch_add(unpublished, std::memory_order_relaxed);
      unpublished = 0;
    };
    const std::uint64_t before =
        thread < options.loopsBefore.size() ? options.loopsBefore[thread] : 0;
    // Loop numbers go on from earlier phases, so loopsBefore 3 makes the first loop 4; the loop
    // limit and threadLoops count only loop - before.
    for (std::uint64_t loop = before + 1;; ++loop) {
      bool stopped = false;
      for (int i = 1; i <= passes; ++i) {
        // The stop is checked once per I, so a stopped loop is left part-way and counts in neither
        // loops nor threadLoops.
        if (stop.load(std::memory_order_relaxed)) {
          stopped = true;
          break;
        }
        const std::uint64_t expected = reference[i];
        for (int repeat = 1; repeat <= kMathRepeats; ++repeat) {
          double value = compute(i);
          if (perturbing) value = options.perturb({thread, processor, loop, i, repeat}, value);
          const auto found = std::bit_cast<std::uint64_t>(value);
          if (found != expected) {
            counters.mismatches.fetch_add(1, std::memory_order_relaxed);
            faults.add({thread, processor, loop, i, repeat, expected, found});
          }
        }
        unpublished += kMathRepeats;
        // One atomic add per 64 I, which is 576 values.
        if (i % kPublishEvery == 0) publish();
      }
      // Publishes the remainder so valuesVerified is exact even after a stop; with 5000 passes
      // that is 8 I, or 72 values.
      publish();
      if (stopped) break;
      counters.loops.fetch_add(1, std::memory_order_relaxed);
      result.threadLoops[thread] = loop - before;
      // A non-zero loop count replaces the deadline; the deadline is checked only after a whole
      // loop, so each unstopped worker finishes at least one.
      if (options.loops != 0 ? loop - before >= options.loops : Clock::now() >= deadline) break;
    }
    result.threadCpuSeconds[thread] = threadCpuSeconds() - cpuStart;
  };

  // These are snapshots taken before the workers start; the differences afterwards are this call's
  // own figures.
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
  // Again and again on its own processor and never on another: that core is the part to replace.
  if (!result.faults.empty() && result.faults.front().processor >= 0) {
    const MathFault& fault = result.faults.front();
    const auto faulty = static_cast<unsigned>(fault.processor);
    std::exception_ptr failure;
    result.repeatSame = repeatOn(faulty, fault, options, failure);
    // The repeat on another processor is skipped when the first repeat threw.
    if (const auto other = otherProcessor(processors, faulty, options.sysRoot); other && !failure)
      result.repeatOther = repeatOn(*other, fault, options, failure);
    // Rethrown only after both repeats are done, so nothing is left running.
    if (failure) std::rethrow_exception(failure);
  }
  return result;
}

}  // namespace tervik
