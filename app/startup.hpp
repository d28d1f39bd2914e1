#pragma once
// Start-up fills the program state before the first menu; exit leaves the machine as found.
#include "core/console.hpp"

namespace tervik {

// The start-up steps in order, then the main menu, which does not return.
[[noreturn]] void startUp(Console& con);
// Start-up without entering the menu; what startUp runs before it.
void prepareProgram(Console& con);

void readDataPath(Console& con);
void captureStartDirectory(Console& con);
void restoreDefaults();
void loadColorSet(Console& con);
void detectAdapter(Console& con);
[[noreturn]] void exitProgram(Console& con);

}  // namespace tervik
