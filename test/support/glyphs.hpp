#pragma once
// Screen rows as readable text for literal snapshots: glyphs as UTF-8, attributes as letters.
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/cp437.hpp"
#include "platform/machine.hpp"

namespace tervik::testing {

// Columns first..last of a row as the glyphs a user sees ("╔══ F)ile").
inline std::string glyphs(const Display& display, int row, int first = 1, int last = kColumns) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += cp437::utf8(display.at(row, column).ch);
  }
  return text;
}

// Columns first..last of a row as one letter per cell, from a legend of {attribute, letter};
// an attribute the legend lacks shows as '?'.
inline std::string attributes(const Display& display, int row, int first, int last,
                              std::initializer_list<std::pair<int, char>> legend) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    char letter = '?';
    for (const auto& [attr, name] : legend) {
      if (display.at(row, column).attr == attr) letter = name;
    }
    text += letter;
  }
  return text;
}

}  // namespace tervik::testing
