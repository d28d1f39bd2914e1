// Mouse services in cells, and the pause that paces every poll.
#include "ui/mouse.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using namespace std::chrono_literals;
using MouseTest = ConsoleTest;

// The button as the tables below name it.
std::string buttonText(const PointerPoll& poll) {
  return poll.buttonDown ? "DOWN" : "UP";
}

TEST_F(MouseTest, ReadPointerReportsZeroBasedCellsAndButtons) {
  struct Case {
    int row, column;
    std::uint16_t buttons;
    Integer expectColumn, expectRow;
    const char* state;
  };
  const Case cases[] = {
      {25, 80, 0, 79, 24, "UP"}, {1, 1, 1, 0, 0, "DOWN"}, {12, 40, 2, 39, 11, "DOWN"},
      {5, 5, 3, 4, 4, "DOWN"},   {5, 5, 4, 4, 4, "UP"},  // middle button alone
  };
  ASSERT_TRUE(detectMouse(console));
  for (const Case& c : cases) {
    machine.movePointerTo(c.row, c.column, c.buttons);
    const PointerPoll poll = readPointer(console, true);
    EXPECT_EQ(poll.column, c.expectColumn);
    EXPECT_EQ(poll.row, c.expectRow);
    EXPECT_EQ(buttonText(poll), c.state) << "buttons " << c.buttons;
  }
  EXPECT_TRUE(console.display().pointerVisible);
}

TEST_F(MouseTest, MovePointerSendsTheCellsTopLeftPixel) {
  detectMouse(console);
  movePointer(console, 1, 1);
  EXPECT_EQ(machine.pointer().x, 0);
  EXPECT_EQ(machine.pointer().y, 0);
  movePointer(console, 25, 80);
  EXPECT_EQ(machine.pointer().x, 632);
  EXPECT_EQ(machine.pointer().y, 192);
}

TEST_F(MouseTest, WithoutADriverTheServicesReportNoMouseAndCellZero) {
  machine.pointerPresent = false;
  Console plain(machine, *dos);
  EXPECT_FALSE(detectMouse(plain));
  const PointerPoll poll = readPointer(plain, true);
  EXPECT_EQ(poll.column, 0);
  EXPECT_EQ(poll.row, 0);
  EXPECT_EQ(buttonText(poll), "UP");
}

TEST_F(MouseTest, DetectMouseSetsWhiteOnBlack) {
  console.setColors(14, 1);
  detectMouse(console);
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(console.background(), 0);
}

TEST_F(MouseTest, PauseEndsOnTheThirdTickWhateverThePhase) {
  for (int phase_ms : {0, 10, 30, 54}) {
    machine.setTime({2026, 1, 1, 10, 0, 0, phase_ms});
    const Single start = console.secondsSinceMidnight();
    pause(console, 0.15f);
    const double ticks = (console.secondsSinceMidnight() - start) * 18.2065;
    EXPECT_NEAR(ticks, 3.0, 0.1) << "phase " << phase_ms;  // single precision at 10:00
  }
}

TEST_F(MouseTest, PauseOfZeroReturnsAtOnceAndKeysStayBuffered) {
  machine.type("k");
  const LocalTime before = machine.time();
  pause(console, 0.0f);
  EXPECT_EQ(machine.time().millisecond, before.millisecond);
  pause(console, 1.0f);
  EXPECT_EQ(console.pollKey(), "k");
}

// Virtual milliseconds that `work` lets pass.
template <class Work>
long elapsedMs(HeadlessMachine& machine, Work work) {
  const auto ms = [](const LocalTime& t) {
    return ((t.hour * 60L + t.minute) * 60L + t.second) * 1000L + t.millisecond;
  };
  const long before = ms(machine.time());
  work();
  return ms(machine.time()) - before;
}

// The poll's wait ends as soon as a key or a click is there; with nothing it is the full
// 0.15 s pause (three clock ticks). What the poll reports stays as designed.
TEST_F(MouseTest, ThePointerPollAnswersInputAtOnce) {
  struct Case {
    const char* name;
    std::function<void(HeadlessMachine&)> script;
    long atLeast_ms, atMost_ms;
    const char* buttons;
  };
  const Case cases[] = {
      {"a key waiting", [](HeadlessMachine& m) { m.type("k"); }, 0, 0, "UP"},
      {"a click waiting", [](HeadlessMachine& m) { m.click(3, 5); }, 0, 0, "DOWN"},
      {"a key 50 ms on", [](HeadlessMachine& m) { m.after(50ms).type("k"); }, 50, 60, "UP"},
      {"nothing", [](HeadlessMachine&) {}, 150, 220, "UP"},
  };
  for (const Case& c : cases) {
    machine.setTime({2026, 1, 1, 0, 0, 10, 0});
    c.script(machine);
    PointerPoll poll;
    const long took = elapsedMs(machine, [&] { poll = readPointer(console, true); });
    EXPECT_GE(took, c.atLeast_ms) << c.name;
    EXPECT_LE(took, c.atMost_ms) << c.name;
    EXPECT_EQ(buttonText(poll), c.buttons) << c.name;
    while (!machine.scriptDone()) {
      console.pollKey();
      machine.pointer();
    }
  }
}

// The pause ends when the clock shows its third tick, not a whole tick or more after: its wait
// is timed to the tick, not to the clock's coarse reading. Sleep and pointer poll alike.
TEST_F(MouseTest, PauseWakesAtTheTickThatEndsIt) {
  const std::function<void(Console&)> waits[] = {[](Console& c) { pause(c, 0.15f); },
                                                 [](Console& c) { readPointer(c, true); }};
  // The first millisecond of tick `tick` since midnight: 1193180 / 65536 ticks a second.
  const auto tickStart_ms = [](long long tick) { return (tick * 65536000 + 1193179) / 1193180; };
  for (const auto& wait : waits) {
    for (int offset_ms = 0; offset_ms < 60; offset_ms += 4) {
      machine.setTime({2026, 1, 1, 10, 0, 0, offset_ms});
      const long long start_ms = 36'000'000 + offset_ms;
      const long long tick = start_ms * 1193180 / 65536000;
      const long took = elapsedMs(machine, [&] { wait(console); });
      EXPECT_EQ(took, tickStart_ms(tick + 3) - start_ms) << "started " << offset_ms << " ms on";
    }
  }
}

// Plain pauses (a box test's 0.1 s, a message's seconds) stay whole, and keep typed keys.
TEST_F(MouseTest, APlainPauseIsNotShortenedByInput) {
  machine.setTime({2026, 1, 1, 0, 0, 10, 0});
  machine.type("k").click(3, 5);
  EXPECT_GE(elapsedMs(machine, [&] { pause(console, 1.0f); }), 1000);
  EXPECT_EQ(console.pollKey(), "k");
}

// Counted on from the day's end, 0.15 s from 86399.91 is reached by the new day's tick 2, at
// 0.110 s (the day's last tick is cut short by midnight).
TEST_F(MouseTest, PauseAcrossMidnightEnds) {
  machine.setTime({2026, 1, 1, 23, 59, 59, 950});
  pause(console, 0.15f);
  const LocalTime after = machine.time();
  EXPECT_EQ(after.day, 2);
  EXPECT_EQ(after.millisecond + after.second * 1000, 110);
}

}  // namespace
}  // namespace tervik::testing
