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
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "burnin/hardware_tests.hpp"
#include "load/math_load.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

constexpr double kRoundSeconds = 0.5;
constexpr int kRounds = 8;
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
  double values = 0;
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
  return {static_cast<double>(values.load()), cpu, wall};
}

// What one side did over all rounds: values, each thread's processor time, the wall time.
struct Tally {
  double values = 0;
  std::vector<double> cpu{};
  double wall = 0;

  void add(double roundValues, const std::vector<double>& threadCpu, double seconds) {
    values += roundValues;
    cpu.resize(threadCpu.size(), 0.0);
    for (std::size_t t = 0; t < threadCpu.size(); ++t) cpu[t] += threadCpu[t];
    wall += seconds;
  }
  double leastBusy() const { return *std::min_element(cpu.begin(), cpu.end()) / wall; }
  double perSecond() const { return values / wall; }
  double perCpuSecond() const { return values / std::accumulate(cpu.begin(), cpu.end(), 0.0); }
};

struct Sides {
  Tally load;
  Tally bare;
};

// Short rounds, alternated, so that a neighbour's burst on this shared machine weighs on both.
Sides measure(unsigned threads, int rounds, double roundSeconds) {
  Sides sides;
  for (int round = 0; round < rounds; ++round) {
    const BareRun b = runBare(threads, roundSeconds);
    sides.bare.add(b.values, b.threadCpuSeconds, b.seconds);
    const MathLoadResult r = runEngine(threads, roundSeconds);
    sides.load.add(static_cast<double>(r.valuesVerified), r.threadCpuSeconds, r.seconds);
  }
  return sides;
}

// Busy: each thread's processor time over the wall time. A neighbour's build takes its share
// from any thread, so the bare loop's threads, measured alongside, say what the machine gave;
// the load is held to 95% of that, and both figures are shown.
void BM_MathLoadKeepsEveryThreadBusy(benchmark::State& st) {
  const unsigned threads = onlineProcessors();
  Sides sides;
  for (auto _ : st) sides = measure(threads, kRounds, kRoundSeconds);
  const double load = sides.load.leastBusy();
  const double bare = sides.bare.leastBusy();
  st.counters["threads"] = threads;
  st.counters["load_least_busy_%"] = percent(load);
  st.counters["bare_least_busy_%"] = percent(bare);
  verdict(st, load >= 0.95 * bare,
          "every thread busy, at least 95% of the bare loop's; least " + figure(percent(load)) +
              "% against " + figure(percent(bare)) + "% on " + std::to_string(threads) +
              " threads");
}
BENCHMARK(BM_MathLoadKeepsEveryThreadBusy)->Iterations(1)->Unit(benchmark::kSecond);

// Values per second against the bare loop's, per processor second so that what neighbours take
// counts against neither side (the busy figure above covers the rest); wall rates shown too.
void BM_MathLoadVersusBareComputation(benchmark::State& st) {
  const unsigned threads = onlineProcessors();
  Sides sides;
  for (auto _ : st) sides = measure(threads, kRounds, kRoundSeconds);
  const double ratio = sides.load.perCpuSecond() / sides.bare.perCpuSecond();
  const double wallRatio = sides.load.perSecond() / sides.bare.perSecond();
  st.counters["load_Mvalues/cpu_s"] = sides.load.perCpuSecond() / 1e6;
  st.counters["bare_Mvalues/cpu_s"] = sides.bare.perCpuSecond() / 1e6;
  st.counters["share_of_bare_%"] = percent(ratio);
  st.counters["wall_share_of_bare_%"] = percent(wallRatio);
  verdict(st, ratio >= 0.8,
          "values/s at least 80% of the bare loop's; " + figure(percent(ratio)) + "% per cpu s (" +
              figure(sides.load.perCpuSecond() / 1e6) + " against " +
              figure(sides.bare.perCpuSecond() / 1e6) + " M), " + figure(percent(wallRatio)) +
              "% per wall s (" + figure(sides.load.perSecond() / 1e6) + " against " +
              figure(sides.bare.perSecond() / 1e6) + " M)");
}
BENCHMARK(BM_MathLoadVersusBareComputation)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
