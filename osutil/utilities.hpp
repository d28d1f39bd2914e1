#pragma once
// The operating-system utilities: the data directory dialog and Shell to DOS.
#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Asks for a directory until one can be made current (or the reply is empty, which takes
// startDirectory); leaves it upper-cased in listDirectory.
void setDataPath(Console& con, ProgramState& program);

// Runs one typed command, or the user's interactive shell for an empty reply, then waits for OK.
void runShellCommand(Console& con, const ProgramState& program);

}  // namespace tervik
