// libFuzzer target: /proc/interrupts as any text. A row is found only by its name, and more
// processors' columns never make its total smaller.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "load/health_sources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const InterruptCounts counts = parseInterrupts(text);
  if (counts.machineChecks != interruptRowTotal(text, "MCE")) std::abort();
  // A text without the row's name has no such row.
  for (const std::string_view row : {"MCE", "DFR", "TRM"}) {
    if (text.find(std::string(row) + ":") == std::string_view::npos &&
        interruptRowTotal(text, row)) {
      std::abort();
    }
  }
  // The same rows under a header of one processor: the first count alone.
  const std::string one = "CPU0\n" + std::string(text.substr(0, text.find('\n'))) + "\n";
  if (const auto first = interruptRowTotal(one, "MCE")) {
    const auto all = interruptRowTotal("CPU0 CPU1 CPU2 CPU3 CPU4 CPU5 CPU6 CPU7\n" +
                                           std::string(text.substr(0, text.find('\n'))) + "\n",
                                       "MCE");
    if (all && *all < *first) std::abort();  // a bad count later on drops the whole row
  }
  return 0;
}
