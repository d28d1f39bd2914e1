#include "app/startup.hpp"

#include "app/main_menu.hpp"
#include "core/platform/text.hpp"
#include "core/program_state.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

struct AdapterProbe {
  int mode;
  const char* name;
};
constexpr AdapterProbe kProbes[] = {{12, "VGA"}, {13, "MCGA"}, {9, "EGA"}, {2, "CGA"}};

}  // namespace

void readDataPath(Console& con, ProgramState& program) {
  std::string value = con.environmentValue("TERVIK");
  // A host path is taken in its DOS form, so that the rest of the program sees drive paths.
  // A host path that no drive holds cannot be reached, so it counts as no setting.
  if (!value.empty() && value.front() == '/') value = con.dos().dosPathOf(value);
  if (value.empty()) {
    program.dataPath = "";
    return;
  }
  if (value.back() != '\\') value += '\\';
  program.dataPath = value;
}

void captureStartDirectory(Console& con, ProgramState& program) {
  con.setColors(program.background, program.background);
  con.clearScreen();
  // The drive layer knows the current directory; no listing file is needed to find it.
  program.startDirectory = con.dos().currentDirectory();
  program.listDirectory = program.startDirectory;
}

void restoreDefaults(ProgramState& program) {
  ProgramState& s = program;
  s.spareSwitch = kOff;
  s.showElapsed = kOn;
  if (s.dataPath.empty()) s.dataPath = upperCase(s.startDirectory);
  s.logSwitch = kOn;
  s.testSwitch = {kOn, kOn, kOn, kOff, kOn, kOn};
  s.continuousRun = kOn;
  s.driveSwitch = {kOff, kOff, kOn, kOff, kOff, kOff, kOff, kOff};
  s.driveName = {"A:", "B:", "C:", "D:", "E:", "F:", "G:", "H:"};
  s.runHours = 0;
}

void loadColorSet(Console& con, ProgramState& program) {
  ProgramState& s = program;
  s.foreground = 7;
  s.background = 0;
  // A value out of its range counts as a short file: it would stop every later screen.
  auto readColor = [&](Integer& field, int highest) {
    Integer value = 0;
    con.fileReadItem(4, value);
    if (value < 0 || value > highest) fail(ErrorNumber::illegalFunctionCall);
    field = value;
  };
  try {
    const std::string path = joinPath(s.dataPath, "MCOLOR.DAT");
    con.openFile(path, OpenMode::input, 4);
    readColor(s.foreground, 15);
    readColor(s.background, 15);
    readColor(s.backgroundChar, 255);
    con.closeFile(4);
    con.setColors(s.foreground, s.background);
    con.clearScreen();
  } catch (const Failure&) {
    // A missing, unreadable or short colour file leaves what was read so far, and its number
    // free for the next open.
    resumeNext([&] { con.closeFile(4); });
  }
}

void detectAdapter(Console& con, ProgramState& program) {
  ProgramState& s = program;
  s.adapterName = "";
  for (const AdapterProbe& probe : kProbes) {
    if (!resumeNext([&] { con.setVideoMode(probe.mode); })) {
      s.adapterName = probe.name;
      break;
    }
  }
  if (s.adapterName.empty()) s.adapterName = "MONO";
  con.setVideoMode(0);
}

void prepareProgram(Console& con, ProgramState& program) {
  // Until the colour file is read, a failing step is skipped and start-up goes on.
  resumeNext([&] { readDataPath(con, program); });
  resumeNext([&] { captureStartDirectory(con, program); });
  restoreDefaults(program);
  loadColorSet(con, program);
  detectAdapter(con, program);
  detectMouse(con, program.mouseState);
}

void startUp(Console& con, AppState& app) {
  prepareProgram(con, app.program);
  runMainMenu(con, app);
}

void exitProgram(Console& con, const ProgramState& program) {
  const ProgramState& s = program;
  hidePointer(con);
  // A start directory removed meanwhile must not keep the user from leaving.
  resumeNext([&] { con.changeDirectory(s.startDirectory); });
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  con.endProgram();
}

}  // namespace tervik
