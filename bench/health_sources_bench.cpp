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

#include "bench/support.hpp"
#include "load/health_sources.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

constexpr int kProcessors = 64;
constexpr int kCores = 16;  // per package, two processors each
constexpr int kControllers = 2;
constexpr int kDimms = 8;  // per controller

void writeLargeTree(const testing::TempDir& root) {
  const auto sys = [&](const std::string& name, const std::string& text) {
    root.write("sys/" + name, text);
  };
  int sensor = 1;
  for (int package = 0; package < 2; ++package) {
    const std::string dir = "class/hwmon/hwmon" + std::to_string(package) + "/";
    sys(dir + "name", "coretemp\n");
    const auto temp = [&](const std::string& label) {
      const std::string stem = dir + "temp" + std::to_string(sensor++);
      sys(stem + "_input", "65000\n");
      sys(stem + "_label", label + "\n");
      sys(stem + "_crit", "100000\n");
    };
    temp("Package id " + std::to_string(package));
    for (int core = 0; core < kCores; ++core) temp("Core " + std::to_string(core));
  }
  sys("class/hwmon/hwmon2/name", "nvme\n");
  sys("class/hwmon/hwmon2/temp1_input", "40000\n");
  for (int zone = 0; zone < 2; ++zone) {
    const std::string dir = "class/thermal/thermal_zone" + std::to_string(zone) + "/";
    sys(dir + "type", "x86_pkg_temp\n");
    sys(dir + "temp", "64000\n");
  }
  std::string interrupts = "    ";
  std::string mce = "MCE:", trm = "TRM:", dfr = "DFR:", loc = "LOC:";
  for (int cpu = 0; cpu < kProcessors; ++cpu) {
    const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    sys(dir + "cpufreq/scaling_cur_freq", "3100000\n");
    sys(dir + "topology/physical_package_id", std::to_string(cpu / (2 * kCores)) + "\n");
    sys(dir + "topology/core_id", std::to_string(cpu % kCores) + "\n");
    for (const char* file : {"core_throttle_count", "core_throttle_total_time_ms",
                             "package_throttle_count", "package_throttle_total_time_ms"}) {
      sys(dir + "thermal_throttle/" + file, "12\n");
    }
    interrupts += "     CPU" + std::to_string(cpu);
    mce += "          0";
    trm += "         12";
    dfr += "          0";
    loc += "   12345678";
  }
  interrupts += "\n";
  for (int irq = 0; irq < 40; ++irq) interrupts += std::to_string(irq) + ":" + loc.substr(4) + "\n";
  interrupts += loc + "\n" + trm + "\n" + dfr + "\n" + mce + "\nERR: 0\n";
  root.write("proc/interrupts", interrupts);
  for (int mc = 0; mc < kControllers; ++mc) {
    const std::string dir = "devices/system/edac/mc/mc" + std::to_string(mc) + "/";
    sys(dir + "ce_count", "0\n");
    sys(dir + "ue_count", "0\n");
    for (int dimm = 0; dimm < kDimms; ++dimm) {
      const std::string d = dir + "dimm" + std::to_string(dimm) + "/";
      sys(d + "dimm_label", "CPU_SrcID#" + std::to_string(mc) + "_DIMM#" + std::to_string(dimm));
      sys(d + "dimm_ce_count", "0\n");
      sys(d + "dimm_ue_count", "0\n");
    }
  }
}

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
  const HealthSample check = readHealth(layout);
  if (check.frequency.processors != kProcessors || check.temperatures.sensors.size() != 37 ||
      check.memoryErrors.controllers.size() != kControllers ||
      check.throttling.packageCount != 24u || check.machineChecks.exceptions != 0u) {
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
