#pragma once
// Text rules shared by every part: upper-casing touches only the letters a to z.
#include <string>
#include <string_view>

namespace tervik {

inline std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace tervik
