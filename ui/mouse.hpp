#pragma once
// Mouse services in text cells over the driver, and the timed pause that paces every poll.
#include <string>

#include "core/console.hpp"

namespace tervik {

inline constexpr Single kPollPause = 0.15f;

void detectMouse(Console& con, std::string& mouseStateOut);
void showPointer(Console& con);
void hidePointer(Console& con);
// 0-based cell of the pointer and "UP"/"DOWN"; shows the pointer when mouseSwitch is "YES".
void readPointer(Console& con, Integer& column, Integer& row, std::string& buttonState,
                 std::string_view mouseSwitch);
// 1-based cell, as moveCursor takes it.
void movePointer(Console& con, Integer row, Integer column);
void pause(Console& con, Single seconds);

// A button already down when a dialog opens (the click that opened it, held a little long)
// counts only once it has been released.
class HeldButton {
 public:
  explicit HeldButton(Console& con) : held_(con.buttonDown()) {}
  // After readPointer: a press still held from before reads as "UP".
  void ignoreHeld(std::string& buttonState) {
    if (held_ && buttonState == "DOWN") {
      buttonState = "UP";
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
