#pragma once
// Configuration files: the run options as 19 text lines in NAME.RUN in the data directory.
#include <optional>
#include <string>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Asks for a name and writes the run options to dataPath\NAME.RUN; sets currentConfig.
void saveConfiguration(Console& con, ProgramState& program);
// Reads the run options from the file chosen in the listing (none reads nothing) and makes it
// currentConfig. False when the file could not be read, after saying so.
bool loadConfiguration(Console& con, ProgramState& program,
                       const std::optional<std::string>& chosenFile);
// Reads the run options from the DOS path `path`. False, with nothing else said, when it cannot
// or when the run time is not a number or negative: the options read before the failure stay.
bool readConfiguration(Console& con, RunOptions& options, const std::string& path);
// Deletes the chosen file after a yes/no question and makes it currentConfig; none does nothing.
void deleteConfiguration(Console& con, ProgramState& program,
                         const std::optional<std::string>& chosenFile);

}  // namespace tervik
