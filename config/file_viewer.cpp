#include "config/file_viewer.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/program_state.hpp"
#include "platform/scan_codes.hpp"
#include "platform/text.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr int kLinesPerPage = 20;
constexpr int kTitleRow = 4;
constexpr int kStatusRow = 25;

// What one showFile call works with.
struct Viewer {
  Console& con;
  const ProgramState& program;
  std::string fileToView;
};

void normalColors(const Viewer& v) {
  v.con.setColors(v.program.foreground, v.program.background);
}

// The status colours: bright white on the user's text colour.
void statusColors(const Viewer& v) {
  v.con.setColors(15, v.program.foreground);
}

// Text for one row: what does not fit from `column` on starts at column 1 and is cut at 80.
void writeOnRow(Console& con, int row, int column, std::string_view text) {
  if (column + static_cast<int>(text.size()) - 1 > kColumns) column = 1;
  con.moveCursor(row, std::max(1, column));
  con.writeText(text.substr(0, kColumns));
}

void writeTitle(const Viewer& v) {
  Console& con = v.con;
  const ProgramState& s = v.program;
  con.moveCursor(kTitleRow, 1);
  con.writeText(repeat(kColumns, static_cast<char>(s.backgroundChar)));
  const std::string title = "Viewing: " + v.fileToView;
  // (80 - length) / 2 to the nearest column, a half to the even one.
  const int column = toInteger((kColumns - static_cast<int>(title.size())) / 2.0);
  con.setColors(s.background, s.foreground);
  writeOnRow(con, kTitleRow, column, title);
  normalColors(v);
}

void writeStatus(const Viewer& v) {
  Console& con = v.con;
  statusColors(v);
  con.moveCursor(kStatusRow, 1);
  con.writeText(repeat(kColumns, ' '));
  writeOnRow(con, kStatusRow, 1,
             "Viewing " + upperCase(v.fileToView) + ".  Any key for more or <Esc> for menu.");
  normalColors(v);
}

// Up to 20 lines, or the end notice once the data have run out.
void showPage(const Viewer& v, int file) {
  Console& con = v.con;
  for (int line = 0; line < kLinesPerPage; ++line) {
    if (con.endOfFile(file)) {
      con.moveCursor(24, 26);
      con.tone(1000, 1);
      con.setColors(v.program.background, v.program.foreground);
      con.writeText("END OF FILE!  Press <Esc>...");
      normalColors(v);
      return;
    }
    // Without a line end at the cut, the rest goes on where the cut part stopped, as the whole
    // line would.
    bool lineEnded = false;
    const std::string part = con.fileReadLinePart(file, kViewerLongestLine, lineEnded);
    if (lineEnded) {
      con.writeLine(part);
    } else {
      con.writeText(part);
    }
  }
}

void showNotFound(const Viewer& v) {
  Console& con = v.con;
  statusColors(v);
  con.moveCursor(kStatusRow, 1);
  con.tone(1000, 1);
  con.writeText(repeat(kColumns, ' '));
  con.moveCursor(kStatusRow, 20);
  con.writeText("FILE NOT FOUND --- Press a key");
  normalColors(v);
  con.waitKey();
}

}  // namespace

void showFile(Console& con, const ProgramState& program, std::string fileToView) {
  if (fileToView.empty()) return;
  Viewer v{con, program, std::move(fileToView)};
  std::string& path = v.fileToView;
  writeTitle(v);
  con.setTextWindow(5, 25);
  con.clearScreen();
  int file = 0;
  try {
    if (!(path.size() >= 2 && path[1] == ':') && path.front() != '\\') {
      path = program.listDirectory + "\\" + path;
    }
    file = con.freeFileNumber();
    con.openFile(path, OpenMode::input, file);
    for (;;) {
      showPage(v, file);
      writeStatus(v);
      const std::string key = con.waitKey();
      con.clearScreen();
      if (key[0] == keys::kEsc) break;
      pause(con, kPollPause);
    }
  } catch (const Failure&) {
    showNotFound(v);
  }
  if (file != 0) resumeNext([&] { con.closeFile(file); });
  con.setTextWindow(1, 25);
}

}  // namespace tervik
