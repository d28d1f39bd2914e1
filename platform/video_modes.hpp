#pragma once
// The display adapter's video modes and which adapter offers which: the one list of them.
#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace tervik {

struct GraphicsMode {
  int number;
  int width;
  int height;
  int colours;
  int textColumns;
  int textRows;
  // Vertical pixels per horizontal one that look alike on a 4:3 screen.
  constexpr double pixelAspect() const { return 4.0 / 3.0 * height / width; }
  constexpr int highestColour() const { return colours - 1; }
};

inline constexpr std::array<GraphicsMode, 5> kGraphicsModes = {{
    {1, 320, 200, 4, 40, 25},
    {2, 640, 200, 2, 80, 25},
    {9, 640, 350, 16, 80, 25},
    {12, 640, 480, 16, 80, 30},
    {13, 320, 200, 256, 40, 25},
}};

// Text mode 0 is not in the list: every adapter has it.
inline std::optional<GraphicsMode> graphicsMode(int number) {
  for (const GraphicsMode& mode : kGraphicsModes) {
    if (mode.number == number) return mode;
  }
  return std::nullopt;
}

// The graphics modes of the adapter that --adapter names, or nothing for an unknown name.
inline std::optional<std::set<int>> adapterModes(std::string_view option) {
  if (option == "vga") return std::set<int>{1, 2, 9, 12, 13};
  if (option == "mcga") return std::set<int>{1, 2, 13};
  if (option == "ega") return std::set<int>{1, 2, 9};
  if (option == "cga") return std::set<int>{1, 2};
  if (option == "mono") return std::set<int>{};
  return std::nullopt;
}

// What the best adapter offers, and so what a console offers until told otherwise.
inline std::set<int> allGraphicsModes() {
  std::set<int> numbers;
  for (const GraphicsMode& mode : kGraphicsModes) numbers.insert(mode.number);
  return numbers;
}

}  // namespace tervik
