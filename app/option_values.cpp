/*
 * Checks command-line values text by text: a test list, plain decimal numbers, whole numbers in a
 * range, run hours and drive letters. When any part fails, each parser returns nothing, or the
 * test list parser returns the name that failed.
 */
#include "app/option_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "burnin/test_table.hpp"

namespace tervik {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::variant<std::vector<TestIndex>, std::string> parseTestList(std::string_view list,
                                                                bool printerNamed) {
  std::vector<TestIndex> tests;
  if (list == "all") {
    for (const TestEntry& test : kTests) {
      if (!test.needsPrinter || printerNamed) tests.push_back(test.index);
    }
    return tests;
  }
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto* known = std::ranges::find(kTests, name, &TestEntry::commandName);
    if (known == kTests.end()) return std::string(name);  // "" too: a comma too many
    // Duplicates are kept, so "disk,disk" yields the disk test twice.
    tests.push_back(known->index);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tests;
}

std::optional<double> parsePlainDecimal(std::string_view text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char c : text) {
    if (isDigit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;  // a sign, an exponent, a hexadecimal digit, a blank
    }
  }
  // ".5" and "5." pass, while "." and "1.2.3" do not.
  if (digits == 0 || points > 1) return std::nullopt;
  // Plain digits and at most one point: strtod reads exactly this as a decimal number.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  // A value of exactly 1e6 passes; only larger values are refused.
  if (value > 1e6) return std::nullopt;
  return value;
}

std::optional<unsigned> parseWholeNumber(std::string_view text, unsigned least, unsigned most) {
  const auto value = parsePlainDecimal(text);
  // "3.0" gives 3 and "3.5" is refused; both bounds are inclusive.
  if (!value || *value != std::floor(*value) || *value < least || *value > most) {
    return std::nullopt;
  }
  return static_cast<unsigned>(*value);
}

std::optional<Single> parseHours(std::string_view text) {
  const auto hours = parsePlainDecimal(text);
  if (!hours) return std::nullopt;
  return static_cast<Single>(*hours);
}

std::optional<std::array<bool, 8>> parseDriveList(std::string_view list) {
  std::array<bool, 8> drives{};
  for (;;) {
    const auto comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    // "c:" and "C" both read as C; an empty name, as in "A,,B" or an empty list, fails the size
    // check.
    if (name.size() == 2 && name[1] == ':') name.remove_suffix(1);
    if (name.size() != 1) return std::nullopt;
    // Clearing bit 0x20 maps a to h onto A to H, and no other byte lands in that range, so only
    // those 16 characters pass.
    const char letter = static_cast<char>(name[0] & ~0x20);  // upper case
    if (letter < 'A' || letter > 'H') return std::nullopt;
    drives[static_cast<std::size_t>(letter - 'A')] = true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return drives;
}

}  // namespace tervik
