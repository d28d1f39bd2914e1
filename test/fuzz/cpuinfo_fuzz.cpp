// libFuzzer target: /proc/cpuinfo as the host identity reads it. A value found is one line,
// not empty, without blanks at its ends, and written back as cpuinfo it reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "load/host_facts.hpp"

namespace {

void checkValue(const std::optional<std::string>& value) {
  if (!value) return;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (value->empty() || blank(value->front()) || blank(value->back())) std::abort();
  if (value->find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CpuInfoFacts facts = parseCpuInfo(text);
  checkValue(facts.model);
  checkValue(facts.microcode);
  std::string again = "processor\t: 0\n";
  if (facts.model) again += "model name\t: " + *facts.model + "\n";
  if (facts.microcode) again += "microcode\t: " + *facts.microcode + "\n";
  again += "\nprocessor\t: 1\nmodel name\t: other\nmicrocode\t: 0x0\n";
  const CpuInfoFacts read = parseCpuInfo(again);
  if (read.model != facts.model || read.microcode != facts.microcode) std::abort();
  return 0;
}
