#include "config/configuration.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_state.hpp"
#include "platform/text.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

// The tests the file's 19 designed lines hold; the switches of later tests follow the run time.
constexpr std::size_t kDesignedTests = 6;
static_assert(kTestCount >= kDesignedTests);

// The 18 designed switches in file order; runHours follows as line 19.
template <class Options, class Visit>
void forEachSwitch(Options& options, Visit visit) {
  visit(options.spareSwitch);
  visit(options.showElapsed);
  visit(options.logSwitch);
  for (std::size_t test = 0; test < kDesignedTests; ++test) visit(options.testSwitch[test]);
  visit(options.continuousRun);
  for (auto& drive : options.driveSwitch) visit(drive);
}

template <class Options>
RunFileSwitches runFileSwitches(Options& options) {
  RunFileSwitches switches;
  forEachSwitch(options, [&](auto& value) { switches.designed.push_back(&value); });
  for (std::size_t test = kDesignedTests; test < kTestCount; ++test) {
    switches.added.push_back(&options.testSwitch[test]);
  }
  return switches;
}

// Whether the file holds anything but blanks and line ends from here on.
bool moreInFile(Console& con, int file) {
  while (!con.endOfFile(file)) {
    if (con.fileReadLine(file).find_first_not_of(" \t") != std::string::npos) return true;
  }
  return false;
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

// The message window's lines hold 56 characters; a longer path keeps its end, the file's name.
std::string fittedPath(std::string_view path) {
  constexpr std::size_t kRoom = 56;
  if (path.size() <= kRoom) return std::string(path);
  return "..." + std::string(path.substr(path.size() - (kRoom - 3)));
}

std::string failureText(const Failure& failure) {
  return std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")";
}

// Why the file could not be opened, as someone setting up a run would look for it.
std::string openProblem(Console& con, const std::string& path, const Failure& failure) {
  if (failure.number() == ErrorNumber::fileNotFound) return "it does not exist";
  if (failure.number() == ErrorNumber::pathNotFound) return "its directory does not exist";
  if (failure.number() == ErrorNumber::pathFileAccessError) {
    std::error_code error;
    std::filesystem::path host;
    if (!resumeNext([&] { host = con.dos().resolve(path); }) &&
        std::filesystem::exists(host, error) && !std::filesystem::is_regular_file(host, error)) {
      return "it is not a regular file";
    }
  }
  return failureText(failure);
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
    const RunFileSwitches switches = runFileSwitches(static_cast<RunOptions&>(s));
    for (const Switch* value : switches.designed) con.fileWriteLine(file, value->text());
    con.fileWriteLine(file, s.runHours);
    for (const Switch* value : switches.added) con.fileWriteLine(file, value->text());
    con.closeFile(file);
  } catch (const Failure&) {
    if (file != 0) closeIfOpen(con, file);
    showFileError(con, s, "Error Writing Configuration File!",
                  "Check drive and path specifications. If for floppy disk,",
                  "make sure formatted, non-protected disk is in drive.");
  }
}

ConfigurationRead readRunFile(Console& con, const std::string& path,
                              const RunFileSwitches& switches, Single& runHours, std::string* why) {
  const auto unreadable = [why](std::string text) {
    if (why) *why = std::move(text);
    return ConfigurationRead::unreadable;
  };
  int file = 0;
  bool opened = false;
  std::size_t line = 0;  // the item being read: one a line, as the program writes them
  try {
    file = con.freeFileNumber();
    con.openFile(path, OpenMode::input, file);
    opened = true;
    std::vector<Switch> before;
    for (const Switch* value : switches.designed) before.push_back(*value);
    // Each item lands in its field at once, so a short file keeps what was read.
    for (Switch* value : switches.designed) {
      ++line;
      std::string text;
      con.fileReadItem(file, text);
      *value = Switch::fromText(text);
    }
    // A run time that is not a number, or a negative one, would make a run end at once or
    // never: the file is refused rather than read as 0.
    ++line;
    std::string runTime;
    con.fileReadItem(file, runTime);
    const std::optional<Double> hours = wholeNumberValue(runTime);
    if (!hours || *hours < 0) {
      con.closeFile(file);
      return unreadable("line " + std::to_string(line) + ": the run time '" + runTime + "' is " +
                        (hours ? "negative" : "no number of hours"));
    }
    // A file saved before a test was added lacks its switch: that test stays off.
    std::vector<Switch> added;
    for (std::size_t test = 0; test < switches.added.size(); ++test) {
      Switch value = false;
      if (!con.endOfFile(file)) {
        ++line;
        std::string text;
        con.fileReadItem(file, text);
        value = Switch::fromText(text);
      }
      added.push_back(value);
    }
    // Lines beyond those hold the switches of tests a newer version added: its file is refused
    // whole, not half taken.
    const bool newer = moreInFile(con, file);
    con.closeFile(file);
    if (newer) {
      for (std::size_t at = 0; at < before.size(); ++at) *switches.designed[at] = before[at];
      return ConfigurationRead::newer;
    }
    for (std::size_t test = 0; test < added.size(); ++test) *switches.added[test] = added[test];
    runHours = toSingle(*hours);
    return ConfigurationRead::read;
  } catch (const Failure& failure) {
    if (file != 0) closeIfOpen(con, file);
    if (!opened) return unreadable(openProblem(con, path, failure));
    if (failure.number() == ErrorNumber::inputPastEndOfFile) {
      return unreadable("line " + std::to_string(line) + ": missing, the file ends before its " +
                        std::to_string(switches.designed.size() + 1) + " lines");
    }
    return unreadable("line " + std::to_string(line) + ": " + failureText(failure));
  }
}

ConfigurationRead readConfiguration(Console& con, RunOptions& options, const std::string& path,
                                    std::string* why) {
  return readRunFile(con, path, runFileSwitches(options), options.runHours, why);
}

bool loadConfiguration(Console& con, ProgramState& program,
                       const std::optional<std::string>& chosenFile) {
  ProgramState& s = program;
  s.currentConfig = chosenFile.value_or("");
  if (s.currentConfig.empty()) return true;
  const ConfigurationRead read = readConfiguration(con, s, s.currentConfig);
  if (read == ConfigurationRead::read) return true;
  if (read == ConfigurationRead::newer) {
    showFileError(con, s, "Configuration file from a newer version of Tervik!",
                  fittedPath(s.currentConfig),
                  "It holds tests this version does not know: not loaded.");
    return false;
  }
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
