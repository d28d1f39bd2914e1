// The colour editor: the palettes, typed and pointed choices, the restarts, the background
// character screen and the colour file.
#include "config/color_set.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/startup.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// Five full-block cells, the swatch drawn after each colour's number; the expected palette rows
// are built from it.
std::string blocks() {
  return "█████";
}

// Each test queues keys, clicks and screen checks on the scripted machine, then calls edit() to
// run the editor against them; temp's DATA folder is where files saved under C:\DATA are read
// back.
class ColorSetTest : public ProgramTest {
 protected:
  // Every test starts from white on black with a blank background character. The adapter is VGA,
  // so the first prompt shows no monochrome advice, and the mouse is off, so the questions are
  // typed.
  ColorSetTest() {
    program.foreground = 7;
    program.background = 0;
    program.backgroundChar = 32;
    program.dataPath = "C:\\DATA";
    program.adapterName = VideoAdapter::vga;
    program.mouseState = false;
    std::filesystem::create_directories(temp.path() / "DATA");
    machine.setIdleLimit(std::chrono::seconds(2));
  }
  // scriptDone fails the test when the editor returns with keys, clicks or checks still queued.
  void edit() {
    editColorSet(console, program);
    EXPECT_TRUE(machine.scriptDone());
  }
  // Columns are counted from 1 and both ends are included, so shown(3, 1, 50) is the row's first
  // 50 cells.
  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
  // The cell's PC text attribute holds the background in the high four bits and the foreground in
  // the low four, so 0x1E is yellow (14) on blue (1).
  int attr(int row, int column) { return console.display().at(row, column).attr; }
  bool colourFileExists() { return std::filesystem::exists(temp.path() / "DATA" / "MCOLOR.DAT"); }
};

// Within 0x70 to 0x7F, a low digit n below 7 gives colour 7 - n and one of 8 or more gives 23 - n,
// so 0x76 is 1 and 0x78 is 15. 0x77, 0x07 and every attribute outside that band give 0.
TEST(ColorForAttributeTest, ThePointersTable) {
  const std::pair<int, Integer> cases[] = {
      {0x07, 0},  {0x76, 1},  {0x75, 2}, {0x74, 3},  {0x73, 4},  {0x72, 5},  {0x71, 6},
      {0x70, 7},  {0x7F, 8},  {0x7E, 9}, {0x7D, 10}, {0x7C, 11}, {0x7B, 12}, {0x7A, 13},
      {0x79, 14}, {0x78, 15}, {0x77, 0}, {0x00, 0},  {0x17, 0},  {0x8F, 0},  {0xF0, 0},
  };
  for (const auto& [attribute, colour] : cases) {
    EXPECT_EQ(colorForAttribute(attribute), colour) << std::hex << attribute;
  }
}

// One typed run from start to end: 14 for the foreground, 1 for the background, Y to the preview,
// 2 for the medium shade and Y to the save.
TEST_F(ColorSetTest, ThePalettesAndTheTypedQuestions) {
  machine.then([&] {
    EXPECT_EQ(shown(3, 1, 50), "    [ 0 ] BLACK                  Foreground Colors");
    EXPECT_EQ(attr(3, 10), 0x07);
    EXPECT_EQ(attr(3, 11), 0x70);  // BLACK, black on white
    EXPECT_EQ(shown(5, 1, 30), "    [ 1 ] " + blocks() + "    [ 2 ] " + blocks());
    // Five fifteen-column entries fill each foreground row, so column 75 lies in the fifth swatch,
    // colour 5.
    EXPECT_EQ(attr(5, 11), 0x01);
    EXPECT_EQ(attr(5, 75), 0x05);
    EXPECT_EQ(shown(7, 61, 75), "    [10 ] " + blocks());
    EXPECT_EQ(attr(7, 70), 0x0A);
    EXPECT_EQ(shown(9, 1, 15), "   [ 11 ] " + blocks());
    EXPECT_EQ(shown(9, 61, 75), "   [ 15 ] " + blocks());
    EXPECT_EQ(shown(11, 1, 44), " [ 0 ]BLACK                Background Colors");
    EXPECT_EQ(shown(13, 1, 22), " [ 1 ]" + blocks() + " [ 2 ]" + blocks());
    EXPECT_EQ(attr(13, 77), 0x07);
    EXPECT_EQ(shown(13, 67, 77), " [ 7 ]" + blocks());
    EXPECT_EQ(shown(16, 12, 60), "Enter the number for the foreground color (0-15):");
    EXPECT_EQ(shown(18, 12, 44), std::string(33, ' '));  // no monochrome advice on VGA
  });
  // On VGA the monochrome advice appears only with the background question, and there it has no
  // full stop.
  machine.type("14\r").then([&] {
    EXPECT_EQ(shown(16, 12, 59), "Enter the number for the background color (0-7):");
    EXPECT_EQ(shown(18, 12, 43), "MONOCHROME -- Choose 7 or 0 only");
  });
  // The preview shows the choice both ways: NORMAL in (1 << 4) | 14 = 0x1E and REVERSED in 0xE1.
  machine.type("1\r").then([&] {
    EXPECT_EQ(shown(16, 30, 47), "NORMAL    REVERSED");
    EXPECT_EQ(attr(16, 30), 0x1E);
    EXPECT_EQ(attr(16, 40), 0xE1);
    EXPECT_EQ(shown(18, 24, 55), "This is your choice. OK? (Y/N): ");
  });
  // The shades 176, 177 and 178 stand under 1, 2 and 3 in columns 28-34, 41-47 and 54-60, and the
  // whole screen is already painted 0x1E.
  machine.type("y\r").then([&] {
    EXPECT_EQ(shown(4, 21, 57), "BACKGROUND CHARACTERS FOR MENU SCREEN");
    EXPECT_EQ(shown(7, 1, 57), "                0             1            2            3");
    EXPECT_EQ(shown(9), std::string(27, ' ') + "░░░░░░░" + std::string(6, ' ') + "▒▒▒▒▒▒▒" +
                            std::string(6, ' ') + "▓▓▓▓▓▓▓" + std::string(20, ' '));
    EXPECT_EQ(shown(13), shown(9));
    EXPECT_EQ(attr(1, 1), 0x1E);
    EXPECT_EQ(shown(16, 12, 63), "Enter the number for the background character (0-3):");
    EXPECT_EQ(shown(18, 12, 36), "Enter 0 for no background");
  });
  machine.type("2\r").then([&] { EXPECT_EQ(shown(16, 24, 51), "Save this color set to disk?"); });
  machine.type("y");
  edit();
  EXPECT_EQ(program.foreground, 14);
  EXPECT_EQ(program.background, 1);
  EXPECT_EQ(program.backgroundChar, 177);
  // The three numbers are written in the order foreground, background, background character, each
  // between blanks on a CR LF line.
  EXPECT_EQ(temp.read("DATA/MCOLOR.DAT"), " 14 \r\n 1 \r\n 177 \r\n");

  // Start-up reads the file back: yellow on blue with the medium shade.
  program.backgroundChar = 0;
  // backgroundChar was cleared to 0 first, so the 177 read here can only come from the file.
  loadColorSet(console, program);
  EXPECT_EQ(program.foreground, 14);
  EXPECT_EQ(program.background, 1);
  EXPECT_EQ(program.backgroundChar, 177);
}

// Foreground and background set to the same colour are asked again. 16, -1, 8 and 5 lie outside
// the 0-15, 0-7 and 0-3 prompts and are asked again. A background character of 0 leaves 32, and 1,
// 2 and 3 give 176, 177 and 178.
TEST_F(ColorSetTest, TypedFlows) {
  struct Case {
    const char* what;
    const char* keys;
    Integer foreground, background, backgroundChar;
    bool saved;
  };
  const Case cases[] = {
      {"equal colours start again in 7 on 0",
       "0\r0\r"
       "0\r7\ry\r0\rn",
       0, 7, 32, false},
      {"N to the preview starts again",
       "14\r1\rn\r"
       "2\r4\r\r1\rn",
       2, 4, 176, false},
      {"numbers outside the prompts' ranges are asked again", "16\r-1\r3\r8\r1\rY\r5\r3\rn", 3, 1,
       178, false},
      {"saved after Y", "7\r0\ry\r3\ry", 7, 0, 178, true},
  };
  for (const Case& c : cases) {
    // Each case starts with no colour file and a blank character, so an earlier case's save or
    // choice cannot carry over.
    std::filesystem::remove(temp.path() / "DATA" / "MCOLOR.DAT");
    program.backgroundChar = 32;
    machine.type(c.keys);
    edit();
    EXPECT_EQ(program.foreground, c.foreground) << c.what;
    EXPECT_EQ(program.background, c.background) << c.what;
    EXPECT_EQ(program.backgroundChar, c.backgroundChar) << c.what;
    EXPECT_EQ(colourFileExists(), c.saved) << c.what;
  }
}

// Black text would not show on the default black, so after foreground 0 the background question is
// written black on white.
TEST_F(ColorSetTest, BlackForegroundAsksForTheBackgroundInBlackOnWhite) {
  machine.type("0\r").then([&] { EXPECT_EQ(attr(16, 11), 0x70); });
  machine.type("7\ry\r0\rn");
  edit();
}

TEST_F(ColorSetTest, MonochromeAdvice) {
  program.adapterName = VideoAdapter::mono;
  machine.then([&] { EXPECT_EQ(shown(18, 12, 44), "MONOCHROME -- Choose 7 or 0 only."); });
  machine.type("7\r0\ry\r0\rn");
  edit();
}

// Each choice is a click. The character clicked on the character screen becomes the background
// character: the digit 1 gives 49, and the B of BACKGROUND gives 'B'. The [ 0 ] label and an empty
// row both give foreground 7.
TEST_F(ColorSetTest, PointedChoices) {
  struct Case {
    const char* what;
    int foregroundRow, foregroundColumn;
    Integer foreground;
    int charRow, charColumn;
    Integer backgroundChar;
  };
  const Case cases[] = {
      {"the word BLACK", 3, 12, 0, 9, 30, 176},
      {"the [ 0 ] label", 3, 6, 7, 7, 31, 49},  // the digit 1 above the light shade
      {"colour 1", 5, 12, 1, 9, 17, 32},        // blank cells under the 0
      {"colour 10", 7, 72, 10, 11, 55, 178},
      {"colour 12", 9, 26, 12, 9, 45, 177},
      {"an empty row", 1, 40, 7, 4, 21, 'B'},
  };
  program.mouseState = true;
  for (const Case& c : cases) {
    machine.click(c.foregroundRow, c.foregroundColumn).then([&] {
      EXPECT_EQ(shown(16, 12, 52), "Click on your choice of background colors") << c.what;
      EXPECT_EQ(shown(18, 12, 58), "MONOCHROME -- Choose 7(white) or 0(black) only.") << c.what;
    });
    machine.click(13, 42);  // background 4
    machine.then([&] { EXPECT_EQ(shown(18, 28, 51), "This is your choice. OK?") << c.what; });
    machine.key("y").then([&] {
      EXPECT_EQ(shown(16, 12, 56), "Click on your choice of background characters") << c.what;
      EXPECT_EQ(shown(18, 12, 52), "Click under 0 for no background character") << c.what;
    });
    machine.click(c.charRow, c.charColumn).key("n");
    edit();
    EXPECT_EQ(program.foreground, c.foreground) << c.what;
    EXPECT_EQ(program.background, 4) << c.what;
    EXPECT_EQ(program.backgroundChar, c.backgroundChar) << c.what;
  }
  EXPECT_FALSE(colourFileExists());

  // Saved with a click on YES.
  machine.click(5, 12).click(13, 42).click(16, 71).click(9, 30);
  machine.movePointerTo(16, 71, 1);  // pressed on YES: the editor returns before the release
  edit();
  // The clicks chose colour 1, background 4, YES at row 16, column 71 for the preview, and the
  // light shade.
  EXPECT_EQ(temp.read("DATA/MCOLOR.DAT"), " 1 \r\n 4 \r\n 176 \r\n");
}

// C:\MISSING has no folder behind it, so the save fails: one tone sounds and a box appears whose
// OK a blank dismisses. The choice is kept, and file number 1 is free again.
TEST_F(ColorSetTest, AColourFileThatCannotBeWrittenIsReported) {
  program.dataPath = "C:\\MISSING";
  machine.type("14\r1\ry\r1\ry").then([&] {
    EXPECT_EQ(shown(16, 12, 36), "Error Writing Color File!");
    EXPECT_EQ(shown(17, 69, 74), "║ OK ║");
  });
  machine.key(" ");
  edit();
  EXPECT_EQ(machine.tones.size(), 1u);
  EXPECT_EQ(program.foreground, 14);
  EXPECT_EQ(console.freeFileNumber(), 1);
}

}  // namespace
}  // namespace tervik::testing
