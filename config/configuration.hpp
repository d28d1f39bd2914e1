#pragma once
// Configuration files: the run options as 19 text lines in NAME.RUN in the data directory.
#include "core/console.hpp"

namespace tervik {

// Asks for a name and writes the run options to dataPath\NAME.RUN; sets currentConfig.
void saveConfiguration(Console& con);
// Reads the run options from chosenFile (set by listFiles); "" reads nothing.
void loadConfiguration(Console& con);
// Reads the run options from the DOS path `path`. False, with nothing else said, when it cannot
// or when the run time is not a number or negative: the options read before the failure stay.
bool readConfiguration(Console& con, const std::string& path);
// Deletes chosenFile after a yes/no question; "" does nothing.
void deleteConfiguration(Console& con);

}  // namespace tervik
