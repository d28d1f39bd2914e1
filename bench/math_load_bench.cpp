// The full math load on every online processor against the machine's own limit, measured in the
// same run: each worker's processor time against the wall clock, and the values verified per
// second against the bare computation, the same loop without comparison, on every core.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "burnin/hardware_tests.hpp"
#include "core/platform/math_load.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

constexpr double kRoundSeconds = 2;
constexpr int kRounds = 2;
constexpr double kBusyRoundSeconds = 0.5;
constexpr int kBusyRounds = 8;
constexpr int kPasses = 5000;

double designedValue(int i) {
  return mathValue(static_cast<Integer>(i));
}

unsigned onlineProcessors() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

double percent(double share) {
  return share * 100;
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

MathLoadResult runEngine(unsigned threads, double seconds) {
  MathLoadOptions options;
  options.threads = threads;
  options.seconds = seconds;
  options.compute = designedValue;
  MathLoadCounters counters;
  MathLoadResult result = runMathLoad(options, counters, [] { return true; });
  if (result.mismatches != 0 || result.error != 0) std::abort();
  return result;
}

struct BareRun {
  double valuesPerSecond = 0;
  std::vector<double> threadCpuSeconds{};
  double seconds = 0;
};

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The same loop with nothing compared, for the same time on the same threads.
BareRun runBare(unsigned threads, double seconds) {
  std::atomic<std::uint64_t> values{0};
  std::vector<double> cpu(threads, 0.0);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const double cpuStart = threadCpuSeconds();
        double (*compute)(int) = designedValue;  // called through a pointer, as the load does
        benchmark::DoNotOptimize(compute);
        std::uint64_t loops = 0;
        double sum = 0;
        do {
          for (int i = 1; i <= kPasses; ++i) {
            for (int j = 1; j <= 9; ++j) sum += compute(i);
          }
          ++loops;
        } while (Clock::now() < deadline);
        benchmark::DoNotOptimize(sum);
        values += loops * kPasses * 9;
        cpu[t] = threadCpuSeconds() - cpuStart;
      });
    }
  }
  const double wall = secondsSince(start);
  return {static_cast<double>(values.load()) / wall, cpu, wall};
}

// Each thread's processor time over the wall time, summed over rounds.
struct Busy {
  std::vector<double> cpu{};
  double wall = 0;

  void add(const std::vector<double>& threadCpu, double seconds) {
    cpu.resize(threadCpu.size(), 0.0);
    for (std::size_t t = 0; t < threadCpu.size(); ++t) cpu[t] += threadCpu[t];
    wall += seconds;
  }
  double least() const { return *std::min_element(cpu.begin(), cpu.end()) / wall; }
};

// Busy: each thread's processor time over the wall time. On this shared machine a neighbour's
// build takes its share from any thread, so the bare loop's threads, measured alongside, say
// what the machine gave; the load is held to 95% of that, and the absolute figure is shown.
void BM_MathLoadKeepsEveryThreadBusy(benchmark::State& st) {
  const unsigned threads = onlineProcessors();
  Busy load;
  Busy bare;
  for (auto _ : st) {
    // Short rounds, alternated, so both see the same neighbours.
    for (int round = 0; round < kBusyRounds; ++round) {
      const BareRun b = runBare(threads, kBusyRoundSeconds);
      bare.add(b.threadCpuSeconds, b.seconds);
      const MathLoadResult r = runEngine(threads, kBusyRoundSeconds);
      load.add(r.threadCpuSeconds, r.seconds);
    }
  }
  st.counters["threads"] = threads;
  st.counters["load_least_busy_%"] = percent(load.least());
  st.counters["bare_least_busy_%"] = percent(bare.least());
  verdict(st, load.least() >= 0.95 * bare.least(),
          "every thread busy, at least 95% of the bare loop's; least " +
              figure(percent(load.least())) + "% against " + figure(percent(bare.least())) +
              "% on " + std::to_string(threads) + " threads");
}
BENCHMARK(BM_MathLoadKeepsEveryThreadBusy)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MathLoadVersusBareComputation(benchmark::State& st) {
  const unsigned threads = onlineProcessors();
  double bare = 0;
  double load = 0;
  for (auto _ : st) {
    // Alternated, so a neighbour's burst on this shared machine weighs on both.
    for (int round = 0; round < kRounds; ++round) {
      bare += runBare(threads, kRoundSeconds).valuesPerSecond / kRounds;
      const MathLoadResult r = runEngine(threads, kRoundSeconds);
      load += static_cast<double>(r.valuesVerified) / r.seconds / kRounds;
    }
  }
  const double ratio = load / bare;
  st.counters["load_Mvalues/s"] = load / 1e6;
  st.counters["bare_Mvalues/s"] = bare / 1e6;
  st.counters["share_of_bare_%"] = percent(ratio);
  verdict(st, ratio >= 0.8,
          "values/s at least 80% of the bare loop; " + figure(percent(ratio)) +
              "%: " + figure(load / 1e6) + " M/s against " + figure(bare / 1e6) + " M/s");
}
BENCHMARK(BM_MathLoadVersusBareComputation)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
