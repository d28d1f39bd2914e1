// The health sources on fixture trees laid out as the kernel lays out /sys and /proc, and the
// parsers of their texts, malformed ones included.
#include "load/health_sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using Sources = std::vector<HealthSource>;

// parseSysfsInteger takes one decimal number with an optional minus sign first, and allows only
// blanks and newlines after it. Text before it, other text after it, a second line, hex, a
// fraction or a value outside int64 gives nullopt, so 9223372036854775807 is taken and one more is
// not.
TEST(HealthParsers, SysfsNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  for (const Case c : {
           Case{"45000\n", 45000},
           Case{"0\n", 0},
           Case{"-12500\n", -12500},
           Case{"7", 7},
           Case{"42 \n\n", 42},
           Case{"9223372036854775807\n", INT64_MAX},
           Case{"-9223372036854775808\n", INT64_MIN},
           Case{"9223372036854775808\n", std::nullopt},
           Case{"", std::nullopt},
           Case{"\n", std::nullopt},
           Case{"-", std::nullopt},
           Case{"--5", std::nullopt},
           Case{" 5\n", std::nullopt},
           Case{"5x\n", std::nullopt},
           Case{"5\n6\n", std::nullopt},
           Case{"0x10", std::nullopt},
           Case{"4.5", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSysfsInteger(c.text), c.value);
  }
  // parseSysfsCounter is the unsigned kind: the whole uint64 range up to 18446744073709551615,
  // nothing past it and no minus sign.
  EXPECT_EQ(parseSysfsCounter("18446744073709551615\n"), UINT64_MAX);
  EXPECT_EQ(parseSysfsCounter("18446744073709551616\n"), std::nullopt);
  EXPECT_EQ(parseSysfsCounter("-1\n"), std::nullopt);
  // The length-taking constructor keeps the NUL inside the two-byte string, where a C string would
  // end at it; a counter with a NUL after its digits is refused, not read as 3.
  EXPECT_EQ(parseSysfsCounter(std::string("3\0", 2)), std::nullopt);
}

// parseSysfsLabel keeps the first line alone, trims its blanks at both ends, turns each control
// character into '?' and cuts at 64 characters; an empty first line gives "".
TEST(HealthParsers, Labels) {
  struct Case {
    std::string text;
    const char* label;
  };
  // The literal is split because a hex escape takes every hex digit after it, and "\x01c" would be
  // one character. 63 y's, two blanks and z cut to 63 y's and a blank, and the trim then leaves
  // the 63 y's.
  for (const Case& c : {
           Case{"Package id 0\n", "Package id 0"},
           Case{"  Tccd1 \n", "Tccd1"},
           Case{"CPU_SrcID#0_MC#0_Chan#1_DIMM#0\nsecond line\n", "CPU_SrcID#0_MC#0_Chan#1_DIMM#0"},
           Case{"a\tb\x01"
                "c\x7f\n",
                "a?b?c?"},
           Case{"\n", ""},
           Case{"", ""},
           Case{std::string(100, 'x') + "\n",
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
           // A blank where the cut falls does not end the label.
           Case{std::string(63, 'y') + "  z\n",
                "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSysfsLabel(c.text), c.label);
  }
}

// isCpuTemperature goes by the chip for the processor drivers here, whatever the label, empty
// included. On the nct6798 it goes by the label: the PECI Agent reading counts and SYSTIN does
// not. Drive, ACPI, wireless and nameless chips never count.
TEST(HealthParsers, CpuSensorsByChipAndLabel) {
  struct Case {
    const char* chip;
    const char* label;
    bool cpu;
  };
  for (const Case c : {
           Case{"coretemp", "Package id 0", true},
           Case{"coretemp", "Core 12", true},
           Case{"k10temp", "Tctl", true},
           Case{"k10temp", "Tccd3", true},
           Case{"zenpower", "Tdie", true},
           Case{"x86_pkg_temp", "", true},
           Case{"cpu-thermal", "", true},
           Case{"nct6798", "PECI Agent 0", true},
           Case{"nct6798", "SYSTIN", false},
           Case{"nvme", "Composite", false},
           Case{"acpitz", "", false},
           Case{"iwlwifi_1", "", false},
           Case{"", "", false},
       }) {
    SCOPED_TRACE(std::string(c.chip) + "/" + c.label);
    EXPECT_EQ(isCpuTemperature(c.chip, c.label), c.cpu);
  }
}

// Four processor columns: MCE sums to 1 + 0 + 0 + 2 = 3, DFR to 7 and TRM to 10 + 0 + 5 + 1 = 16,
// while ERR and MIS carry a single count.
const char* const kInterrupts =
    "           CPU0       CPU1       CPU2       CPU3       \n"
    "  0:         35          0          0          0   IO-APIC   2-edge      timer\n"
    "NMI:          1          2          3          4   Non-maskable interrupts\n"
    "TRM:         10          0          5          1   Thermal event interrupts\n"
    "THR:          0          0          0          0   Threshold APIC interrupts\n"
    "DFR:          0          7          0          0   Deferred Error APIC interrupts\n"
    "MCE:          1          0          0          2   Machine check exceptions\n"
    "MCP:         90         90         90         90   Machine check polls\n"
    "ERR:          3\n"
    "MIS:          0\n";

// interruptRowTotal takes the row whose name before the colon is exactly the one asked, and sums
// its leading counts. It gives nullopt for a row with no count, a count run into text or a count
// past uint64. The sum stops at UINT64_MAX rather than wrapping to UINT64_MAX - 1.
TEST(HealthParsers, InterruptRowsSummedOverTheProcessors) {
  struct Case {
    const char* what;
    std::string text;
    const char* row;
    std::optional<std::uint64_t> total;
  };
  // A header of two CPU columns: in "MCE: 1 2 3 machine checks" only 1 + 2 = 3 is summed. Without
  // a header every leading count is, as 1 + 2 + 3 = 6 shows.
  const std::string twoCpus = "    CPU0  CPU1\n";
  for (const Case& c : {
           Case{"machine checks", kInterrupts, "MCE", 3},
           Case{"deferred errors", kInterrupts, "DFR", 7},
           Case{"thermal events", kInterrupts, "TRM", 16},
           Case{"a row of one total", kInterrupts, "ERR", 3},
           Case{"a prefix of a row is not the row", kInterrupts, "MC", std::nullopt},
           Case{"a row not there", kInterrupts, "XYZ", std::nullopt},
           Case{"no text", "", "MCE", std::nullopt},
           Case{"a description starting with a number is not a count",
                twoCpus + "MCE:   1   2   3 machine checks\n", "MCE", 3},
           Case{"fewer counts than columns", twoCpus + "TRM:   4\n", "TRM", 4},
           Case{"a row with no count", twoCpus + "MCE:   Machine check exceptions\n", "MCE",
                std::nullopt},
           Case{"a count run into text", twoCpus + "MCE:   5x 6\n", "MCE", std::nullopt},
           Case{"no trailing newline", twoCpus + "MCE: 2 2", "MCE", 4},
           Case{"no header: every leading count", "MCE: 1 2 3\n", "MCE", 6},
           Case{"a count too large", twoCpus + "MCE: 99999999999999999999 1\n", "MCE",
                std::nullopt},
           Case{"the sum saturates", twoCpus + "MCE: 18446744073709551615 18446744073709551615\n",
                "MCE", UINT64_MAX},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(interruptRowTotal(c.text, c.row), c.total);
  }
  // parseInterrupts fills its three counts from the MCE, DFR and TRM rows, the same totals
  // interruptRowTotal gives.
  const InterruptCounts counts = parseInterrupts(kInterrupts);
  EXPECT_EQ(counts.machineChecks, 3u);
  EXPECT_EQ(counts.deferredErrors, 7u);
  EXPECT_EQ(counts.thermalEvents, 16u);
}

// A machine with everything: coretemp and an nvme sensor, a processor's thermal zone, four
// processors in two packages (two cores each), two memory controllers with three DIMMs.
void writeFullTree(const TempDir& root) {
  // Every fixture file goes under the tree's sys directory, where rootsOf points the reader.
  const auto sys = [&](const std::string& name, const std::string& text) {
    root.write("sys/" + name, text);
  };
  // As read, the sensors come in the order the full-tree test checks: nvme 0, Package id 0 1, Core
  // 0 2, Core 1 3, acpitz 4, x86_pkg_temp 5.
  sys("class/hwmon/hwmon0/name", "nvme\n");
  sys("class/hwmon/hwmon0/temp1_input", "38850\n");
  sys("class/hwmon/hwmon0/temp1_label", "Composite\n");
  // The nvme's critical point of 84.85 must not become the processor's; only coretemp's 100000
  // does.
  sys("class/hwmon/hwmon0/temp1_crit", "84850\n");
  sys("class/hwmon/hwmon1/name", "coretemp\n");
  sys("class/hwmon/hwmon1/temp1_input", "61000\n");
  sys("class/hwmon/hwmon1/temp1_label", "Package id 0\n");
  sys("class/hwmon/hwmon1/temp1_crit", "100000\n");
  // Core 0, at 71.5, is the hottest processor sensor and so the CPU temperature.
  sys("class/hwmon/hwmon1/temp2_input", "71500\n");
  sys("class/hwmon/hwmon1/temp2_label", "Core 0\n");
  sys("class/hwmon/hwmon1/temp2_crit", "100000\n");
  // Core 1 has no critical file; its sensor is read all the same.
  sys("class/hwmon/hwmon1/temp3_input", "59000\n");
  sys("class/hwmon/hwmon1/temp3_label", "Core 1\n");
  // acpitz is no processor zone; x86_pkg_temp is, at 62, below Core 0.
  sys("class/thermal/thermal_zone0/type", "acpitz\n");
  sys("class/thermal/thermal_zone0/temp", "27800\n");
  sys("class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  sys("class/thermal/thermal_zone1/temp", "62000\n");
  // Mean (800000 + 3100000 + 2400000 + 1300000) / 4 = 1900000, lowest 800000, highest 3100000.
  const std::uint64_t khz[] = {800000, 3100000, 2400000, 1300000};
  for (int cpu = 0; cpu < 4; ++cpu) {
    const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    sys(dir + "cpufreq/scaling_cur_freq", std::to_string(khz[cpu]) + "\n");
    // cpu / 2 and cpu % 2 give packages 0, 0, 1, 1 and cores 0, 1, 0, 1: four distinct package and
    // core pairs, two processors a package.
    sys(dir + "topology/physical_package_id", std::to_string(cpu / 2) + "\n");
    sys(dir + "topology/core_id", std::to_string(cpu % 2) + "\n");
    // The package's counter and time, repeated in each of its processors.
    sys(dir + "thermal_throttle/package_throttle_count", cpu < 2 ? "5\n" : "2\n");
    // Package times 1200 and 300, each package taken once, give 1500.
    sys(dir + "thermal_throttle/package_throttle_total_time_ms", cpu < 2 ? "1200\n" : "300\n");
    // Core counts 1 to 4 sum to 10, and core times 0, 10, 20 and 30 sum to 60.
    sys(dir + "thermal_throttle/core_throttle_count", std::to_string(cpu + 1) + "\n");
    sys(dir + "thermal_throttle/core_throttle_total_time_ms", std::to_string(10 * cpu) + "\n");
  }
  // Were the policy directory taken for a processor, there would be five, and the lowest would be
  // 999 kHz.
  sys("devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "999\n");  // not a processor
  // The controllers' own ce_count and ue_count make the totals: corrected 3 + 1 = 4, uncorrected 0
  // + 1 = 1.
  sys("devices/system/edac/mc/mc0/ce_count", "3\n");
  sys("devices/system/edac/mc/mc0/ue_count", "0\n");
  // A DIMM's index comes from its dimmN directory; dimm1 of mc0 carries the 3 corrected errors.
  sys("devices/system/edac/mc/mc0/dimm0/dimm_label", "DIMM_A1\n");
  sys("devices/system/edac/mc/mc0/dimm0/dimm_ce_count", "0\n");
  sys("devices/system/edac/mc/mc0/dimm0/dimm_ue_count", "0\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_label", "DIMM_B2\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "3\n");
  sys("devices/system/edac/mc/mc0/dimm1/dimm_ue_count", "0\n");
  sys("devices/system/edac/mc/mc1/ce_count", "1\n");
  sys("devices/system/edac/mc/mc1/ue_count", "1\n");
  // A 30-character label, under the 64-character cut, is kept whole.
  sys("devices/system/edac/mc/mc1/dimm0/dimm_label", "CPU_SrcID#1_MC#1_Chan#0_DIMM#0\n");
  sys("devices/system/edac/mc/mc1/dimm0/dimm_ce_count", "1\n");
  sys("devices/system/edac/mc/mc1/dimm0/dimm_ue_count", "1\n");
  root.write("proc/interrupts", kInterrupts);
}

// Points the reader's sys and proc roots into the fixture tree instead of the host's.
HostRoots rootsOf(const TempDir& root) {
  return {.sys = root.path() / "sys", .proc = root.path() / "proc"};
}

TEST(HealthReader, ReadsEverySourceOfAFullTree) {
  TempDir root;
  writeFullTree(root);
  const HealthSample sample = readHealth(rootsOf(root));

  const TemperatureReading& t = sample.temperatures;
  ASSERT_EQ(t.sensors.size(), 6u);
  EXPECT_EQ(t.sensors[0].chip, "nvme");
  EXPECT_EQ(t.sensors[0].label, "Composite");
  EXPECT_DOUBLE_EQ(t.sensors[0].celsius, 38.85);  // millidegrees
  EXPECT_FALSE(t.sensors[0].cpu);
  EXPECT_EQ(t.sensors[2].label, "Core 0");
  EXPECT_TRUE(t.sensors[2].cpu);
  EXPECT_EQ(t.sensors[4].chip, "acpitz");
  EXPECT_FALSE(t.sensors[4].cpu);
  // The x86_pkg_temp thermal zone counts as a processor sensor.
  EXPECT_TRUE(t.sensors[5].cpu);
  // The hottest CPU sensor; the nvme's critical point (84.85) is not the processor's.
  EXPECT_EQ(t.cpuCelsius, 71.5);
  EXPECT_EQ(t.cpuCritical, 100.0);

  EXPECT_EQ(sample.frequency.processors, 4u);
  EXPECT_EQ(sample.frequency.lowestKHz, 800000u);
  EXPECT_EQ(sample.frequency.meanKHz, 1900000u);
  EXPECT_EQ(sample.frequency.highestKHz, 3100000u);

  // Packages 5 + 2, each once however many processors repeat it; every core once.
  EXPECT_EQ(sample.throttling.packageCount, 7u);
  EXPECT_EQ(sample.throttling.packageTimeMs, 1500u);
  EXPECT_EQ(sample.throttling.coreCount, 1u + 2 + 3 + 4);
  EXPECT_EQ(sample.throttling.coreTimeMs, 0u + 10 + 20 + 30);
  EXPECT_EQ(sample.throttling.thermalEvents, 16u);

  const EdacReading& e = sample.memoryErrors;
  ASSERT_EQ(e.controllers.size(), 2u);
  EXPECT_EQ(e.corrected, 4u);
  EXPECT_EQ(e.uncorrected, 1u);
  ASSERT_EQ(e.controllers[0].dimms.size(), 2u);
  EXPECT_EQ(e.controllers[0].dimms[1].index, 1u);
  EXPECT_EQ(e.controllers[0].dimms[1].label, "DIMM_B2");
  EXPECT_EQ(e.controllers[0].dimms[1].corrected, 3u);
  // mc1's index comes from its directory name, as the DIMMs' do.
  EXPECT_EQ(e.controllers[1].index, 1u);
  ASSERT_EQ(e.controllers[1].dimms.size(), 1u);
  EXPECT_EQ(e.controllers[1].dimms[0].label, "CPU_SrcID#1_MC#1_Chan#0_DIMM#0");
  EXPECT_EQ(e.controllers[1].dimms[0].uncorrected, 1u);

  EXPECT_EQ(sample.machineChecks.exceptions, 3u);
  EXPECT_EQ(sample.machineChecks.deferredErrors, 7u);
  // Every source gave a figure, so none is named unavailable.
  EXPECT_EQ(unavailableSources(sample), Sources{});
}

// With no files at all, every figure is nullopt and none is 0, and all five sources are named.
TEST(HealthReader, AnEmptyTreeHasNothingAndSaysSo) {
  TempDir root;
  const HealthSample sample = readHealth(rootsOf(root));
  EXPECT_TRUE(sample.temperatures.sensors.empty());
  EXPECT_EQ(sample.temperatures.cpuCelsius, std::nullopt);
  EXPECT_EQ(sample.temperatures.cpuCritical, std::nullopt);
  EXPECT_EQ(sample.frequency.processors, 0u);
  EXPECT_EQ(sample.frequency.meanKHz, std::nullopt);
  EXPECT_EQ(sample.throttling.packageCount, std::nullopt);
  EXPECT_EQ(sample.throttling.coreCount, std::nullopt);
  EXPECT_EQ(sample.throttling.thermalEvents, std::nullopt);
  EXPECT_EQ(sample.memoryErrors.corrected, std::nullopt);
  EXPECT_EQ(sample.memoryErrors.uncorrected, std::nullopt);
  EXPECT_EQ(sample.machineChecks.exceptions, std::nullopt);
  EXPECT_EQ(sample.machineChecks.deferredErrors, std::nullopt);
  // unavailableSources lists them in this order, and healthSourceName gives each the name the
  // report shows.
  const Sources all{HealthSource::temperatures, HealthSource::frequency, HealthSource::throttling,
                    HealthSource::memoryErrors, HealthSource::machineChecks};
  EXPECT_EQ(unavailableSources(sample), all);
  std::string names;
  for (const HealthSource source : all) names += std::string(healthSourceName(source)) + ";";
  EXPECT_EQ(names, "Temperatures;CPU Frequency;Throttling;EDAC;Machine Checks;");
}

// What a virtual machine like this one has: only the thermal-event row; a drive's sensor but
// none of the processor's. Throttling is there (the row counts), the rest is not.
TEST(HealthReader, APartTreeNamesWhatIsMissing) {
  TempDir root;
  root.write("proc/interrupts",
             "           CPU0       CPU1\n"
             "TRM:          0          0   Thermal event interrupts\n");
  // The nvme sensor has no label file and is still read, but with no CPU sensor the temperatures
  // count as unavailable.
  root.write("sys/class/hwmon/hwmon0/name", "nvme\n");
  root.write("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
  const HealthSample sample = readHealth(rootsOf(root));
  EXPECT_EQ(sample.throttling.thermalEvents, 0u);  // read as 0: there, and nothing yet
  EXPECT_EQ(sample.throttling.packageCount, std::nullopt);
  ASSERT_EQ(sample.temperatures.sensors.size(), 1u);
  EXPECT_EQ(sample.temperatures.cpuCelsius, std::nullopt);
  // Frequency, EDAC and machine checks have no files or rows here; throttling is available through
  // the TRM row alone.
  EXPECT_EQ(unavailableSources(sample),
            (Sources{HealthSource::temperatures, HealthSource::frequency,
                     HealthSource::memoryErrors, HealthSource::machineChecks}));
}

TEST(HealthReader, UnreadableFilesLeaveTheirFiguresOut) {
  TempDir root;
  writeFullTree(root);
  // A sensor not fitted, a DIMM's counter gone, a processor's frequency unreadable.
  root.write("sys/class/hwmon/hwmon1/temp2_input", "");
  root.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "N/A\n");
  // cpu1's 3100000 kHz drops out: three processors, highest 2400000.
  root.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "<unknown>\n");
  root.write("sys/devices/system/edac/mc/mc1/ue_count", "");
  const HealthSample sample = readHealth(rootsOf(root));
  EXPECT_EQ(sample.temperatures.sensors.size(), 5u);
  EXPECT_EQ(sample.temperatures.cpuCelsius, 62.0);  // the x86_pkg_temp zone now
  EXPECT_EQ(sample.frequency.processors, 3u);
  EXPECT_EQ(sample.frequency.highestKHz, 2400000u);
  EXPECT_EQ(sample.memoryErrors.controllers[0].dimms[1].corrected, std::nullopt);
  EXPECT_EQ(sample.memoryErrors.controllers[1].uncorrected, std::nullopt);
  EXPECT_EQ(sample.memoryErrors.uncorrected, 0u);  // mc0's 0; mc1's is not counted as 0
  // mc1's errors go unchecked: EDAC is not available, though mc0 was read.
  EXPECT_EQ(unavailableSources(sample), Sources{HealthSource::memoryErrors});
}

// Files that are no values: a FIFO as a sensor (an open would wait for a writer for ever), a
// counter linked to /dev/zero (a read would never end) and a value followed by a megabyte. Each
// leaves its figure out at once, without holding more than a value's bytes; /proc/interrupts,
// megabytes on a large machine, is still read to its last rows.
TEST(HealthReader, FilesThatAreNoValuesNeitherHangNorFillMemory) {
  TempDir root;
  writeFullTree(root);
  const auto sys = root.path() / "sys";
  const auto fifo = sys / "class/hwmon/hwmon1/temp2_input";
  // mkfifo fails on a path that exists, so the regular file goes first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto counter = sys / "devices/system/edac/mc/mc0/ce_count";
  std::filesystem::remove(counter);
  // Reading the linked counter would return zeros without end.
  std::filesystem::create_symlink("/dev/zero", counter);
  // A value followed by a megabyte of newlines is refused as the FIFO is. With Core 1 gone too,
  // four sensors are left.
  root.write("sys/class/hwmon/hwmon1/temp3_input", "99000" + std::string(1 << 20, '\n'));
  std::string interrupts = kInterrupts;
  std::string rows;
  // Rows for IRQ 24 upward, until they pass 256 KiB.
  for (int irq = 24; rows.size() <= (256 << 10); ++irq) {
    rows += " " + std::to_string(irq) + ":          0          0          0          0   " +
            "PCI-MSI 524288-edge      nvme0q1\n";
  }
  // Inserted after the header, the rows push the MCE row past the first 256 KiB. The exceptions
  // read 3 only if the file is read to its end.
  interrupts.insert(interrupts.find('\n') + 1, rows);
  root.write("proc/interrupts", interrupts);

  const HealthSample sample = readHealth(rootsOf(root));
  EXPECT_EQ(sample.temperatures.sensors.size(), 4u);
  EXPECT_EQ(sample.temperatures.cpuCelsius, 62.0);  // the x86_pkg_temp zone
  EXPECT_EQ(sample.memoryErrors.controllers[0].corrected, std::nullopt);
  EXPECT_EQ(sample.memoryErrors.corrected, 1u);  // mc1's alone
  EXPECT_EQ(unavailableSources(sample), Sources{HealthSource::memoryErrors});
  EXPECT_EQ(sample.machineChecks.exceptions, 3u);
}

// A Zen processor: Tctl runs above the die by an offset, so Tdie and the Tccds count and Tctl
// does not; a chip with Tctl alone keeps it.
TEST(HealthReader, TctlCountsOnlyWithoutTheRealDieTemperatures) {
  TempDir root;
  // The chip name is written again for each sensor, always k10temp.
  const auto sensor = [&](int hwmon, int n, const char* label, const char* value) {
    const std::string dir = "sys/class/hwmon/hwmon" + std::to_string(hwmon) + "/";
    root.write(dir + "name", "k10temp\n");
    root.write(dir + "temp" + std::to_string(n) + "_label", std::string(label) + "\n");
    root.write(dir + "temp" + std::to_string(n) + "_input", std::string(value) + "\n");
  };
  // Tdie's 70 and Tccd1's 74.25 are there, so Tctl's 90 is left out and the hottest is 74.25.
  sensor(0, 1, "Tctl", "90000");
  sensor(0, 2, "Tdie", "70000");
  sensor(0, 3, "Tccd1", "74250");
  EXPECT_EQ(readHealth(rootsOf(root)).temperatures.cpuCelsius, 74.25);
  // A second k10temp chip with Tctl alone: its 80 counts and is now the hottest.
  sensor(1, 1, "Tctl", "80000");
  EXPECT_EQ(readHealth(rootsOf(root)).temperatures.cpuCelsius, 80.0);
}

// The layout found once follows the values as they move; a second package's counter rising in
// one processor only (read a moment later than its sibling) is still counted once.
TEST(HealthReader, ALayoutFoundOnceReadsNewValues) {
  TempDir root;
  writeFullTree(root);
  // The layout holds the files found now; readHealth(layout) reads those files again, so it sees
  // the values written below.
  const HealthLayout layout = findHealthSources(rootsOf(root));
  root.write("sys/devices/system/edac/mc/mc0/dimm1/dimm_ce_count", "5\n");
  // cpu3 now says 3 while cpu2 still says 2 for package 1. The package is counted once, 5 + 3, not
  // 5 + 2 + 3.
  root.write("sys/devices/system/cpu/cpu3/thermal_throttle/package_throttle_count", "3\n");
  root.write("sys/class/hwmon/hwmon1/temp3_input", "88000\n");
  // The new file has no DFR row, so deferredErrors is nullopt even though the layout was found
  // with one.
  root.write("proc/interrupts", "  CPU0\nMCE: 9\n");
  const HealthSample sample = readHealth(layout);
  EXPECT_EQ(sample.memoryErrors.controllers[0].dimms[1].corrected, 5u);
  EXPECT_EQ(sample.throttling.packageCount, 5u + 3);
  EXPECT_EQ(sample.temperatures.cpuCelsius, 88.0);
  EXPECT_EQ(sample.machineChecks.exceptions, 9u);
  EXPECT_EQ(sample.machineChecks.deferredErrors, std::nullopt);
}

// Negative and sub-degree readings; a controller counting by rank.
TEST(HealthReader, ColdSensorsAndRanks) {
  TempDir root;
  root.write("sys/class/thermal/thermal_zone3/type", "cpu-thermal\n");
  // -5500 millidegrees is -5.5.
  root.write("sys/class/thermal/thermal_zone3/temp", "-5500\n");
  // A rank2 directory counts as a DIMM with index 2.
  root.write("sys/devices/system/edac/mc/mc0/rank2/dimm_label", "mc#0csrow#1channel#0\n");
  root.write("sys/devices/system/edac/mc/mc0/rank2/dimm_ce_count", "4\n");
  const HealthSample sample = readHealth(rootsOf(root));
  EXPECT_EQ(sample.temperatures.cpuCelsius, -5.5);
  ASSERT_EQ(sample.memoryErrors.controllers.size(), 1u);
  ASSERT_EQ(sample.memoryErrors.controllers[0].dimms.size(), 1u);
  EXPECT_EQ(sample.memoryErrors.controllers[0].dimms[0].index, 2u);
  EXPECT_EQ(sample.memoryErrors.controllers[0].dimms[0].corrected, 4u);
  EXPECT_EQ(sample.memoryErrors.corrected, std::nullopt);  // no ce_count of its own
}

}  // namespace
}  // namespace tervik::testing
