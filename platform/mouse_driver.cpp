/*
 * Keeps a DOS-style pointer visibility count and clamps positions read from or sent to the Machine
 * to the text screen's pixel range.
 */
#include "platform/mouse_driver.hpp"

#include <algorithm>

namespace tervik {

namespace {
// The last cell's top-left pixel, at 8 pixels per cell.
constexpr int kMaxX = (kColumns - 1) * 8;
constexpr int kMaxY = (kRows - 1) * 8;
}  // namespace

bool MouseDriver::reset() {
  if (!present_) return false;
  visibility_ = -1;
  machine_.setPointer(kColumns / 2 * 8, kRows / 2 * 8);
  return true;
}

void MouseDriver::showPointer() {
  // Shows stop at 0, so one show undoes one hide.
  if (present_ && visibility_ < 0) ++visibility_;
}

void MouseDriver::hidePointer() {
  if (present_) --visibility_;
}

PointerState MouseDriver::position() {
  if (!present_) return {};
  const PointerState pointer = machine_.pointer();
  return {std::clamp(pointer.x, 0, kMaxX), std::clamp(pointer.y, 0, kMaxY), pointer.buttons};
}

void MouseDriver::setPosition(int x, int y) {
  if (!present_) return;
  machine_.setPointer(std::clamp(x, 0, kMaxX), std::clamp(y, 0, kMaxY));
}

}  // namespace tervik
