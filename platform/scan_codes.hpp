#pragma once
// DOS key texts, as Machine::readKey hands them out: one byte for a plain key, or code 0 and
// then the key's scan code for an extended one ("\0H" is Up).
#include <string>

namespace tervik::keys {

inline constexpr char kEnter = 13;
inline constexpr char kEsc = 27;
inline constexpr char kBackspace = 8;

// The byte after the 0 of an extended key. F1-F5 and F6-F10 run on in steps of one.
enum ScanCode : int {
  kCtrlAt = 3,
  kShiftTab = 15,
  kF1 = 59,
  kF6 = 64,
  kHome = 71,
  kUp = 72,
  kPageUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPageDown = 81,
  kInsert = 82,
  kDelete = 83,
  kF11 = 133,
  kF12 = 134,
};

inline std::string extendedKey(int scanCode) {
  return {'\0', static_cast<char>(scanCode)};
}

}  // namespace tervik::keys
