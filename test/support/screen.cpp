/*
 * Reads a Display back as text and builds random ones: rowText walks one row's columns, and
 * screenText joins every row's rowText with newlines.
 */
#include "test/support/screen.hpp"

#include <random>

namespace tervik::testing {

std::string rowText(const Display& display, int row, int first, int last) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    const std::uint8_t ch = display.at(row, column).ch;
    // A zero character byte reads as 32, a blank, so an unwritten cell compares like a space.
    text.push_back(static_cast<char>(ch == 0 ? 32 : ch));
  }
  return text;
}

std::string rowText(const Display& display, int row) {
  return rowText(display, row, 1, kColumns);
}

Display randomDisplay(std::uint32_t seed) {
  // A fixed seed gives the same sequence, so the same display; each cell keeps the low byte of its
  // two draws.
  std::mt19937 random(seed);
  Display display;
  for (auto& cell : display.cells) {
    cell.ch = static_cast<std::uint8_t>(random());
    cell.attr = static_cast<std::uint8_t>(random());
  }
  display.textVersion = 1;
  return display;
}

std::string screenText(const Display& display) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    if (row > 1) text.push_back('\n');
    text += rowText(display, row);
  }
  return text;
}

}  // namespace tervik::testing
