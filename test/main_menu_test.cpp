// The main loop: the program's own menu bar, every choice's action and reopen position, quitting.
#include "app/main_menu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/program_state.hpp"
#include "platform/renderer.hpp"
#include "platform/text.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "test/support/virtual_terminal.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

constexpr int kNormal = 0x07;
constexpr int kBright = 0x7F;  // 15 on the foreground colour 7

std::string times(int count, std::string_view glyph) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}

struct Position {
  Integer menu, item, row, column;
};

class MainMenuTest : public ProgramTest {
 protected:
  MainMenuTest() {
    std::filesystem::create_directories(temp.path() / "WORK");
    resetState();
    machine.setIdleLimit(std::chrono::seconds(2));
  }

  void resetState() {
    program = ProgramState{};
    menu = MenuState{};
    program.startDirectory = "C:\\";
    program.listDirectory = "C:\\";
    program.dataPath = "C:\\WORK";
    program.adapterName = VideoAdapter::vga;
    restoreDefaults(program);
    program.foreground = 7;
    program.background = 0;
    program.mouseState = detectMouse(console);
    // Each case starts without the log the runs of an earlier case left.
    std::filesystem::remove(temp.path() / "WORK" / "tervik.log");
  }

  // The loop runs until the script is used up; the screen is then the menu of the last pass.
  void runPasses() { EXPECT_THROW(runMainMenu(console, app), ScriptExhausted); }

  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
  // The highlighted title on row 2, without its blanks.
  std::string openTitle() {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = console.display().at(2, column);
      if (cell.attr == kBright && cell.ch != ' ') text += static_cast<char>(cell.ch);
    }
    return text;
  }
  // The number of the highlighted item, 0 when none is.
  int highlightedItem() {
    for (int row = 5; row <= 13; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        if (console.display().at(row, column).attr == kBright) return row - 4;
      }
    }
    return 0;
  }
  std::pair<int, int> pointerCell() {
    const PointerState pointer = machine.pointer();
    return {pointer.y / 8 + 1, pointer.x / 8 + 1};
  }
};

// The keys that pick a choice code in the bar: the menu's hot letter and the item's digit.
std::vector<std::string> pick(Integer code) {
  if (code < 0) return {"\x1b"};
  static constexpr std::string_view kLetters = "FCOTRUDH";
  return {std::string(1, kLetters[static_cast<std::size_t>(code / 10)]), std::to_string(code % 10)};
}

const char* const kTitles[] = {"F)ile", "C)onfigure", "O)ptions", "T)ests",
                               "R)un",  "U)tilities", "D)rives",  "H)elp"};

struct DispatchCase {
  Integer code;
  std::vector<std::string> during;  // keys the action itself reads
  Position position;
  std::function<void(HeadlessMachine&)> pointing = nullptr;  // clicks it reads after them
};

// The colour editor by the pointer: 7 (its blocks) on 0 (the word BLACK), the light shade.
void pickColours(HeadlessMachine& machine) {
  machine.after(std::chrono::seconds(1)).click(7, 27).click(11, 8).key("y");
  machine.click(9, 30).key("n");
}

const std::vector<DispatchCase>& dispatchCases() {
  static const std::vector<DispatchCase> cases = {
      {1, {"e", "x", "i", "t", "\r"}, {0, 1, 4, 4}},
      {2, {"n"}, {0, 2, 5, 4}},
      {11, {}, {1, 1, 4, 7}, pickColours},  // 7 on 0 by the pointer, not saved
      {12, {" "}, {2, 1, 4, 19}},           // no configuration file yet: the notice and OK
      {13, {"t", "\r"}, {1, 3, 6, 7}},
      {14, {"x", "\r", "y"}, {1, 4, 7, 7}},  // T.RUN listed; typed entry, no file, Yes
      {15, {}, {1, 1, 4, 7}},
      {21, {}, {2, 1, 4, 19}},
      {22, {}, {2, 2, 5, 19}},
      {23, {"\r"}, {2, 3, 6, 19}},
      {24, {}, {2, 4, 7, 19}},
      {31, {}, {3, 2, 5, 29}},
      {32, {}, {3, 3, 6, 29}},
      {33, {}, {3, 4, 7, 29}},
      {34, {}, {3, 5, 8, 29}},
      {35, {}, {3, 6, 9, 29}},
      {36, {}, {3, 1, 4, 29}},
      // A run stops at its first step on a key; the summary takes the next one.
      {41, {"x", "\r"}, {5, 3, 6, 43}},
      {42, {"x", "\r"}, {5, 3, 6, 43}},
      {43, {"x", "y", "\r"}, {5, 3, 6, 43}},  // the display test, then the boxes
      {44, {"x", "\r"}, {5, 3, 6, 43}},
      {45, {"x", "\r"}, {5, 3, 6, 43}},
      {46, {"x", "\r"}, {5, 3, 6, 43}},
      {47, {"x", "\r"}, {5, 3, 6, 43}},
      {48, {}, {4, 7, 10, 38}},
      {49, {"1", "\r", "y"}, {4, 8, 11, 38}},
      {51, {}, {5, 1, 4, 43}},
      {52, {}, {5, 2, 5, 43}},
      {53, {" "}, {5, 4, 7, 43}},
      {54, {}, {0, 1, 4, 4}},
      {61, {}, {6, 2, 5, 55}},
      {62, {}, {6, 3, 6, 55}},
      {63, {}, {6, 4, 7, 55}},
      {64, {}, {6, 5, 8, 55}},
      {65, {}, {6, 6, 9, 55}},
      {66, {}, {6, 7, 10, 55}},
      {67, {}, {6, 8, 11, 55}},
      {68, {}, {6, 1, 4, 55}},
      {71, {}, {7, 1, 4, 56}},
      {72, {" "}, {7, 2, 5, 56}},
      {73, {"k"}, {7, 1, 4, 56}},
      {-1, {}, {0, 1, 4, 4}},
  };
  return cases;
}

TEST_F(MainMenuTest, DispatchStoresEachChoicesReopenPosition) {
  std::vector<DispatchCase> cases = dispatchCases();
  for (int unknown : {0, 3, 16, 50, 69, 74, 99}) {
    cases.push_back({static_cast<Integer>(unknown), {}, {0, 1, 4, 4}});
  }
  for (const DispatchCase& c : cases) {
    resetState();
    storeMenuPosition(menu, 9, 9, 9, 9);
    for (const std::string& key : c.during) machine.key(key);
    if (c.pointing) c.pointing(machine);
    dispatchChoice(console, app, c.code);
    const MenuState& s = menu;
    EXPECT_EQ(s.menuNumber, c.position.menu) << "code " << c.code;
    EXPECT_EQ(s.menuItem, c.position.item) << "code " << c.code;
    EXPECT_EQ(s.menuRow, c.position.row) << "code " << c.code;
    EXPECT_EQ(s.menuColumn, c.position.column) << "code " << c.code;
    EXPECT_TRUE(machine.scriptDone()) << "code " << c.code;
  }
}

// Actions that run a command show when the position is stored: before the action or after it.
TEST_F(MainMenuTest, PositionsAreStoredBeforeOrAfterTheirAction) {
  machine.environment["TERVIK_FORMAT"] = "format %1";
  temp.write("WORK/TKDOCS.COM", "#!/bin/sh\n");
  const std::pair<Integer, Integer> cases[] = {{51, 5}, {52, 5}, {71, 9}};  // code, menu seen
  for (const auto& [code, menuDuringAction] : cases) {
    resetState();
    storeMenuPosition(menu, 9, 9, 9, 9);
    Integer seen = -1;
    machine.onCommand = [&](const HeadlessMachine::CommandRun&) { seen = menu.menuNumber; };
    dispatchChoice(console, app, code);
    EXPECT_EQ(seen, menuDuringAction) << "code " << code;
  }
}

// The derived reopen position of every item of every menu puts the pointer inside the open
// pull-down, on the highlighted item.
TEST_F(MainMenuTest, EveryItemsReopenPositionPointsAtThatItem) {
  rebuildMenuBar(program, menu.menuBar);
  for (Integer m = 0; m < 8; ++m) {
    const auto& slots = menu.menuBar[static_cast<std::size_t>(m)];
    for (Integer item = 1; item <= 9 && !slots[static_cast<std::size_t>(item)].empty(); ++item) {
      const MenuPosition at = menuPosition(m, item);
      machine.key("\x1b");
      runMenu(console, menu.menuBar, 7, 0, 0, kMenuCaption, at.menu, at.item, false);
      EXPECT_EQ(openTitle(), kTitles[m]) << m << "," << item;
      EXPECT_EQ(highlightedItem(), item) << m << "," << item;
      EXPECT_EQ(console.display().at(at.row + 1, at.column + 1).attr, kBright) << m << "," << item;
    }
  }
}

TEST_F(MainMenuTest, EveryChoiceReopensTheBarOnItsMenuItemAndPointerCell) {
  for (const DispatchCase& c : dispatchCases()) {
    resetState();
    // Toggled from off, the mouse is on in the pass after, whose polls pace the idle end.
    if (c.code == 21) program.mouseState = false;
    for (const std::string& key : pick(c.code)) machine.key(key);
    for (const std::string& key : c.during) machine.key(key);
    if (c.pointing) c.pointing(machine);
    runPasses();
    EXPECT_EQ(openTitle(), kTitles[c.position.menu]) << "code " << c.code;
    EXPECT_EQ(highlightedItem(), c.position.item) << "code " << c.code;
    EXPECT_EQ(pointerCell(), std::make_pair(c.position.row + 1, c.position.column + 1))
        << "code " << c.code;
    // The pointer is inside the reopened menu's box, on the highlighted item's row.
    EXPECT_EQ(console.display().at(c.position.row + 1, c.position.column + 1).attr, kBright)
        << "code " << c.code;
  }
}

// What the terminal shows of an open menu: every character stands out from its background,
// the highlight (15 on the foreground colour) included, whatever the colour set.
TEST_F(MainMenuTest, EveryCharacterOfAnOpenMenuIsReadableOnTheTerminal) {
  struct ColourSet {
    Integer foreground, background;
  };
  for (const ColourSet colours : {ColourSet{15, 4}, {14, 1}, {7, 0}, {15, 0}, {9, 7}}) {
    resetState();
    program.foreground = colours.foreground;
    program.background = colours.background;
    machine.type("F");
    runPasses();
    Renderer renderer;
    VirtualTerminal term(kRows, kColumns);
    std::string out;
    renderer.render(console.display(), out);
    term.feed(out);
    int highlighted = 0;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const auto seen = term.at(row, column);
        if (seen.ch == ' ') continue;
        highlighted += console.display().at(row + 1, column + 1).attr >> 4 == colours.foreground;
        EXPECT_NE(seen.fg, seen.bg) << colours.foreground << " on " << colours.background << " at "
                                    << row + 1 << "," << column + 1;
      }
    }
    EXPECT_GT(highlighted, 0) << colours.foreground << " on " << colours.background;
  }
}

TEST_F(MainMenuTest, FirstPassOpensFileOnItsFirstItemWithThePointerInTheMiddle) {
  console.setVideoMode(12);
  runPasses();
  EXPECT_EQ(console.videoMode(), 0);
  EXPECT_TRUE(program.textModeActive);
  EXPECT_EQ(shown(1),
            "╔══════════╡ Use Mouse/Cursor/Letter/Number Keys To Make Selections ╞══════════╗");
  EXPECT_EQ(shown(2),
            "║ F)ile  C)onfigure  O)ptions  T)ests  R)un  U)tilities  D)rives  H)elp        ║");
  EXPECT_EQ(shown(5, 1, 20), "║1.  Shell to DOS  ║");
  EXPECT_EQ(shown(25),
            std::string(24, ' ') + "Perform file and DOS operations." + std::string(24, ' '));
  EXPECT_EQ(openTitle(), "F)ile");
  EXPECT_EQ(highlightedItem(), 1);
  EXPECT_EQ(pointerCell(), std::make_pair(12, 40));
  EXPECT_TRUE(console.display().pointerVisible);
}

TEST_F(MainMenuTest, MenuBarTextsCarryTheCurrentValues) {
  program.mouseState = false;
  program.dataPath = "c:\\work";
  program.currentConfig = "C:\\WORK\\FAST.RUN";
  program.test(TestIndex::printer) = true;
  program.driveSwitch[7] = true;
  program.driveSwitch[1] = Switch::fromText("maybe");  // as a file may leave it
  program.runHours = 5.1f;
  rebuildMenuBar(program, menu.menuBar);
  const MenuBar& bar = menu.menuBar;
  struct Case {
    int menu, slot;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, " F)ile  "},
      {0, 1, " Shell to DOS "},
      {0, 2, " Quit program "},
      {0, 3, ""},
      {0, 10, "Perform file and DOS operations."},
      {1, 0, "C)onfigure  "},
      {1, 2, " Load a Configuration File [C:\\WORK\\FAST.RUN]"},
      {1, 5, " Restore Defaults"},
      {1, 6, ""},
      {1, 10, "Set up Tervik for your System."},
      {2, 1, " *Mouse Driver On? [NO]"},
      {2, 2, " *Toggle Elapsed Time Display [ON]"},
      {2, 3, " *Set Path for Tervik Data [C:\\WORK]"},
      {2, 4, " *Toggle Log File Creation [ON]"},
      {2, 10, "Options for Tervik Tests.     * Saved in Config. File."},
      {3, 1, " *Disk Tests [ON]"},
      {3, 3, " *Math & CPU Tests [ON]"},
      {3, 4, " *Printer Test [ON]"},
      {3, 6, " *Memory Tests [ON]"},
      {3, 10, "Select the Suite of Tests to Run.    * Saved in Config. File."},
      {4, 1, " Run All Selected Tests"},
      {4, 7, " Run Memory Tests"},
      {4, 8, " *Continuous Run [ON]"},
      {4, 9, " *Set Run Time [5.1] Hours"},
      {4, 10, "Begin Testing -- Choose a Method.    * Saved in Config. File."},
      {5, 0, "U)tilities  "},
      {5, 4, " Delete Log File"},
      {5, 10, "Other Program Functions."},
      {6, 1, " *Drive A: [OFF]"},
      {6, 2, " *Drive B: [maybe]"},
      {6, 3, " *Drive C: [ON]"},
      {6, 8, " *Drive H: [ON]"},
      {6, 10, "Select Drives for Testing.     * Saved in Config. File"},
      {7, 0, "H)elp  "},
      {7, 3, " DOS Environment Info"},
      {7, 4, ""},
      {7, 10, "Help with Tervik."},
      {8, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar[static_cast<std::size_t>(c.menu)][static_cast<std::size_t>(c.slot)], c.text)
        << "menu " << c.menu << " slot " << c.slot;
  }

  const std::pair<Single, const char*> runTimes[] = {{0.5f, " *Set Run Time [.5] Hours"},
                                                     {0.0f, " *Set Run Time [0] Hours"},
                                                     {24.0f, " *Set Run Time [24] Hours"}};
  for (const auto& [hours, text] : runTimes) {
    program.runHours = hours;
    rebuildMenuBar(program, menu.menuBar);
    EXPECT_EQ(menu.menuBar[4][9], text);
  }
  program.currentConfig = "";
  rebuildMenuBar(program, menu.menuBar);
  EXPECT_EQ(menu.menuBar[1][2], " Load a Configuration File []");
}

// The lists the test table gives the Tests and Run menus, whole, with the default switches.
TEST_F(MainMenuTest, TheTestsAndRunMenusListEveryTestAsDesigned) {
  rebuildMenuBar(program, menu.menuBar);
  const std::vector<std::string> tests = {
      "T)ests  ",
      " *Disk Tests [ON]",
      " *Text Monitor Tests [ON]",
      " *Math & CPU Tests [ON]",
      " *Printer Test [OFF]",
      " *Graphics Tests [ON]",
      " *Memory Tests [ON]",
      "",
      "",
      "",
      "Select the Suite of Tests to Run.    * Saved in Config. File."};
  const std::vector<std::string> runs = {
      "R)un  ",
      " Run All Selected Tests",
      " Run Disk Tests",
      " Run Text Monitor Tests",
      " Run Math and CPU Tests",
      " Run Printer Tests",
      " Run Graphics Tests",
      " Run Memory Tests",
      " *Continuous Run [ON]",
      " *Set Run Time [0] Hours",
      "Begin Testing -- Choose a Method.    * Saved in Config. File."};
  EXPECT_EQ(std::vector<std::string>(menu.menuBar[3].begin(), menu.menuBar[3].end()), tests);
  EXPECT_EQ(std::vector<std::string>(menu.menuBar[4].begin(), menu.menuBar[4].end()), runs);
}

TEST_F(MainMenuTest, ToggleSwitchFlipsOnlyKnownValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"ON", "OFF"}, {"OFF", "ON"}, {"YES", "NO"},     {"NO", "YES"},
      {"on", "on"},  {"", ""},      {"MAYBE", "MAYBE"}};
  for (const auto& [before, after] : cases) {
    const std::string_view text = before;
    if (text == "YES" || text == "NO") {  // the mouse, a bool of its own
      bool mouse = text == "YES";
      toggleSwitch(mouse);
      EXPECT_EQ(mouse ? "YES" : "NO", std::string(after)) << before;
      continue;
    }
    Switch value = Switch::fromText(text);
    toggleSwitch(value);
    EXPECT_EQ(value.text(), after) << before;
  }
}

TEST_F(MainMenuTest, TogglesShowAtTheNextPass) {
  machine.type("D8");
  runPasses();
  EXPECT_EQ(program.driveSwitch[7].text(), "ON");
  EXPECT_EQ(openTitle(), "D)rives");
  EXPECT_EQ(highlightedItem(), 1);
  EXPECT_EQ(shown(12, 52, 73), "║8.  *Drive H: [ON]  ║");

  machine.type("T6");
  runPasses();
  EXPECT_EQ(program.test(TestIndex::memory).text(), "OFF");
  EXPECT_EQ(openTitle(), "T)ests");
  EXPECT_EQ(highlightedItem(), 1);
  EXPECT_EQ(shown(10, 27, 49), "6.  *Memory Tests [OFF]");

  machine.type("O2");
  runPasses();
  EXPECT_EQ(program.showElapsed.text(), "OFF");
  EXPECT_EQ(highlightedItem(), 2);
}

TEST_F(MainMenuTest, ContinuousRunOnClearsTheRunTime) {
  program.continuousRun = false;
  program.runHours = 5.1f;
  machine.type("R8");
  runPasses();
  EXPECT_EQ(program.continuousRun.text(), "ON");
  EXPECT_EQ(program.runHours, 0.0f);
  EXPECT_EQ(menu.menuBar[4][9], " *Set Run Time [0] Hours");
  EXPECT_EQ(highlightedItem(), 7);

  // Turned off, the run time stays as it was.
  program.runHours = 2.0f;
  machine.type("R8");
  runPasses();
  EXPECT_EQ(program.continuousRun.text(), "OFF");
  EXPECT_EQ(program.runHours, 2.0f);
}

TEST_F(MainMenuTest, TheRunMenuListsNineItemsWithItsHelpLine) {
  machine.type("R");
  runPasses();
  // Run: title at column 40; the longest item (24 characters) puts the box at columns 34 to 63.
  EXPECT_EQ(shown(5, 34, 63), "║1.  Run All Selected Tests  ║");
  EXPECT_EQ(shown(13, 34, 63), "║9.  *Set Run Time [0] Hours ║");
  EXPECT_EQ(shown(14, 34, 63), "╚" + times(28, "═") + "╝");
  EXPECT_EQ(shown(25),
            "         Begin Testing -- Choose a Method.    * Saved in Config. File.          ");
}

TEST_F(MainMenuTest, QuitAnsweredYesEndsTheProgram) {
  const std::vector<std::vector<std::string>> answers = {{"y"}, {"Y"}};
  for (const auto& answer : answers) {
    machine.type("F2");
    for (const std::string& key : answer) machine.key(key);
    EXPECT_THROW(runMainMenu(console, app), ProgramEnd);
    EXPECT_TRUE(machine.scriptDone());
    EXPECT_EQ(shown(16), std::string(80, ' '));  // cleared on the way out
  }
  // Typed keys wait in the buffer, so the click must come after the menu has taken them.
  machine.type("F2").after(std::chrono::seconds(1)).click(16, 71);
  EXPECT_THROW(runMainMenu(console, app), ProgramEnd);
}

TEST_F(MainMenuTest, QuitNotConfirmedReopensOnQuitProgram) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool clickNo;
  };
  const Case cases[] = {
      {"N", {"n"}, false},
      {"another key", {"q"}, false},
      {"Esc", {"\x1b"}, false},
      {"a click on NO", {}, true},
  };
  for (const Case& c : cases) {
    resetState();
    machine.type("F2");
    for (const std::string& key : c.keys) machine.key(key);
    if (c.clickNo) machine.after(std::chrono::seconds(1)).click(18, 72);
    runPasses();
    EXPECT_EQ(shown(16, 30, 48), "Tervik, Version 4.2") << c.what;  // the next pass's screen
    EXPECT_EQ(menu.menuRow, 5) << c.what;
    EXPECT_EQ(openTitle(), "F)ile") << c.what;
    EXPECT_EQ(highlightedItem(), 2) << c.what;
  }
}

TEST_F(MainMenuTest, QuitAsksInTheMessageWindow) {
  machine.type("x");
  confirmQuit(console, app);
  EXPECT_EQ(shown(16, 10, 73),
            "║ Are you sure you want to quit (Y/N)? " + std::string(20, ' ') + "║YES║");
  EXPECT_EQ(shown(18, 10, 73),
            "║ Press Y or N or click with mouse." + std::string(24, ' ') + "║ NO║");
  EXPECT_TRUE(machine.scriptDone());  // the key answered the question
  EXPECT_EQ(menu.menuItem, 2);
}

TEST_F(MainMenuTest, DeleteLogFileRemovesTheLogSilently) {
  temp.write("WORK/tervik.log", "a record\r\n");
  machine.type("U4");
  runPasses();
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "WORK" / "tervik.log"));
  EXPECT_EQ(openTitle(), "F)ile");
  EXPECT_EQ(highlightedItem(), 1);
  EXPECT_EQ(shown(17, 10, 69), "║" + std::string(58, ' ') + "║");  // no message

  // Again, with no log left: no failure, nothing shown.
  machine.type("U4");
  runPasses();
  EXPECT_EQ(openTitle(), "F)ile");
  EXPECT_EQ(highlightedItem(), 1);
}

TEST_F(MainMenuTest, FormatRunsTheCommandOnAClearedScreen) {
  program.foreground = 14;
  program.background = 1;
  program.backgroundChar = 176;
  std::vector<std::string> screens;
  machine.onCommand = [&](const HeadlessMachine::CommandRun&) {
    screens.push_back(shown(1) + shown(12) + shown(25));
    EXPECT_EQ(console.display().at(12, 40).attr, 0x1E);
  };
  machine.environment["TERVIK_FORMAT"] = "fdformat /dev/fd-%1";
  machine.type("U1U2");
  runPasses();
  ASSERT_EQ(machine.commands.size(), 2u);
  EXPECT_EQ(machine.commands[0].command, HostCommand::shell("fdformat /dev/fd-A"));
  EXPECT_EQ(machine.commands[1].command, HostCommand::shell("fdformat /dev/fd-B"));
  for (const std::string& screen : screens) EXPECT_EQ(screen, std::string(240, ' '));
}

TEST_F(MainMenuTest, ReadManualRunsTheViewerFromTheDataDirectory) {
  const std::pair<const char*, const char*> cases[] = {{"C:\\WORK", "WORK/TKDOCS.COM"},
                                                       {"C:\\TERVIK\\", "TERVIK/TKDOCS.COM"}};
  for (const auto& [dataPath, file] : cases) {
    const auto viewer = temp.write(file, "viewer");
    program.dataPath = dataPath;
    machine.commands.clear();
    machine.type("H1");
    runPasses();
    ASSERT_EQ(machine.commands.size(), 1u);
    EXPECT_EQ(machine.commands[0].command, HostCommand::program(viewer.string()));
    EXPECT_EQ(openTitle(), "H)elp");
  }
}

// Load and Delete list the data directory, where Save writes, whatever the start directory.
TEST_F(MainMenuTest, ASavedConfigurationLoadsBackFromTheDataDirectory) {
  temp.write("START.RUN", "not in the data directory");
  machine.type("C3fast\r");
  runPasses();
  ASSERT_TRUE(std::filesystem::exists(temp.path() / "WORK" / "FAST.RUN"));
  machine.type("O2");
  runPasses();
  EXPECT_EQ(program.showElapsed.text(), "OFF");

  machine.type("C2").after(std::chrono::seconds(1)).click(6, 3).then([&] {
    EXPECT_EQ(shown(6, 1, 20), "FAST.RUN            ");  // START.RUN is not listed
  });
  machine.key("y");
  runPasses();
  EXPECT_EQ(program.showElapsed.text(), "ON");
  EXPECT_EQ(program.currentConfig, "C:\\WORK\\FAST.RUN");
  EXPECT_EQ(menu.menuBar[1][2], " Load a Configuration File [C:\\WORK\\FAST.RUN]");
  EXPECT_EQ(openTitle(), "O)ptions");
  EXPECT_EQ(highlightedItem(), 1);

  // Delete the same way: Yes to the question removes the file.
  machine.type("C4").after(std::chrono::seconds(1)).click(6, 3).key("y").key("y");
  runPasses();
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "WORK" / "FAST.RUN"));
  EXPECT_EQ(openTitle(), "C)onfigure");
  EXPECT_EQ(highlightedItem(), 4);
}

TEST_F(MainMenuTest, AFailedLoadReopensOnSaveConfiguration) {
  temp.write("WORK/SHORT.RUN", "ON\r\n");
  machine.type("C2").after(std::chrono::seconds(1)).click(6, 3).key("y");
  machine.then([&] { EXPECT_EQ(shown(16, 12, 44), "Error reading configuration file!"); });
  machine.key(" ");
  runPasses();
  EXPECT_EQ(openTitle(), "C)onfigure");
  EXPECT_EQ(highlightedItem(), 3);
  // Configure, Save Configuration; the pointer's row and column stay those of Load.
  EXPECT_EQ(menu.menuNumber, 1);
  EXPECT_EQ(menu.menuItem, 3);
  EXPECT_EQ(menu.menuRow, 4);
  EXPECT_EQ(menu.menuColumn, 19);
}

TEST_F(MainMenuTest, SetPathShowsTheNewDataDirectory) {
  machine.type("O3c:\\work\\\r");
  runPasses();
  EXPECT_EQ(program.dataPath, "C:\\WORK");
  EXPECT_EQ(menu.menuBar[2][3], " *Set Path for Tervik Data [C:\\WORK]");
  EXPECT_EQ(highlightedItem(), 3);
}

TEST_F(MainMenuTest, ReadLogFileAndErrorMessagesViewTheirFiles) {
  temp.write("WORK/tervik.log", "a log record\r\n");
  temp.write("WORK/TERVIK.ERR", "an error text\r\n");
  machine.type("U3").then([&] {
    EXPECT_EQ(shown(5, 1, 12), "a log record");
    EXPECT_NE(shown(4).find("Viewing: C:\\WORK\\tervik.log"), std::string::npos);
  });
  machine.key("\x1b");
  runPasses();
  EXPECT_EQ(openTitle(), "U)tilities");
  EXPECT_EQ(highlightedItem(), 4);

  machine.type("H2").then([&] {
    EXPECT_EQ(shown(5, 1, 13), "an error text");
    EXPECT_NE(shown(4).find("Viewing: C:\\WORK\\TERVIK.ERR"), std::string::npos);
  });
  machine.key("\x1b");
  runPasses();
  EXPECT_EQ(openTitle(), "H)elp");
  EXPECT_EQ(highlightedItem(), 2);
}

TEST_F(MainMenuTest, EnvironmentInfoExplainsTheSetCommand) {
  machine.type(" ");
  dispatchChoice(console, app, 73);
  EXPECT_EQ(shown(16, 12, 62), "You can tell Tervik where to find its data files by");
  EXPECT_EQ(shown(17, 12, 59), "Using the DOS SET command before running Tervik.");
  EXPECT_EQ(shown(18, 12, 48), "EXAMPLE: SET TERVIK=C:\\TERVIK <Enter>");
  EXPECT_EQ(shown(17, 69, 74), "║ OK ║");
  EXPECT_TRUE(machine.scriptDone());
}

// An outside program that cannot start, or fails, is reported and waits for a key; the
// program never ends for it, and the menu comes back on the action's position.
TEST_F(MainMenuTest, OutsideProgramsThatCannotStartNeverEndTheProgram) {
  temp.write("WORK/TKDOCS.COM", "viewer");
  struct Case {
    const char* what;
    Integer code;
    Integer menu, item;
  };
  const Case cases[] = {
      {"Format A:", 51, 5, 1}, {"Format B:", 52, 5, 2}, {"Read Manual", 71, 7, 1}};
  for (const Case& c : cases) {
    // The current directory of C: is removed under the program.
    resetState();
    std::filesystem::create_directories(temp.path() / "GONE");
    console.changeDirectory("C:\\GONE");
    std::filesystem::remove(temp.path() / "GONE");
    machine.commands.clear();
    machine.type("k");
    EXPECT_NO_THROW(dispatchChoice(console, app, c.code)) << c.what;
    ASSERT_EQ(machine.commands.size(), 1u) << c.what;
    EXPECT_EQ(machine.commands[0].after, Machine::AfterCommand::keepFailure) << c.what;
    EXPECT_TRUE(machine.commands[0].held) << c.what;
    EXPECT_TRUE(machine.scriptDone()) << c.what << ": the key returns";
    EXPECT_EQ(menu.menuNumber, c.menu) << c.what;
    EXPECT_EQ(menu.menuItem, c.item) << c.what;
    console.changeDirectory("C:\\");
  }

  // C: mapped to a directory that is not there.
  DriveRoots roots;
  roots[2] = temp.path() / "NOWHERE";
  DosSystem missing(roots, temp.path() / "NOWHERE");
  Console elsewhere(machine, missing);
  for (const Case& c : cases) {
    resetState();
    machine.commands.clear();
    machine.type("k");
    EXPECT_NO_THROW(dispatchChoice(elsewhere, app, c.code)) << c.what;
    ASSERT_EQ(machine.commands.size(), 1u) << c.what;
    EXPECT_TRUE(machine.commands[0].held) << c.what;
  }
}

// The viewer is started by its path alone, whatever the data directory's name holds, as TERVIK
// gives it or as typed into Set Path: a name with shell syntax, or a program's name and a blank,
// is never run.
TEST_F(MainMenuTest, ReadManualStartsTheViewerByItsPathAlone) {
  temp.write("X", "a program beside the data directories");
  const HostCommand badCommand =
      HostCommand::shell("printf '%s\\n' 'Bad command or file name'; exit 1");
  struct Case {
    const char* directory;  // below C:\, and holding the viewer when `viewer`
    bool viewer;
    const char* dataPath;  // as TERVIK gives it, or "" to type `typed` into Set Path
    const char* typed;
  };
  const Case cases[] = {
      {"X ;touch PWNED; :", false, "C:\\X ;touch PWNED; :\\", ""},
      {"Z ;touch PWNED2 #", false, "Z ;touch PWNED2 #\\", ""},
      {"X ;touch PWNED #", false, "", "c:\\x ;touch pwned #"},
      {"Z ;touch PWNED2 #", false, "", "z ;touch pwned2 #"},
      {"Z ;touch PWNED2 #", true, "", "z ;touch pwned2 #"},
      {"MY DOCS", true, "C:\\MY DOCS", ""},
      {"IT'S $(HERE)", true, "", "it's $(here)"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.directory) + " " + c.dataPath + c.typed;
    std::filesystem::create_directories(temp.path() / c.directory);
    const auto viewer = temp.path() / c.directory / "TKDOCS.COM";
    if (c.viewer) temp.write(std::string(c.directory) + "/TKDOCS.COM", "viewer");
    resetState();
    if (*c.typed) {
      machine.type(std::string(c.typed) + "\r");
      dispatchChoice(console, app, 23);
      ASSERT_EQ(program.dataPath, upperCase(c.typed)) << what;
    } else {
      program.dataPath = c.dataPath;
    }
    machine.commands.clear();
    dispatchChoice(console, app, 71);
    ASSERT_EQ(machine.commands.size(), 1u) << what;
    EXPECT_EQ(machine.commands[0].command,
              c.viewer ? HostCommand::program(viewer.string()) : badCommand)
        << what;
    EXPECT_EQ(machine.commands[0].after, Machine::AfterCommand::keepFailure) << what;
    std::filesystem::remove_all(temp.path() / c.directory);
  }
}

// A configuration path too long for its item is shortened at its start, as the data path is.
TEST_F(MainMenuTest, ALongConfigurationPathStaysInsideItsPullDown) {
  resetState();
  std::string path = "C:\\";
  while (path.size() < 300) path += static_cast<char>('A' + path.size() % 26);
  program.currentConfig = path;
  machine.type("C");
  runPasses();
  const std::string item = shown(6);
  EXPECT_NE(item.find("[..." + path.substr(path.size() - 42) + "]"), std::string::npos) << item;
  for (int row = 5; row <= 9; ++row) EXPECT_EQ(shown(row, 80, 80), "║") << "row " << row;
  EXPECT_EQ(shown(10, 80, 80), "╝");
}

// A data path too long for its item is shortened at its start; the box keeps its right edge.
TEST_F(MainMenuTest, ALongDataPathStaysInsideItsPullDown) {
  for (const int length : {45, 46, 300}) {
    resetState();
    std::string path = "C:\\";
    while (static_cast<int>(path.size()) < length)
      path += static_cast<char>('A' + path.size() % 26);
    program.dataPath = path;
    machine.type("O");
    runPasses();
    EXPECT_EQ(program.dataPath, path) << length;
    const std::string item = shown(7);
    const std::string shownPath = length <= 45 ? path : "..." + path.substr(path.size() - 42);
    EXPECT_NE(item.find("[" + shownPath + "]"), std::string::npos) << length << ": " << item;
    // Every row of the box ends in its frame inside the screen; the bar above is whole.
    EXPECT_EQ(shown(1, 80, 80), "╗") << length;
    EXPECT_EQ(shown(4, 80, 80), "╗") << length;
    for (int row = 5; row <= 8; ++row)
      EXPECT_EQ(shown(row, 80, 80), "║") << length << " row " << row;
    EXPECT_EQ(shown(9, 80, 80), "╝") << length;
    EXPECT_EQ(shown(10, 1, 3), shown(11, 1, 3)) << length << ": nothing below the box";
  }
}

// A click held a little long on " Quit program " must not answer YES to the question it opens:
// the button counts again only once it has been released.
TEST_F(MainMenuTest, AButtonHeldIntoTheQuitQuestionDoesNotAnswerIt) {
  machine.type("F").after(std::chrono::milliseconds(400));
  machine.movePointerTo(6, 6, 1);                  // down on " Quit program " and held
  machine.afterPolls(5).movePointerTo(16, 71, 0);  // released, on YES by then
  machine.type("n");
  runPasses();
  EXPECT_EQ(menu.menuNumber, 0);
  EXPECT_EQ(menu.menuItem, 2);
  EXPECT_EQ(highlightedItem(), 2);
}

}  // namespace
}  // namespace tervik::testing
