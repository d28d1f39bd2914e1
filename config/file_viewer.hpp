#pragma once
// The file viewer: a text file twenty lines a page below a title row, until Esc.
#include <string>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Shows fileToView ("" shows nothing); a relative path is taken below listDirectory. Leaves the
// text window at rows 1-25.
void showFile(Console& con, const ProgramState& program, std::string fileToView);

}  // namespace tervik
