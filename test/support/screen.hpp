#pragma once
// Reading the screen back in tests.
#include <cstdint>
#include <string>

#include "platform/machine.hpp"

namespace tervik::testing {

// The characters of one row (1-based) as code page 437 bytes; an empty cell reads as a blank.
std::string rowText(const Display& display, int row);
// Columns first..last of a row.
std::string rowText(const Display& display, int row, int first, int last);
// Every cell a random character and attribute, the same for the same seed.
Display randomDisplay(std::uint32_t seed);
// All 25 rows joined with '\n', trailing blanks kept.
std::string screenText(const Display& display);

}  // namespace tervik::testing
