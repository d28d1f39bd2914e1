// Screen rules: wrap, scroll, window, row 25, zones, modes.
#include <gtest/gtest.h>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using ScreenTest = ConsoleTest;

// Builds the expected text of a run of n identical cells; most uses are whole 80-column rows.
std::string fill(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// Row 25 lies outside the scrolling window, so filling all 80 of its columns does not scroll: row
// 24 keeps "above" and the cursor rests at column 81 of row 25.
TEST_F(ScreenTest, EightyCharactersOnRow25FillItWithoutScrolling) {
  console.moveCursor(24, 1);
  console.writeText("above");
  console.moveCursor(25, 1);
  console.writeText(fill('x', 80));
  EXPECT_EQ(row(25), fill('x', 80));
  EXPECT_EQ(row(24).substr(0, 5), "above");
  EXPECT_EQ(console.cursorRow(), 25);
  EXPECT_EQ(console.cursorColumn(), 81);  // resting beyond the edge
}

// With the default window 1–24, a line end written on row 25 scrolls rows 1–24 up by one. "first"
// is lost, "second" reaches row 1 and row 24 comes up blank. Row 25 keeps "bottom" and the cursor
// goes to column 1 of row 24, the window's bottom.
TEST_F(ScreenTest, LineEndOnRow25ScrollsTheWindowNotRow25) {
  console.moveCursor(1, 1);
  console.writeText("first");
  console.moveCursor(2, 1);
  console.writeText("second");
  console.moveCursor(25, 1);
  console.writeLine("bottom");
  EXPECT_EQ(row(1).substr(0, 6), "second");
  EXPECT_EQ(row(25).substr(0, 6), "bottom");
  EXPECT_EQ(row(24), fill(' ', 80));
  EXPECT_EQ(console.cursorRow(), 24);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// In window 6–23, 80 characters on row 23 leave the wrap pending. Only the following "b" scrolls
// the window, moving the a-row to 22 and starting row 23 with "b", so the cursor ends at column 2.
TEST_F(ScreenTest, DeferredWrapMovesOnlyWhenMoreFollows) {
  console.setTextWindow(6, 23);
  console.moveCursor(23, 1);
  console.writeText(fill('a', 80));
  EXPECT_EQ(console.cursorRow(), 23);
  EXPECT_EQ(row(23), fill('a', 80));  // a full last row does not scroll by itself
  console.writeText("b");
  EXPECT_EQ(row(22), fill('a', 80));
  EXPECT_EQ(row(23).substr(0, 2), "b ");
  EXPECT_EQ(console.cursorRow(), 23);
  EXPECT_EQ(console.cursorColumn(), 2);
}

// The pending wrap after a full row and the line end count as one move, so the cursor goes from
// row 3 to row 4, not row 5.
TEST_F(ScreenTest, LineEndBeyondColumn80MovesDownOneRowOnly) {
  console.moveCursor(3, 1);
  console.writeLine(fill('z', 80));
  EXPECT_EQ(console.cursorRow(), 4);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// Rows 1–24 get the letters A to X at column 1, so row r holds the letter 'A' + r - 1.
TEST_F(ScreenTest, ScrollingKeepsRowsOutsideTheWindowAndBlanksInCurrentColours) {
  for (int r = 1; r <= 24; ++r) {
    console.moveCursor(r, 1);
    console.writeText(std::string(1, static_cast<char>('A' + r - 1)));
  }
  console.setTextWindow(6, 23);
  console.setColors(14, 1);
  console.moveCursor(23, 1);
  // Scrolling window 6–23 discards row 6 (F) and pulls rows 7–23 up. Rows 5 (E) and 24 (X) lie
  // outside the window and stay put.
  console.writeLine();
  EXPECT_EQ(row(5)[0], 'E');
  EXPECT_EQ(row(6)[0], 'G');   // row 6 was lost, 7 moved up
  EXPECT_EQ(row(22)[0], 'W');  // row 23's content moved up
  EXPECT_EQ(row(23), fill(' ', 80));
  // The new blank row takes the current colours: background 1 in the high nibble, foreground 14
  // (0xE) in the low one, giving 0x1E.
  EXPECT_EQ(console.attrAt(23, 1), 0x1E);
  EXPECT_EQ(row(24)[0], 'X');
}

TEST_F(ScreenTest, ClearScreenInsideWindowKeepsRowsAboveAndRow24) {
  // Puts a q at column 1 of every row from 1 to 25, row 25 included.
  for (int r = 1; r <= 25; ++r) {
    if (r < 25)
      console.moveCursor(r, 1);
    else
      console.moveCursor(25, 1);
    console.writeText("q");
  }
  console.setTextWindow(6, 23);
  console.setColors(7, 4);
  // Clearing with window 6–23 blanks the window rows and row 25, but not rows 1–5 or row 24. The
  // cursor goes to the window's top-left corner.
  console.clearScreen();
  for (int r = 1; r <= 25; ++r) {
    const bool cleared = (r >= 6 && r <= 23) || r == 25;
    EXPECT_EQ(row(r)[0], cleared ? ' ' : 'q') << "row " << r;
  }
  // Row 25 is cleared in the current colours: background 4 and foreground 7 pack to 0x47.
  EXPECT_EQ(console.attrAt(25, 80), 0x47);
  EXPECT_EQ(console.cursorRow(), 6);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// Each case sets the window, then moves the cursor. A row is accepted only inside the window or on
// row 25, and a column only from 1 to 80. So row 24 fails under window 6–23, and window 1–25 makes
// row 25 a window row.
TEST_F(ScreenTest, MoveCursorAcceptsWindowRowsAndRow25Only) {
  struct Case {
    int top, bottom, row, column;
    bool ok;
  };
  const Case cases[] = {
      {1, 24, 25, 1, true}, {1, 24, 24, 80, true}, {6, 23, 24, 1, false}, {6, 23, 25, 1, true},
      {6, 23, 5, 1, false}, {6, 23, 6, 1, true},   {1, 24, 0, 1, false},  {1, 24, 26, 1, false},
      {1, 24, 1, 0, false}, {1, 24, 1, 81, false}, {1, 25, 25, 80, true},
  };
  for (const Case& c : cases) {
    console.setTextWindow(c.top, c.bottom);
    // resumeNext runs the call and yields the error it raised, which reads as false when none was
    // raised.
    const auto failure = resumeNext([&] { console.moveCursor(c.row, c.column); });
    if (c.ok) {
      EXPECT_FALSE(failure) << c.row << "," << c.column << " in " << c.top << "-" << c.bottom;
    } else {
      EXPECT_EQ(failure, ErrorNumber::illegalFunctionCall)
          << c.row << "," << c.column << " in " << c.top << "-" << c.bottom;
    }
  }
}

TEST_F(ScreenTest, TextWindowRejectsBadBands) {
  // Rejects a top of 0, a top below the bottom, and a bottom of 26.
  for (auto [top, bottom] : {std::pair{0, 24}, {5, 4}, {1, 26}}) {
    EXPECT_EQ(resumeNext([&] { console.setTextWindow(top, bottom); }),
              ErrorNumber::illegalFunctionCall)
        << top << "-" << bottom;
  }
}

// Zones start every 14 columns, at 1, 15, 29, 43 and 57 (0-based 0, 14, 28, 42, 56). BRAVO123456
// ends at column 25, so C takes zone 29. After E in zone 57 the sixth value starts row 4 rather
// than zone 71.
TEST_F(ScreenTest, ZonedWritesPutFiveValuesOnARowAndTheSixthOnTheNext) {
  console.moveCursor(3, 1);
  for (const char* name : {"ALPHA", "BRAVO123456", "C", "DELTADELTA12", "E", "FOXTROT"}) {
    console.writeZoned(name);
  }
  const std::string r = row(3);
  EXPECT_EQ(r.substr(0, 5), "ALPHA");
  EXPECT_EQ(r.substr(14, 11), "BRAVO123456");
  EXPECT_EQ(r.substr(28, 1), "C");
  EXPECT_EQ(r.substr(42, 12), "DELTADELTA12");
  EXPECT_EQ(r.substr(56, 1), "E");
  EXPECT_EQ(row(4).substr(0, 7), "FOXTROT");
}

TEST_F(ScreenTest, ALongZonedValuePushesTheNextValueOneZoneFurther) {
  console.moveCursor(3, 1);
  // The value ends on column 14, so the cursor stands on 15, itself a zone start. That column is
  // not taken, and the next value begins at 29 (0-based 28).
  console.writeZoned("FOURTEEN-CHARS");  // ends at column 14, cursor on 15: next zone is 29
  console.writeZoned("next");
  EXPECT_EQ(row(3).substr(28, 4), "next");
}

TEST_F(ScreenTest, NumbersAreWrittenWithASignPositionAndATrailingBlank) {
  console.moveCursor(1, 1);
  console.writeText(7);
  console.writeText(Single{-2.25f});
  EXPECT_EQ(row(1).substr(0, 9), " 7 -2.25 ");
  EXPECT_EQ(console.cursorColumn(), 10);
}

TEST_F(ScreenTest, CharAtReadsAnEmptyCellAsBlankAndAttrAtPacksColours) {
  console.setColors(15, 3);
  console.moveCursor(2, 2);
  // A NUL byte is stored and read back as a blank (32). Its attribute 0x3F packs background 3 and
  // foreground 15.
  console.writeText(std::string(1, '\0'));
  EXPECT_EQ(console.charAt(2, 2), 32);
  EXPECT_EQ(console.attrAt(2, 2), 0x3F);
  console.setColors(1, 12);  // an inverse drawn with a bright foreground as background
  console.writeText("\xDB");
  EXPECT_EQ(console.charAt(2, 3), 219);
  // Background 12 in the high nibble gives 0xC0, which sets bit 7, with foreground 1 in the low
  // nibble.
  EXPECT_EQ(console.attrAt(2, 3), 0x80 | 0x40 | 0x01);
}

// Asking again for the current mode 0 leaves the text, the cursor and the window as they were.
TEST_F(ScreenTest, SettingTheSameModeChangesNothing) {
  console.setTextWindow(6, 23);
  console.moveCursor(10, 5);
  console.writeText("keep");
  console.setVideoMode(0);
  EXPECT_EQ(row(10).substr(4, 4), "keep");
  EXPECT_EQ(console.cursorRow(), 10);
  EXPECT_EQ(console.windowTop(), 6);
}

TEST_F(ScreenTest, ARealModeChangeClearsAndResetsTheWindow) {
  console.setTextWindow(6, 23);
  console.moveCursor(10, 5);
  console.writeText("gone");
  // Mode 12 gives a 640×480 framebuffer. Returning to mode 0 then clears the text, restores window
  // 1–24 and homes the cursor.
  console.setVideoMode(12);
  EXPECT_EQ(console.display().framebuffer.width, 640);
  EXPECT_EQ(console.display().framebuffer.height, 480);
  console.setVideoMode(0);
  EXPECT_EQ(row(10), fill(' ', 80));
  EXPECT_EQ(console.windowTop(), 1);
  EXPECT_EQ(console.windowBottom(), 24);
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(ScreenTest, GraphicsModesHaveTheirFramebufferSizesAndMissingModesFail) {
  struct Case {
    int mode, width, height;
  };
  for (const Case& c :
       {Case{1, 320, 200}, {2, 640, 200}, {9, 640, 350}, {12, 640, 480}, {13, 320, 200}}) {
    console.setVideoMode(c.mode);
    EXPECT_EQ(console.display().framebuffer.width, c.width) << c.mode;
    EXPECT_EQ(console.display().framebuffer.height, c.height) << c.mode;
  }
  // After limiting the adapter to mode 2, graphics modes 12, 13 and 9 and text mode 7 fail. Mode 0
  // still succeeds although it is not in the list.
  console.setAvailableModes({2});  // a CGA-class adapter
  for (int mode : {12, 13, 9, 7}) {
    EXPECT_EQ(resumeNext([&] { console.setVideoMode(mode); }), ErrorNumber::illegalFunctionCall)
        << mode;
  }
  EXPECT_FALSE(resumeNext([&] { console.setVideoMode(2); }));
  EXPECT_FALSE(resumeNext([&] { console.setVideoMode(0); }));
}

}  // namespace
}  // namespace tervik::testing
