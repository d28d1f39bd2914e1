#pragma once
// The pull-down menu bar: the program's one way of choosing an action.
#include <string_view>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Repaints the whole screen and lets the user pick an item with the arrows, hot letters,
// digits or the mouse. choice = 10 * menu + item (both as counted on screen, menu from 0),
// or -1 for Esc. reopenItem 0 means the first item. The mouse is polled only when mouseSwitch
// is "YES"; the pointer may be left showing, so the caller hides it.
void runMenu(Console& con, Integer& choice, const MenuBar& menuBar, Integer foreground,
             Integer background, Integer backgroundChar, std::string_view caption,
             Integer reopenMenu, Integer reopenItem, std::string_view mouseSwitch);

}  // namespace tervik
