#pragma once
// The main loop: the program's menu bar with its live values, and what each choice does.
#include <string>
#include <string_view>

#include "core/console.hpp"

namespace tervik {

// The caption let into the bar's top edge.
inline constexpr std::string_view kMenuCaption =
    "\xB5 Use Mouse/Cursor/Letter/Number Keys To Make Selections \xC6";

// Rebuilds the bar, shows the menu, acts on the choice; again until the user quits.
[[noreturn]] void runMainMenu(Console& con);

// Titles, items (with the current values in brackets) and help lines of every menu.
void rebuildMenuBar();

// Runs the action of a choice code and stores where the bar reopens next time.
void dispatchChoice(Console& con, Integer choice);

// "ON" <-> "OFF" and "YES" <-> "NO"; any other value stays.
void toggleSwitch(std::string& value);

// The quit question; leaves the program when answered "Y".
void confirmQuit(Console& con);

// Where the menu bar reopens: menu, item, and the cell before the pointer's (row - 1, column - 1).
void storeMenuPosition(Integer menu, Integer item, Integer row, Integer column);

// The help and housekeeping actions of the menus.
void formatDrive(Console& con, std::string_view command);
void deleteLogFile(Console& con);
void readManual(Console& con);
void showEnvironmentInfo(Console& con);

}  // namespace tervik
