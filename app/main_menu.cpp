/*
 * Runs the program's main loop. Each pass rebuilds every menu's items from the current
 * ProgramState, shows the bar, and hands the chosen code to dispatchChoice. dispatchChoice finds
 * the code's row in kDispatch, or in kTestDispatch for the per-test switches and runs. It then
 * runs the row's action and stores the MenuPosition where the bar reopens, in the order the row's
 * Timing gives. Because the next pass rebuilds the bar, any value an action changes shows in
 * brackets the next time its menu opens.
 */
#include "app/main_menu.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "config/color_set.hpp"
#include "config/configuration.hpp"
#include "config/file_listing.hpp"
#include "config/file_viewer.hpp"
#include "core/program_state.hpp"
#include "osutil/utilities.hpp"
#include "platform/text.hpp"
#include "ui/dialogs.hpp"
#include "ui/menu.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

// Eight menus, indices 0 to 7; rebuildMenuBar clears the bar entry at this index.
constexpr int kMenuCount = 8;
// Each menu's help line goes in this slot, after the title in slot 0 and the items from slot 1, so
// a menu holds at most nine items.
constexpr int kHelpSlot = 10;

// When a choice stores its reopen position: before the action (hiding the pointer first, or
// not), after it (then hiding the pointer), or the action stores it itself.
enum class Timing { before, beforeNoHide, after, byAction };

using Action = void (*)(Console&, AppState&);

// How one choice code is handled; a code of 0 matches no choice, see dispatchRow.
struct DispatchRow {
  Integer code = 0;
  Action action = nullptr;
  // menuPosition(m, i) puts the pointer on row i + 3 at the menu's column, so menuPosition(5, 3)
  // gives menu 5, item 3, row 6, column 43.
  MenuPosition position;
  Timing timing = Timing::before;
};

// Switching continuous run on sets the run hours to 0, so the Run menu's Set Run Time item then
// reads [0]; switching it off leaves the hours as they are.
void toggleContinuousRun(Console&, AppState& app) {
  toggleSwitch(app.program.continuousRun);
  if (app.program.continuousRun.isOn()) app.program.runHours = 0;
}

// Load and Delete choose among the configuration files in the data directory, where Save
// writes them.
std::optional<std::string> chooseConfiguration(Console& con, ProgramState& program) {
  // The listing starts from the data directory whatever listDirectory held before, and the pattern
  // limits it to .RUN files.
  program.listDirectory = program.dataPath;
  return listFiles(con, program, program.listDirectory, "*.RUN", true);
}

// Shows a file from the data directory, such as the log or the error list.
void viewDataFile(Console& con, const ProgramState& program, std::string_view name) {
  showFile(con, program, joinPath(program.dataPath, name));
}

// A template per drive gives each of the eight drives its own plain function, since an Action is a
// function pointer and cannot carry the drive index.
template <int Drive>
void toggleDrive(Console&, AppState& app) {
  toggleSwitch(app.program.driveSwitch[Drive]);
}

// Row is the position in kTests; the switch toggled is the one for that entry's test index.
template <std::size_t Row>
void toggleTest(Console&, AppState& app) {
  toggleSwitch(app.program.test(kTests[Row].index));
}

// The choice code is fixed at compile time, so each Run entry gets its own Action.
template <Integer Code>
void runTests(Console& con, AppState& app) {
  runEntry(app.testRun(con), Code);
}

// Shell to DOS, item 1 of the File menu; it is also where an unknown choice leaves the bar.
constexpr MenuPosition kFileFirst = menuPosition(0, 1);
// Item 3 of the Utilities menu, Read Log File, so after a run the bar reopens on the log.
constexpr MenuPosition kReadLogFile = menuPosition(5, 3);

// One row per choice code: the action and where the menu bar reopens afterwards.
constexpr DispatchRow kDispatch[] = {
    {1, [](Console& con, AppState& app) { runShellCommand(con, app.program); }, kFileFirst,
     Timing::after},
    {2, confirmQuit, {}, Timing::byAction},
    {11, [](Console& con, AppState& app) { editColorSet(con, app.program); }, menuPosition(1, 1),
     Timing::after},
    {12,
     [](Console& con, AppState& app) {
       const std::optional<std::string> chosen = chooseConfiguration(con, app.program);
       // A file that cannot be read reopens the bar on Save; the pointer stays on Load.
       if (!loadConfiguration(con, app.program, chosen)) {
         // Only menu and item change here; the row and column stored before the action, from this
         // row's position, still place the pointer.
         app.menu.menuNumber = 1;
         app.menu.menuItem = 3;
       }
     },
     menuPosition(2, 1), Timing::beforeNoHide},
    {13, [](Console& con, AppState& app) { saveConfiguration(con, app.program); },
     menuPosition(1, 3), Timing::beforeNoHide},
    {14,
     [](Console& con, AppState& app) {
       deleteConfiguration(con, app.program, chooseConfiguration(con, app.program));
     },
     menuPosition(1, 4), Timing::beforeNoHide},
    {15, [](Console&, AppState& app) { restoreDefaults(app.program); }, menuPosition(1, 1),
     Timing::before},
    {21, [](Console&, AppState& app) { toggleSwitch(app.program.mouseState); }, menuPosition(2, 1),
     Timing::before},
    {22, [](Console&, AppState& app) { toggleSwitch(app.program.showElapsed); }, menuPosition(2, 2),
     Timing::before},
    {23,
     [](Console& con, AppState& app) {
       setDataPath(con, app.program);
       // The new data path is whatever listDirectory holds once setDataPath returns.
       app.program.dataPath = app.program.listDirectory;
     },
     menuPosition(2, 3), Timing::before},
    {24, [](Console&, AppState& app) { toggleSwitch(app.program.logSwitch); }, menuPosition(2, 4),
     Timing::before},
    {kRunAllChoice, runTests<kRunAllChoice>, kReadLogFile, Timing::before},
    // The two switches of the Run menu reopen it on the item above them.
    {kContinuousRunChoice, toggleContinuousRun,
     menuPosition(kRunMenu, choiceItem(kContinuousRunChoice, kRunMenu) - 1), Timing::before},
    {kRunHoursChoice, runTests<kRunHoursChoice>,
     menuPosition(kRunMenu, choiceItem(kRunHoursChoice, kRunMenu) - 1), Timing::before},
    {51, [](Console& con, AppState& app) { formatDrive(con, app.program, "FORMAT A:"); },
     menuPosition(5, 1), Timing::before},
    {52, [](Console& con, AppState& app) { formatDrive(con, app.program, "FORMAT B:"); },
     menuPosition(5, 2), Timing::before},
    {53,
     [](Console& con, AppState& app) {
       viewDataFile(con, app.program, "tervik.log");
       // The text window is set to rows 1 to 25 before the bar is drawn again.
       con.setTextWindow(1, 25);
     },
     menuPosition(5, 4), Timing::before},
    {54, [](Console& con, AppState& app) { deleteLogFile(con, app.program); }, kFileFirst,
     Timing::before},
    // The drive list reopens on the next drive, after drive H on drive A.
    {61, toggleDrive<0>, menuPosition(6, 2), Timing::before},
    {62, toggleDrive<1>, menuPosition(6, 3), Timing::before},
    {63, toggleDrive<2>, menuPosition(6, 4), Timing::before},
    {64, toggleDrive<3>, menuPosition(6, 5), Timing::before},
    {65, toggleDrive<4>, menuPosition(6, 6), Timing::before},
    {66, toggleDrive<5>, menuPosition(6, 7), Timing::before},
    {67, toggleDrive<6>, menuPosition(6, 8), Timing::before},
    {68, toggleDrive<7>, menuPosition(6, 1), Timing::before},
    {71, [](Console& con, AppState& app) { readManual(con, app.program); }, menuPosition(7, 1),
     Timing::after},
    {72, [](Console& con, AppState& app) { viewDataFile(con, app.program, "TERVIK.ERR"); },
     menuPosition(7, 2), Timing::before},
    {73, [](Console& con, AppState& app) { showEnvironmentInfo(con, app.program); },
     menuPosition(7, 1), Timing::before},
};

// The Tests menu's index in the bar, used both for its items and for the choice codes of its
// switches.
constexpr Integer kTestsMenu = 3;

// The rows each test adds: its switch in the Tests menu, which reopens on the next switch (after
// the last on the first), and its entry in the Run menu.
template <std::size_t... Row>
constexpr auto testDispatchRows(std::index_sequence<Row...>) {
  // The array holds every test's toggle row first, then every test's run row, twice count rows in
  // all. The toggle of test Row reopens on item (Row + 1) % count + 1, so with six tests Row 0
  // reopens on item 2 and Row 5 on item 1.
  constexpr Integer count = sizeof...(Row);
  return std::array{
      DispatchRow{choiceCode(kTestsMenu, static_cast<int>(Row) + 1), toggleTest<Row>,
                  menuPosition(kTestsMenu, static_cast<Integer>((Row + 1) % count + 1)),
                  Timing::before}...,
      DispatchRow{kTests[Row].runChoice, runTests<kTests[Row].runChoice>, kReadLogFile,
                  Timing::before}...};
}
// Built at compile time from kTests, so a test added there gets its switch and Run rows without
// another entry in kDispatch.
constexpr auto kTestDispatch = testDispatchRows(std::make_index_sequence<kTests.size()>{});

// kDispatch is searched first, so a code found there wins over the same code in kTestDispatch.
const DispatchRow* dispatchRow(Integer choice) {
  const auto fixed = std::ranges::find(kDispatch, choice, &DispatchRow::code);
  if (fixed != std::end(kDispatch)) return fixed;
  // A test without a Run entry has code 0 there, which no choice is.
  const auto test = std::ranges::find(kTestDispatch, choice, &DispatchRow::code);
  return choice == 0 || test == kTestDispatch.end() ? nullptr : &*test;
}

void store(MenuState& menu, const MenuPosition& position) {
  storeMenuPosition(menu, position.menu, position.item, position.row, position.column);
}

// Gives " [YES]" for YES, with the blank that separates it from the label.
std::string bracketed(std::string_view value) {
  return " [" + std::string(value) + "]";
}

std::string bracketed(const Switch& value) {
  return bracketed(value.text());
}

// The mouse as the Options menu shows it.
std::string_view mouseText(bool mouseOn) {
  return mouseOn ? "YES" : "NO";
}

// Every slot of the menu is cleared first, so items left from a longer earlier list do not linger.
// The title goes in slot 0, the items in order from slot 1, and the help in kHelpSlot.
void setMenu(MenuBar& bar, int menu, std::string_view title, const std::vector<std::string>& items,
             std::string_view help) {
  auto& slots = bar[static_cast<std::size_t>(menu)];
  slots = {};
  slots[0] = title;
  std::size_t slot = 1;
  for (const std::string& item : items) slots[slot++] = item;
  slots[kHelpSlot] = help;
}

// The widest item whose pull-down stays inside the 80 columns: the box adds its frame, the
// item's number and the blanks around it.
constexpr std::size_t kWidestItem = kColumns - 6;

// A value too long for its item keeps its end, which names the directory, behind "...".
std::string fitted(std::string_view value, std::size_t room) {
  // With room 20 and a 30-character path, the result is "..." followed by the path's last 17
  // characters, 20 in all.
  if (value.size() <= room) return std::string(value);
  return "..." + std::string(value.substr(value.size() - (room - 3)));
}

// An item showing a path in brackets, the path shortened when the item would be too wide.
std::string pathItem(std::string_view label, std::string_view path) {
  // The room left for the path is the widest item less the label and the 3 characters of " [" and
  // "]".
  return std::string(label) + bracketed(fitted(path, kWidestItem - label.size() - 3));
}

std::string runTimeText(Single hours) {
  std::string text = numberText(hours);
  // One leading blank from numberText is dropped, so the item reads [12] and not [ 12].
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

void storeMenuPosition(MenuState& state, Integer menu, Integer item, Integer row, Integer column) {
  state.menuNumber = menu;
  state.menuItem = item;
  state.menuRow = row;
  state.menuColumn = column;
}

void toggleSwitch(Switch& value) {
  value.toggle();
}

void toggleSwitch(bool& value) {
  value = !value;
}

// Called on each pass of the main loop, so every bracketed value shows the state as it is now.
void rebuildMenuBar(const ProgramState& program, MenuBar& bar) {
  const ProgramState& s = program;
  setMenu(bar, 0, " F)ile  ", {" Shell to DOS ", " Quit program "},
          "Perform file and DOS operations.");
  setMenu(bar, 1, "C)onfigure  ",
          {" Set Screen Colors", pathItem(" Load a Configuration File", s.currentConfig),
           " Save Configuration", " Delete a Configuration File", " Restore Defaults"},
          "Set up Tervik for your System.");
  setMenu(bar, 2, "O)ptions  ",
          {" *Mouse Driver On?" + bracketed(mouseText(s.mouseState)),
           " *Toggle Elapsed Time Display" + bracketed(s.showElapsed),
           pathItem(" *Set Path for Tervik Data", upperCase(s.dataPath)),
           " *Toggle Log File Creation" + bracketed(s.logSwitch)},
          "Options for Tervik Tests.     * Saved in Config. File.");
  // The Tests menu gets one switch per entry of kTests. The Run menu gets Run All, then one item
  // for each test with run text, then the continuous run switch and the run time.
  std::vector<std::string> switches;
  std::vector<std::string> runs = {" Run All Selected Tests"};
  for (const TestEntry& test : kTests) {
    switches.push_back(" *" + std::string(test.switchText) + bracketed(s.test(test.index)));
    if (!test.runText.empty()) runs.push_back(" " + std::string(test.runText));
  }
  runs.push_back(" *Continuous Run" + bracketed(s.continuousRun));
  runs.push_back(" *Set Run Time [" + runTimeText(s.runHours) + "] Hours");
  setMenu(bar, kTestsMenu, "T)ests  ", switches,
          "Select the Suite of Tests to Run.    * Saved in Config. File.");
  setMenu(bar, kRunMenu, "R)un  ", runs,
          "Begin Testing -- Choose a Method.    * Saved in Config. File.");
  setMenu(bar, 5, "U)tilities  ",
          {" Format Drive A:", " Format Drive B:", " Read Log File", " Delete Log File"},
          "Other Program Functions.");
  const std::vector<std::string> drives = {
      " *Drive A:" + bracketed(s.driveSwitch[0]), " *Drive B:" + bracketed(s.driveSwitch[1]),
      " *Drive C:" + bracketed(s.driveSwitch[2]), " *Drive D:" + bracketed(s.driveSwitch[3]),
      " *Drive E:" + bracketed(s.driveSwitch[4]), " *Drive F:" + bracketed(s.driveSwitch[5]),
      " *Drive G:" + bracketed(s.driveSwitch[6]), " *Drive H:" + bracketed(s.driveSwitch[7])};
  setMenu(bar, 6, "D)rives  ", drives, "Select Drives for Testing.     * Saved in Config. File");
  setMenu(bar, 7, "H)elp  ", {" Read Manual", " Common Error Messages", " DOS Environment Info"},
          "Help with Tervik.");
  bar[kMenuCount] = {};  // its empty title ends the list of menus
}

void runMainMenu(Console& con, AppState& app) {
  const ProgramState& s = app.program;
  MenuState& menu = app.menu;
  for (;;) {
    // Each pass sets video mode 0 and marks text mode active before drawing, whatever mode an
    // action left.
    con.setVideoMode(0);
    app.program.textModeActive = true;
    rebuildMenuBar(s, menu.menuBar);
    menu.menuCaption = kMenuCaption;
    // A stored position holds the cell before the pointer's, hence the + 1 on row and column.
    movePointer(con, static_cast<Integer>(menu.menuRow + 1),
                static_cast<Integer>(menu.menuColumn + 1));
    // A stored row of 0 puts the pointer at row 12, column 40 instead.
    if (menu.menuRow == 0) movePointer(con, 12, 40);
    menu.menuChoice = runMenu(con, menu.menuBar, s.foreground, s.background, s.backgroundChar,
                              menu.menuCaption, menu.menuNumber, menu.menuItem, s.mouseState);
    // The pointer is hidden before any action runs.
    hidePointer(con);
    dispatchChoice(con, app, menu.menuChoice);
  }
}

// A code with no row stores the File menu's first item as the next position and does nothing else.
void dispatchChoice(Console& con, AppState& app, Integer choice) {
  const DispatchRow* row = dispatchRow(choice);
  if (row == nullptr) {
    store(app.menu, kFileFirst);
    hidePointer(con);
    return;
  }
  // With before and beforeNoHide the action may still change the stored position, as Load does
  // when a file cannot be read. With after, the table's position replaces whatever the action
  // stored. With byAction, the action alone decides.
  switch (row->timing) {
    case Timing::before:
      store(app.menu, row->position);
      hidePointer(con);
      row->action(con, app);
      break;
    case Timing::beforeNoHide:
      store(app.menu, row->position);
      row->action(con, app);
      break;
    case Timing::after:
      row->action(con, app);
      store(app.menu, row->position);
      hidePointer(con);
      break;
    case Timing::byAction: row->action(con, app); break;
  }
}

// A yes answer resets the colours and calls exitProgram; otherwise the bar reopens on Quit
// program, item 2 of the File menu.
void confirmQuit(Console& con, AppState& app) {
  const ProgramState& s = app.program;
  drawMessageWindow(con, s);
  con.moveCursor(16, 12);
  con.writeText("Are you sure you want to quit (Y/N)? ");
  con.moveCursor(18, 12);
  con.writeLine("Press Y or N or click with mouse.");
  if (askYesNo(con, s)) {
    con.setColors(s.foreground, s.background);
    exitProgram(con, s);
  }
  store(app.menu, menuPosition(0, 2));
  hidePointer(con);
}

// The command, for example "FORMAT A:" from the Utilities menu, runs on a cleared screen in the
// program's colours.
void formatDrive(Console& con, const ProgramState& program, std::string_view command) {
  con.setColors(program.foreground, program.background);
  con.clearScreen();
  // Its report, and any failure to start, stays on the screen until a key.
  con.runCommand(command, Machine::AfterCommand::keepFailure);
}

void deleteLogFile(Console& con, const ProgramState& program) {
  // No question is asked, and a log that is not there (or cannot go) passes in silence.
  resumeNext([&] { con.deleteFile(joinPath(program.dataPath, "tervik.log")); });
}

// Runs TKDOCS.COM from the data directory on a cleared screen, keeping any failure on the screen
// as formatDrive does.
void readManual(Console& con, const ProgramState& program) {
  const std::string path = joinPath(program.dataPath, "TKDOCS.COM");
  con.setColors(program.foreground, program.background);
  con.clearScreen();
  con.runProgram(path, Machine::AfterCommand::keepFailure);
}

// Writes three lines in the message window at rows 16 to 18, column 12, then waits for OK.
void showEnvironmentInfo(Console& con, const ProgramState& program) {
  drawMessageWindow(con, program);
  con.moveCursor(16, 12);
  con.writeLine("You can tell Tervik where to find its data files by");
  con.moveCursor(17, 12);
  con.writeLine("Using the DOS SET command before running Tervik.");
  con.moveCursor(18, 12);
  con.writeLine("EXAMPLE: SET TERVIK=C:\\TERVIK <Enter>");
  waitForOk(con, program);
}

}  // namespace tervik
