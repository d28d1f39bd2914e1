// The graphics test: its seven phases seen frame by frame, its records and its abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

// The framebuffer as it stood at chosen key polls of the test (1-based), and how many polls
// there were.
struct Recording {
  std::map<int, Framebuffer> at;
  std::map<int, std::pair<int, int>> point;
  int polls = 0;
};

class GraphicsPhasesTest : public RunTest {
 protected:
  GraphicsPhasesTest() { program.showElapsed = false; }

  Recording record(std::string adapter, std::vector<int> polls) {
    program.adapterName = adapterNamed(adapter);
    Recording recording;
    machine.onPresent = [&](const Display& display, bool waiting) {
      if (waiting || display.mode == 0) return;
      ++recording.polls;
      if (std::ranges::find(polls, recording.polls) != polls.end()) {
        recording.at[recording.polls] = display.framebuffer;
        recording.point[recording.polls] = {console.pointX(), console.pointY()};
      }
    };
    runGraphicsTest(testRun());
    machine.onPresent = nullptr;
    return recording;
  }
};

bool blank(const Framebuffer& fb) {
  return std::ranges::all_of(fb.pixels, [](std::uint8_t p) { return p == 0; });
}

int pixel(const Framebuffer& fb, int x, int y) {
  return fb.pixels[static_cast<std::size_t>(y * fb.width + x)];
}

TEST_F(GraphicsPhasesTest, EachPhaseHasItsStepsAndStartsOnAClearedScreenAtTheCentre) {
  struct Case {
    const char* adapter;
    int width, height;
  };
  for (const Case& c : {Case{"VGA", 640, 480}, Case{"CGA", 320, 200}}) {
    const int rings = 5 * (c.height / 2);
    // Polls after which each phase ends: 5000 lines, 5000 lines, 5000 rectangles, 100 framed
    // fills, 5000 discs, the rings, and one pass per corner-circle radius from 2 to W.
    std::vector<int> ends = {5000, 10000, 15000, 15100, 20100, 20100 + rings};
    std::vector<int> polls;
    for (int end : ends) polls.insert(polls.end(), {end, end + 1});
    const Recording r = record(c.adapter, polls);
    EXPECT_EQ(r.polls, 20100 + rings + c.width - 1) << c.adapter;
    for (int end : ends) {
      EXPECT_FALSE(blank(r.at.at(end))) << c.adapter << " poll " << end;
      EXPECT_TRUE(blank(r.at.at(end + 1))) << c.adapter << " poll " << end + 1;
      EXPECT_EQ(r.point.at(end + 1), std::make_pair(c.width / 2, c.height / 2))
          << c.adapter << " poll " << end + 1;
    }
    EXPECT_EQ(logMessages(), (Messages{"Start Graphics Tests", "End Graphics Test"})) << c.adapter;
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    EXPECT_EQ(console.videoMode(), 0);
  }
}

// The circles are drawn within a clock tick or two today: their colours still vary.
TEST_F(GraphicsPhasesTest, CornerCirclesTakeManyColours) {
  const int last = 20100 + 5 * 240 + 640 - 1;
  const Recording r = record("VGA", {last});
  const Framebuffer& fb = r.at.at(last);
  std::set<int> colours;
  // Along the top edge, the circle round the top left corner of radius x crosses at x.
  for (int x = 2; x < 200; ++x) colours.insert(pixel(fb, x, 0));
  EXPECT_GE(colours.size(), 8u);
}

// Paced, each of the seven phases stays on screen for four seconds, its steps spread evenly;
// a key still ends the test at once. Unpaced, it runs in no time, as designed.
TEST_F(GraphicsPhasesTest, PacedPhasesLastFourSecondsEachAndStillAbortAtOnce) {
  std::vector<int> stepAt;
  machine.onPresent = [&](const Display& display, bool waiting) {
    if (!waiting && display.mode != 0) stepAt.push_back(clockMs());
  };
  runGraphicsTest(testRun());
  const int start = stepAt.front();
  const int rings = 5 * 240;
  // The first step of each phase, then the end of the test.
  const std::vector<std::size_t> phaseStarts = {0, 5000, 10000, 15000, 15100, 20100, 20100 + rings};
  for (std::size_t phase = 0; phase < phaseStarts.size(); ++phase) {
    EXPECT_NEAR(stepAt[phaseStarts[phase]] - start, 4000.0 * static_cast<double>(phase), 60)
        << "phase " << phase + 1;
  }
  EXPECT_NEAR(stepAt[2500] - start, 2000, 60);  // half the starburst at half its time
  EXPECT_NEAR(clockMs() - start, 28000, 100);

  machine.after(std::chrono::milliseconds(6000)).type("x");
  const int before = clockMs();
  runGraphicsTest(testRun());
  EXPECT_EQ(logMessages().back(), "Test Aborted by User");
  EXPECT_NEAR(clockMs() - before, 6000, 60);

  console.setDisplayPace(false);
  machine.onPresent = nullptr;
  const int unpaced = clockMs();
  runGraphicsTest(testRun());
  EXPECT_EQ(logMessages().back(), "End Graphics Test");
  EXPECT_EQ(clockMs(), unpaced);
}

TEST_F(GraphicsPhasesTest, FramedFillsDrawTheRectangleUpToTheModesHeight) {
  struct Case {
    const char* adapter;
    int left, top, right, bottom;
  };
  // W/4, H/4 to H, 3H/4; EGA's 87.5 and 262.5 round to the even pixel.
  for (const Case& c : {Case{"VGA", 160, 120, 480, 360}, Case{"EGA", 160, 88, 350, 262}}) {
    const Recording r = record(c.adapter, {15002});
    const Framebuffer& fb = r.at.at(15002);
    for (auto [x, y] : {std::pair{c.left, c.top},
                        {c.right, c.top},
                        {c.left, c.bottom},
                        {c.right, c.bottom},
                        {(c.left + c.right) / 2, c.top}}) {
      EXPECT_NE(pixel(fb, x, y), 0) << c.adapter << " " << x << "," << y;
    }
    // Nothing of the frame stands beyond its corners on its edges' lines.
    const int k = pixel(fb, c.left, c.top);
    EXPECT_EQ(pixel(fb, c.left, c.top - 1) == k && pixel(fb, c.left - 1, c.top) == k &&
                  pixel(fb, c.right + 1, c.top) == k,
              pixel(fb, 0, 0) == k)
        << c.adapter << ": only a fill over everything may colour beyond the frame";
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
  }
}

TEST_F(GraphicsPhasesTest, RingsReachHalfTheHeightAndNoFurther) {
  const int rings = 5 * 240;
  const Recording r = record("VGA", {20100 + rings});
  const Framebuffer& fb = r.at.at(20100 + rings);
  EXPECT_NE(pixel(fb, 320 + 240, 240), 0);
  EXPECT_EQ(pixel(fb, 320 + 241, 240), 0);
  EXPECT_EQ(pixel(fb, 320 + 242, 240), 0);
}

TEST_F(GraphicsPhasesTest, AKeyInTheDiscsEndsTheTestInTextModeAndStopsTheRun) {
  program.testSwitch = {false, false, false, false, true, true};
  machine.afterPolls(15100 + 10).type("x").type("\r");
  runEntry(testRun(), 41);
  EXPECT_EQ(logMessages(), (Messages{"Start Graphics Tests", "Test Aborted by User"}));
  EXPECT_EQ(console.videoMode(), 0);
  EXPECT_TRUE(runState.control.abortRequested);
  EXPECT_EQ(row(17, 12, 22), "Zero Errors");  // the memory test never started
  EXPECT_FALSE(program.textModeActive);
}

TEST_F(GraphicsPhasesTest, MonochromeShowsItsMessageForFourSecondsWithoutARecord) {
  program.adapterName = VideoAdapter::mono;
  machine.type("\r");  // OK on the summary
  const Single before = console.secondsSinceMidnight();
  int waitedOnMessage = 0;
  machine.onPresent = [&](const Display&, bool) {
    if (rowText(console.display(), 16, 12, 45) == "Monochrome or Hercules System.....") {
      waitedOnMessage = 1;
      EXPECT_EQ(rowText(console.display(), 18, 12, 44), "Graphics Test Not Performed......");
    }
  };
  runEntry(testRun(), 46);
  EXPECT_EQ(waitedOnMessage, 1);
  EXPECT_GE(console.secondsSinceMidnight() - before, 4.0f);
  EXPECT_EQ(logBytes(), "");
  EXPECT_EQ(row(17, 12, 22), "Zero Errors");
}

TEST_F(GraphicsPhasesTest, AModeTheAdapterLacksIsAFailureFollowedByTheEndRecord) {
  program.adapterName = VideoAdapter::vga;
  console.setAvailableModes({1, 2});  // a CGA card that claims to be VGA
  runGraphicsTest(testRun());
  EXPECT_EQ(logMessages(), (Messages{"Test Aborted by Error Number: 5", "End Graphics Test"}));
  EXPECT_EQ(runState.tally.errorCount, 1);
  EXPECT_EQ(console.videoMode(), 0);
}

TEST_F(GraphicsPhasesTest, TheElapsedLineIsWrittenOverThePictureOnTextRow24) {
  program.showElapsed = true;
  program.adapterName = VideoAdapter::ega;
  machine.afterPolls(3).type("x");
  std::string seen;
  machine.onPresent = [&](const Display& display, bool waiting) {
    if (!waiting && display.mode == 9) seen = rowText(display, 24, 1, 9);
  };
  runGraphicsTest(testRun());
  EXPECT_EQ(seen, "Elapsed: ");
}

}  // namespace
}  // namespace tervik::testing
