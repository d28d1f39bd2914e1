#pragma once
// What the hardware says of its own health through sysfs and /proc/interrupts: temperatures,
// frequency, throttling, EDAC memory errors and machine checks. Pure parsers over the files'
// texts, and a thin reader that walks the kernel's directories below the given roots.
//
// A figure the machine does not give is an empty optional, never 0: a missing sensor must not
// pass for a cool one, nor a missing counter for a clean one.
//
// Finding the files (directory walks, topology, labels, critical points) is done once into a
// HealthLayout; a sample then only opens the files whose values move.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "load/host_facts.hpp"

namespace tervik {

// ---- Parsers: file texts in, values out ----

// A sysfs value as the kernel prints it, "45000\n": an optional minus, digits, then at most
// blanks and newlines. Anything else, or a value past 64 bits, is nullopt.
std::optional<std::int64_t> parseSysfsInteger(std::string_view text);
// The same for a counter, which has no sign.
std::optional<std::uint64_t> parseSysfsCounter(std::string_view text);
// A label (temp1_label, dimm_label, a zone's type, a chip's name): the first line, blanks
// trimmed, control bytes as '?', at most kLabelLength bytes. Empty when nothing is left.
inline constexpr std::size_t kLabelLength = 64;
std::string parseSysfsLabel(std::string_view text);

// The rows of /proc/interrupts the watch needs, each summed over the processors' columns;
// nullopt when the row is not there (a machine or kernel without it).
struct InterruptCounts {
  std::optional<std::uint64_t> machineChecks;   // "MCE": machine check exceptions
  std::optional<std::uint64_t> deferredErrors;  // "DFR": deferred (AMD) errors
  std::optional<std::uint64_t> thermalEvents;   // "TRM": thermal event interrupts
};
// The sum of one named row's counts ("MCE" for the "MCE:" row). Only the counts in the
// processors' columns (as many as the header names) are summed, so a description that
// starts with a number is not taken for one; a row with no count is nullopt.
std::optional<std::uint64_t> interruptRowTotal(std::string_view interrupts, std::string_view row);
InterruptCounts parseInterrupts(std::string_view interrupts);

// Whether a temperature belongs to the processor, by the hwmon chip's name (or the thermal
// zone's type) and the sensor's label: coretemp's package and core sensors, k10temp's and
// zenpower's Tctl/Tdie/Tccd, x86_pkg_temp and cpu* zones, a PECI agent.
bool isCpuTemperature(std::string_view chip, std::string_view label);

// ---- Readings ----

struct TemperatureSensor {
  std::string chip;   // hwmon name, or the thermal zone's type
  std::string label;  // temp*_label; empty for a zone or an unlabelled sensor
  double celsius = 0;
  bool cpu = false;  // counted in the CPU temperature
};

struct TemperatureReading {
  std::vector<TemperatureSensor> sensors;  // every sensor read, in directory order
  std::optional<double> cpuCelsius;        // the hottest CPU sensor
  std::optional<double> cpuCritical;       // the lowest critical point among the CPU sensors
};

struct FrequencyReading {
  unsigned processors = 0;  // processors whose frequency was read
  std::optional<std::uint64_t> lowestKHz;
  std::optional<std::uint64_t> meanKHz;
  std::optional<std::uint64_t> highestKHz;
};

struct ThrottleReading {
  // Each core counted once (its processors share the counter), each package once.
  std::optional<std::uint64_t> coreCount;
  std::optional<std::uint64_t> coreTimeMs;
  std::optional<std::uint64_t> packageCount;
  std::optional<std::uint64_t> packageTimeMs;
  std::optional<std::uint64_t> thermalEvents;  // the "TRM" row of /proc/interrupts
};

struct DimmErrors {
  unsigned index = 0;  // N of dimmN (or rankN)
  std::string label;   // dimm_label; generic unless set from user space
  std::optional<std::uint64_t> corrected;
  std::optional<std::uint64_t> uncorrected;
};

struct MemoryControllerErrors {
  unsigned index = 0;  // N of mcN
  std::optional<std::uint64_t> corrected;
  std::optional<std::uint64_t> uncorrected;
  std::vector<DimmErrors> dimms;
};

struct EdacReading {
  std::vector<MemoryControllerErrors> controllers;
  // Over the controllers whose count was read.
  std::optional<std::uint64_t> corrected;
  std::optional<std::uint64_t> uncorrected;
};

struct MachineCheckReading {
  std::optional<std::uint64_t> exceptions;      // "MCE" row
  std::optional<std::uint64_t> deferredErrors;  // "DFR" row
};

struct HealthSample {
  TemperatureReading temperatures;
  FrequencyReading frequency;
  ThrottleReading throttling;
  EdacReading memoryErrors;
  MachineCheckReading machineChecks;
};

enum class HealthSource { temperatures, frequency, throttling, memoryErrors, machineChecks };

// The name in "Not Available: ..." records: "Temperatures", "CPU Frequency", "Throttling",
// "EDAC", "Machine Checks".
std::string_view healthSourceName(HealthSource source);

// The sources this sample has nothing of, in the enum's order. Temperatures count as there
// only with a CPU temperature (what the watch shows and stops on); machine checks with the
// "MCE" row; throttling with a throttle counter or the "TRM" row; EDAC with a controller, each
// of whose counts was read.
std::vector<HealthSource> unavailableSources(const HealthSample& sample);

// ---- Reader ----

// Where a sample's moving values are, found once; directories and files that are not there
// are left out.
struct HealthLayout {
  struct Sensor {
    std::filesystem::path input;  // temp*_input, or a zone's temp
    std::string chip;
    std::string label;
    bool cpu = false;
    std::optional<double> critical;
  };
  struct Processor {
    unsigned number = 0;
    std::optional<std::uint64_t> package;  // topology/physical_package_id
    std::optional<std::uint64_t> core;     // topology/core_id
    std::filesystem::path frequency;       // empty when there is no cpufreq
    std::filesystem::path throttle;        // the thermal_throttle directory, or empty
  };
  struct Dimm {
    unsigned index = 0;
    std::string label;
    std::filesystem::path directory;
  };
  struct Controller {
    unsigned index = 0;
    std::filesystem::path directory;
    std::vector<Dimm> dimms;
  };
  std::vector<Sensor> sensors;
  std::vector<Processor> processors;
  std::vector<Controller> controllers;
  std::filesystem::path interrupts;
};

// Walks hwmon, thermal zones, the processors and EDAC below roots.sys, and names
// roots.proc/interrupts. Find it again when processors come or go.
HealthLayout findHealthSources(const HostRoots& roots);
// One sample: every figure read afresh; a file that cannot be read or parsed leaves its
// figure out, as does one that is no regular file or holds more than 64 KiB (16 MiB for
// /proc/interrupts): a FIFO or a device there must neither hold the run nor fill its memory.
HealthSample readHealth(const HealthLayout& layout);
// Both at once, for a single reading.
HealthSample readHealth(const HostRoots& roots);

}  // namespace tervik
