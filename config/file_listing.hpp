#pragma once
// The file listing and chooser: the names matching `fileMask` in `listDirectory`, page by page,
// and in choose mode a pick by pointer or typed name, returned as a full path.
#include <optional>
#include <string>
#include <string_view>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Draws in the program's colours and polls the pointer as its mouseState says. Returns the
// chosen file, none when nothing was chosen (or selectMode was false). Leaves the text window at
// rows 1-25.
std::optional<std::string> listFiles(Console& con, const ProgramState& program,
                                     std::string_view listDirectory, std::string_view fileMask,
                                     bool selectMode);

}  // namespace tervik
