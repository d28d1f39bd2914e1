#pragma once
// Text rules for the whole program: upper-casing touches only the letters a to z.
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

// `count` copies of `ch`; none for a count below 1.
inline std::string repeat(int count, char ch) {
  return count > 0 ? std::string(static_cast<std::size_t>(count), ch) : std::string();
}

}  // namespace tervik
