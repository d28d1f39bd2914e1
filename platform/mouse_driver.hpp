#pragma once
// The text-mode mouse driver: reset, show, hide, read and place the machine's pointer, in pixels.
#include <cstdint>

#include "platform/machine.hpp"

namespace tervik {

class MouseDriver {
 public:
  explicit MouseDriver(Machine& machine) : machine_(machine), present_(machine.hasPointer()) {}

  // Without a pointer device no driver answers: every request does nothing, reset says so and
  // the pointer reads as the top-left pixel with no button down.
  // True when a driver answered; the pointer is then hidden in the middle of the screen.
  bool reset();
  void showPointer();
  void hidePointer();
  // Pixel position on the text screen and the button bits (1 left, 2 right, 4 middle).
  PointerState position();
  void setPosition(int x, int y);
  bool pointerShown() const { return present_ && visibility_ == 0; }

 private:
  Machine& machine_;
  bool present_ = false;
  int visibility_ = -1;  // 0 = shown; each hide lowers it, each show raises it up to 0
};

}  // namespace tervik
