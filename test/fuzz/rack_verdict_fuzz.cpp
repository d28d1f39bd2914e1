// libFuzzer target: any bytes as a host's verdict file in a rack's directory. Reading never
// throws, and what it reads is a row the table can show: a verdict, finite figures.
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
  (void)rackTable(summary);
  (void)rackPage(summary);
  return 0;
}
