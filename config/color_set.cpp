#include "config/color_set.hpp"

#include <string>
#include <string_view>

#include "core/program_state.hpp"
#include "platform/text.hpp"
#include "ui/dialogs.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr char kBlock = static_cast<char>(219);
constexpr Integer kBackgroundChars[] = {32, 176, 177, 178};
// What the mouse driver's text pointer does to the attribute of the cell it shows.
constexpr int kPointerMask = 0x77;

void writeAt(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeText(text);
}

bool pointed(const ProgramState& program) {
  return program.mouseState;
}

// A palette item: its label and five blocks in colour n on black.
void writeSample(Console& con, Integer n, std::string_view open, std::string_view close) {
  con.setColors(n, 0);
  con.writeText(open);
  con.writeText(n);
  con.writeText(close);
  con.writeText(repeat(5, kBlock));
}

// A palette's first row: the label of colour 0, the word BLACK in black on white, the title.
void writePaletteHead(Console& con, int row, std::string_view label, std::string_view title) {
  con.moveCursor(row, 1);
  con.setColors(7, 0);
  con.writeText(label);
  con.setColors(0, 7);
  con.writeText("BLACK");
  con.setColors(7, 0);
  con.writeText(title);
}

void drawForegroundPalette(Console& con) {
  writePaletteHead(con, 3, "    [ 0 ] ", "                  Foreground Colors");
  con.moveCursor(5, 1);
  for (Integer n = 1; n <= 5; ++n) writeSample(con, n, "    [", "] ");
  con.moveCursor(7, 1);
  for (Integer n = 6; n <= 9; ++n) writeSample(con, n, "    [", "] ");
  con.setColors(10, 0);
  con.writeText("    [10 ] " + repeat(5, kBlock));
  con.moveCursor(9, 1);
  for (Integer n = 11; n <= 15; ++n) writeSample(con, n, "   [", "] ");
}

void drawBackgroundPalette(Console& con) {
  writePaletteHead(con, 11, " [ 0 ]", "                Background Colors");
  con.moveCursor(13, 1);
  for (Integer n = 1; n <= 7; ++n) writeSample(con, n, " [", "]");
  con.setColors(7, 0);
}

// Waits for a click and returns the cell it was on.
PointerPoll waitForClick(Console& con, const ProgramState& program) {
  HeldButton held(con);
  PointerPoll at;
  do {
    at = readPointer(con, program.mouseState);
    held.ignoreHeld(at);
  } while (!at.buttonDown);
  return at;
}

// Waits for a click and returns the colour under the pointer.
Integer clickedColor(Console& con, const ProgramState& program) {
  const PointerPoll at = waitForClick(con, program);
  // The cell keeps its own attribute; the pointer shows it inverted, and that is what the
  // table reads.
  const int underPointer = con.attrAt(at.row + 1, at.column + 1) ^ kPointerMask;
  const Integer colour = colorForAttribute(underPointer);
  hidePointer(con);
  pause(con, kPollPause);
  return colour;
}

// A typed number, asked again until it lies in the range its prompt names: a colour outside
// it could not be drawn.
Integer typedNumber(Console& con, std::string_view prompt, Integer lowest, Integer highest) {
  Integer value = 0;
  for (;;) {
    con.moveCursor(16, 12);
    con.inputLine(prompt, value, false);
    if (value >= lowest && value <= highest) return value;
    writeAt(con, 16, 11, repeat(kMessageWindow.inner, ' '));
    writeAt(con, 17, 11, repeat(kMessageWindow.inner, ' '));
  }
}

void chooseForeground(Console& con, ProgramState& program) {
  ProgramState& s = program;
  drawMessageWindow(con, s);
  if (!pointed(s)) {
    if (s.adapterName == VideoAdapter::mono)
      writeAt(con, 18, 12, "MONOCHROME -- Choose 7 or 0 only.");
    s.foreground = typedNumber(con, "Enter the number for the foreground color (0-15):", 0, 15);
    return;
  }
  writeAt(con, 16, 12, "Click on your choice of foreground colors");
  if (s.adapterName == VideoAdapter::mono) {
    writeAt(con, 18, 12, "MONOCHROME -- Choose 7 (white) or 0 (black) only.");
  }
  s.foreground = clickedColor(con, s);
}

void chooseBackground(Console& con, ProgramState& program) {
  ProgramState& s = program;
  drawMessageWindow(con, s);
  if (!pointed(s)) {
    writeAt(con, 18, 12, "MONOCHROME -- Choose 7 or 0 only");
    s.background = typedNumber(con, "Enter the number for the background color (0-7):", 0, 7);
    return;
  }
  writeAt(con, 16, 12, "Click on your choice of background colors");
  writeAt(con, 18, 12, "MONOCHROME -- Choose 7(white) or 0(black) only.");
  showPointer(con);
  s.background = clickedColor(con, s);
}

// The YES/NO answer, with the pointer hidden and the pause after it.
YesNoAnswer askYesNoReply(Console& con, const ProgramState& program) {
  const YesNoAnswer answer = askYesNoAnswer(con, program);
  hidePointer(con);
  pause(con, kPollPause);
  return answer;
}

// The sample in both colour combinations and the question; true when the user turned the
// choice down (N typed or clicked; anything else keeps it).
bool previewRefused(Console& con, const ProgramState& program) {
  const ProgramState& s = program;
  drawMessageWindow(con, s);
  con.moveCursor(16, 30);
  con.setColors(s.foreground, s.background);
  con.writeText("NORMAL    ");
  con.setColors(s.background, s.foreground);
  con.writeText("REVERSED");
  con.setColors(s.foreground, s.background);
  if (!pointed(s)) {
    con.moveCursor(18, 24);
    std::string reply;
    con.inputLine("This is your choice. OK? (Y/N): ", reply, false);
    return upperCase(reply) == "N";
  }
  writeAt(con, 18, 28, "This is your choice. OK?");
  return askYesNoReply(con, s) == YesNoAnswer::no;
}

void drawBackgroundCharScreen(Console& con, const ProgramState& program) {
  const ProgramState& s = program;
  con.setColors(s.foreground, s.background);
  con.clearScreen();
  writeAt(con, 4, 21, "BACKGROUND CHARACTERS FOR MENU SCREEN");
  writeAt(con, 7, 1, "                0             1            2            3");
  const std::string sample = repeat(27, ' ') + repeat(7, static_cast<char>(176)) + repeat(6, ' ') +
                             repeat(7, static_cast<char>(177)) + repeat(6, ' ') +
                             repeat(7, static_cast<char>(178));
  for (int row = 9; row <= 13; ++row) writeAt(con, row, 1, sample);
}

void chooseBackgroundChar(Console& con, ProgramState& program) {
  ProgramState& s = program;
  drawMessageWindow(con, s);
  if (!pointed(s)) {
    writeAt(con, 18, 12, "Enter 0 for no background");
    const Integer choice =
        typedNumber(con, "Enter the number for the background character (0-3):", 0, 3);
    s.backgroundChar = kBackgroundChars[choice];
    return;
  }
  writeAt(con, 16, 12, "Click on your choice of background characters");
  writeAt(con, 18, 12, "Click under 0 for no background character");
  showPointer(con);
  const PointerPoll at = waitForClick(con, s);
  s.backgroundChar = static_cast<Integer>(con.charAt(at.row + 1, at.column + 1));
  hidePointer(con);
  pause(con, kPollPause);
}

void saveColorFile(Console& con, const ProgramState& program) {
  const ProgramState& s = program;
  int file = 0;
  try {
    file = con.freeFileNumber();
    con.openFile(joinPath(s.dataPath, "MCOLOR.DAT"), OpenMode::output, file);
    con.fileWriteLine(file, s.foreground);
    con.fileWriteLine(file, s.background);
    con.fileWriteLine(file, s.backgroundChar);
    con.closeFile(file);
  } catch (const Failure&) {
    if (file != 0) resumeNext([&] { con.closeFile(file); });
    drawMessageWindow(con, s);
    con.tone(1000, 1);
    writeAt(con, 16, 12, "Error Writing Color File!");
    writeAt(con, 17, 12, "Check drive and path specifications. If for floppy disk,");
    writeAt(con, 18, 12, "make sure formatted, non-protected disk is in drive.");
    waitForOk(con, s);
  }
}

}  // namespace

Integer colorForAttribute(int attribute) {
  // 0x76..0x70 give 1..7 and 0x7F..0x78 give 8..15: colour n on black seen through the pointer.
  if (attribute >= 0x70 && attribute <= 0x7F) return static_cast<Integer>(attribute ^ kPointerMask);
  return 0;
}

void editColorSet(Console& con, ProgramState& program) {
  ProgramState& s = program;
  for (;;) {
    pause(con, kPollPause);
    hidePointer(con);
    con.setColors(7, 0);
    con.clearScreen();
    drawForegroundPalette(con);
    drawBackgroundPalette(con);
    chooseForeground(con, s);
    if (s.foreground == 0) s.background = 7;
    chooseBackground(con, s);
    if (s.background == s.foreground) {
      s.foreground = 7;
      s.background = 0;
      continue;
    }
    if (previewRefused(con, s)) {
      s.foreground = 7;
      s.background = 0;
      continue;
    }
    break;
  }
  drawBackgroundCharScreen(con, s);
  chooseBackgroundChar(con, s);
  drawMessageWindow(con, s);
  writeAt(con, 16, 24, "Save this color set to disk?");
  if (askYesNoReply(con, s) == YesNoAnswer::yes) saveColorFile(con, s);
  hidePointer(con);
}

}  // namespace tervik
