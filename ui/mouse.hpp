#pragma once
// Mouse services in text cells over the driver, and the timed pause that paces every poll.
#include <string>

#include "core/console.hpp"

namespace tervik {

inline constexpr Single kPollPause = 0.15f;

// True when a mouse driver answered the reset.
bool detectMouse(Console& con);
void showPointer(Console& con);
void hidePointer(Console& con);
// One poll of the pointer: its 0-based cell and whether a button is down.
struct PointerPoll {
  Integer column = 0;
  Integer row = 0;
  bool buttonDown = false;
};
// Polls the pointer; shows it when the mouse is switched on.
PointerPoll readPointer(Console& con, bool mouseOn);
// 1-based cell, as moveCursor takes it.
void movePointer(Console& con, Integer row, Integer column);
void pause(Console& con, Single seconds);

// A button already down when a dialog opens (the click that opened it, held a little long)
// counts only once it has been released.
class HeldButton {
 public:
  explicit HeldButton(Console& con) : held_(con.buttonDown()) {}
  // After readPointer: a press still held from before reads as released.
  void ignoreHeld(PointerPoll& poll) {
    if (held_ && poll.buttonDown) {
      poll.buttonDown = false;
    } else {
      held_ = false;
    }
  }

 private:
  bool held_;
};
// The pause of a pointer poll: as pause, but a key or a button press or release ends it at
// once, so a poll answers input without its wait. True when input ended it.
bool pollPause(Console& con, Single seconds);

}  // namespace tervik
