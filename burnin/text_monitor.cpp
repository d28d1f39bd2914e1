// The text monitor tests: diagonal bands of scrolling characters, then a thousand framed boxes.
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

// 81 characters, one more than a row, so each sequence starts a column further right.
constexpr int kFirstChar = 33;
constexpr int kLastChar = 113;
constexpr int kPasses = 100;
constexpr int kBoxes = 1000;
constexpr Single kBoxPause_s = 0.1f;
// How long the character stream runs when paced: long enough to be seen, short enough to wait.
constexpr std::chrono::milliseconds kStreamSpan{5000};

// The two display tests differ in colours and in the wording of their records.
struct DisplayVariant {
  bool coloured;
  std::string_view abortMessage;
  std::string_view endMessage;
};

constexpr DisplayVariant kPlain{false, "Test Aborted by User.", "End ASCII Text Display Test"};
constexpr DisplayVariant kColoured{true, "Test Aborted By User", "End ASCII Text Display Test."};

void writeSequence(Console& con, int colour) {
  for (int ch = kFirstChar; ch <= kLastChar; ++ch) {
    if (colour > 0) con.setColors(colour, 0);
    con.writeText(std::string(1, static_cast<char>(ch)));
  }
}

void runDisplayTest(const TestRun& testRun, const DisplayVariant& variant) {
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  LoggedTest test{
      .startRecord = "Start ASCII Text Display Test",
      .endRecord = std::string(variant.endMessage),
      .abortRecord = std::string(variant.abortMessage),
  };
  test.prepare = [&] {
    con.setColors(s.foreground, s.background);
    con.clearScreen();
    con.setTextWindow(1, 24);
  };
  test.steps = [&] {
    if (!variant.coloured) con.setColors(s.foreground, s.background);
    con.clearScreen();
    con.moveCursor(24, 1);
    // Paced by sequence, so that every frame shows the stream move on.
    const int sequences = variant.coloured ? 15 : 80;
    int step = 0;
    for (int pass = 1; pass <= kPasses; ++pass) {
      abortOnKey(testRun);
      testRun.run.screen.elapsedRow = 25;
      stepFrame(testRun);
      for (int sequence = 1; sequence <= sequences; ++sequence) {
        con.paceStep(step++, kPasses * sequences, kStreamSpan);
        writeSequence(con, variant.coloured ? sequence : 0);
      }
    }
  };
  runLoggedTest(testRun, test);
}

// The largest whole number not above r x range, plus one.
Integer randomIn(Console& con, int range) {
  return static_cast<Integer>(std::floor(con.randomFraction() * static_cast<Single>(range)) + 1);
}

}  // namespace

void runAsciiDisplayTest(const TestRun& testRun) {
  runDisplayTest(testRun, kPlain);
}

void runColorAsciiDisplayTest(const TestRun& testRun) {
  runDisplayTest(testRun, kColoured);
}

void runTextBoxTest(const TestRun& testRun) {
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  LoggedTest test{
      .startRecord = "Start Text Box Test",
      .endRecord = "End Text Box Test",
      .abortRecord = "Test Aborted By User",
  };
  test.steps = [&] {
    con.setColors(s.foreground, s.background);
    con.clearScreen();
    con.seedRandom(con.secondsSinceMidnight());
    for (int box = 1; box <= kBoxes; ++box) {
      abortOnKey(testRun);
      testRun.run.screen.elapsedRow = 25;
      stepFrame(testRun);
      const Integer top = randomIn(con, 20);
      const Integer left = randomIn(con, 60);
      Integer width = static_cast<Integer>(randomIn(con, 30) + 5);
      Integer height = randomIn(con, 14);
      Integer foreground = s.foreground;
      Integer background = s.background;
      if (s.adapterName != VideoAdapter::mono) {
        foreground = randomIn(con, 15);
        background = randomIn(con, 7);
      }
      std::string title;
      drawBox(con, title, top, left, width, height, doubleFrame, foreground, background,
              s.backgroundChar);
      pause(con, kBoxPause_s);
    }
    con.setColors(s.foreground, s.background);
  };
  runLoggedTest(testRun, test);
}

}  // namespace tervik
