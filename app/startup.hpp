#pragma once
// Start-up fills the program state before the first menu; exit leaves the machine as found.
#include "burnin/run_state.hpp"
#include "core/console.hpp"
#include "core/program_state.hpp"
#include "ui/menu.hpp"

namespace tervik {

// Everything the program keeps between actions; main creates one and hands it down.
struct AppState {
  ProgramState program;
  MenuState menu;
  RunState run;
  TestRun testRun(Console& con) { return {con, program, run}; }
};

// The start-up steps in order, then the main menu, which does not return.
[[noreturn]] void startUp(Console& con, AppState& app);
// Start-up without entering the menu; what startUp runs before it.
void prepareProgram(Console& con, ProgramState& program);

void readDataPath(Console& con, ProgramState& program);
void captureStartDirectory(Console& con, ProgramState& program);
void restoreDefaults(ProgramState& program);
void loadColorSet(Console& con, ProgramState& program);
void detectAdapter(Console& con, ProgramState& program);
[[noreturn]] void exitProgram(Console& con, const ProgramState& program);

}  // namespace tervik
