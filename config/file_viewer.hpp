#pragma once
// The file viewer: a text file twenty lines a page below a title row, until Esc.
#include "core/console.hpp"

namespace tervik {

// Shows fileToView ("" shows nothing); a relative path is taken below listDirectory. Leaves the
// text window at rows 1-25.
void showFile(Console& con);

}  // namespace tervik
