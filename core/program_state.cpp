/*
 * Converts switch options to and from their configuration text and joins directory names with a
 * backslash. A text other than ON or OFF is kept verbatim in the switch, so saving writes it back
 * unchanged.
 */
#include "core/program_state.hpp"

namespace tervik {

namespace {
constexpr std::string_view kOnText = "ON";
constexpr std::string_view kOffText = "OFF";
}  // namespace

Switch Switch::fromText(std::string_view text) {
  // Matching is exact and case-sensitive: "on" becomes an other-state switch that holds "on".
  if (text == kOnText) return true;
  if (text == kOffText) return false;
  Switch other;
  other.state_ = State::other;
  other.other_ = text;
  return other;
}

std::string Switch::text() const {
  switch (state_) {
    case State::on: return std::string(kOnText);
    case State::off: return std::string(kOffText);
    case State::other: break;
  }
  return other_;
}

void Switch::toggle() {
  if (state_ != State::other) state_ = state_ == State::on ? State::off : State::on;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory still gets the separator, so ("", "A") gives "\A".
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace tervik
