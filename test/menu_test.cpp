// The pull-down menu engine: layout, keys, hot letters, digits and clicks.
#include "ui/menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// Each arrow or Home key is a two-character string that begins with a zero byte, so it is built
// with an explicit length of 2; a plain literal would stop at the zero.
const std::string kRightKey("\0M", 2);
const std::string kLeftKey("\0K", 2);
const std::string kDownKey("\0P", 2);
const std::string kUpKey("\0H", 2);
const std::string kHomeKey("\0G", 2);

// fg 14 on bg 1: normal 0x1E; highlight 15 on 14: 0xEF.
constexpr int kNormal = 0x1E;
// Each attribute is background times 16 plus foreground: 1*16+14 = 0x1E and 14*16+15 = 0xEF.
constexpr int kBright = 0xEF;
constexpr char kShade = static_cast<char>(176);

// Five menus: a repeated hot letter (F), a lower-case one (h), a menu without items (V) and one
// whose long item moves its pull-down against the right edge.
MenuBar sampleBar() {
  MenuBar bar{};
  bar[0] = {" F)ile  ", " Open file", " Save file", " Quit"};
  bar[0][10] = "Work with files.";
  bar[1] = {"E)dit  ", " Cut", " Copy", " Paste", " Find again"};
  bar[1][10] = "Change the text.";
  bar[2] = {"F)ormat  ", " Bold type", " Italic type"};
  bar[2][10] = "Shape the text.";
  bar[3] = {"V)iew  "};
  bar[3][10] = "Nothing here yet.";
  bar[4] = {"h)elp  ", " Everything about this program, topic by topic."};
  bar[4][10] = "Learn more.";
  return bar;
}

// Every test scripts its input on the headless machine first, then calls run, which reads that
// script until the menu returns a choice code.
class MenuTest : public ConsoleTest {
 protected:
  MenuTest() { mouseState = detectMouse(console); }

  // The foreground 14 and background 1 passed here give the kNormal attribute. The mouse is off by
  // default, so only keyboard cases poll keys alone.
  Integer run(Integer reopenMenu, Integer reopenItem, bool mouseOn = false, Integer fill = 176) {
    return runMenu(console, bar, 14, 1, fill, caption, reopenMenu, reopenItem, mouseOn);
  }
  // Each string goes to the machine as one key, so a two-byte extended code stays one keystroke.
  void keys(const std::vector<std::string>& script) {
    for (const std::string& key : script) machine.key(key);
  }
  // Columns are 1-based and inclusive: shown(16, 10, 69) yields 60 cells.
  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
  std::string colours(int row, int first = 1, int last = kColumns) {
    // Only the two attributes the tests check get letters, 'n' for normal and 'H' for the
    // highlight.
    return attributes(console.display(), row, first, last, {{kNormal, 'n'}, {kBright, 'H'}});
  }
  // Builds the screen background that the default fill of 176 produces.
  std::string fillRun(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "░";
    return text;
  }
  static std::string times(int count, std::string_view glyph) {
    std::string text;
    for (int i = 0; i < count; ++i) text += glyph;
    return text;
  }

  MenuBar bar = sampleBar();
  std::string caption = "\xB5 Mnu \xC6";  // odd length: one filler character
  bool mouseState = false;
};

TEST_F(MenuTest, FirstPaintLaysOutBarPullDownTitleBoxAndHelpLine) {
  machine.type("\x1b");
  ASSERT_EQ(run(0, 0), -1);

  // The 78 inner columns hold the 7-cell caption, and the 71 left over split as 35 before it and
  // 36 after.
  EXPECT_EQ(shown(1), "╔" + times(35, "═") + "╡ Mnu ╞" + times(36, "═") + "╗");
  EXPECT_EQ(shown(2), "║ F)ile  E)dit  F)ormat  V)iew  h)elp  " + std::string(40, ' ') + "║");
  EXPECT_EQ(shown(3), "╚╗     ╔" + times(71, "═") + "╝");
  EXPECT_EQ(shown(4), "╔╝     ╚═══════╗" + fillRun(64));
  EXPECT_EQ(shown(5), "║1.  Open file ║" + fillRun(64));
  EXPECT_EQ(shown(6), "║2.  Save file ║" + fillRun(64));
  EXPECT_EQ(shown(7), "║3.  Quit      ║" + fillRun(64));
  EXPECT_EQ(shown(8), "╚══════════════╝" + fillRun(64));
  EXPECT_EQ(shown(9), fillRun(80));
  // The title box spans columns 10 to 69 (9 fill cells, 60 box cells and 11 fill cells make 80).
  // Its frame runs from row 15 to row 19.
  EXPECT_EQ(shown(15), fillRun(9) + "╔" + times(58, "═") + "╗" + fillRun(11));
  EXPECT_EQ(shown(16, 10, 69),
            "║" + std::string(19, ' ') + "Tervik, Version 4.2" + std::string(20, ' ') + "║");
  EXPECT_EQ(shown(17, 10, 69), "║" + std::string(58, ' ') + "║");
  EXPECT_EQ(shown(19, 10, 69), "╚" + times(58, "═") + "╝");
  EXPECT_EQ(shown(24), fillRun(80));
  // A 16-character help text is centred in 80 columns with 32 blanks on each side.
  EXPECT_EQ(shown(25), std::string(32, ' ') + "Work with files." + std::string(32, ' '));

  // The open title and the current item are bright white on the text colour, as is row 25.
  EXPECT_EQ(colours(2, 1, 10), "nHHHHHHHnn");
  // The highlight covers columns 2 to 14 of item 1, inside the frame, and leaves the borders
  // normal.
  EXPECT_EQ(colours(5, 1, 16), "n" + std::string(13, 'H') + "nn");
  EXPECT_EQ(colours(6, 1, 16), std::string(16, 'n'));
  EXPECT_EQ(colours(25), std::string(80, 'H'));
  EXPECT_EQ(colours(16), std::string(80, 'n'));
}

TEST_F(MenuTest, KeysGiveChoiceCodes) {
  struct Case {
    const char* what;
    Integer menu, item;
    std::vector<std::string> keys;
    Integer choice;
  };
  // A choice is 10 times the 0-based menu plus the 1-based item, so menu 2 item 2 gives 22 and
  // menu 0 item 1 gives 1. Esc gives -1. A menu without items still answers item 1 (31).
  const Case cases[] = {
      {"Esc", 2, 2, {"\x1b"}, -1},
      {"Enter on the reopen position", 2, 2, {"\r"}, 22},
      {"reopen item 0 is the first", 1, 0, {"\r"}, 11},
      {"reopen item past the count is the first", 1, 7, {"\r"}, 11},
      {"negative reopen item is the last", 1, -1, {"\r"}, 14},
      {"Right on the last menu opens the first", 4, 1, {kRightKey, "\r"}, 1},
      {"Left on the first menu opens the last", 0, 3, {kLeftKey, "\r"}, 41},
      {"an arrow move opens on item 1", 1, 3, {kLeftKey, kRightKey, "\r"}, 11},
      {"Down on the last item wraps to item 1", 0, 3, {kDownKey, "\r"}, 1},
      {"Up on item 1 wraps to the last item", 1, 1, {kUpKey, "\r"}, 14},
      {"Down twice", 1, 1, {kDownKey, kDownKey, "\r"}, 13},
      {"other extended keys are ignored", 1, 2, {kHomeKey, "\r"}, 12},
      {"a digit picks at once", 1, 0, {"3"}, 13},
      {"a digit past the count is ignored", 1, 0, {"5", "4"}, 14},
      {"digit 0 is ignored", 0, 0, {"0", "\r"}, 1},
      {"a hot letter opens its menu on item 1", 0, 2, {"E", "\r"}, 11},
      {"lower case works", 0, 0, {"e", "2"}, 12},
      {"a lower-case title's letter", 0, 0, {"H", "\r"}, 41},
      {"a letter that begins no title is ignored", 0, 2, {"Z", "\r"}, 2},
      {"F then F steps to the second F menu", 0, 0, {"F", "F", "\r"}, 21},
      {"a third F wraps to the first", 0, 0, {"f", "f", "f", "\r"}, 1},
      {"the open menu's own letter reopens it on item 1", 1, 3, {"E", "\r"}, 11},
      {"after an arrow the search starts at the open menu", 0, 0, {kRightKey, "F", "\r"}, 21},
      {"after an arrow past the last F it wraps", 2, 0, {kRightKey, "F", "\r"}, 1},
      {"Enter on a menu without items", 0, 0, {"V", "\r"}, 31},
      {"digits on a menu without items are ignored", 3, 0, {"1", kDownKey, "\r"}, 31},
  };
  // The cases share one fixture. scriptDone proves that the menu returned on the last scripted key
  // and left none unread, e.g. a digit picks without an Enter.
  for (const Case& c : cases) {
    keys(c.keys);
    EXPECT_EQ(run(c.menu, c.item), c.choice) << c.what;
    EXPECT_TRUE(machine.scriptDone()) << c.what;
  }
}

TEST_F(MenuTest, ADigitHighlightsItsItemBeforeReturning) {
  machine.type("E4");
  ASSERT_EQ(run(0, 0), 14);
  // Item 2 of Edit is back to normal once 4 moves the highlight to row 8, columns 5 to 18.
  EXPECT_EQ(colours(6, 4, 20), "nnnnnnnnnnnnnnnnn");
  EXPECT_EQ(colours(8, 4, 20), "n" + std::string(14, 'H') + "nn");
}

TEST_F(MenuTest, OpeningAnotherMenuErasesTheOldPullDownAndMovesTheHighlights) {
  // Right opens Edit from File, and Down moves to its item 2.
  keys({kRightKey, kDownKey, "\x1b"});
  ASSERT_EQ(run(0, 0), -1);
  // Edit: title at column 10, items from column 5, right border at column 20.
  EXPECT_EQ(shown(3), "╚" + times(8, "═") + "╗    ╔" + times(64, "═") + "╝");
  EXPECT_EQ(shown(4), fillRun(3) + "╔═════╝    ╚════╗" + fillRun(60));
  EXPECT_EQ(shown(5), fillRun(3) + "║1.  Cut        ║" + fillRun(60));
  EXPECT_EQ(shown(8), fillRun(3) + "║4.  Find again ║" + fillRun(60));
  EXPECT_EQ(shown(9), fillRun(3) + "╚═══════════════╝" + fillRun(60));
  // The highlight leaves File and covers columns 10 to 15, the title of Edit with its leading
  // blank.
  EXPECT_EQ(colours(2, 1, 18), "nnnnnnnnnHHHHHHnnn");
  EXPECT_EQ(colours(5, 4, 20), std::string(17, 'n'));
  EXPECT_EQ(colours(6, 4, 20), "n" + std::string(8, 'H') + std::string(8, 'n'));
  EXPECT_EQ(shown(25), std::string(32, ' ') + "Change the text." + std::string(32, ' '));
}

TEST_F(MenuTest, ALongItemMovesThePullDownAgainstColumn80) {
  keys({"h", "\x1b"});
  ASSERT_EQ(run(0, 0), -1);
  // The pull-down's right border lands on column 80, so its left frame sits at column 28. That is
  // left of the title, and the gap under the bar opens further right.
  EXPECT_EQ(shown(3, 30, 80), times(3, "═") + "╗    ╔" + times(41, "═") + "╝");
  EXPECT_EQ(shown(4, 27, 80), "░╔════╝    ╚" + times(41, "═") + "╗");
  EXPECT_EQ(shown(5, 27, 80), "░║1.  Everything about this program, topic by topic. ║");
  EXPECT_EQ(shown(6, 27, 80), "░╚" + times(51, "═") + "╝");
  EXPECT_EQ(shown(7), fillRun(80));
  // An odd help line leaves column 80 with the blank of the set-up, still highlighted.
  EXPECT_EQ(shown(25), std::string(34, ' ') + "Learn more." + std::string(35, ' '));
  EXPECT_EQ(colours(25), std::string(80, 'H'));
}

TEST_F(MenuTest, AMenuWithoutItemsShowsNoPullDown) {
  keys({"V", "\x1b"});
  // Format opens first, so rows 4 to 14 being all fill shows that its pull-down was erased and
  // View drew none.
  ASSERT_EQ(run(2, 0), -1);
  for (int row = 4; row <= 14; ++row) EXPECT_EQ(shown(row), fillRun(80)) << "row " << row;
  EXPECT_EQ(colours(2, 25, 34), "nHHHHHHnnn");
  EXPECT_EQ(shown(25), std::string(31, ' ') + "Nothing here yet." + std::string(32, ' '));
}

// Row and column are 1-based screen cells, as shown() uses them.
struct Click {
  int row, column;
};

TEST_F(MenuTest, ClicksActAsTheKeysTheyPointAt) {
  struct Case {
    const char* what;
    std::vector<Click> clicks;
    Integer fill;
    Integer choice;  // with an Enter after the clicks when they pick nothing
  };
  // Clicks on a pull-down row pick that row's item. A title click acts like typing that title's
  // hot letter and needs the Enter. Anything else does nothing, and the Enter then picks File item
  // 1.
  const Case cases[] = {
      {"an item's text", {{6, 8}}, 176, 2},
      {"an item's number", {{7, 2}}, 176, 3},
      {"an item's left frame", {{5, 1}}, 176, 1},
      {"an item's right frame", {{6, 16}}, 176, 2},
      {"a blank inside the pull-down", {{7, 12}}, 176, 3},
      {"a title opens its menu", {{2, 13}}, 176, 11},
      {"a title's hot letter", {{2, 10}}, 176, 11},
      {"a lower-case title", {{2, 36}}, 176, 41},
      {"the second F title first finds the first F", {{2, 20}}, 176, 1},
      {"the second F title clicked twice", {{2, 20}, {2, 20}}, 176, 21},
      {"a menu, then an item of it", {{2, 12}, {8, 10}}, 176, 14},
      {"a blank of the title row", {{2, 9}}, 176, 1},
      {"the blank right of the titles", {{2, 60}}, 176, 1},
      {"the left frame of the title row", {{2, 1}}, 176, 1},
      {"the right frame of the title row", {{2, 80}}, 176, 1},
      {"the bar's top edge", {{1, 40}}, 176, 1},
      {"the bar's bottom edge", {{3, 40}}, 176, 1},
      {"the pull-down's top edge", {{4, 10}}, 176, 1},
      {"the pull-down's bottom edge", {{8, 10}}, 176, 1},
      {"the title box", {{16, 35}}, 176, 1},
      {"the title box frame", {{15, 10}}, 176, 1},
      {"the help line", {{25, 40}}, 176, 1},
      {"the background beside an item", {{6, 40}}, 176, 1},
      {"the background beside an item, fill 0", {{6, 40}}, 0, 1},
      {"the background beside an item, fill blank", {{6, 40}}, 32, 1},
  };
  for (const Case& c : cases) {
    for (const Click& click : c.clicks) machine.click(click.row, click.column);
    // The Enter is always queued so that cases whose click does nothing still end.
    machine.type("\r");
    EXPECT_EQ(run(0, 0, true, c.fill), c.choice) << c.what;
    // A pick by click returns at the button-down poll, before the release and the Enter.
    if (!machine.scriptDone()) {
      // The release and Enter that remain after an early pick are checked and consumed, so the
      // next case starts with an empty script.
      EXPECT_EQ(machine.pointer().buttons, 0) << c.what;
      EXPECT_EQ(console.pollKey(), "\r") << c.what;
    }
    EXPECT_TRUE(machine.scriptDone()) << c.what;
  }
}

TEST_F(MenuTest, AClickOnAFirstTitleWithoutLeadingBlankOpensIt) {
  // Without the leading blank, File's title starts right after the frame in column 2.
  bar[0][0] = "F)ile  ";
  machine.click(2, 4).type("\r");
  EXPECT_EQ(run(1, 0, true), 1);
  machine.click(2, 2).type("\r");
  EXPECT_EQ(run(1, 0, true), 1);
  // Column 1 is the frame, so the Enter picks the reopened Edit item 1, giving 11.
  machine.click(2, 1).type("\r");
  EXPECT_EQ(run(1, 0, true), 11);
}

TEST_F(MenuTest, TheMouseIsPolledOnlyWhenTheSwitchIsYes) {
  machine.type("\x1b");
  run(0, 0, false);
  EXPECT_FALSE(console.display().pointerVisible);
  // The Esc is queued behind eight polls, so the menu must keep polling before it sees the key.
  machine.afterPolls(8).type("\x1b");
  run(0, 0, true);
  EXPECT_TRUE(console.display().pointerVisible);
}

}  // namespace
}  // namespace tervik::testing
