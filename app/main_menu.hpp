#pragma once
// The main loop: the program's menu bar with its live values, and what each choice does.
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "core/console.hpp"
#include "core/program_state.hpp"
#include "ui/menu.hpp"

namespace tervik {

// The caption let into the bar's top edge.
inline constexpr std::string_view kMenuCaption =
    "\xB5 Use Mouse/Cursor/Letter/Number Keys To Make Selections \xC6";

// Rebuilds the bar, shows the menu, acts on the choice; again until the user quits.
[[noreturn]] void runMainMenu(Console& con, AppState& app);

// Titles, items (with the current values in brackets) and help lines of every menu.
void rebuildMenuBar(const ProgramState& program, MenuBar& bar);

// Runs the action of a choice code and stores where the bar reopens next time.
void dispatchChoice(Console& con, AppState& app, Integer choice);

// On and off change places; a switch holding another text keeps it.
void toggleSwitch(Switch& value);
// The mouse on and off.
void toggleSwitch(bool& value);

// The quit question; leaves the program when answered yes.
void confirmQuit(Console& con, AppState& app);

// Where the menu bar reopens: menu, item, and the cell before the pointer's (row - 1, column - 1).
struct MenuPosition {
  Integer menu = 0;
  Integer item = 0;
  Integer row = 0;
  Integer column = 0;
};

// The bar reopened on `item` of `menu`: the pointer goes on the item's row, at a column of its
// menu's that lies inside the pull-down whatever the items say.
constexpr MenuPosition menuPosition(Integer menu, Integer item) {
  constexpr Integer kMenuColumns[] = {4, 7, 19, 29, 38, 43, 55, 56};
  return {menu, item, static_cast<Integer>(item + 3), kMenuColumns[menu]};
}

void storeMenuPosition(MenuState& state, Integer menu, Integer item, Integer row, Integer column);

// The help and housekeeping actions of the menus.
void formatDrive(Console& con, const ProgramState& program, std::string_view command);
void deleteLogFile(Console& con, const ProgramState& program);
void readManual(Console& con, const ProgramState& program);
void showEnvironmentInfo(Console& con, const ProgramState& program);

}  // namespace tervik
