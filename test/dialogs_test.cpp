// Framed boxes, the message window, and the YES/NO and OK dialogs with keys and clicks.
#include "ui/dialogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// fg 14 on bg 1: normal 0x1E; inverse 1 on 14: 0xE1.
constexpr int kNormal = 0x1E;
constexpr int kInverse = 0xE1;

// Repeats a multi-byte UTF-8 glyph, which std::string's count-and-char constructor cannot do.
std::string times(int count, std::string_view glyph) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}

struct Cell1 {
  int row, column;  // 1-based
};

// Uses program colours 14 on 1, so dialog cells match kNormal and kInverse, and stores what
// detectMouse reports.
class DialogTest : public ProgramTest {
 protected:
  DialogTest() {
    program.foreground = 14;
    program.background = 1;
    program.mouseState = detectMouse(console);
  }

  // Returns the glyphs of columns first to last inclusive on a 1-based row, as UTF-8 text.
  std::string shown(int row, int first, int last) {
    return glyphs(console.display(), row, first, last);
  }
  // Turns each cell's attribute into 'n' for normal or 'I' for inverse.
  std::string colours(int row, int first, int last) {
    return attributes(console.display(), row, first, last, {{kNormal, 'n'}, {kInverse, 'I'}});
  }
  // Milliseconds of virtual time that `step` takes.
  template <class Step>
  double elapsed_ms(Step step) {
    // Converts a reading to milliseconds since midnight, so a step must not cross midnight.
    const auto ms = [](const LocalTime& t) {
      return ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
    };
    const double before = ms(machine.time());
    step();
    return ms(machine.time()) - before;
  }
};

// ---------------------------------------------------------------- drawBox

TEST_F(DialogTest, DrawBoxFrameStyles) {
  struct Case {
    Integer style;
    Integer fill;
    const char* top;
    const char* middle;
    const char* bottom;
  };
  // Style 1 is double lines, 2 single, 3 double across and single down, and 4 the fill character
  // on the top and bottom edges only. Style 0 and the unknown style 7 draw blanks.
  const Case cases[] = {
      {1, 0, "╔════╗", "║    ║", "╚════╝"},   {2, 0, "┌────┐", "│    │", "└────┘"},
      {3, 0, "╒════╕", "│    │", "╘════╛"},   {4, 177, "▒▒▒▒▒▒", "      ", "▒▒▒▒▒▒"},
      {0, 177, "      ", "      ", "      "}, {7, 0, "      ", "      ", "      "},
  };
  for (const Case& c : cases) {
    console.setColors(7, 0);
    console.moveCursor(3, 1);
    console.writeText(std::string(20, 'x'));  // the interior is cleared
    std::string title;
    Integer width = 6, height = 4;
    // A box at row 2, column 5, of width 6 and height 4 spans columns 5–10 and rows 2–5. Both
    // sizes fit, so they come back unchanged.
    drawBox(console, title, 2, 5, width, height, c.style, 14, 1, c.fill);
    EXPECT_EQ(shown(2, 4, 11), "\x20" + std::string(c.top) + "\x20") << "style " << c.style;
    // The x's in columns 4 and 11 survive, which shows the clearing stays inside the box.
    EXPECT_EQ(shown(3, 4, 11), "x" + std::string(c.middle) + "x") << "style " << c.style;
    EXPECT_EQ(shown(4, 5, 10), c.middle) << "style " << c.style;
    EXPECT_EQ(shown(5, 5, 10), c.bottom) << "style " << c.style;
    EXPECT_EQ(colours(3, 5, 10), "nnnnnn") << "style " << c.style;
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 4);
  }
}

// At row 4, width 82 and height 22 would reach column 82 and row 25. They are clipped to 80
// columns and to rows 4–23 (height 20), and row 24 is untouched.
TEST_F(DialogTest, DrawBoxClipsToRow23AndColumn80) {
  console.setColors(7, 0);
  console.moveCursor(24, 1);
  console.writeText("row 24 stays");
  std::string title = "File Listing for *.RUN";
  Integer width = 82, height = 22;
  drawBox(console, title, 4, 1, width, height, 4, 7, 0, 176);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 20);
  EXPECT_EQ(shown(4, 1, 3), "░░░");
  EXPECT_EQ(shown(4, 78, 80), "░░░");
  EXPECT_EQ(shown(22, 1, 1) + shown(22, 80, 80), "  ");
  EXPECT_EQ(shown(23, 1, 80), times(80, "░"));
  EXPECT_EQ(shown(24, 1, 12), "row 24 stays");
  // The title is centred on the top edge: 1 + 78 / 2 - 22 / 2 = 29, with a blank each side.
  EXPECT_EQ(shown(4, 29, 52), " File Listing for *.RUN ");
  EXPECT_EQ(title, "File Listing for *.RUN");
}

TEST_F(DialogTest, DrawBoxPlacesOrDropsTheTitle) {
  struct Case {
    const char* title;
    Integer width;
    int start;  // column of the blank before the title; 0 when no title is drawn
  };
  // The blank before the title sits at column + (width − 2)/2 − length/2, with halves rounded to
  // even.
  const Case cases[] = {
      {"Titled", 30, 21},    // 10 + 14 - 3
      {"Titles", 31, 22},    // 10 + 14.5 - 3 = 21.5, to the even 22
      {"Titling", 30, 20},   // 10 + 14 - 3.5 = 20.5, to the even 20
      {"Nine char", 10, 0},  // longer than the 8 inner columns
      {"Eight ch", 10, 10},  // just fits, over the corners
  };
  // A title longer than width − 2 is not drawn and the caller's title is cleared. Title cells are
  // inverse, the rest of the edge normal, and the console keeps colours 14 on 1.
  for (const Case& c : cases) {
    std::string title = c.title;
    Integer width = c.width, height = 3;
    drawBox(console, title, 5, 10, width, height, 1, 14, 1, 0);
    const int length = static_cast<int>(std::string_view(c.title).size());
    if (c.start == 0) {
      EXPECT_EQ(title, "") << c.title;
      EXPECT_EQ(colours(5, 10, 9 + c.width), std::string(static_cast<std::size_t>(c.width), 'n'))
          << c.title;
      continue;
    }
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(shown(5, c.start, c.start + length + 1), " " + std::string(c.title) + " ") << c.title;
    const int end = c.start + length + 1;
    EXPECT_EQ(colours(5, c.start, end), std::string(static_cast<std::size_t>(length + 2), 'I'))
        << c.title;
    EXPECT_EQ(colours(5, 10, c.start - 1), std::string(static_cast<std::size_t>(c.start - 10), 'n'))
        << c.title;
    EXPECT_EQ(colours(5, end + 1, 9 + c.width),
              std::string(static_cast<std::size_t>(9 + c.width - end), 'n'))
        << c.title;
    EXPECT_EQ(console.foreground(), 14);
    EXPECT_EQ(console.background(), 1);
  }
}

// ---------------------------------------------------------------- message window

TEST_F(DialogTest, MessageWindowCoversRows15To19InTheNormalColours) {
  console.setColors(7, 0);
  drawMessageWindow(console, program);
  const std::string edge = times(58, "═");
  EXPECT_EQ(shown(15, 10, 69), "╔" + edge + "╗");
  for (int row = 16; row <= 18; ++row) {
    EXPECT_EQ(shown(row, 10, 69), "║" + std::string(58, ' ') + "║");
  }
  EXPECT_EQ(shown(19, 10, 69), "╚" + edge + "╝");
  for (int row = 15; row <= 19; ++row) EXPECT_EQ(colours(row, 10, 69), std::string(60, 'n'));
}

// ---------------------------------------------------------------- askYesNo

TEST_F(DialogTest, AskYesNoDrawsACompartmentOfTheMessageWindow) {
  drawMessageWindow(console, program);
  machine.type("y");
  EXPECT_TRUE(askYesNo(console, program));
  EXPECT_EQ(shown(15, 66, 73), "═══╦═══╗");
  EXPECT_EQ(shown(16, 66, 73), "   ║YES║");
  EXPECT_EQ(shown(17, 66, 73), "   ╠═══╣");
  EXPECT_EQ(shown(18, 66, 73), "   ║ NO║");
  EXPECT_EQ(shown(19, 66, 73), "═══╩═══╝");
  EXPECT_EQ(colours(16, 69, 73), "nIIIn");
  EXPECT_EQ(colours(18, 69, 73), "nIIIn");
  // The pointer is placed on YES: column 70 is x = 69·8 = 552, and row 16 is y = 15·8 = 120.
  EXPECT_EQ(machine.pointer().x, 69 * 8);  // placed on YES: row 16, column 70
  EXPECT_EQ(machine.pointer().y, 15 * 8);
}

// One scripted input: its clicks are queued before its keys, and the answer is given as the tables
// name it.
struct Answer {
  const char* what;
  std::vector<std::string> keys;
  std::vector<Cell1> clicks;  // before the keys
  std::string answer;
};

// What the box returns for the answer as the tables name it: Y, N, or the key typed.
YesNoAnswer answerFor(const std::string& answer) {
  if (answer == "Y") return YesNoAnswer::yes;
  if (answer == "N") return YesNoAnswer::no;
  return YesNoAnswer::otherKey;
}

// Queues the answer's clicks, then its keys, on the machine's input script.
void script(HeadlessMachine& machine, const Answer& a) {
  for (const Cell1& click : a.clicks) machine.click(click.row, click.column);
  for (const std::string& key : a.keys) machine.key(key);
}

// An answer by click comes at the button-down poll; only the release may be left over.
void expectAllTaken(HeadlessMachine& machine, const Answer& a) {
  if (!machine.scriptDone()) {
    EXPECT_EQ(machine.pointer().buttons, 0) << a.what;
  }
  EXPECT_TRUE(machine.scriptDone()) << a.what;
}

TEST_F(DialogTest, AskYesNoAnswers) {
  // Any cell in columns 70–72 on row 16 counts as YES and on row 18 as NO. The divider, the
  // frames, the top edge and the window are ignored, so the following key decides. Any key other
  // than y or n, Esc and a two-byte arrow included, is otherKey.
  const Answer cases[] = {
      {"y", {"y"}, {}, "Y"},
      {"n", {"n"}, {}, "N"},
      {"another key", {"q"}, {}, "Q"},
      {"Esc", {"\x1b"}, {}, "\x1b"},
      {"an arrow", {std::string("\0H", 2)}, {}, std::string("\0H", 2)},
      {"click on YES", {}, {{16, 70}}, "Y"},
      {"click on the S of YES", {}, {{16, 72}}, "Y"},
      {"click on NO", {}, {{18, 71}}, "N"},
      {"click on the blank before NO", {}, {{18, 70}}, "N"},
      {"the divider row is a miss", {"x"}, {{17, 71}}, "X"},
      {"the left frame is a miss", {"x"}, {{16, 69}}, "X"},
      {"the right frame is a miss", {"x"}, {{18, 73}}, "X"},
      {"the top edge is a miss", {"x"}, {{15, 71}}, "X"},
      {"the window is a miss", {"x"}, {{17, 40}}, "X"},
  };
  for (const Answer& a : cases) {
    script(machine, a);
    EXPECT_EQ(askYesNoAnswer(console, program), answerFor(a.answer)) << a.what;
    expectAllTaken(machine, a);
  }
}

TEST_F(DialogTest, AMissRedrawsAndPutsThePointerBackOnYes) {
  // The button stays down after a miss beside the buttons: the pointer jumps back onto YES,
  // so the next poll finds it there.
  machine.movePointerTo(17, 71, 1);
  EXPECT_TRUE(askYesNo(console, program));
}

TEST_F(DialogTest, AskYesNoPausesBeforeInputAndAfterAClick) {
  machine.setTime({2026, 1, 1, 0, 0, 10, 0});  // early in the day: fine clock readings
  // Each pause of 0.15 s lasts three ticks of the 18.2 Hz clock: 0.15 to 0.22 s.
  machine.type("y");
  const double keyed = elapsed_ms([&] { askYesNo(console, program); });  // the pointer placed
  EXPECT_GE(keyed, 150);
  EXPECT_LE(keyed, 220);
  // A click already waiting ends the poll's wait at once: placed, polled, paused.
  machine.click(16, 70);
  const double clicked = elapsed_ms([&] { askYesNo(console, program); });
  // A waiting click adds a second pause, so the allowed range doubles to 300–440 ms.
  EXPECT_GE(clicked, 300);
  EXPECT_LE(clicked, 440);
}

// With its corner at row 18, column 75, the box stands alone on rows 18–22 and columns 75–79. The
// pointer goes to pixel (600, 144), which is row 19, column 76, the Y of YES.
TEST_F(DialogTest, AskYesNoAtStandsFreeAtItsCorner) {
  machine.type("n");
  EXPECT_EQ(askYesNoAnswerAt(console, program, 18, 75), YesNoAnswer::no);
  EXPECT_EQ(shown(18, 75, 79), "╔═══╗");
  EXPECT_EQ(shown(19, 75, 79), "║YES║");
  EXPECT_EQ(shown(20, 75, 79), "╠═══╣");
  EXPECT_EQ(shown(21, 75, 79), "║ NO║");
  EXPECT_EQ(shown(22, 75, 79), "╚═══╝");
  EXPECT_EQ(colours(19, 75, 79), "nIIIn");
  EXPECT_EQ(machine.pointer().x, 75 * 8);
  EXPECT_EQ(machine.pointer().y, 18 * 8);

  // Only columns 76–78 of rows 19 and 21 count as answers; the frames, the divider and the bottom
  // edge are misses.
  const Answer cases[] = {
      {"YES", {}, {{19, 76}}, "Y"},
      {"YES end", {}, {{19, 78}}, "Y"},
      {"NO", {}, {{21, 77}}, "N"},
      {"left frame", {"k"}, {{19, 75}}, "K"},
      {"right frame", {"k"}, {{21, 79}}, "K"},
      {"divider", {"k"}, {{20, 77}}, "K"},
      {"bottom edge", {"k"}, {{22, 77}}, "K"},
  };
  for (const Answer& a : cases) {
    script(machine, a);
    EXPECT_EQ(askYesNoAnswerAt(console, program, 18, 75), answerFor(a.answer)) << a.what;
    expectAllTaken(machine, a);
  }
}

// ---------------------------------------------------------------- OK dialogs

TEST_F(DialogTest, WaitForOkDrawsAThreeRowButton) {
  drawMessageWindow(console, program);
  machine.type("\r");
  waitForOk(console, program);
  EXPECT_EQ(shown(15, 68, 74), "═╦════╗");
  EXPECT_EQ(shown(16, 68, 74), " ║    ║");
  EXPECT_EQ(shown(17, 68, 74), " ║ OK ║");
  EXPECT_EQ(shown(18, 68, 74), " ║    ║");
  EXPECT_EQ(shown(19, 68, 74), "═╩════╝");
  for (int row = 16; row <= 18; ++row) EXPECT_EQ(colours(row, 69, 74), "nIIIIn") << row;
  EXPECT_FALSE(console.display().pointerVisible);
}

// Each of the 12 inverse cells ends the wait at button-down, leaving only the release in the
// script.
TEST_F(DialogTest, WaitForOkAcceptsEveryInverseCellAndNothingElse) {
  for (int row = 16; row <= 18; ++row) {
    for (int column = 70; column <= 73; ++column) {
      machine.click(row, column);
      waitForOk(console, program);
      EXPECT_EQ(machine.pointer().buttons, 0);  // returned at the click, before its release
      EXPECT_TRUE(machine.scriptDone()) << row << "," << column;
    }
  }
  // After each miss the typed "a" is consumed, so any key ends the wait.
  const Cell1 misses[] = {{16, 69}, {17, 69}, {16, 74}, {15, 71}, {19, 71}, {17, 40}};
  for (const Cell1& miss : misses) {
    machine.click(miss.row, miss.column).type("a");
    waitForOk(console, program);
    EXPECT_TRUE(machine.scriptDone()) << miss.row << "," << miss.column;
  }
}

// The standalone button at row 21, column 75 has one text row, so only columns 76–79 of row 22
// count.
TEST_F(DialogTest, WaitForOkAtAcceptsOnlyTheOkText) {
  machine.type(" ");
  waitForOkAt(console, program, 21, 75);
  EXPECT_EQ(shown(21, 75, 80), "╔════╗");
  EXPECT_EQ(shown(22, 75, 80), "║ OK ║");
  EXPECT_EQ(shown(23, 75, 80), "╚════╝");
  EXPECT_EQ(colours(22, 75, 80), "nIIIIn");

  for (int column = 76; column <= 79; ++column) {
    machine.click(22, column);
    waitForOkAt(console, program, 21, 75);
    EXPECT_EQ(machine.pointer().buttons, 0);
    EXPECT_TRUE(machine.scriptDone()) << column;
  }
  const Cell1 misses[] = {{22, 75}, {22, 80}, {21, 77}, {23, 77}};
  for (const Cell1& miss : misses) {
    machine.click(miss.row, miss.column).type("a");
    waitForOkAt(console, program, 21, 75);
    EXPECT_TRUE(machine.scriptDone()) << miss.row << "," << miss.column;
  }
}

// The release left from the YES click stays in the script. The OK must not take it as a click, and
// waits for "k".
TEST_F(DialogTest, AClickThatAnsweredOneDialogDoesNotAnswerTheNext) {
  // YES is clicked; the OK that follows must wait for its own key, not take the old click.
  drawMessageWindow(console, program);
  machine.click(16, 70).type("k");
  ASSERT_TRUE(askYesNo(console, program));
  waitForOk(console, program);
  EXPECT_TRUE(machine.scriptDone());
}

// With the mouse switched off, a click on NO still answers, and the pointer is never shown.
TEST_F(DialogTest, DialogsListenToTheMouseEvenWhenItIsSwitchedOff) {
  program.mouseState = false;
  machine.click(18, 71);
  EXPECT_EQ(askYesNoAnswer(console, program), YesNoAnswer::no);
  EXPECT_FALSE(console.display().pointerVisible);
}

}  // namespace
}  // namespace tervik::testing
