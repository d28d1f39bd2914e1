#include "test/support/screen.hpp"

namespace tervik::testing {

std::string rowText(const Display& display, int row, int first, int last) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    const std::uint8_t ch = display.at(row, column).ch;
    text.push_back(static_cast<char>(ch == 0 ? 32 : ch));
  }
  return text;
}

std::string rowText(const Display& display, int row) { return rowText(display, row, 1, kColumns); }

std::string screenText(const Display& display) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    if (row > 1) text.push_back('\n');
    text += rowText(display, row);
  }
  return text;
}

}  // namespace tervik::testing
