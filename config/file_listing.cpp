#include "config/file_listing.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/platform/text.hpp"
#include "core/program_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/directory_search.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr int kPageFull = 75;
constexpr int kQuestionRow = 21;
constexpr int kEntryRow = 22;
constexpr int kEntryColumn = 35;
constexpr int kBoxRow = 18;
constexpr int kBoxColumn = 75;
constexpr int kZoneStarts[] = {1, 15, 29, 43, 57};
constexpr int kZoneWidth = 12;
constexpr Single kInvalidNamePause = 2.0f;

// What one listing keeps between its five operations.
struct Listing {
  std::string searchPattern;
  std::string currentName;
  Integer pageCount = 0;
  Integer fileChosen = 0;
  Integer choiceOffered = 0;
  Integer typedEntry = 0;
  Integer outside = 0;
  std::string pickedText;
  Integer pickedRow = 0;
  Integer pickedColumn = 0;
};

Listing listing;

void normalColors(Console& con) {
  con.setColors(state().foreground, state().background);
}

void inverseColors(Console& con) {
  con.setColors(state().background, state().foreground);
}

void writeAt(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeText(text);
}

void writeLineAt(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeLine(text);
}

std::string trimmedRight(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view()
                                                    : text.substr(0, last + 1));
}

// A question on row 21 in inverse colours, answered in the free-standing YES/NO box.
void askOnRow(Console& con, int column, std::string_view question) {
  inverseColors(con);
  writeAt(con, kQuestionRow, column, question);
  normalColors(con);
  askYesNoAt(con, kBoxRow, kBoxColumn);
}

// Blanks over the free-standing YES/NO box, each row ended by a line end.
void clearAnswerBox(Console& con) {
  for (int row = kBoxRow; row <= kBoxRow + 4; ++row) writeLineAt(con, row, kBoxColumn, "     ");
}

// Blanks over the box without line ends, as the page questions leave it.
void blankAnswerBox(Console& con) {
  for (int row = kBoxRow; row <= kBoxRow + 4; ++row) writeAt(con, row, kBoxColumn, "     ");
}

// The closing question; true when the choice is accepted, false for "N" (choose again).
bool confirmChoice(Console& con) {
  ProgramState& s = state();
  s.selectMode = "";
  // A path too long for the row's left part starts the question at column 1.
  const int column = std::max(1, 55 - static_cast<int>(s.chosenFile.size()));
  con.moveCursor(kQuestionRow, column);
  if (s.chosenFile.empty()) {
    con.writeLine(" No File, Correct? ");
  } else {
    con.writeLine(" " + s.chosenFile + ", Correct? ");
  }
  askYesNoAt(con, kBoxRow, kBoxColumn);
  hidePointer(con);
  clearAnswerBox(con);
  normalColors(con);
  if (s.dialogAnswer != "N") {
    writeAt(con, kQuestionRow, 30, repeat(48, ' '));
    s.dialogAnswer = "";
    return true;
  }
  writeAt(con, kQuestionRow, 20, repeat(58, ' '));
  s.dialogAnswer = "";
  if (s.mouseState == "YES" && listing.typedEntry == 0 && listing.fileChosen == 1) {
    writeAt(con, listing.pickedRow, listing.pickedColumn, trimmedRight(listing.pickedText));
    movePointer(con, listing.pickedRow, listing.pickedColumn);
  }
  return false;
}

// Typed entry; false when the name could not be opened (the user chooses again).
bool enterFileName(Console& con) {
  ProgramState& s = state();
  s.chosenFile = "";
  con.moveCursor(kEntryRow, kEntryColumn);
  std::string reply;
  con.inputLine("Enter the filename: ", reply, true);
  if (reply.empty()) return true;
  s.chosenFile = upperCase(joinPath(s.listDirectory, upperCase(reply)));
  try {
    const int file = con.freeFileNumber();
    con.openFile(s.chosenFile, OpenMode::input, file);
    con.closeFile(file);
  } catch (const Failure&) {
    con.tone(1000, 1);
    writeAt(con, kEntryRow, kEntryColumn, repeat(40, ' '));
    writeLineAt(con, kEntryRow, kEntryColumn, "INVALID FILENAME -- Try again");
    pause(con, kInvalidNamePause);
    writeAt(con, kEntryRow, kEntryColumn, repeat(40, ' '));
    return false;
  }
  writeAt(con, kEntryRow, kEntryColumn, repeat(44, ' '));
  listing.fileChosen = 1;
  return true;
}

// The zone whose columns hold `column`, or 0.
int zoneStartOf(int column) {
  for (int start : kZoneStarts) {
    if (column >= start && column < start + kZoneWidth) return start;
  }
  return 0;
}

// A pick with the pointer. False when a key asked for typed entry instead.
bool pickWithPointer(Console& con) {
  ProgramState& s = state();
  inverseColors(con);
  writeAt(con, 23, 37, " CANCEL ");
  writeAt(con, 25, 1, repeat(kColumns, ' '));
  writeAt(con, 25, 1, "Click on your choice...Press any key to enter file manually");
  normalColors(con);
  s.chosenFile = "";
  s.buttonState = "";
  listing.pickedText = "";
  listing.fileChosen = 0;
  listing.typedEntry = 0;
  HeldButton held(con);
  while (s.buttonState != "DOWN") {
    if (!con.pollKey().empty()) {  // the key only switches to typing; it is not kept
      listing.typedEntry = 1;
      return false;
    }
    readPointer(con, s.mouseColumn, s.mouseRow, s.buttonState, s.mouseState);
    held.ignoreHeld(s.buttonState);
  }
  if (s.mouseRow < 5 || s.mouseRow > 21) listing.outside = 1;
  const int zone = zoneStartOf(s.mouseColumn + 1);
  if (zone != 0 && listing.outside == 0) {
    const int row = s.mouseRow + 1;
    s.buttonState = "";
    listing.pickedText = "";
    for (int column = zone; column < zone + kZoneWidth; ++column) {
      listing.pickedText += static_cast<char>(con.charAt(row, column));
    }
    hidePointer(con);
    inverseColors(con);
    writeLineAt(con, row, zone, trimmedRight(listing.pickedText));
    s.chosenFile = trimmedRight(listing.pickedText);
    listing.fileChosen = 1;
    listing.pickedRow = static_cast<Integer>(row);
    listing.pickedColumn = static_cast<Integer>(zone);
  } else {
    s.chosenFile = "";
  }
  s.chosenFile = joinPath(s.listDirectory, s.chosenFile);
  if (trimmedRight(listing.pickedText).empty()) s.chosenFile = "";
  return true;
}

// Offers the choice until one is accepted.
void chooseFile(Console& con) {
  for (;;) {
    listing.outside = 0;
    bool picked = false;
    if (state().mouseState != "YES") {
      listing.typedEntry = 1;
    } else {
      picked = pickWithPointer(con);
    }
    if (!picked && !enterFileName(con)) continue;
    if (confirmChoice(con)) return;
  }
}

// The question between pages; leaves dialogAnswer "Y" to go on.
void askMoreFiles(Console& con) {
  ProgramState& s = state();
  if (listing.fileChosen == 1) return;
  askOnRow(con, 55, "Look at more files?");
  if (s.dialogAnswer == "Y") {
    hidePointer(con);
    blankAnswerBox(con);
    writeLineAt(con, kQuestionRow, 55, repeat(20, ' '));
    con.clearScreen();
    showPointer(con);
    listing.pageCount = 1;
    return;
  }
  s.selectMode = "";
  hidePointer(con);
  blankAnswerBox(con);
  writeAt(con, kQuestionRow, 30, repeat(48, ' '));
  listing.pageCount = kPageFull;
  s.dialogAnswer = "";
  showPointer(con);
}

// A full page: offer the choice here when choosing, then ask for the next page.
void endOfPage(Console& con) {
  ProgramState& s = state();
  if (s.selectMode == "Y") {
    askOnRow(con, 45, "MORE -- Choose a file here?");
    hidePointer(con);
    blankAnswerBox(con);
    writeAt(con, kQuestionRow, 45, repeat(30, ' '));
    if (s.dialogAnswer == "Y") {
      showPointer(con);
      listing.pageCount = 1;
      listing.choiceOffered = 1;
      chooseFile(con);
    }
  }
  askMoreFiles(con);
  if (s.dialogAnswer != "Y") {
    hidePointer(con);
    listing.currentName = "";
  }
}

}  // namespace

void listFiles(Console& con) {
  ProgramState& s = state();
  listing.fileChosen = 0;
  normalColors(con);
  listing.searchPattern = joinPath(s.listDirectory, s.fileMask);
  listing.currentName = findFirst(con, listing.searchPattern);
  if (listing.currentName.empty()) {
    drawMessageWindow(con);
    con.tone(1000, 1);
    writeAt(con, 17, 12, "No Configuration Files Found");
    waitForOk(con);
    s.chosenFile = "";
    return;
  }
  // The title keeps the NUL that findFirst appended, as a blank-looking cell.
  std::string title = "File Listing for " + upperCase(listing.searchPattern);
  Integer width = 82, height = 22;
  drawBox(con, title, 4, 1, width, height, fillFrame, s.foreground, s.background, s.backgroundChar);
  con.setTextWindow(6, 23);
  listing.pageCount = 1;
  con.writeZoned(listing.currentName);
  do {
    listing.currentName = findNext(con);
    if (!listing.currentName.empty()) {
      con.writeZoned(listing.currentName);
      ++listing.pageCount;
    }
    if (listing.pageCount == kPageFull) endOfPage(con);
  } while (!listing.currentName.empty());
  if (s.selectMode == "Y") {
    listing.choiceOffered = 1;
    chooseFile(con);
  }
  hidePointer(con);
  if (listing.choiceOffered != 1) {
    inverseColors(con);
    writeAt(con, kQuestionRow, 54, "Return to main menu.");
    normalColors(con);
    showPointer(con);
    waitForOkAt(con, 20, 75);
    s.chosenFile = "";
  }
  hidePointer(con);
  s.dialogAnswer = "";
  s.buttonState = "";
  con.setTextWindow(1, 25);
  listing.choiceOffered = 0;
}

}  // namespace tervik
