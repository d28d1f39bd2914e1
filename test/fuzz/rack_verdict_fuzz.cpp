// libFuzzer target: any bytes as a host's verdict file in a rack's directory. Reading never
// throws, and what it reads is a row the table can show: a verdict, finite figures, text that
// cannot steer the terminal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/rack_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  std::string why;
  const auto host =
      readRackVerdict(std::string_view(reinterpret_cast<const char*>(data), size), "host", why);
  if (!host) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (host->verdict.empty() || host->host.empty()) std::abort();
  for (const auto& [column, value] : host->throughput) {
    if (!std::isfinite(value) || value < 0) std::abort();
  }
  if (host->cpuHighestC && !std::isfinite(*host->cpuHighestC)) std::abort();
  // The table of a rack of this one host, twice: a median of itself marks nothing.
  const RackSummary summary = summarizeRack({*host, *host});
  if (!summary.off.empty()) std::abort();
  // Whatever the file holds, the terminal gets the titles and two rows, no control character.
  const std::string table = rackTable(summary);
  if (std::count(table.begin(), table.end(), '\n') != 3) std::abort();
  for (const char c : table) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) std::abort();
  }
  (void)rackPage(summary);
  return 0;
}
