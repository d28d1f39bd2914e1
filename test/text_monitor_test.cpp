// The text monitor tests: bands of scrolling characters, their records, and the box test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "test/support/run_fixture.hpp"
#include "ui/box_chars.hpp"

namespace tervik::testing {
namespace {

using Messages = std::vector<std::string>;

class TextMonitorTest : public RunTest {
 protected:
  TextMonitorTest() { program.showElapsed = false; }  // no elapsed line to scroll the screen
  int ch(int r, int c) { return console.charAt(r, c); }

  // Each 81-character sequence starts one column further right than the one before: every
  // character stands again one row down and one column right (rows first to last, all full).
  void expectBands(int firstRow, int lastRow) {
    for (int r = firstRow; r < lastRow; ++r) {
      for (int c = 1; c < 80; ++c) {
        ASSERT_EQ(ch(r, c), ch(r + 1, c + 1)) << "row " << r << " column " << c;
      }
    }
  }
};

TEST_F(TextMonitorTest, PlainDisplayTestDrawsSlantingBandsAndLogsItsOwnWords) {
  machine.afterPolls(1).type("x");  // the key comes at the second pass
  runAsciiDisplayTest(testRun());
  expectBands(1, 24);
  // 80 sequences of 81 characters end with "q" in the last column of row 24.
  EXPECT_EQ(ch(24, 80), 'q');
  EXPECT_EQ(console.attrAt(24, 80), 0x07);
  EXPECT_EQ(logMessages(), (Messages{"Start ASCII Text Display Test", "Test Aborted by User."}));
  EXPECT_TRUE(runState.control.abortRequested);
}

TEST_F(TextMonitorTest, ColouredDisplayTestWritesFifteenColouredSequencesPerPass) {
  machine.afterPolls(1).type("x");
  runColorAsciiDisplayTest(testRun());
  // 15 x 81 characters fill rows 9 to 23 and 15 columns of row 24, each sequence in its
  // colour on black.
  expectBands(9, 23);
  EXPECT_EQ(ch(24, 15), 'q');
  EXPECT_EQ(ch(24, 16), ' ');
  EXPECT_EQ(console.attrAt(24, 15), 0x0F);
  EXPECT_EQ(ch(8, 1), ' ');
  EXPECT_EQ(console.attrAt(9, 1), 0x01);   // the first sequence, colour 1
  EXPECT_EQ(console.attrAt(10, 1), 0x01);  // its last character wrapped
  EXPECT_EQ(console.attrAt(10, 2), 0x02);  // then colour 2
  EXPECT_EQ(logMessages(), (Messages{"Start ASCII Text Display Test", "Test Aborted By User"}));
}

TEST_F(TextMonitorTest, DisplayTestsEndWithTheirOwnRecordAfterAHundredPasses) {
  struct Case {
    void (*test)(const TestRun&);
    const char* end;
  };
  for (const Case& c : {Case{runAsciiDisplayTest, "End ASCII Text Display Test"},
                        Case{runColorAsciiDisplayTest, "End ASCII Text Display Test."}}) {
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    int polls = 0;
    machine.onPresent = [&](const Display&, bool waiting) { polls += !waiting; };
    c.test(testRun());
    EXPECT_EQ(polls, 100) << c.end;
    EXPECT_EQ(logMessages(), (Messages{"Start ASCII Text Display Test", c.end}));
  }
}

// Paced, the stream is spread evenly over five seconds, every frame a little further on, and a
// key still ends it at once; unpaced it runs in no time, as designed.
TEST_F(TextMonitorTest, TheStreamIsPacedToBeSeenAndStillAbortsAtOnce) {
  std::vector<int> passAt;  // when each pass polled for a key
  machine.onPresent = [&](const Display&, bool waiting) {
    if (!waiting) passAt.push_back(clockMs());
  };
  runColorAsciiDisplayTest(testRun());
  ASSERT_EQ(passAt.size(), 100u);
  const int start = passAt.front();
  EXPECT_NEAR(passAt[50] - start, 2500, 60);
  EXPECT_NEAR(clockMs() - start, 5000, 60);
  for (std::size_t pass = 1; pass < passAt.size(); ++pass) {
    EXPECT_LE(passAt[pass] - passAt[pass - 1], 60) << "pass " << pass;
  }

  machine.after(std::chrono::milliseconds(1000)).type("x");
  const int before = clockMs();
  runAsciiDisplayTest(testRun());
  EXPECT_EQ(logMessages().back(), "Test Aborted by User.");
  EXPECT_NEAR(clockMs() - before, 1000, 60);

  console.setDisplayPace(false);
  const int unpaced = clockMs();
  runAsciiDisplayTest(testRun());
  EXPECT_EQ(logMessages().back(), "End ASCII Text Display Test");
  EXPECT_EQ(clockMs(), unpaced);
}

TEST_F(TextMonitorTest, BoxesStayClearOfRows24And25AndTakeTheAdaptersColours) {
  machine.setIdleLimit(std::chrono::seconds(60));  // 300 boxes take 30 s of pauses
  for (const char* adapter : {"VGA", "MONO"}) {
    program.adapterName = adapterNamed(adapter);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    machine.afterPolls(300).type("x");
    runTextBoxTest(testRun());
    int frames = 0;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const auto cell = console.display().at(r, c);
        if (cell.ch != static_cast<std::uint8_t>(box::kTopLeft)) continue;
        ++frames;
        const int background = cell.attr >> 4;
        if (std::string(adapter) == "MONO") {
          EXPECT_EQ(cell.attr, 0x07) << "row " << r << " column " << c;
        } else {
          EXPECT_TRUE(background >= 1 && background <= 7) << "row " << r << " column " << c;
        }
      }
    }
    EXPECT_GT(frames, 0) << adapter;
    // Boxes that would pass row 23 are shortened; none reaches the two bottom rows.
    EXPECT_EQ(row(24), std::string(80, ' ')) << adapter;
    EXPECT_EQ(row(25), std::string(80, ' ')) << adapter;
    EXPECT_EQ(logMessages(), (Messages{"Start Text Box Test", "Test Aborted By User"})) << adapter;
  }
}

TEST_F(TextMonitorTest, TheBoxTestPausesATenthOfASecondPerBox) {
  machine.afterPolls(11).type("x");
  const Single before = console.secondsSinceMidnight();
  runTextBoxTest(testRun());
  // 11 boxes, each pause ending on the first clock tick at or past its tenth of a second.
  const Single waited = console.secondsSinceMidnight() - before;
  EXPECT_GE(waited, 1.1f);
  EXPECT_LT(waited, 1.3f);
}

TEST_F(TextMonitorTest, RunEntryPicksTheDisplayTestByAdapterAndAlwaysRunsTheBoxes) {
  struct Case {
    const char* adapter;
    const char* abort;
  };
  for (const Case& c :
       {Case{"MONO", "Test Aborted by User."}, Case{"EGA", "Test Aborted By User"}}) {
    program.adapterName = adapterNamed(c.adapter);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    machine.type("x").afterPolls(2).type("y").type("\r");  // abort both tests, then OK
    runEntry(testRun(), 43);
    EXPECT_EQ(logMessages(), (Messages{"Start ASCII Text Display Test", c.abort,
                                       "Start Text Box Test", "Test Aborted By User"}))
        << c.adapter;
    EXPECT_EQ(row(17, 12, 22), "Zero Errors");
  }
}

}  // namespace
}  // namespace tervik::testing
