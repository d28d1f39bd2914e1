// The full load's figures with the health watch beside it against without, in the same run: the
// memory, math and disk engines each run in short rounds, alone and with a thread that samples a
// large machine's tree (bench/health_tree.hpp) and polls the kernel log as the watch does, once
// at the start and then once a second. The rounds alternate which side goes first, and the
// verdict takes the median of the pairs' ratios: a neighbour's burst on this shared machine hits
// one pair only. Target: each engine within 5% of its own figure without the watch.
// TERVIK_BENCH_MEMORY, TERVIK_BENCH_DISK_SIZE and TERVIK_BENCH_DIR as for the engines' own
// benchmarks; the disk rounds default to 1 GiB, so that the watch samples more than once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench/health_tree.hpp"
#include "bench/support.hpp"
#include "burnin/hardware_tests.hpp"
#include "load/disk_load.hpp"
#include "load/health_sources.hpp"
#include "load/kernel_log.hpp"
#include "load/load_limits.hpp"
#include "load/math_load.hpp"
#include "load/memory_load.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;
namespace fs = std::filesystem;

constexpr int kPairs = 6;
// The disk shared with the neighbours' builds varies most from one round to the next.
constexpr int kDiskPairs = 10;
constexpr double kRoundSeconds = 2.0;
constexpr double kMostOff = 0.05;

// The watch's work on a thread of its own, from construction to destruction.
class WatchBeside {
 public:
  explicit WatchBeside(const HealthLayout& layout)
      : thread_([this, &layout](std::stop_token stop) { watch(stop, layout); }) {}
  ~WatchBeside() {
    thread_.request_stop();
    thread_.join();
  }
  WatchBeside(const WatchBeside&) = delete;
  WatchBeside& operator=(const WatchBeside&) = delete;

  long samples() const { return samples_.load(); }
  double sampleSeconds() const { return sampleSeconds_.load(); }
  bool kernelLogRead() const { return kernelLogRead_.load(); }

 private:
  void watch(const std::stop_token& stop, const HealthLayout& layout) {
    KernelLogReader kernelLog;
    kernelLogRead_ = kernelLog.available();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto next = Clock::now();
    while (!stop.stop_requested()) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(readHealth(layout));
      if (kernelLog.available()) benchmark::DoNotOptimize(kernelLog.poll());
      sampleSeconds_ = sampleSeconds_.load() + secondsSince(start);
      ++samples_;
      next += std::chrono::seconds(1);
      wake.wait_until(lock, stop, next, [] { return false; });
    }
  }

  std::atomic<long> samples_{0};
  std::atomic<double> sampleSeconds_{0};
  std::atomic<bool> kernelLogRead_{false};
  std::jthread thread_;
};

// One round of an engine: its rate (what it verified per wall second), or a negative number
// when it did not verify cleanly.
using Round = std::function<double()>;

struct Comparison {
  std::vector<double> ratios;  // with the watch over without, one per pair
  double withRate = 0;
  double withoutRate = 0;
  double withSeconds = 0;  // wall time of the rounds with the watch
  long samples = 0;
  double sampleSeconds = 0;
  bool kernelLogRead = false;
  bool failed = false;
};

Comparison compare(const HealthLayout& layout, const Round& round, int pairs = kPairs) {
  Comparison c;
  for (int pair = 0; pair < pairs; ++pair) {
    double with = 0;
    double without = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + pair) % 2 == 0) {
        without = round();
      } else {
        const auto start = Clock::now();
        const WatchBeside watch(layout);
        with = round();
        c.withSeconds += secondsSince(start);
        c.samples += watch.samples();
        c.sampleSeconds += watch.sampleSeconds();
        c.kernelLogRead = watch.kernelLogRead();
      }
    }
    if (with <= 0 || without <= 0) {
      c.failed = true;
      return c;
    }
    c.withRate += with / pairs;
    c.withoutRate += without / pairs;
    c.ratios.push_back(with / without);
  }
  std::sort(c.ratios.begin(), c.ratios.end());
  return c;
}

std::string figure(double value, const char* format) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void report(benchmark::State& st, const Comparison& c, double unit, const std::string& unitName) {
  if (c.failed) {
    st.SkipWithError("the engine did not verify cleanly");
    return;
  }
  const std::size_t n = c.ratios.size();
  const double median = (c.ratios[(n - 1) / 2] + c.ratios[n / 2]) / 2;
  st.counters["with_watch_" + unitName] = c.withRate / unit;
  st.counters["without_" + unitName] = c.withoutRate / unit;
  st.counters["median_ratio"] = median;
  st.counters["lowest_ratio"] = c.ratios.front();
  st.counters["highest_ratio"] = c.ratios.back();
  st.counters["watch_samples"] = static_cast<double>(c.samples);
  // What the watch took of one core while the engine ran: the most it could take from it.
  st.counters["watch_core_%"] = c.sampleSeconds / c.withSeconds * 100;
  st.counters["sample_us"] =
      c.samples > 0 ? c.sampleSeconds / static_cast<double>(c.samples) * 1e6 : 0;
  verdict(st, median >= 1 - kMostOff && median <= 1 + kMostOff,
          "within 5% of the run without the watch: " + figure(median, "%.3f") + " (" +
              figure(c.withRate / unit, "%.1f") + " against " +
              figure(c.withoutRate / unit, "%.1f") + " " + unitName + ", " +
              std::to_string(c.samples) + " samples" +
              (c.kernelLogRead ? "" : ", kernel log not readable") + ")");
}

// The tree is made once; a reader that did not read it whole would make the watch look cheap.
struct Tree {
  testing::TempDir root;
  HealthLayout layout;
  bool whole = false;
  Tree() {
    writeLargeTree(root);
    layout = findHealthSources({.sys = root.path() / "sys", .proc = root.path() / "proc"});
    whole = readWhole(readHealth(layout));
  }
};

unsigned onlineProcessors() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

double designedValue(int i) {
  return mathValue(static_cast<Integer>(i));
}

void BM_MathLoadWithAndWithoutWatch(benchmark::State& st) {
  const Tree tree;
  if (!tree.whole) return st.SkipWithError("the fixture tree was not read whole");
  const Round round = [] {
    MathLoadOptions options;
    options.threads = onlineProcessors();
    options.seconds = kRoundSeconds;
    options.compute = designedValue;
    MathLoadCounters counters;
    const MathLoadResult r = runMathLoad(options, counters, [] { return true; });
    if (r.mismatches != 0 || r.error != 0 || r.seconds <= 0) return -1.0;
    return static_cast<double>(r.valuesVerified) / r.seconds;
  };
  Comparison c;
  for (auto _ : st) c = compare(tree.layout, round);
  report(st, c, 1e6, "Mvalues/s");
}
BENCHMARK(BM_MathLoadWithAndWithoutWatch)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MemoryLoadWithAndWithoutWatch(benchmark::State& st) {
  const Tree tree;
  if (!tree.whole) return st.SkipWithError("the fixture tree was not read whole");
  const char* text = std::getenv("TERVIK_BENCH_MEMORY");
  const std::size_t size = parseSize(text != nullptr ? text : "").value_or(std::size_t{256} << 20);
  const Round round = [size] {
    MemoryLoadCounters counters;
    const auto deadline = Clock::now() + std::chrono::duration<double>(kRoundSeconds);
    const MemoryLoadResult r = runMemoryLoad({.bytes = size,
                                              .threads = onlineProcessors(),
                                              .seed = 3,
                                              .passes = 0,
                                              .lockLimit = readMemoryReport().lockLimit},
                                             counters, [&] { return Clock::now() < deadline; });
    if (r.mismatches != 0 || r.error != 0 || r.seconds <= 0) return -1.0;
    return static_cast<double>(r.bytesVerified) / r.seconds;
  };
  Comparison c;
  for (auto _ : st) c = compare(tree.layout, round);
  report(st, c, 1e9, "GB/s");
}
BENCHMARK(BM_MemoryLoadWithAndWithoutWatch)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DiskLoadWithAndWithoutWatch(benchmark::State& st) {
  const Tree tree;
  if (!tree.whole) return st.SkipWithError("the fixture tree was not read whole");
  const char* sizeText = std::getenv("TERVIK_BENCH_DISK_SIZE");
  const std::uint64_t size =
      parseSize(sizeText != nullptr ? sizeText : "").value_or(std::uint64_t{1} << 30) /
      kDiskLoadBlockBytes * kDiskLoadBlockBytes;
  const char* dirText = std::getenv("TERVIK_BENCH_DIR");
  const fs::path path =
      (dirText != nullptr && *dirText != '\0' ? fs::path(dirText) : fs::current_path()) /
      "tervik-bench-disk-watch.tmp";
  std::uint64_t runId = 0;
  const Round round = [&] {
    DiskLoadOptions options;
    options.path = path;
    options.bytes = size;
    options.runId = ++runId;
    DiskLoadCounters counters;
    const DiskLoadResult r = runDiskLoad(options, counters, [] { return true; });
    fs::remove(path);
    const double seconds = r.writeSeconds + r.readSeconds;
    if (r.failure || r.mismatches != 0 || r.bytesVerified != size || seconds <= 0) return -1.0;
    return static_cast<double>(size) / seconds;
  };
  Comparison c;
  for (auto _ : st) c = compare(tree.layout, round, kDiskPairs);
  report(st, c, 1e6, "MB/s");
}
BENCHMARK(BM_DiskLoadWithAndWithoutWatch)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
