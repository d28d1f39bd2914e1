#include "ui/mouse.hpp"

#include <chrono>
#include <cmath>

namespace tervik {

namespace {
constexpr Single kSecondsPerDay = 86400.0f;

std::uint16_t word(Integer value) {
  return static_cast<std::uint16_t>(value);
}
Integer integer(std::uint16_t value) {
  return static_cast<Integer>(value);
}
}  // namespace

void mouseRequest(Console& con, Integer& ax, Integer& bx, Integer& cx, Integer& dx) {
  RegisterBlock registers;
  registers.ax = word(ax);
  registers.bx = word(bx);
  registers.cx = word(cx);
  registers.dx = word(dx);
  con.callInterrupt(0x33, registers, registers);
  ax = integer(registers.ax);
  bx = integer(registers.bx);
  cx = integer(registers.cx);
  dx = integer(registers.dx);
}

void detectMouse(Console& con, std::string& mouseStateOut) {
  con.setColors(7, 0);
  Integer ax = 0, bx = 0, cx = 0, dx = 0;
  mouseRequest(con, ax, bx, cx, dx);
  mouseStateOut = ax == -1 ? "YES" : "NO";
}

void showPointer(Console& con) {
  Integer ax = 1, bx = 0, cx = 0, dx = 0;
  mouseRequest(con, ax, bx, cx, dx);
}

void hidePointer(Console& con) {
  Integer ax = 2, bx = 0, cx = 0, dx = 0;
  mouseRequest(con, ax, bx, cx, dx);
}

void readPointer(Console& con, Integer& column, Integer& row, std::string& buttonState,
                 std::string_view mouseSwitch) {
  buttonState = "UP";
  con.setPointerMotion(mouseSwitch == "YES");
  pollPause(con, kPollPause);
  if (mouseSwitch == "YES") showPointer(con);
  Integer ax = 3, bx = 0, cx = 0, dx = 0;
  mouseRequest(con, ax, bx, cx, dx);
  column = static_cast<Integer>(cx / 8);
  row = static_cast<Integer>(dx / 8);
  buttonState = (bx & 1) || (bx & 2) ? "DOWN" : "UP";
}

void movePointer(Console& con, Integer row, Integer column) {
  Integer ax = 4, bx = 0;
  Integer cx = static_cast<Integer>(column * 8 - 8);
  Integer dx = static_cast<Integer>(row * 8 - 8);
  pause(con, kPollPause);
  mouseRequest(con, ax, bx, cx, dx);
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
