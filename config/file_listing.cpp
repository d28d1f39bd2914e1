#include "config/file_listing.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/program_state.hpp"
#include "platform/text.hpp"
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
  Console& con;
  const ProgramState& program;
  std::string listDirectory;
  bool selectMode = false;  // the listing lets the user choose a file
  std::string chosenFile{};
  std::string searchPattern{};
  std::string currentName{};
  Integer pageCount = 0;
  bool fileChosen = false;
  bool choiceOffered = false;
  bool typedEntry = false;
  bool outside = false;  // the click was off the rows of names
  std::string pickedText{};
  Integer pickedRow = 0;
  Integer pickedColumn = 0;
};

void normalColors(const Listing& listing) {
  listing.con.setColors(listing.program.foreground, listing.program.background);
}

void inverseColors(const Listing& listing) {
  listing.con.setColors(listing.program.background, listing.program.foreground);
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

// A question on row 21 in inverse colours, answered in the free-standing YES/NO box; true for
// yes.
bool askOnRow(Listing& listing, int column, std::string_view question) {
  inverseColors(listing);
  writeAt(listing.con, kQuestionRow, column, question);
  normalColors(listing);
  return askYesNoAt(listing.con, listing.program, kBoxRow, kBoxColumn);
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
bool confirmChoice(Listing& listing) {
  Console& con = listing.con;
  listing.selectMode = false;
  // A path too long for the row's left part starts the question at column 1.
  const int column = std::max(1, 55 - static_cast<int>(listing.chosenFile.size()));
  con.moveCursor(kQuestionRow, column);
  if (listing.chosenFile.empty()) {
    con.writeLine(" No File, Correct? ");
  } else {
    con.writeLine(" " + listing.chosenFile + ", Correct? ");
  }
  const YesNoAnswer answer = askYesNoAnswerAt(con, listing.program, kBoxRow, kBoxColumn);
  hidePointer(con);
  clearAnswerBox(con);
  normalColors(listing);
  // Any answer but no accepts the choice.
  if (answer != YesNoAnswer::no) {
    writeAt(con, kQuestionRow, 30, repeat(48, ' '));
    return true;
  }
  writeAt(con, kQuestionRow, 20, repeat(58, ' '));
  if (listing.program.mouseState && !listing.typedEntry && listing.fileChosen) {
    writeAt(con, listing.pickedRow, listing.pickedColumn, trimmedRight(listing.pickedText));
    movePointer(con, listing.pickedRow, listing.pickedColumn);
  }
  return false;
}

// Typed entry; false when the name could not be opened (the user chooses again).
bool enterFileName(Listing& listing) {
  Console& con = listing.con;
  listing.chosenFile = "";
  con.moveCursor(kEntryRow, kEntryColumn);
  std::string reply;
  con.inputLine("Enter the filename: ", reply, true);
  if (reply.empty()) return true;
  listing.chosenFile = upperCase(joinPath(listing.listDirectory, upperCase(reply)));
  try {
    const int file = con.freeFileNumber();
    con.openFile(listing.chosenFile, OpenMode::input, file);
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
  listing.fileChosen = true;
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
bool pickWithPointer(Listing& listing) {
  Console& con = listing.con;
  inverseColors(listing);
  writeAt(con, 23, 37, " CANCEL ");
  writeAt(con, 25, 1, repeat(kColumns, ' '));
  writeAt(con, 25, 1, "Click on your choice...Press any key to enter file manually");
  normalColors(listing);
  listing.chosenFile = "";
  listing.pickedText = "";
  listing.fileChosen = false;
  listing.typedEntry = false;
  HeldButton held(con);
  PointerPoll at;
  while (!at.buttonDown) {
    if (!con.pollKey().empty()) {  // the key only switches to typing; it is not kept
      listing.typedEntry = true;
      return false;
    }
    at = readPointer(con, listing.program.mouseState);
    held.ignoreHeld(at);
  }
  if (at.row < 5 || at.row > 21) listing.outside = true;
  const int zone = zoneStartOf(at.column + 1);
  if (zone != 0 && !listing.outside) {
    const int row = at.row + 1;
    listing.pickedText = "";
    for (int column = zone; column < zone + kZoneWidth; ++column) {
      listing.pickedText += static_cast<char>(con.charAt(row, column));
    }
    hidePointer(con);
    inverseColors(listing);
    writeLineAt(con, row, zone, trimmedRight(listing.pickedText));
    listing.chosenFile = trimmedRight(listing.pickedText);
    listing.fileChosen = true;
    listing.pickedRow = static_cast<Integer>(row);
    listing.pickedColumn = static_cast<Integer>(zone);
  } else {
    listing.chosenFile = "";
  }
  listing.chosenFile = joinPath(listing.listDirectory, listing.chosenFile);
  if (trimmedRight(listing.pickedText).empty()) listing.chosenFile = "";
  return true;
}

// Offers the choice until one is accepted.
void chooseFile(Listing& listing) {
  for (;;) {
    listing.outside = false;
    bool picked = false;
    if (!listing.program.mouseState) {
      listing.typedEntry = true;
    } else {
      picked = pickWithPointer(listing);
    }
    if (!picked && !enterFileName(listing)) continue;
    if (confirmChoice(listing)) return;
  }
}

// The question between pages; true to go on.
bool askMoreFiles(Listing& listing) {
  Console& con = listing.con;
  if (listing.fileChosen) return false;
  if (askOnRow(listing, 55, "Look at more files?")) {
    hidePointer(con);
    blankAnswerBox(con);
    writeLineAt(con, kQuestionRow, 55, repeat(20, ' '));
    con.clearScreen();
    showPointer(con);
    listing.pageCount = 1;
    return true;
  }
  listing.selectMode = false;
  hidePointer(con);
  blankAnswerBox(con);
  writeAt(con, kQuestionRow, 30, repeat(48, ' '));
  listing.pageCount = kPageFull;
  showPointer(con);
  return false;
}

// A full page: offer the choice here when choosing, then ask for the next page.
void endOfPage(Listing& listing) {
  Console& con = listing.con;
  if (listing.selectMode) {
    const bool chooseHere = askOnRow(listing, 45, "MORE -- Choose a file here?");
    hidePointer(con);
    blankAnswerBox(con);
    writeAt(con, kQuestionRow, 45, repeat(30, ' '));
    if (chooseHere) {
      showPointer(con);
      listing.pageCount = 1;
      listing.choiceOffered = true;
      chooseFile(listing);
    }
  }
  if (!askMoreFiles(listing)) {
    hidePointer(con);
    listing.currentName = "";
  }
}

}  // namespace

std::optional<std::string> listFiles(Console& con, const ProgramState& program,
                                     std::string_view listDirectory, std::string_view fileMask,
                                     bool selectMode) {
  const ProgramState& s = program;
  Listing listing{.con = con,
                  .program = program,
                  .listDirectory = std::string(listDirectory),
                  .selectMode = selectMode};
  normalColors(listing);
  listing.searchPattern = joinPath(listDirectory, fileMask);
  listing.currentName = findFirst(con, listing.searchPattern);
  if (listing.currentName.empty()) {
    drawMessageWindow(con, s);
    con.tone(1000, 1);
    writeAt(con, 17, 12, "No Configuration Files Found");
    waitForOk(con, s);
    return std::nullopt;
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
    if (listing.pageCount == kPageFull) endOfPage(listing);
  } while (!listing.currentName.empty());
  if (listing.selectMode) {
    listing.choiceOffered = true;
    chooseFile(listing);
  }
  hidePointer(con);
  if (!listing.choiceOffered) {
    inverseColors(listing);
    writeAt(con, kQuestionRow, 54, "Return to main menu.");
    normalColors(listing);
    showPointer(con);
    waitForOkAt(con, s, 20, 75);
    listing.chosenFile = "";
  }
  hidePointer(con);
  con.setTextWindow(1, 25);
  if (listing.chosenFile.empty()) return std::nullopt;
  return listing.chosenFile;
}

}  // namespace tervik
