#pragma once
// The screen colour set: the editor for foreground, background and the menu's background
// character, and the colour file MCOLOR.DAT that keeps them.
#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// The colour that an attribute read under the mouse pointer stands for (the pointer shows its
// cell inverted by exclusive-or 0x77): 0x76..0x70 give 1..7, 0x7F..0x78 give 8..15, anything
// else 0.
Integer colorForAttribute(int attribute);

// The editor, by typed numbers or by the pointer as mouseState says; saves MCOLOR.DAT after Y.
void editColorSet(Console& con, ProgramState& program);

}  // namespace tervik
