#pragma once
// The values the command line takes, each read by its own parser: outside input, refused whole
// rather than read in part.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/numbers.hpp"
#include "core/program_state.hpp"

namespace tervik {

// "all" or a comma list of disk, text, math, printer, graphics, memory, or else the first word
// that names no test ("" for an empty list or a comma too many). "all" holds the printer test
// only when a printer was named.
std::variant<std::vector<TestIndex>, std::string> parseTestList(std::string_view list,
                                                                bool printerNamed);
// A plain decimal number such as 12 or 1.5: no sign, no exponent, at most a million.
std::optional<double> parsePlainDecimal(std::string_view text);
// A plain decimal number with nothing after its point but zeros, from `least` to `most`.
std::optional<unsigned> parseWholeNumber(std::string_view text, unsigned least, unsigned most);
// --hours: a plain decimal number such as 12 or 1.5, no sign, no exponent, at most a million.
std::optional<Single> parseHours(std::string_view text);
// --drives: drive letters A to H (either case, a colon allowed) separated by commas.
std::optional<std::array<bool, 8>> parseDriveList(std::string_view list);

}  // namespace tervik
