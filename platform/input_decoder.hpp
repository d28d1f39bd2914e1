#pragma once
// Terminal input bytes to DOS key texts and mouse driver state. Pure: the caller reads the
// terminal and passes the time in, so every rule can be checked without a terminal.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_queue.hpp"
#include "platform/machine.hpp"

namespace tervik {

class InputDecoder {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr std::chrono::milliseconds kEscapeWait{25};

  void feed(std::string_view bytes, Time now);
  // Turns a pending lone Esc (or a sequence cut short) into keys once its deadline has passed.
  void expire(Time now);
  // When expire() has something to do, so a caller can poll with that timeout.
  std::optional<Time> deadline() const;

  bool hasKey() const { return !keys_.empty(); }
  // The next key as a DOS key text: one byte, or code 0 followed by the scan code.
  std::optional<std::string> takeKey() { return keys_.pop(); }
  // Keys that came while the queue was full and were dropped.
  std::uint64_t droppedKeys() const { return keys_.dropped(); }
  // Forgets waiting keys and any sequence under way (typed for another program).
  void discardInput();

  // The pointer in driver pixels (8 per cell, within the 80x25 text screen) and button bits.
  const PointerState& pointer() const { return pointer_; }
  // As the driver reads it: a button pressed since the last read counts as down once, so a
  // press and its release that arrive together are still one click.
  PointerState readPointer();
  void setPointer(int x, int y);
  // Grows with every mouse report that changed the pointer, so a caller can see motion.
  std::uint64_t pointerVersion() const { return pointerVersion_; }
  // Grows with every press or release, so a waiting poll can end at a click.
  std::uint64_t buttonVersion() const { return buttonVersion_; }
  // A press or release came that readPointer() has not reported yet.
  bool buttonsUnread() const { return buttonVersion_ != buttonVersionRead_; }

 private:
  enum class State { ground, escape, csi, ss3, x10Mouse, utf8, discard };

  void byte(unsigned char b, Time now);
  void groundByte(unsigned char b, Time now);
  void finishCsi(unsigned char final);
  void finishSs3(unsigned char final);
  bool letterKey(unsigned char final);
  void sgrMouse(int code, int column, int row, bool press);
  void x10Mouse();
  void key(std::string_view text) { keys_.push(std::string(text)); }
  void extendedKey(int scanCode);
  void flushPending();

  KeyQueue keys_;
  PointerState pointer_;
  std::uint16_t pressedSinceRead_ = 0;
  std::uint64_t pointerVersion_ = 0;
  std::uint64_t buttonVersion_ = 0;
  std::uint64_t buttonVersionRead_ = 0;

  State state_ = State::ground;
  std::string sequence_;  // parameter and intermediate bytes of a CSI, or X10 mouse bytes
  Time deadline_{};
  char32_t codePoint_ = 0;  // UTF-8 in progress
  int utf8Remaining_ = 0;
};

}  // namespace tervik
