#include "ui/mouse.hpp"

#include <chrono>

namespace tervik {

bool detectMouse(Console& con) {
  con.setColors(7, 0);
  return con.resetMouse();
}

void showPointer(Console& con) {
  con.showMousePointer();
}

void hidePointer(Console& con) {
  con.hideMousePointer();
}

PointerPoll readPointer(Console& con, bool mouseOn) {
  con.setPointerMotion(mouseOn);
  pollPause(con, kPollPause);
  if (mouseOn) showPointer(con);
  const PointerState pointer = con.mousePosition();
  return {.column = static_cast<Integer>(pointer.x / 8),
          .row = static_cast<Integer>(pointer.y / 8),
          .buttonDown = (pointer.buttons & 1) || (pointer.buttons & 2)};
}

void movePointer(Console& con, Integer row, Integer column) {
  // Pixels in 16 bits, as the driver takes them.
  const Integer x = static_cast<Integer>(column * 8 - 8);
  const Integer y = static_cast<Integer>(row * 8 - 8);
  pause(con, kPollPause);
  con.setMousePosition(x, y);
}

namespace {

// Waits on the clock until `seconds` have passed; `wait` lets part of the time pass and says
// whether input ended it.
template <class Wait>
bool waitOnClock(Console& con, Single seconds, Wait wait) {
  const Single start = con.secondsSinceMidnight();
  const Single end = start + seconds;
  for (;;) {
    const std::chrono::milliseconds left = con.untilClockReads(start, end);
    if (left.count() <= 0) return false;
    if (wait(left)) return true;
  }
}

}  // namespace

void pause(Console& con, Single seconds) {
  waitOnClock(con, seconds, [&](std::chrono::milliseconds part) {
    con.sleepFor(part);
    return false;
  });
}

bool pollPause(Console& con, Single seconds) {
  return waitOnClock(con, seconds,
                     [&](std::chrono::milliseconds part) { return con.waitForPoll(part); });
}

}  // namespace tervik
