// libFuzzer target: the command line, its arguments split at NUL bytes. The walk either takes
// the line or refuses it with a usage error, and what it takes keeps each option's range; the
// value parsers agree with what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/option_values.hpp"
#include "load/load_limits.hpp"

namespace {

using namespace tervik;

void checkValues(std::string_view text) {
  if (const auto bytes = parseSize(text)) {
    // A size named back in a message reads as no more than it was.
    const auto again = parseSize(formatSize(*bytes));
    if (!again || *again > *bytes || *bytes == 0) std::abort();
  }
  if (const auto number = parsePlainDecimal(text)) {
    if (!(*number >= 0 && *number <= 1e6)) std::abort();
  }
  if (const auto whole = parseWholeNumber(text, 1, 4096)) {
    if (*whole < 1 || *whole > 4096) std::abort();
  }
  if (const auto drives = parseDriveList(text)) {
    bool any = false;
    for (bool drive : *drives) any = any || drive;
    if (!any) std::abort();
  }
}

std::string noEnvironment(std::string_view) {
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"tervik"};
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    args.emplace_back(input.substr(at, end - at));
    checkValues(args.back());
    if (end == input.size()) break;
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  try {
    const CommandLine line =
        parseCommandLine(static_cast<int>(args.size()), argv.data(), noEnvironment);
    // A summary of a rack's files runs no test: it settles no load.
    if (line.asked == CommandLine::Asked::program && !line.summary) {
      // --threads takes 1 to 4096; the default, every processor, is never none.
      if (line.load.threads < 1) std::abort();
      if (line.load.mathSeconds < 1 || line.load.mathSeconds > 1e6) std::abort();
      if (line.unattended && line.unattended->tests.empty()) std::abort();
    }
  } catch (const UsageError& error) {
    if (error.message.empty()) std::abort();
  }
  return 0;
}
