#pragma once
// Configuration files: the run options as 19 text lines in NAME.RUN in the data directory, then
// one line for each test added since the six designed ones.
#include <optional>
#include <string>
#include <vector>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Asks for a name and writes the run options to dataPath\NAME.RUN; sets currentConfig.
void saveConfiguration(Console& con, ProgramState& program);
// Reads the run options from the file chosen in the listing (none reads nothing) and makes it
// currentConfig. False when the file could not be read, after saying so.
bool loadConfiguration(Console& con, ProgramState& program,
                       const std::optional<std::string>& chosenFile);
enum class ConfigurationRead {
  read,
  unreadable,  // missing, short, or a run time that is no number or negative
  newer,       // lines after the run time for tests this version does not know
};
// Reads the run options from the DOS path `path`, saying nothing. An unreadable file leaves the
// switches read before the failure; a newer one changes nothing. `why`, if given, gets what
// made it unreadable ("it does not exist", "line 19: the run time 'x' is no number of hours").
ConfigurationRead readConfiguration(Console& con, RunOptions& options, const std::string& path,
                                    std::string* why = nullptr);

// Where a NAME.RUN file's switches land: `designed` on the lines before the run time, `added` (the
// tests beyond the designed six, in table order) on the lines after it.
struct RunFileSwitches {
  std::vector<Switch*> designed;
  std::vector<Switch*> added;
};
// readConfiguration into the switches given.
ConfigurationRead readRunFile(Console& con, const std::string& path,
                              const RunFileSwitches& switches, Single& runHours,
                              std::string* why = nullptr);
// Deletes the chosen file after a yes/no question and makes it currentConfig; none does nothing.
void deleteConfiguration(Console& con, ProgramState& program,
                         const std::optional<std::string>& chosenFile);

}  // namespace tervik
