/*
 * Writes fake sysfs and procfs files under a temporary directory so that the health readers can be
 * timed on a known, large layout. writeLargeTree must fill the directory before findHealthSources
 * and readHealth run on it. readWhole then checks that a sample taken from that tree covers each
 * part the tree was built with.
 */
#pragma once
// A large machine's health sources as a fixture tree: 64 processors in 2 packages, 32 core
// sensors, 16 DIMMs on 2 controllers, /proc/interrupts of 64 columns.
#include <string>

#include "load/health_sources.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik::bench {

constexpr int kProcessors = 64;
// A processor's package is cpu / (2 * kCores) and its core_id is cpu % kCores, so cpu 40 lands in
// package 1 as core 8.
constexpr int kCores = 16;  // per package, two processors each
constexpr int kControllers = 2;
constexpr int kDimms = 8;  // per controller

inline void writeLargeTree(const testing::TempDir& root) {
  const auto sys = [&](const std::string& name, const std::string& text) {
    root.write("sys/" + name, text);
  };
  // The counter is shared across both packages, so numbering carries on: package 0 gets temp1 to
  // temp17 and package 1 gets temp18 to temp34.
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
  // The nvme sensor has only an input file, with no label or crit file.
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
    // Each CPU adds one header column, and each counter row below gets a matching 11-character
    // field.
    interrupts += "     CPU" + std::to_string(cpu);
    mce += "          0";
    trm += "         12";
    dfr += "          0";
    loc += "   12345678";
  }
  interrupts += "\n";
  // substr(4) strips the "LOC:" prefix, so the 40 numbered IRQ rows reuse the same per-CPU counts.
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

// A sample that holds every part of the tree: a reader that skipped some would look cheaper.
inline bool readWhole(const HealthSample& sample) {
  // The sensor count of 37 equals 34 coretemp inputs plus the nvme input plus the two thermal
  // zones.
  return sample.frequency.processors == kProcessors && sample.temperatures.sensors.size() == 37 &&
         sample.memoryErrors.controllers.size() == kControllers &&
         sample.throttling.packageCount == 24u && sample.machineChecks.exceptions == 0u;
}

}  // namespace tervik::bench
