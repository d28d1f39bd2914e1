// Clock, random numbers, the mouse driver, printer, speaker and commands.
#include <gtest/gtest.h>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using ServicesTest = ConsoleTest;

TEST_F(ServicesTest, TimeOfDayRoundsToTheNearestSecondWithCarries) {
  struct Case {
    LocalTime at;
    const char* text;
  };
  const Case cases[] = {
      {{2026, 1, 1, 10, 15, 59, 600}, "10:16:00"}, {{2026, 1, 1, 10, 59, 59, 500}, "11:00:00"},
      {{2026, 1, 1, 10, 15, 59, 499}, "10:15:59"}, {{2026, 1, 1, 9, 5, 7, 0}, "09:05:07"},
      {{2026, 1, 1, 23, 59, 59, 990}, "00:00:00"},
  };
  for (const Case& c : cases) {
    machine.setTime(c.at);
    EXPECT_EQ(console.timeOfDay(), c.text);
  }
}

// The month and day are zero-padded, the year has four digits, and dashes separate them.
TEST_F(ServicesTest, CurrentDateIsMonthDayYear) {
  machine.setTime({2026, 3, 7, 12, 0, 0, 0});
  EXPECT_EQ(console.currentDate(), "03-07-2026");
}

// The count moves in clock ticks of 1/18.2065 s. At 1.000 s, 18.2 ticks truncate to 18, giving
// about 0.9887. At 1.050 s, 19.1 truncate to 19.
TEST_F(ServicesTest, SecondsSinceMidnightAdvancesInClockTicksAndRestartsAtMidnight) {
  machine.setTime({2026, 1, 1, 0, 0, 1, 0});
  EXPECT_NEAR(console.secondsSinceMidnight(), 18.0 / 18.2065, 1e-4);  // tick 18 at 1.0 s
  machine.setTime({2026, 1, 1, 0, 0, 1, 50});
  EXPECT_NEAR(console.secondsSinceMidnight(), 19.0 / 18.2065, 1e-4);
  machine.setTime({2026, 1, 1, 23, 59, 59, 990});
  EXPECT_GT(console.secondsSinceMidnight(), 86399.0f);
  // A 20 ms sleep from 23:59:59.990 crosses midnight, so the count restarts near zero and the date
  // moves on to 2 January.
  console.sleepFor(std::chrono::milliseconds(20));
  EXPECT_LT(console.secondsSinceMidnight(), 0.1f);
  EXPECT_EQ(console.currentDate(), "01-02-2026");
}

// Draws 10000 values after seeding, each in [0, 1). Every tenth of the range must get within 150
// of 1000 draws.
TEST_F(ServicesTest, RandomFractionsAreInRangeRepeatableAndSpread) {
  console.seedRandom(1234.5f);
  std::vector<Single> first;
  int buckets[10] = {};
  for (int i = 0; i < 10000; ++i) {
    const Single r = console.randomFraction();
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    ++buckets[static_cast<int>(r * 10)];
    if (i < 5) first.push_back(r);
  }
  for (int count : buckets) EXPECT_NEAR(count, 1000, 150);
  // Reseeding with the same value replays the first five draws, and a different seed changes the
  // first draw.
  console.seedRandom(1234.5f);
  for (Single r : first) EXPECT_EQ(console.randomFraction(), r);
  console.seedRandom(99.0f);
  EXPECT_NE(console.randomFraction(), first[0]);
}

// The machine has no pointer device, yet its device sits at 10,20 with buttons 3. The reset
// reports no driver, show never makes the pointer visible, and setting a position never reaches
// the device.
TEST_F(ServicesTest, WithoutAPointerDeviceTheMouseDriverDoesNothing) {
  HeadlessMachine bare;
  bare.pointerPresent = false;
  bare.movePointerTo(10, 20, 3);
  Console plain(bare, *dos);
  EXPECT_FALSE(plain.resetMouse());
  plain.showMousePointer();
  EXPECT_FALSE(plain.display().pointerVisible);
  plain.setMousePosition(632, 192);
  plain.hideMousePointer();
  // The pointer reads as the top-left pixel with no button down, wherever the device is.
  const PointerState at = plain.mousePosition();
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 0);
  EXPECT_EQ(at.buttons, 0);
  EXPECT_NE(bare.pointerNow().x, 632);
  EXPECT_FALSE(plain.display().pointerVisible);
}

// Show and hide work against a hide count. After a reset the pointer is hidden; a show while
// already visible is not saved up, but each hide needs its own show.
TEST_F(ServicesTest, MouseDriverResetsShowsHidesAndReports) {
  EXPECT_TRUE(console.resetMouse());
  EXPECT_FALSE(console.display().pointerVisible);  // hidden after a reset

  console.showMousePointer();
  EXPECT_TRUE(console.display().pointerVisible);
  console.showMousePointer();  // showing again does not build up a debt
  console.hideMousePointer();
  console.hideMousePointer();
  console.showMousePointer();
  EXPECT_FALSE(console.display().pointerVisible);  // two hides need two shows
  console.showMousePointer();
  EXPECT_TRUE(console.display().pointerVisible);

  // Row 25, column 80 is pixel (79·8, 24·8) = (632, 192), so the device's position and button
  // state 3 read back at the pixel set just before.
  console.setMousePosition(632, 192);
  machine.movePointerTo(25, 80, 3);
  const PointerState at = console.mousePosition();
  EXPECT_EQ(at.x, 632);
  EXPECT_EQ(at.y, 192);
  EXPECT_EQ(at.buttons, 3);
}

// printText adds no line end, printLine appends CR LF, and an empty printLine prints CR LF alone.
TEST_F(ServicesTest, PrinterLinesEndWithCrLfAndPrinterFailuresPassThrough) {
  console.printText("abc");
  console.printLine("def");
  console.printLine();
  EXPECT_EQ(machine.printed, "abcdef\r\n\r\n");
  // An error raised by the machine's print hook comes out of printLine unchanged.
  machine.onPrint = [] { fail(ErrorNumber::outOfPaper); };
  EXPECT_EQ(resumeNext([&] { console.printLine("x"); }), ErrorNumber::outOfPaper);
}

// Each tone is recorded as a frequency and duration pair, in call order.
TEST_F(ServicesTest, SpeakerAndEnvironmentReachTheMachine) {
  console.beep();
  console.tone(1000, 1);
  console.tone(1000, 5);
  EXPECT_EQ(machine.beeps, 1);
  EXPECT_EQ(machine.tones, (std::vector<std::pair<int, int>>{{1000, 1}, {1000, 5}}));
  machine.environment["TERVIK"] = "C:\\TERVIK";
  EXPECT_EQ(console.environmentValue("TERVIK"), "C:\\TERVIK");
  // Names are matched case-sensitively, and an unset name yields an empty string.
  EXPECT_EQ(console.environmentValue("tervik"), "");
}

// "\WORK" finds the existing Work directory regardless of case. The command then runs in that host
// directory, wrapped as a shell command. A directory that does not exist raises pathNotFound.
TEST_F(ServicesTest, CommandsRunInTheCurrentDirectoryOfTheCurrentDrive) {
  std::filesystem::create_directories(temp.path() / "Work");
  console.changeDirectory("\\WORK");
  console.runCommand("echo hi");
  ASSERT_EQ(machine.commands.size(), 1u);
  EXPECT_EQ(machine.commands[0].directory, (temp.path() / "Work").string());
  EXPECT_EQ(machine.commands[0].command, HostCommand::shell("echo hi"));
  EXPECT_EQ(resumeNext([&] { console.changeDirectory("\\NOPE"); }), ErrorNumber::pathNotFound);
}

}  // namespace
}  // namespace tervik::testing
