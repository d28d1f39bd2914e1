// The full-load disk test end to end (bytes written and verified per second: size over the write
// pass plus the read pass) against plain direct I/O of the same size, block size and directory in
// the same run: one thread, a fixed buffer, no generation, no verification.
// TERVIK_BENCH_DISK_SIZE sets the size in bytes (K, M, G suffixes), TERVIK_BENCH_DIR the
// directory (default: the current one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "load/disk_load.hpp"
#include "load/load_limits.hpp"
#include "platform/unique_fd.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;
namespace fs = std::filesystem;

constexpr std::uint64_t kBlockBytes = std::uint64_t{4} << 20;

std::uint64_t benchSize() {
  const char* text = std::getenv("TERVIK_BENCH_DISK_SIZE");
  const std::uint64_t size =
      parseSize(text != nullptr ? text : "").value_or(std::uint64_t{512} << 20);
  return size / kBlockBytes * kBlockBytes;
}

fs::path benchDir() {
  const char* text = std::getenv("TERVIK_BENCH_DIR");
  return text != nullptr && *text != '\0' ? fs::path(text) : fs::current_path();
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One thread, one buffer, each block written with O_DIRECT, put on the medium, then read back.
// Returns the seconds, or a negative number when the host refuses.
double plainDirectIo(const fs::path& path, std::uint64_t size) {
  std::unique_ptr<char, FreeDeleter> buffer(
      static_cast<char*>(std::aligned_alloc(4096, kBlockBytes)));
  std::memset(buffer.get(), 0xa5, kBlockBytes);
  const auto start = Clock::now();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return -1;
  for (std::uint64_t offset = 0; offset < size; offset += kBlockBytes) {
    if (::pwrite(fd.get(), buffer.get(), kBlockBytes, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(kBlockBytes)) {
      return -1;
    }
  }
  if (::fdatasync(fd.get()) != 0) return -1;
  for (std::uint64_t offset = 0; offset < size; offset += kBlockBytes) {
    if (::pread(fd.get(), buffer.get(), kBlockBytes, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(kBlockBytes)) {
      return -1;
    }
  }
  benchmark::DoNotOptimize(buffer.get()[17]);
  return secondsSince(start);
}

std::string megabytesPerSecond(double rate) {
  return std::to_string(static_cast<long>(rate / 1e6)) + " MB/s";
}

// The engine's whole run, or a negative number when it did not verify the file cleanly.
double engineRun(const fs::path& path, std::uint64_t size, std::uint64_t runId, DiskIoMode& mode) {
  DiskLoadOptions options;
  options.path = path;
  options.bytes = size;
  options.blockBytes = kBlockBytes;
  options.runId = runId;
  DiskLoadCounters counters;
  const DiskLoadResult result = runDiskLoad(options, counters, [] { return true; });
  fs::remove(path);
  if (result.failure || result.mismatches != 0 || result.bytesVerified != size) return -1;
  mode = result.mode;
  return result.writeSeconds + result.readSeconds;
}

// Each iteration runs both back to back, in turn first, and the verdict takes the median of the
// pairs' ratios: the disk and the cores are shared, and a neighbour's burst hits one pair only.
void BM_DiskLoadAgainstDirectIo(benchmark::State& st) {
  const std::uint64_t size = benchSize();
  const fs::path dir = benchDir();
  const fs::path enginePath = dir / "tervik-bench-disk-load.tmp";
  const fs::path plainPath = dir / "tervik-bench-disk-plain.tmp";
  double engineSeconds = 0;
  double plainSeconds = 0;
  std::vector<double> shares;
  DiskIoMode mode = DiskIoMode::direct;
  for (auto _ : st) {
    double plain = 0;
    double engine = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + shares.size()) % 2 == 0) {
        plain = plainDirectIo(plainPath, size);
        fs::remove(plainPath);
      } else {
        engine = engineRun(enginePath, size, shares.size() + 1, mode);
      }
    }
    if (plain < 0) {
      st.SkipWithError(("plain direct I/O refused in " + dir.string()).c_str());
      return;
    }
    if (engine < 0) {
      st.SkipWithError("the engine did not verify the whole file cleanly");
      return;
    }
    plainSeconds += plain;
    engineSeconds += engine;
    shares.push_back(plain / engine);
  }
  std::sort(shares.begin(), shares.end());
  const double share = shares[shares.size() / 2];
  const double bytes = static_cast<double>(size) * static_cast<double>(st.iterations());
  const double engineRate = bytes / engineSeconds;
  const double plainRate = bytes / plainSeconds;
  st.counters["engine_MB/s"] = engineRate / 1e6;
  st.counters["direct_MB/s"] = plainRate / 1e6;
  st.counters["share_of_direct"] = share;
  verdict(st, share >= 0.8,
          "target >= 80% of plain direct I/O (median of pairs): " + megabytesPerSecond(engineRate) +
              " (" + (mode == DiskIoMode::direct ? "direct" : "buffered") + ") against " +
              megabytesPerSecond(plainRate) + ", " + std::to_string(size >> 20) + " MiB in " +
              dir.string());
}
BENCHMARK(BM_DiskLoadAgainstDirectIo)->Iterations(5)->Unit(benchmark::kMillisecond);

// Two drives on one device at once: two engines, each with its own workers as the product runs
// each selected drive, on two directories of the same file system at the same time, against one
// engine alone on a file of their two sizes added up. Bytes written and verified per second of
// wall time, from the first call to the last return; pairs in turn first, the verdict on the
// median of their ratios.
void BM_DiskLoadTwoDrivesOneDevice(benchmark::State& st) {
  const std::uint64_t size = benchSize() / (2 * kBlockBytes) * (2 * kBlockBytes);
  const fs::path dir = benchDir();
  const std::array<fs::path, 2> drives{dir / "tervik-bench-drive-a", dir / "tervik-bench-drive-b"};
  for (const fs::path& drive : drives) fs::create_directories(drive);
  const fs::path file = "tervik-bench-two-drives.tmp";
  std::uint64_t runId = 0;
  // The drives' engines at once, each on `bytes`; the bytes written and verified, or 0 when one
  // did not verify its file cleanly.
  const auto run = [&](std::span<const fs::path> on, std::uint64_t bytes) {
    std::array<DiskLoadResult, 2> results{};
    {
      std::vector<std::jthread> engines;
      for (std::size_t d = 0; d < on.size(); ++d) {
        engines.emplace_back([&, d, id = ++runId] {
          DiskLoadOptions options;
          options.path = on[d] / file;
          options.bytes = bytes;
          options.blockBytes = kBlockBytes;
          options.runId = id;
          DiskLoadCounters counters;
          results[d] = runDiskLoad(options, counters, [] { return true; });
        });
      }
    }
    std::uint64_t moved = 0;
    for (std::size_t d = 0; d < on.size(); ++d) {
      fs::remove(on[d] / file);
      const DiskLoadResult& result = results[d];
      if (result.failure || result.mismatches != 0 || result.bytesVerified != bytes)
        return std::uint64_t{0};
      moved += result.bytesWritten + result.bytesVerified;
    }
    return moved;
  };
  std::vector<double> shares;
  double pairRate = 0;
  double aloneRate = 0;
  for (auto _ : st) {
    double pair = 0;
    double alone = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool both = (turn + shares.size()) % 2 == 0;
      const auto start = Clock::now();
      const std::uint64_t moved = both ? run(drives, size / 2) : run({drives.data(), 1}, size);
      const double seconds = secondsSince(start);
      if (moved == 0) {
        st.SkipWithError(("an engine did not verify its file cleanly in " + dir.string()).c_str());
        return;
      }
      (both ? pair : alone) = static_cast<double>(moved) / seconds;
    }
    pairRate += pair;
    aloneRate += alone;
    shares.push_back(pair / alone);
  }
  for (const fs::path& drive : drives) fs::remove(drive);
  std::sort(shares.begin(), shares.end());
  const double share = shares[shares.size() / 2];
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["two_drives_MB/s"] = pairRate / iterations / 1e6;
  st.counters["one_drive_MB/s"] = aloneRate / iterations / 1e6;
  st.counters["share_of_one"] = share;
  verdict(st, share >= 1,
          "target: two drives at once at least one alone, bytes written and verified per second "
          "(median of pairs): " +
              megabytesPerSecond(pairRate / iterations) + " against " +
              megabytesPerSecond(aloneRate / iterations) + ", " + std::to_string(size >> 20) +
              " MiB in all in " + dir.string());
}
BENCHMARK(BM_DiskLoadTwoDrivesOneDevice)->Iterations(5)->Unit(benchmark::kMillisecond);

// From tick's false to the engine's return, 100 ms into the write pass (0) or the read pass (1).
void BM_DiskLoadStopLatency(benchmark::State& st) {
  const bool inRead = st.range(0) == 1;
  const fs::path path = benchDir() / "tervik-bench-disk-stop.tmp";
  double worst = 0;
  bool stoppedInPass = true;
  for (auto _ : st) {
    DiskLoadOptions options;
    options.path = path;
    options.bytes = benchSize();
    options.blockBytes = kBlockBytes;
    auto passStart = Clock::now();
    bool reading = false;
    options.betweenPasses = [&](const fs::path&) {
      reading = true;
      passStart = Clock::now();
    };
    Clock::time_point stopAt{};
    const auto tick = [&] {
      if (reading != inRead || secondsSince(passStart) < 0.1) return true;
      stopAt = Clock::now();
      return false;
    };
    DiskLoadCounters counters;
    const DiskLoadResult result = runDiskLoad(options, counters, tick);
    const double latency = secondsSince(stopAt);
    fs::remove(path);
    if (!result.stopped || result.failure) {
      st.SkipWithError("the load ended before the stop");
      return;
    }
    const std::uint64_t done = inRead ? result.bytesVerified : result.bytesWritten;
    stoppedInPass = stoppedInPass && done < result.fileBytes;
    worst = std::max(worst, latency);
  }
  st.counters["worst_stop_ms"] = worst * 1e3;
  verdict(st, worst <= 0.1 && stoppedInPass,
          std::string("stop within 100 ms in the ") + (inRead ? "read" : "write") + " pass");
}
BENCHMARK(BM_DiskLoadStopLatency)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervik
