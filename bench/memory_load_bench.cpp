// The full-load memory test (bytes verified per second, each word's every compare counted)
// against the machine's streaming limit in the same run: memset of the same size on the same
// threads, then memcmp reading those bytes back, i.e. size / (memset time + memcmp time). The
// engine is timed over its whole run (mapping, faulting in and locking, three passes); the limit
// over pages already faulted in.
// TERVIK_BENCH_MEMORY sets the size in bytes (K, M, G suffixes); default 256 MiB.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

constexpr std::uint64_t kPasses = 3;

std::size_t benchSize() {
  const char* text = std::getenv("TERVIK_BENCH_MEMORY");
  const std::size_t size = parseSize(text != nullptr ? text : "").value_or(std::size_t{256} << 20);
  return size;
}

unsigned benchThreads() {
  return std::max(std::thread::hardware_concurrency(), 1U);
}

// An anonymous mapping as the engine takes one, unmapped with its owner.
class Mapping {
 public:
  explicit Mapping(std::size_t bytes) : bytes_(bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) data_ = static_cast<char*>(at);
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  char* data() const { return data_; }

 private:
  std::size_t bytes_ = 0;
  char* data_ = nullptr;
};

// Runs `work(first byte, bytes)` on each thread's slice at once; returns the wall seconds.
template <class Work>
double onEverySlice(char* data, std::size_t bytes, unsigned threads, Work work) {
  const std::size_t slice = bytes / threads;
  const auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work, data + t * slice, slice);
  }
  return secondsSince(start);
}

std::string gigabytesPerSecond(double rate) {
  return std::to_string(rate / 1e9).substr(0, 4) + " GB/s";
}

void BM_MemoryLoadAgainstMemsetAndMemcmp(benchmark::State& st) {
  const std::size_t size = benchSize();
  const unsigned threads = benchThreads();
  double memsetSeconds = 0;
  double memcmpSeconds = 0;
  double engineSeconds = 0;
  std::uint64_t limitBytes = 0;
  std::uint64_t engineBytes = 0;
  bool locked = false;
  for (auto _ : st) {
    {
      Mapping plain(size);
      if (plain.data() == nullptr) {
        st.SkipWithError("the host refused the plain mapping");
        return;
      }
      // Pages faulted in first: the limit is the bandwidth, not the kernel's zeroing.
      onEverySlice(plain.data(), size, threads,
                   [](char* at, std::size_t bytes) { std::memset(at, 1, bytes); });
      for (std::uint64_t pass = 0; pass < kPasses; ++pass) {
        const int value = static_cast<int>(pass) + 2;
        memsetSeconds +=
            onEverySlice(plain.data(), size, threads, [value](char* at, std::size_t bytes) {
              std::memset(at, value, bytes);
              benchmark::ClobberMemory();
            });
        // Both halves of a slice hold the same bytes, so memcmp reads the whole slice.
        memcmpSeconds += onEverySlice(plain.data(), size, threads, [](char* at, std::size_t bytes) {
          benchmark::DoNotOptimize(std::memcmp(at, at + bytes / 2, bytes / 2));
        });
        limitBytes += size / threads * threads;
      }
    }

    MemoryLoadCounters counters;
    const auto start = Clock::now();
    const MemoryLoadResult result = runMemoryLoad({.bytes = size,
                                                   .threads = threads,
                                                   .seed = 1,
                                                   .passes = kPasses,
                                                   .lockLimit = readMemoryReport().lockLimit},
                                                  counters, [] { return true; });
    engineSeconds += secondsSince(start);
    if (result.error != 0 || result.mismatches != 0 || result.passes != kPasses) {
      st.SkipWithError("the engine did not verify the whole region cleanly");
      return;
    }
    engineBytes += result.bytesVerified;
    locked = result.locked;
  }
  const double limitRate = static_cast<double>(limitBytes) / (memsetSeconds + memcmpSeconds);
  const double engineRate = static_cast<double>(engineBytes) / engineSeconds;
  const double share = engineRate / limitRate;
  st.counters["engine_GB/s"] = engineRate / 1e9;
  st.counters["limit_GB/s"] = limitRate / 1e9;
  st.counters["memset_GB/s"] = static_cast<double>(limitBytes) / memsetSeconds / 1e9;
  st.counters["memcmp_GB/s"] = static_cast<double>(limitBytes) / memcmpSeconds / 1e9;
  st.counters["share_of_limit"] = share;
  verdict(st, share >= 0.5,
          "target >= 50% of memset+memcmp: " + gigabytesPerSecond(engineRate) +
              " verified against " + gigabytesPerSecond(limitRate) + ", " +
              std::to_string(size >> 20) + " MiB on " + std::to_string(threads) + " threads" +
              (locked ? "" : ", not locked"));
}
BENCHMARK(BM_MemoryLoadAgainstMemsetAndMemcmp)->Iterations(2)->Unit(benchmark::kMillisecond);

// The first verified word and the whole process's verified rate (one pass, from the call to its
// return, mapping and release included), old way against new in the same run: the old way takes
// the whole region into RAM on one thread before any check, the new one lets each worker take its
// own slice in a step at a time and check each step at once. Both from the engine's own figures
// (firstCheckSeconds, lockSeconds). The region is faulted in once beforehand, so that neither
// pays the host's first touch of its memory. Sizes in GiB.
void BM_MemoryLoadFirstWord(benchmark::State& st) {
  const std::size_t size = static_cast<std::size_t>(st.range(0)) << 30;
  const unsigned threads = benchThreads();
  struct Way {
    double firstSeconds = 0;
    double lockSeconds = 0;
    double seconds = 0;
    std::uint64_t bytes = 0;
  };
  Way oldWay;
  Way newWay;
  for (auto _ : st) {
    {
      Mapping warm(size);
      if (warm.data() == nullptr) {
        st.SkipWithError("the host refused the mapping");
        return;
      }
      onEverySlice(warm.data(), size, threads,
                   [](char* at, std::size_t bytes) { std::memset(at, 1, bytes); });
    }
    for (const bool first : {true, false}) {
      Way& way = first ? oldWay : newWay;
      MemoryLoadCounters counters;
      const auto start = Clock::now();
      const MemoryLoadResult result = runMemoryLoad({.bytes = size,
                                                     .threads = threads,
                                                     .seed = 3,
                                                     .passes = 1,
                                                     .lockLimit = readMemoryReport().lockLimit,
                                                     .lockInFirst = first},
                                                    counters, [] { return true; });
      way.seconds += secondsSince(start);
      if (result.error != 0 || result.mismatches != 0 || result.passes != 1) {
        st.SkipWithError("the engine did not verify the whole region cleanly");
        return;
      }
      way.firstSeconds += result.firstCheckSeconds;
      way.lockSeconds += result.lockSeconds;
      way.bytes += result.bytesVerified;
    }
  }
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["old_first_s"] = oldWay.firstSeconds / iterations;
  st.counters["new_first_s"] = newWay.firstSeconds / iterations;
  st.counters["old_lock_s"] = oldWay.lockSeconds / iterations;
  st.counters["new_lock_s"] = newWay.lockSeconds / iterations;
  st.counters["old_GB/s"] = static_cast<double>(oldWay.bytes) / oldWay.seconds / 1e9;
  st.counters["new_GB/s"] = static_cast<double>(newWay.bytes) / newWay.seconds / 1e9;
  const double newFirst = newWay.firstSeconds / iterations;
  verdict(st, newFirst <= 1,
          "target: the first verified word within 1 s; " + std::to_string(size >> 20) + " MiB on " +
              std::to_string(threads) + " threads");
}
BENCHMARK(BM_MemoryLoadFirstWord)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole process at a size in GiB, the engine as the product runs it (one pass, from the call
// to its verdict: mapping, each worker taking its slice in, writing, comparing, release) against
// the bare limit with its own fault-in in the same run: on the same threads, each thread maps its
// slice, memsets it and reads it back with memcmp as many times as the engine compares each word
// in a pass (the first memset faults the slice in), then unmaps it. Pairs in turn first, the
// verdict on the median of their ratios; the first verified word from the engine's own figure,
// the worst of the runs.
void BM_MemoryLoadWholeProcess(benchmark::State& st) {
  const std::size_t size = static_cast<std::size_t>(st.range(0)) << 30;
  const unsigned threads = benchThreads();
  // Each word is compared five times in a pass: own address, three in the moving inversions,
  // random data.
  constexpr std::uint64_t kComparesPerPass = 5;
  {
    // Once, so that neither side pays the host's first touch of this much memory.
    Mapping warm(size);
    if (warm.data() == nullptr) {
      st.SkipWithError("the host refused the mapping");
      return;
    }
    onEverySlice(warm.data(), size, threads,
                 [](char* at, std::size_t bytes) { std::memset(at, 1, bytes); });
  }
  const auto bare = [&] {
    std::atomic<bool> refused{false};
    const std::size_t bytes = size / threads;
    const auto start = Clock::now();
    {
      std::vector<std::jthread> workers;
      for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          const Mapping slice(bytes);
          if (slice.data() == nullptr) {
            refused = true;
            return;
          }
          for (std::uint64_t round = 0; round < kComparesPerPass; ++round) {
            std::memset(slice.data(), static_cast<int>(round) + 2, bytes);
            benchmark::ClobberMemory();
            benchmark::DoNotOptimize(
                std::memcmp(slice.data(), slice.data() + bytes / 2, bytes / 2));
          }
        });
      }
    }
    return refused ? -1.0 : secondsSince(start);
  };
  std::vector<double> shares;
  double bareSeconds = 0;
  double engineSeconds = 0;
  double worstFirst = 0;
  double lockSeconds = 0;
  std::uint64_t bytesVerified = 0;
  for (auto _ : st) {
    double bareRun = 0;
    double engineRun = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + shares.size()) % 2 == 0) {
        bareRun = bare();
        continue;
      }
      MemoryLoadCounters counters;
      const auto start = Clock::now();
      const MemoryLoadResult result = runMemoryLoad({.bytes = size,
                                                     .threads = threads,
                                                     .seed = 4,
                                                     .passes = 1,
                                                     .lockLimit = readMemoryReport().lockLimit},
                                                    counters, [] { return true; });
      engineRun = secondsSince(start);
      if (result.error != 0 || result.mismatches != 0 || result.passes != 1 ||
          result.bytesVerified != kComparesPerPass * result.bytesTested) {
        st.SkipWithError("the engine did not verify the whole region cleanly in one pass");
        return;
      }
      worstFirst = std::max(worstFirst, result.firstCheckSeconds);
      lockSeconds += result.lockSeconds;
      bytesVerified += result.bytesVerified;
    }
    if (bareRun < 0) {
      st.SkipWithError("the host refused a slice's mapping");
      return;
    }
    bareSeconds += bareRun;
    engineSeconds += engineRun;
    shares.push_back(bareRun / engineRun);
  }
  std::sort(shares.begin(), shares.end());
  const double share = shares[shares.size() / 2];
  const auto iterations = static_cast<double>(st.iterations());
  const double engineRate = static_cast<double>(bytesVerified) / engineSeconds;
  const double bareRate =
      static_cast<double>(kComparesPerPass * (size / threads * threads)) * iterations / bareSeconds;
  st.counters["engine_GB/s"] = engineRate / 1e9;
  st.counters["limit_GB/s"] = bareRate / 1e9;
  st.counters["share_of_limit"] = share;
  st.counters["worst_first_s"] = worstFirst;
  st.counters["lock_s"] = lockSeconds / iterations;
  verdict(st, share >= 0.8 && worstFirst <= 1,
          "target >= 80% of memset+memcmp with its own fault-in (median of pairs) and the first "
          "verified word within 1 s: " +
              gigabytesPerSecond(engineRate) + " against " + gigabytesPerSecond(bareRate) +
              ", first word at " + std::to_string(worstFirst).substr(0, 5) + " s, " +
              std::to_string(size >> 20) + " MiB on " + std::to_string(threads) + " threads");
}
BENCHMARK(BM_MemoryLoadWholeProcess)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);

// From the tick that says stop to the return: the workers leave within a chunk and are joined,
// then the region is given back, which takes the kernel a time of its own that grows with the
// size; that time is measured alone on a mapping of the same size and taken off.
void BM_MemoryLoadStop(benchmark::State& st) {
  const std::size_t size = benchSize();
  double stopSeconds = 0;
  double releaseSeconds = 0;
  for (auto _ : st) {
    MemoryLoadCounters counters;
    Clock::time_point stopAt{};
    const MemoryLoadResult result =
        runMemoryLoad({.bytes = size,
                       .threads = benchThreads(),
                       .seed = 2,
                       .passes = 0,
                       .lockLimit = readMemoryReport().lockLimit},
                      counters, [&] {
                        // Stop part-way through the second pass, the workers in full swing.
                        if (counters.passes.load() < 1 || counters.bytesVerified.load() < size * 7)
                          return true;
                        stopAt = Clock::now();
                        return false;
                      });
    stopSeconds += secondsSince(stopAt);
    if (!result.aborted || result.error != 0) {
      st.SkipWithError("the engine did not stop on the tick");
      return;
    }
    auto plain = std::make_unique<Mapping>(result.bytesTested);
    if (plain->data() == nullptr) {
      st.SkipWithError("the host refused the plain mapping");
      return;
    }
    if (!result.locked || ::mlock(plain->data(), result.bytesTested) != 0) {
      std::memset(plain->data(), 1, result.bytesTested);
    }
    const auto start = Clock::now();
    plain.reset();
    releaseSeconds += secondsSince(start);
  }
  const auto iterations = static_cast<double>(st.iterations());
  const double stopMs = stopSeconds * 1000 / iterations;
  const double releaseMs = releaseSeconds * 1000 / iterations;
  st.counters["stop_ms"] = stopMs;
  st.counters["release_ms"] = releaseMs;
  verdict(st, stopMs - releaseMs <= 100,
          "target <= 100 ms from the stop to the return, less the release of " +
              std::to_string(size >> 20) + " MiB");
}
BENCHMARK(BM_MemoryLoadStop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervik
