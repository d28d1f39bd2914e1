#include "osutil/utilities.hpp"

#include <string>
#include <string_view>

#include "core/program_state.hpp"
#include "platform/text.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

void writeAt(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeText(text);
}

// One pass of the directory dialog; false when the directory could not be made current.
bool askDataPath(Console& con, ProgramState& program) {
  ProgramState& s = program;
  s.listDirectory = "";
  drawMessageWindow(con, s);
  try {
    con.setColors(s.foreground, s.background);
    writeAt(con, 18, 12, "Include drive information if needed...");
    writeAt(con, 17, 12, "Press <Enter> for " + s.startDirectory);
    con.moveCursor(16, 12);
    con.inputLine("Enter new directory: ", s.listDirectory, true);
    s.listDirectory = upperCase(s.listDirectory);
    if (s.listDirectory.empty()) {
      s.listDirectory = s.startDirectory;
      return true;
    }
    if (s.listDirectory.size() != 3 && s.listDirectory.back() == '\\') {
      s.listDirectory.pop_back();
    }
    // Changing into it proves it exists; an empty text is refused like any bad path.
    con.changeDirectory(s.listDirectory);
  } catch (const Failure&) {
    con.moveCursor(17, 12);
    con.tone(1000, 1);
    con.writeText("Invalid directory....press a key");
    con.waitKey();
    s.listDirectory = "";
    return false;
  }
  // A start directory removed meanwhile must not end the program here.
  resumeNext([&] { con.changeDirectory(s.startDirectory); });
  return true;
}

}  // namespace

void setDataPath(Console& con, ProgramState& program) {
  while (!askDataPath(con, program)) {
  }
}

void runShellCommand(Console& con, const ProgramState& program) {
  const ProgramState& s = program;
  con.setColors(s.foreground, s.background);
  drawMessageWindow(con, s);
  writeAt(con, 17, 12, "Enter a DOS command or press Enter for DOS prompt.");
  writeAt(con, 18, 12, "Enter EXIT to return to program.");
  con.moveCursor(16, 12);
  std::string reply;
  con.inputLine("Command to Execute: ", reply, false);
  if (upperCase(reply) == "EXIT") return;
  con.clearScreen();
  con.moveCursor(1, 1);
  con.writeLine("Enter Exit to return to Tervik");
  // What a typed command printed stays until a key, as it stayed on a DOS screen under the OK;
  // the user's shell is left with EXIT, and only its failure to start is held.
  con.runCommand(reply, reply.empty() ? Machine::AfterCommand::keepFailure
                                      : Machine::AfterCommand::keepOutput);
  waitForOkAt(con, s, 21, 75);
}

}  // namespace tervik
