#include "ui/mouse.hpp"

#include <chrono>
#include <cmath>

namespace tervik {

namespace {
constexpr Single kSecondsPerDay = 86400.0f;
}  // namespace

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
    Single now = con.secondsSinceMidnight();
    // Past midnight the clock restarts at 0; count the wait on from the day's end.
    if (now < start) now += kSecondsPerDay;
    if (now >= end) return false;
    const auto remaining_ms = static_cast<long>(std::ceil((end - now) * 1000.0f));
    if (wait(std::chrono::milliseconds(std::max(1L, remaining_ms)))) return true;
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
