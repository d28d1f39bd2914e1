#pragma once
// The file viewer: a text file twenty lines a page below a title row, until Esc.
#include <cstddef>
#include <string>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// A longer line is cut there and goes on as the next line of the page, so that a page costs at
// most 20 of these whatever the file holds (a log's unwritten tail can be all NUL bytes).
inline constexpr std::size_t kViewerLongestLine = 32'000;

// Shows fileToView ("" shows nothing); a relative path is taken below listDirectory. Leaves the
// text window at rows 1-25.
void showFile(Console& con, const ProgramState& program, std::string fileToView);

}  // namespace tervik
