#include "app/startup.hpp"

#include "app/data_directory.hpp"
#include "app/main_menu.hpp"
#include "burnin/test_table.hpp"
#include "core/program_state.hpp"
#include "platform/text.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

struct AdapterProbe {
  int mode;
  VideoAdapter adapter;
};
constexpr AdapterProbe kProbes[] = {{12, VideoAdapter::vga},
                                    {13, VideoAdapter::mcga},
                                    {9, VideoAdapter::ega},
                                    {2, VideoAdapter::cga}};

}  // namespace

void readDataPath(Console& con, ProgramState& program) {
  std::string value =
      dataDirectorySetting([&](std::string_view name) { return con.environmentValue(name); }).path;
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
  s.spareSwitch = false;
  s.showElapsed = true;
  if (s.dataPath.empty()) s.dataPath = upperCase(s.startDirectory);
  s.logSwitch = true;
  for (const TestEntry& test : kTests) s.test(test.index) = test.defaultOn;
  s.continuousRun = true;
  s.driveSwitch = {false, false, true, false, false, false, false, false};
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
  // A machine without any of the graphics modes has a monochrome adapter.
  s.adapterName = VideoAdapter::mono;
  for (const AdapterProbe& probe : kProbes) {
    if (!resumeNext([&] { con.setVideoMode(probe.mode); })) {
      s.adapterName = probe.adapter;
      break;
    }
  }
  con.setVideoMode(0);
}

void prepareProgram(Console& con, ProgramState& program) {
  // Until the colour file is read, a failing step is skipped and start-up goes on.
  resumeNext([&] { readDataPath(con, program); });
  resumeNext([&] { captureStartDirectory(con, program); });
  restoreDefaults(program);
  loadColorSet(con, program);
  detectAdapter(con, program);
  program.mouseState = detectMouse(con);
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
