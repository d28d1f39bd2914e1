#include "config/configuration.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/text.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

// The 18 switches in file order; runHours follows as line 19.
template <class Options, class Visit>
void forEachSwitch(Options& options, Visit visit) {
  visit(options.spareSwitch);
  visit(options.showElapsed);
  visit(options.logSwitch);
  for (auto& test : options.testSwitch) visit(test);
  visit(options.continuousRun);
  for (auto& drive : options.driveSwitch) visit(drive);
}

void writeAt(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeText(text);
}

// The message window with three lines and the OK button, announced by the error tone.
void showFileError(Console& con, const ProgramState& program, std::string_view first,
                   std::string_view second, std::string_view third) {
  drawMessageWindow(con, program);
  con.tone(1000, 1);
  writeAt(con, 16, 12, first);
  writeAt(con, 17, 12, second);
  writeAt(con, 18, 12, third);
  waitForOk(con, program);
}

// A file a failure left open must not keep its number for the next attempt.
void closeIfOpen(Console& con, int file) {
  resumeNext([&] { con.closeFile(file); });
}

}  // namespace

void saveConfiguration(Console& con, ProgramState& program) {
  ProgramState& s = program;
  std::string name;
  do {
    drawMessageWindow(con, s);
    writeAt(con, 17, 12, "Enter a name for this configuration file (8 chars. max.)");
    writeAt(con, 18, 12, "Do NOT enter a file extension. Extension will be .RUN");
    con.moveCursor(16, 12);
    con.inputLine("Configuration Name: ", name, true);
  } while (name.find('.') != std::string::npos);
  s.currentConfig = joinPath(s.dataPath, upperCase(name) + ".RUN");
  int file = 0;
  try {
    file = con.freeFileNumber();
    con.openFile(s.currentConfig, OpenMode::output, file);
    forEachSwitch(static_cast<RunOptions&>(s),
                  [&](const Switch& value) { con.fileWriteLine(file, value.text()); });
    con.fileWriteLine(file, s.runHours);
    con.closeFile(file);
  } catch (const Failure&) {
    if (file != 0) closeIfOpen(con, file);
    showFileError(con, s, "Error Writing Configuration File!",
                  "Check drive and path specifications. If for floppy disk,",
                  "make sure formatted, non-protected disk is in drive.");
  }
}

bool readConfiguration(Console& con, RunOptions& options, const std::string& path) {
  int file = 0;
  try {
    file = con.freeFileNumber();
    con.openFile(path, OpenMode::input, file);
    // Each item lands in its field at once, so a short file keeps what was read.
    forEachSwitch(options, [&](Switch& value) {
      std::string text;
      con.fileReadItem(file, text);
      value = Switch::fromText(text);
    });
    // A run time that is not a number, or a negative one, would make a run end at once or
    // never: the file is refused rather than read as 0.
    std::string runTime;
    con.fileReadItem(file, runTime);
    con.closeFile(file);
    const std::optional<Double> hours = wholeNumberValue(runTime);
    if (!hours || *hours < 0) return false;
    options.runHours = toSingle(*hours);
    return true;
  } catch (const Failure&) {
    if (file != 0) closeIfOpen(con, file);
    return false;
  }
}

bool loadConfiguration(Console& con, ProgramState& program,
                       const std::optional<std::string>& chosenFile) {
  ProgramState& s = program;
  s.currentConfig = chosenFile.value_or("");
  if (s.currentConfig.empty()) return true;
  if (readConfiguration(con, s, s.currentConfig)) return true;
  showFileError(con, s, "Error reading configuration file!",
                "File may be corrupt.  Be sure to save configuration",
                "only from within program, after setting choices.");
  return false;
}

void deleteConfiguration(Console& con, ProgramState& program,
                         const std::optional<std::string>& chosenFile) {
  ProgramState& s = program;
  s.currentConfig = chosenFile.value_or("");
  if (s.currentConfig.empty()) return;
  drawMessageWindow(con, s);
  writeAt(con, 16, 12, "Delete " + s.currentConfig + "?  Are you sure?");
  if (!askYesNo(con, s)) return;
  // A file already gone, read-only or on a drive not ready is passed over.
  resumeNext([&] { con.deleteFile(s.currentConfig); });
}

}  // namespace tervik
