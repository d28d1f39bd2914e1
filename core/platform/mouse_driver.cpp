/*
 * Answers mouse requests selected by AX: reset, show, hide, read the position and buttons, and set
 * the position. The pointer itself is kept by the machine, 8 units per text cell. Nothing happens
 * when no mouse is present, and other AX values are ignored.
 */
#include "core/platform/mouse_driver.hpp"

#include <algorithm>

namespace tervik {

namespace {
constexpr int kMaxX = (kColumns - 1) * 8;
constexpr int kMaxY = (kRows - 1) * 8;
}  // namespace

void MouseDriver::request(RegisterBlock& registers) {
  if (!present_) return;
  switch (registers.ax) {
    case 0: resetAndStatus(registers); break;
    case 1: showPointer(); break;
    case 2: hidePointer(); break;
    case 3: positionAndButtons(registers); break;
    case 4: setPosition(registers); break;
    default: break;
  }
}

void MouseDriver::resetAndStatus(RegisterBlock& registers) {
  // Reset leaves the pointer hidden. Show raises the counter only up to 0 and hide lowers it
  // without bound, so two hides need two shows.
  visibility_ = -1;
  machine_.setPointer(kColumns / 2 * 8, kRows / 2 * 8);
  registers.ax = 0xFFFF;
  registers.bx = 2;  // two buttons
}

void MouseDriver::showPointer() {
  if (visibility_ < 0) ++visibility_;
}

void MouseDriver::hidePointer() {
  --visibility_;
}

void MouseDriver::positionAndButtons(RegisterBlock& registers) {
  const PointerState pointer = machine_.pointer();
  registers.bx = pointer.buttons;
  registers.cx = static_cast<std::uint16_t>(std::clamp(pointer.x, 0, kMaxX));
  registers.dx = static_cast<std::uint16_t>(std::clamp(pointer.y, 0, kMaxY));
}

void MouseDriver::setPosition(const RegisterBlock& registers) {
  // Reading CX and DX as signed makes 0xFFFF equal -1, which clamps to 0 rather than to the far
  // edge.
  const int x = static_cast<std::int16_t>(registers.cx);
  const int y = static_cast<std::int16_t>(registers.dx);
  machine_.setPointer(std::clamp(x, 0, kMaxX), std::clamp(y, 0, kMaxY));
}

}  // namespace tervik
