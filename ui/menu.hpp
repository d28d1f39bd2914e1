#pragma once
// The pull-down menu bar: the program's one way of choosing an action.
#include <array>
#include <string>
#include <string_view>

#include "core/console.hpp"

namespace tervik {

// Items a menu can hold: the choice code gives each a single digit, and the digit keys pick
// them.
inline constexpr int kMostMenuItems = 9;

// The one number a choice is known by: 10 * menu + item (menu from 0, item from 1).
constexpr Integer choiceCode(int menu, int item) {
  return static_cast<Integer>(10 * menu + item);
}

// The item that `code` names in `menu`; above kMostMenuItems when the code lies past the menu.
constexpr int choiceItem(Integer code, int menu) {
  return code - choiceCode(menu, 0);
}

// Menu bar: 9 menus (the ninth ends the titles) by 11 slots (title, 9 items, help line).
using MenuBar = std::array<std::array<std::string, kMostMenuItems + 2>, 9>;

// What the main loop keeps for the menu bar between passes.
struct MenuState {
  MenuBar menuBar;
  std::string menuCaption;
  // Where the bar reopens: menu, item (0 reads as 1), and the cell before the pointer's.
  Integer menuNumber = 0;
  Integer menuItem = 0;
  Integer menuRow = 0;
  Integer menuColumn = 0;
  Integer menuChoice = 0;
};

// Repaints the whole screen and lets the user pick an item with the arrows, hot letters,
// digits or the mouse. Returns the choice code (menu and item as counted on screen), or -1 for
// Esc. reopenItem 0 means the first item. The mouse is polled only when
// mouseOn; the pointer may be left showing, so the caller hides it.
Integer runMenu(Console& con, const MenuBar& menuBar, Integer foreground, Integer background,
                Integer backgroundChar, std::string_view caption, Integer reopenMenu,
                Integer reopenItem, bool mouseOn);

}  // namespace tervik
