#pragma once
// The file listing and chooser: the names matching `fileMask` in `listDirectory`, page by page,
// and in choose mode a pick by pointer or typed name, left as a full path in `chosenFile`.
#include "core/console.hpp"

namespace tervik {

// Reads fileMask, selectMode, listDirectory, mouseState and the colours; sets chosenFile ("" for
// no choice). Leaves the text window at rows 1-25.
void listFiles(Console& con);

}  // namespace tervik
