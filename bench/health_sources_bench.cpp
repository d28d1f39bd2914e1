// The health watch's cost per sample on a large machine's tree (64 processors in 2 packages,
// 32 core sensors, 16 DIMMs on 2 controllers, /proc/interrupts of 64 columns), against the
// floor in the same run: opening, reading and closing the same files with plain system calls,
// nothing parsed. The target: under 1% of one core at one sample a second, i.e. 10 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "bench/health_tree.hpp"
#include "bench/support.hpp"
#include "load/health_sources.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

// Every file that one sample reads.
std::vector<std::string> sampledFiles(const HealthLayout& layout) {
  std::vector<std::string> files;
  for (const auto& sensor : layout.sensors) files.push_back(sensor.input);
  for (const auto& processor : layout.processors) {
    if (!processor.frequency.empty()) files.push_back(processor.frequency);
    if (processor.throttle.empty()) continue;
    for (const char* file : {"core_throttle_count", "core_throttle_total_time_ms",
                             "package_throttle_count", "package_throttle_total_time_ms"}) {
      files.push_back(processor.throttle / file);
    }
  }
  for (const auto& controller : layout.controllers) {
    files.push_back(controller.directory / "ce_count");
    files.push_back(controller.directory / "ue_count");
    for (const auto& dimm : controller.dimms) {
      files.push_back(dimm.directory / "dimm_ce_count");
      files.push_back(dimm.directory / "dimm_ue_count");
    }
  }
  files.push_back(layout.interrupts);
  return files;
}

std::size_t plainReads(const std::vector<std::string>& files) {
  std::array<char, 4096> buffer;
  std::size_t bytes = 0;
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      bytes += static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
  return bytes;
}

void BM_HealthSampleAgainstPlainReads(benchmark::State& st) {
  testing::TempDir root;
  writeLargeTree(root);
  const HostRoots roots{.sys = root.path() / "sys", .proc = root.path() / "proc"};
  const HealthLayout layout = findHealthSources(roots);
  const std::vector<std::string> files = sampledFiles(layout);
  // A tree the reader did not read whole would make the comparison flatter than it is.
  if (!readWhole(readHealth(layout))) {
    st.SkipWithError("the fixture tree was not read whole");
    return;
  }
  double sampleSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(readHealth(layout));
    sampleSeconds += secondsSince(start);
    start = Clock::now();
    benchmark::DoNotOptimize(plainReads(files));
    plainSeconds += secondsSince(start);
  }
  const auto runs = static_cast<double>(st.iterations());
  const double sample = sampleSeconds / runs;
  st.counters["files"] = static_cast<double>(files.size());
  st.counters["sample_us"] = sample * 1e6;
  st.counters["plain_reads_us"] = plainSeconds / runs * 1e6;
  st.counters["over_plain_reads"] = sampleSeconds / plainSeconds;
  st.counters["core_share_at_1Hz_%"] = sample * 100;
  verdict(st, sample < 0.01, "under 1% of a core at one sample a second");
}
BENCHMARK(BM_HealthSampleAgainstPlainReads)->Unit(benchmark::kMicrosecond);

// Finding the sources (directory walks, topology, labels) and one sample: the watch's start.
void BM_HealthFindAndSample(benchmark::State& st) {
  testing::TempDir root;
  writeLargeTree(root);
  const HostRoots roots{.sys = root.path() / "sys", .proc = root.path() / "proc"};
  for (auto _ : st) benchmark::DoNotOptimize(readHealth(roots));
}
BENCHMARK(BM_HealthFindAndSample)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervik
