#include "load/health_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "platform/unique_fd.hpp"

namespace tervik {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}

void add(std::optional<std::uint64_t>& total, std::optional<std::uint64_t> value) {
  if (value) total = saturatingAdd(total.value_or(0), *value);
}

// The N of a directory entry named prefix + N, such as "hwmon3" or "temp2_input" with suffix.
std::optional<unsigned> numberedName(std::string_view name, std::string_view prefix,
                                     std::string_view suffix = {}) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The entries of `directory` named prefix + N (+ suffix), by N; none when it cannot be read.
std::vector<std::pair<unsigned, fs::path>> numberedEntries(const fs::path& directory,
                                                           std::string_view prefix,
                                                           std::string_view suffix = {}) {
  std::vector<std::pair<unsigned, fs::path>> entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto number = numberedName(name, prefix, suffix)) {
      entries.emplace_back(*number, it->path());
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A sysfs value is at most a page; more is no value.
constexpr std::size_t kValueBytes = 64 << 10;
// /proc/interrupts has a column per processor and a row per interrupt: megabytes on a large
// machine, with the rows the watch needs at its end.
constexpr std::size_t kInterruptsBytes = 16 << 20;

// A whole small file (sysfs gives a value in one read); nullopt when it cannot be opened or read,
// as a sensor that is gone answers, and when it is no regular file (a FIFO would wait for a
// writer for ever, a device such as /dev/zero never ends) or holds more than `limit` bytes.
std::optional<std::string> readFile(const fs::path& path, std::size_t limit = kValueBytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::optional<std::uint64_t> readCounter(const fs::path& path) {
  const auto text = readFile(path);
  return text ? parseSysfsCounter(*text) : std::nullopt;
}

std::optional<std::int64_t> readInteger(const fs::path& path) {
  const auto text = readFile(path);
  return text ? parseSysfsInteger(*text) : std::nullopt;
}

std::string readLabel(const fs::path& path) {
  return parseSysfsLabel(readFile(path).value_or(""));
}

double degrees(std::int64_t millidegrees) {
  return static_cast<double>(millidegrees) / 1000.0;
}

// k10temp's and zenpower's Tctl may run above the die by a fixed offset; where the chip also
// gives Tdie or a Tccd, those are the processor's temperature and Tctl is not.
void dropOffsetControlTemperature(std::vector<HealthLayout::Sensor>& sensors,
                                  std::size_t chipStart) {
  const auto chip = sensors.begin() + static_cast<std::ptrdiff_t>(chipStart);
  const bool real = std::any_of(chip, sensors.end(), [](const HealthLayout::Sensor& s) {
    return s.label == "Tdie" || s.label.starts_with("Tccd");
  });
  if (!real) return;
  for (auto s = chip; s != sensors.end(); ++s) {
    if (s->label == "Tctl") s->cpu = false;
  }
}

void findHwmon(const fs::path& sys, HealthLayout& layout) {
  for (const auto& [number, directory] : numberedEntries(sys / "class/hwmon", "hwmon")) {
    const std::string chip = readLabel(directory / "name");
    const std::size_t chipStart = layout.sensors.size();
    for (const auto& [index, input] : numberedEntries(directory, "temp", "_input")) {
      const std::string stem = "temp" + std::to_string(index);
      HealthLayout::Sensor sensor;
      sensor.input = input;
      sensor.chip = chip;
      sensor.label = readLabel(directory / (stem + "_label"));
      sensor.cpu = isCpuTemperature(chip, sensor.label);
      if (const auto critical = readInteger(directory / (stem + "_crit"))) {
        sensor.critical = degrees(*critical);
      }
      layout.sensors.push_back(std::move(sensor));
    }
    dropOffsetControlTemperature(layout.sensors, chipStart);
  }
}

void findThermalZones(const fs::path& sys, HealthLayout& layout) {
  for (const auto& [number, directory] : numberedEntries(sys / "class/thermal", "thermal_zone")) {
    HealthLayout::Sensor sensor;
    sensor.input = directory / "temp";
    sensor.chip = readLabel(directory / "type");
    sensor.cpu = isCpuTemperature(sensor.chip, "");
    layout.sensors.push_back(std::move(sensor));
  }
}

void findProcessors(const fs::path& sys, HealthLayout& layout) {
  std::error_code error;
  for (const auto& [number, directory] : numberedEntries(sys / "devices/system/cpu", "cpu")) {
    HealthLayout::Processor processor;
    processor.number = number;
    processor.package = readCounter(directory / "topology/physical_package_id");
    processor.core = readCounter(directory / "topology/core_id");
    if (fs::exists(directory / "cpufreq/scaling_cur_freq", error)) {
      processor.frequency = directory / "cpufreq/scaling_cur_freq";
    }
    if (fs::is_directory(directory / "thermal_throttle", error)) {
      processor.throttle = directory / "thermal_throttle";
    }
    if (!processor.frequency.empty() || !processor.throttle.empty()) {
      layout.processors.push_back(std::move(processor));
    }
  }
}

void findEdac(const fs::path& sys, HealthLayout& layout) {
  for (const auto& [index, directory] : numberedEntries(sys / "devices/system/edac/mc", "mc")) {
    HealthLayout::Controller controller{index, directory, {}};
    // A controller that counts by chip-select rank names its memories rankN, with the same
    // files as dimmN.
    for (const std::string_view prefix : {"dimm", "rank"}) {
      for (const auto& [dimm, dimmDirectory] : numberedEntries(directory, prefix)) {
        controller.dimms.push_back({dimm, readLabel(dimmDirectory / "dimm_label"), dimmDirectory});
      }
    }
    layout.controllers.push_back(std::move(controller));
  }
}

TemperatureReading readTemperatures(const HealthLayout& layout) {
  TemperatureReading reading;
  for (const HealthLayout::Sensor& sensor : layout.sensors) {
    const auto value = readInteger(sensor.input);
    if (!value) continue;  // a sensor that is not fitted answers with an error
    const double celsius = degrees(*value);
    reading.sensors.push_back({sensor.chip, sensor.label, celsius, sensor.cpu});
    if (!sensor.cpu) continue;
    reading.cpuCelsius = std::max(reading.cpuCelsius.value_or(celsius), celsius);
    if (sensor.critical) {
      reading.cpuCritical =
          std::min(reading.cpuCritical.value_or(*sensor.critical), *sensor.critical);
    }
  }
  return reading;
}

FrequencyReading readFrequency(const HealthLayout& layout) {
  FrequencyReading reading;
  std::uint64_t sum = 0;
  for (const HealthLayout::Processor& processor : layout.processors) {
    if (processor.frequency.empty()) continue;
    const auto khz = readCounter(processor.frequency);
    if (!khz) continue;
    ++reading.processors;
    sum = saturatingAdd(sum, *khz);
    reading.lowestKHz = std::min(reading.lowestKHz.value_or(*khz), *khz);
    reading.highestKHz = std::max(reading.highestKHz.value_or(*khz), *khz);
  }
  if (reading.processors != 0) reading.meanKHz = sum / reading.processors;
  return reading;
}

// The largest value seen per key, so that a counter repeated in several processors is taken
// once, and one read a moment later than its copies still counts whole.
using Once = std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>;

void keep(Once& once, std::pair<std::uint64_t, std::uint64_t> key,
          std::optional<std::uint64_t> value) {
  if (!value) return;
  auto [at, added] = once.try_emplace(key, *value);
  if (!added) at->second = std::max(at->second, *value);
}

std::optional<std::uint64_t> total(const Once& once) {
  std::optional<std::uint64_t> sum;
  for (const auto& [key, value] : once) add(sum, value);
  return sum;
}

ThrottleReading readThrottling(const HealthLayout& layout,
                               std::optional<std::uint64_t> thermalEvents) {
  Once coreCount, coreTime, packageCount, packageTime;
  for (const HealthLayout::Processor& processor : layout.processors) {
    if (processor.throttle.empty()) continue;
    // Without topology a processor stands alone for its core, and all such for one package:
    // a count may then be low, never multiplied.
    const std::uint64_t package = processor.package.value_or(kMax);
    const auto core = processor.core ? std::pair{package, *processor.core}
                                     : std::pair{kMax, std::uint64_t{processor.number}};
    const fs::path& at = processor.throttle;
    keep(coreCount, core, readCounter(at / "core_throttle_count"));
    keep(coreTime, core, readCounter(at / "core_throttle_total_time_ms"));
    keep(packageCount, {package, 0}, readCounter(at / "package_throttle_count"));
    keep(packageTime, {package, 0}, readCounter(at / "package_throttle_total_time_ms"));
  }
  return {total(coreCount), total(coreTime), total(packageCount), total(packageTime),
          thermalEvents};
}

EdacReading readEdac(const HealthLayout& layout) {
  EdacReading reading;
  for (const HealthLayout::Controller& controller : layout.controllers) {
    MemoryControllerErrors errors;
    errors.index = controller.index;
    errors.corrected = readCounter(controller.directory / "ce_count");
    errors.uncorrected = readCounter(controller.directory / "ue_count");
    for (const HealthLayout::Dimm& dimm : controller.dimms) {
      errors.dimms.push_back({dimm.index, dimm.label, readCounter(dimm.directory / "dimm_ce_count"),
                              readCounter(dimm.directory / "dimm_ue_count")});
    }
    add(reading.corrected, errors.corrected);
    add(reading.uncorrected, errors.uncorrected);
    reading.controllers.push_back(std::move(errors));
  }
  return reading;
}

// The count of CPU columns that the header line ("CPU0 CPU1 ...") names; 0 when it names none.
std::size_t interruptColumns(std::string_view header) {
  std::size_t columns = 0;
  for (std::size_t at = header.find("CPU"); at != std::string_view::npos;
       at = header.find("CPU", at + 3)) {
    ++columns;
  }
  return columns;
}

}  // namespace

std::optional<std::uint64_t> parseSysfsCounter(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  for (std::size_t at = digits; at < text.size(); ++at) {
    if (!isBlank(text[at])) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseSysfsInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const auto magnitude = parseSysfsCounter(negative ? text.substr(1) : text);
  if (!magnitude) return std::nullopt;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (*magnitude > kLargest + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  return *magnitude == kLargest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(*magnitude);
}

std::string parseSysfsLabel(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  // Cut first: a blank at the cut must not end the label.
  text = text.substr(0, kLabelLength);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  std::string label;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    label += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return label;
}

std::optional<std::uint64_t> interruptRowTotal(std::string_view interrupts, std::string_view row) {
  std::size_t columns = 0;
  bool header = true;
  std::size_t at = 0;
  while (at < interrupts.size()) {
    std::size_t end = interrupts.find('\n', at);
    if (end == std::string_view::npos) end = interrupts.size();
    std::string_view line = interrupts.substr(at, end - at);
    at = end + 1;
    if (header) {
      header = false;
      columns = interruptColumns(line);
      if (columns != 0) continue;  // no header: every leading count is a processor's
    }
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.size() <= row.size() || !line.starts_with(row) || line[row.size()] != ':') continue;
    line.remove_prefix(row.size() + 1);
    std::optional<std::uint64_t> sum;
    for (std::size_t column = 0; columns == 0 || column < columns; ++column) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      std::size_t digits = 0;
      while (digits < line.size() && isDigit(line[digits])) ++digits;
      if (digits == 0 || (digits < line.size() && !isBlank(line[digits]))) break;
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(line.data(), line.data() + digits, value);
      if (error != std::errc{}) return std::nullopt;  // no counter of the kernel's is that large
      sum = saturatingAdd(sum.value_or(0), value);
      line.remove_prefix(digits);
    }
    return sum;
  }
  return std::nullopt;
}

InterruptCounts parseInterrupts(std::string_view interrupts) {
  return {interruptRowTotal(interrupts, "MCE"), interruptRowTotal(interrupts, "DFR"),
          interruptRowTotal(interrupts, "TRM")};
}

bool isCpuTemperature(std::string_view chip, std::string_view label) {
  if (chip == "coretemp" || chip == "k10temp" || chip == "k8temp" || chip == "zenpower" ||
      chip == "via_cputemp" || chip == "x86_pkg_temp") {
    return true;
  }
  // Thermal zones of processors ("cpu-thermal", "cpu0_thermal"), also as hwmon chips.
  if (chip.starts_with("cpu")) return true;
  // A board's monitor reading the processor's own sensor over PECI.
  return label.starts_with("PECI Agent");
}

std::string_view healthSourceName(HealthSource source) {
  switch (source) {
    case HealthSource::temperatures: return "Temperatures";
    case HealthSource::frequency: return "CPU Frequency";
    case HealthSource::throttling: return "Throttling";
    case HealthSource::memoryErrors: return "EDAC";
    case HealthSource::machineChecks: return "Machine Checks";
  }
  return "";
}

std::vector<HealthSource> unavailableSources(const HealthSample& sample) {
  std::vector<HealthSource> missing;
  if (!sample.temperatures.cpuCelsius) missing.push_back(HealthSource::temperatures);
  if (sample.frequency.processors == 0) missing.push_back(HealthSource::frequency);
  const ThrottleReading& t = sample.throttling;
  if (!t.coreCount && !t.packageCount && !t.thermalEvents) {
    missing.push_back(HealthSource::throttling);
  }
  // A controller whose count cannot be read leaves its errors unchecked, however many others
  // there are.
  const auto& controllers = sample.memoryErrors.controllers;
  if (controllers.empty() || std::ranges::any_of(controllers, [](const auto& mc) {
        return !mc.corrected || !mc.uncorrected;
      })) {
    missing.push_back(HealthSource::memoryErrors);
  }
  if (!sample.machineChecks.exceptions) missing.push_back(HealthSource::machineChecks);
  return missing;
}

HealthLayout findHealthSources(const HostRoots& roots) {
  HealthLayout layout;
  findHwmon(roots.sys, layout);
  findThermalZones(roots.sys, layout);
  findProcessors(roots.sys, layout);
  findEdac(roots.sys, layout);
  layout.interrupts = roots.proc / "interrupts";
  return layout;
}

HealthSample readHealth(const HealthLayout& layout) {
  const InterruptCounts interrupts =
      parseInterrupts(readFile(layout.interrupts, kInterruptsBytes).value_or(""));
  HealthSample sample;
  sample.temperatures = readTemperatures(layout);
  sample.frequency = readFrequency(layout);
  sample.throttling = readThrottling(layout, interrupts.thermalEvents);
  sample.memoryErrors = readEdac(layout);
  sample.machineChecks = {interrupts.machineChecks, interrupts.deferredErrors};
  return sample;
}

HealthSample readHealth(const HostRoots& roots) {
  return readHealth(findHealthSources(roots));
}

}  // namespace tervik
