/*
 * Builds the RunTest fixture and reads its log back. The constructor puts drives C: and D: (slots
 * 2 and 3) on two temporary directories, creates C:\LOG for the log, sets the program's options
 * and detects the mouse through the console, then lengthens the idle limit; logBytes reads the log
 * file whole and logMessages picks lines out of it.
 */
#include "test/support/run_fixture.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "app/startup.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {

namespace {
DriveRoots rootsFor(const TempDir& c, const TempDir& d) {
  DriveRoots roots;
  roots[2] = c.path();
  roots[3] = d.path();
  return roots;
}
}  // namespace

RunTest::RunTest()
    : dos(rootsFor(driveC, driveD), driveC.path()), console(machine, dos, machine.host) {
  std::filesystem::create_directories(driveC.path() / "LOG");
  program.startDirectory = "C:\\";
  program.listDirectory = "C:\\";
  program.dataPath = "C:\\LOG";
  program.adapterName = VideoAdapter::vga;
  // The colours are assigned after restoreDefaults, so 7 on 0 holds whatever the defaults set.
  restoreDefaults(program);
  program.foreground = 7;
  program.background = 0;
  program.textModeActive = true;
  program.mouseState = detectMouse(console);
  // Long enough for the paced display tests, which poll on for half a minute.
  machine.setIdleLimit(std::chrono::seconds(60));
}

std::string RunTest::logBytes() const {
  std::ifstream in(driveC.path() / "LOG" / "tervik.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> RunTest::logMessages() const {
  std::vector<std::string> messages;
  const std::string bytes = logBytes();
  std::size_t start = 0;
  int line = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    if (line % 4 == 1) messages.push_back(bytes.substr(start, end - start));
    ++line;
    // When no CRLF was found, end is the size, so start passes it and the loop stops.
    start = end + 2;
  }
  return messages;
}

}  // namespace tervik::testing
