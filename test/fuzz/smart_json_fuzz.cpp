// libFuzzer target: any bytes as smartctl's JSON output. Parsing never throws; an exit status
// it reports is a byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "load/smart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  const auto figures = parseSmartJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (figures && figures->exitStatus && (*figures->exitStatus < 0 || *figures->exitStatus > 255))
    std::abort();
  return 0;
}
