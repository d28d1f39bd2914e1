// libFuzzer target: a sysfs file's text as a number and as a label. A number read back from
// its own text is the same; a label is one line of printable bytes, never longer than its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "load/health_sources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = parseSysfsInteger(text)) {
    if (parseSysfsInteger(std::to_string(*value) + "\n") != value) std::abort();
  }
  if (const auto counter = parseSysfsCounter(text)) {
    if (parseSysfsCounter(std::to_string(*counter) + "\n") != counter) std::abort();
    // A counter is an integer too, where it fits one.
    const auto integer = parseSysfsInteger(text);
    if (*counter <= static_cast<std::uint64_t>(INT64_MAX) &&
        (!integer || static_cast<std::uint64_t>(*integer) != *counter)) {
      std::abort();
    }
  }
  const std::string label = parseSysfsLabel(text);
  if (label.size() > kLabelLength) std::abort();
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) std::abort();
  }
  if (!label.empty() && (label.front() == ' ' || label.back() == ' ')) std::abort();
  if (parseSysfsLabel(label) != label) std::abort();
  // The classifier takes any label without fault.
  static_cast<void>(isCpuTemperature(label, label));
  return 0;
}
