// libFuzzer target: any bytes as a kernel log record, and as a message to class. A record that
// parses keeps its message free of newlines and its dictionary keys non-empty; only the kernel's
// own facility can make it a hardware error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "load/kernel_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto record = parseKernelRecord(text)) {
    if (record->message.find('\n') != std::string::npos) std::abort();
    if (record->level < 0 || record->level > 7 || record->facility < 0) std::abort();
    for (const auto& [key, value] : record->dictionary) {
      if (key.empty() || key.find('\n') != std::string::npos) std::abort();
    }
  }
  static const std::vector<std::string> devices{"sdb", "ata3", "nvme0n1", "nvme0"};
  if (const auto record = parseKernelRecord(text)) {
    const HardwareError kind = classifyKernelRecord(*record, devices);
    if (record->facility != 0 ? kind != HardwareError::none
                              : kind != classifyKernelMessage(record->message, devices)) {
      std::abort();
    }
  }
  const HardwareError kind = classifyKernelMessage(text, devices);
  if (kind != HardwareError::none && hardwareErrorName(kind).empty()) std::abort();
  // Naming no drives can only take drive errors away.
  const HardwareError alone = classifyKernelMessage(text);
  if (alone != kind && !(kind == HardwareError::drive && alone == HardwareError::none))
    std::abort();
  return 0;
}
