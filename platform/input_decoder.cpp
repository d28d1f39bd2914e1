#include "platform/input_decoder.hpp"

#include <algorithm>
#include <charconv>

#include "platform/cp437.hpp"
#include "platform/scan_codes.hpp"

// Sequences as xterm sends them: https://invisible-island.net/xterm/ctlseqs/ctlseqs.html
namespace tervik {
namespace {

// A sequence whose parameters are under way is given up after this long without its end.
constexpr std::chrono::milliseconds kSequenceWait{250};
constexpr std::size_t kLongestSequence = 64;

using namespace keys;

// The numbers of "1;5" or "<0;12;3" (a leading marker is skipped); missing ones read as 0.
bool parseNumbers(std::string_view text, int* numbers, int count) {
  if (!text.empty() && (text[0] == '<' || text[0] == '?' || text[0] == '>' || text[0] == '=')) {
    text.remove_prefix(1);
  }
  for (int i = 0; i < count; ++i) numbers[i] = 0;
  int index = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    if (*p == ';') {
      ++index;
      ++p;
      continue;
    }
    int value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p) return false;
    if (index < count) numbers[index] = value;
    p = next;
  }
  return true;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, Time now) {
  expire(now);
  for (char c : bytes) byte(static_cast<unsigned char>(c), now);
}

void InputDecoder::expire(Time now) {
  if (auto due = deadline(); due && now >= *due) flushPending();
}

std::optional<InputDecoder::Time> InputDecoder::deadline() const {
  if (state_ == State::ground || state_ == State::utf8) return std::nullopt;
  return deadline_;
}

void InputDecoder::discardInput() {
  keys_.clear();
  state_ = State::ground;
  sequence_.clear();
}

PointerState InputDecoder::readPointer() {
  PointerState read = pointer_;
  read.buttons |= pressedSinceRead_;
  pressedSinceRead_ = 0;
  buttonVersionRead_ = buttonVersion_;
  return read;
}

void InputDecoder::setPointer(int x, int y) {
  pointer_.x = x;
  pointer_.y = y;
  ++pointerVersion_;
}

void InputDecoder::byte(unsigned char b, Time now) {
  switch (state_) {
    case State::ground: groundByte(b, now); return;
    case State::escape:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::csi : State::ss3;
        sequence_.clear();
        return;
      }
      // Esc and a key typed together (Alt+key): both count, as they would on a PC.
      key(std::string(1, kEsc));
      state_ = State::ground;
      groundByte(b, now);
      return;
    case State::csi:
      if (b >= 0x20 && b <= 0x3F) {
        sequence_ += static_cast<char>(b);
        deadline_ = now + kSequenceWait;
        if (sequence_.size() > kLongestSequence) state_ = State::discard;  // garbage: drop it all
        return;
      }
      state_ = State::ground;
      if (b >= 0x40 && b <= 0x7E) {
        finishCsi(b);
      } else {
        groundByte(b, now);  // a control byte cuts the sequence short
      }
      return;
    case State::discard:
      if (b >= 0x20 && b <= 0x3F) {
        deadline_ = now + kSequenceWait;
        return;
      }
      state_ = State::ground;
      if (b < 0x40 || b > 0x7E) groundByte(b, now);
      return;
    case State::ss3:
      state_ = State::ground;
      if (b >= 0x40 && b <= 0x7E) {
        finishSs3(b);
      } else {
        groundByte(b, now);
      }
      return;
    case State::x10Mouse:
      sequence_ += static_cast<char>(b);
      if (sequence_.size() == 3) {
        state_ = State::ground;
        x10Mouse();
      }
      return;
    case State::utf8:
      if ((b & 0xC0) != 0x80) {
        state_ = State::ground;  // a broken character is dropped
        groundByte(b, now);
        return;
      }
      codePoint_ = (codePoint_ << 6) | (b & 0x3F);
      if (--utf8Remaining_ == 0) {
        state_ = State::ground;
        if (auto glyph = cp437::fromCodePoint(codePoint_))
          key(std::string(1, static_cast<char>(*glyph)));
      }
      return;
  }
}

void InputDecoder::groundByte(unsigned char b, Time now) {
  if (b == 0x1b) {
    state_ = State::escape;
    deadline_ = now + kEscapeWait;
  } else if (b == 13 || b == 10) {
    key(std::string(1, kEnter));
  } else if (b == 0x7f || b == 0x08) {
    key(std::string(1, kBackspace));
  } else if (b == 0) {
    extendedKey(kCtrlAt);
  } else if (b < 0x80) {
    key(std::string(1, static_cast<char>(b)));
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = State::utf8;
    utf8Remaining_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    codePoint_ = b & (b < 0xE0 ? 0x1F : b < 0xF0 ? 0x0F : 0x07);
  }
  // Other bytes above 127 cannot start a character and are dropped.
}

void InputDecoder::extendedKey(int scanCode) {
  keys_.push(keys::extendedKey(scanCode));
}

// Pre: ESC [ and the parameter bytes in sequence_ have been read; `final` ends the sequence.
void InputDecoder::finishCsi(unsigned char final) {
  const bool marked = !sequence_.empty() && sequence_[0] >= '<' && sequence_[0] <= '?';
  if (marked) {
    int n[3];
    if (sequence_[0] == '<' && (final == 'M' || final == 'm') && parseNumbers(sequence_, n, 3)) {
      sgrMouse(n[0], n[1], n[2], final == 'M');
    }
    return;  // other private sequences (replies, modes) mean nothing as keys
  }
  if (final == 'M' && sequence_.empty()) {
    // Legacy mouse report: three raw bytes follow.
    state_ = State::x10Mouse;
    return;
  }
  int n[2];
  if (!parseNumbers(sequence_, n, 2)) return;
  if (final == 'Z') return extendedKey(kShiftTab);
  if (letterKey(final) || final != '~') return;  // an unknown final is swallowed whole
  const int code = n[0];
  if (code == 1 || code == 7) return extendedKey(kHome);
  if (code == 4 || code == 8) return extendedKey(kEnd);
  if (code == 2) return extendedKey(kInsert);
  if (code == 3) return extendedKey(kDelete);
  if (code == 5) return extendedKey(kPageUp);
  if (code == 6) return extendedKey(kPageDown);
  if (code >= 11 && code <= 15) return extendedKey(kF1 + code - 11);
  if (code >= 17 && code <= 21) return extendedKey(kF6 + code - 17);
  if (code == 23) return extendedKey(kF11);
  if (code == 24) return extendedKey(kF12);
}

void InputDecoder::finishSs3(unsigned char final) {
  letterKey(final);
}

// The keys that CSI and SS3 both end with a letter; true when `final` was one of them.
bool InputDecoder::letterKey(unsigned char final) {
  switch (final) {
    case 'A': extendedKey(kUp); return true;
    case 'B': extendedKey(kDown); return true;
    case 'C': extendedKey(kRight); return true;
    case 'D': extendedKey(kLeft); return true;
    case 'H': extendedKey(kHome); return true;
    case 'F': extendedKey(kEnd); return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': extendedKey(kF1 + (final - 'P')); return true;
    default: return false;
  }
}

// `code`: button in bits 0-1 (0 left, 1 middle, 2 right, 3 none), 32 motion, 64 wheel;
// column and row 1-based cells.
void InputDecoder::sgrMouse(int code, int column, int row, bool press) {
  if (code & 64) return;  // the wheel has no counterpart on the driver
  const PointerState before = pointer_;
  // Clamped as cells first: a report of a huge cell must not overflow in pixels.
  pointer_.x = (std::clamp(column, 1, kColumns) - 1) * 8;
  pointer_.y = (std::clamp(row, 1, kRows) - 1) * 8;
  const int button = code & 3;
  constexpr std::uint16_t kBits[3] = {1, 4, 2};  // driver bits: 0 left, 1 right, 2 middle
  if (code & 32) {
    // Motion carries the held button; "none" also repairs a release the terminal lost.
    if (button == 3) {
      pointer_.buttons = 0;
    } else {
      pointer_.buttons |= kBits[button];
    }
  } else if (button == 3) {
    pointer_.buttons = 0;
  } else if (press) {
    pointer_.buttons |= kBits[button];
  } else {
    pointer_.buttons &= static_cast<std::uint16_t>(~kBits[button]);
  }
  pressedSinceRead_ |= static_cast<std::uint16_t>(pointer_.buttons & ~before.buttons);
  if (pointer_.buttons != before.buttons) ++buttonVersion_;
  if (pointer_.x != before.x || pointer_.y != before.y || pointer_.buttons != before.buttons) {
    ++pointerVersion_;
  }
}

void InputDecoder::x10Mouse() {
  const int code = static_cast<unsigned char>(sequence_[0]) - 32;
  const int column = static_cast<unsigned char>(sequence_[1]) - 32;
  const int row = static_cast<unsigned char>(sequence_[2]) - 32;
  sgrMouse(code, column, row, (code & 3) != 3);
}

void InputDecoder::flushPending() {
  if (state_ == State::escape) {
    key(std::string(1, kEsc));
  } else if ((state_ == State::csi || state_ == State::ss3) && sequence_.empty()) {
    key(std::string(1, kEsc));
    key(state_ == State::csi ? "[" : "O");
  }
  // A sequence cut short inside its parameters is dropped.
  state_ = State::ground;
}

}  // namespace tervik
