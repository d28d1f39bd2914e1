#include "ui/dialogs.hpp"

#include <string_view>

#include "core/platform/text.hpp"
#include "core/program_state.hpp"
#include "ui/box_chars.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr int kLastBoxRow = 23;  // the box's bottom edge never goes below it
constexpr int kWindowTop = kMessageWindow.top;
constexpr int kWindowRight = kMessageWindow.right();

struct FrameChars {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

FrameChars frameFor(Integer style, char fill) {
  switch (style) {
    case doubleFrame:
      return {box::kTopLeft,     box::kTopRight,   box::kBottomLeft,
              box::kBottomRight, box::kHorizontal, box::kVertical};
    case singleFrame:
      return {box::kSingleTopLeft,     box::kSingleTopRight,   box::kSingleBottomLeft,
              box::kSingleBottomRight, box::kSingleHorizontal, box::kSingleVertical};
    case mixedFrame:
      return {box::kMixedTopLeft,     box::kMixedTopRight, box::kMixedBottomLeft,
              box::kMixedBottomRight, box::kHorizontal,    box::kSingleVertical};
    case fillFrame: return {fill, fill, fill, fill, fill, ' '};
    default: return {' ', ' ', ' ', ' ', ' ', ' '};
  }
}

void write(Console& con, int row, int column, std::string_view text) {
  con.moveCursor(row, column);
  con.writeText(text);
}

void normalColors(Console& con) {
  con.setColors(state().foreground, state().background);
}
void inverseColors(Console& con) {
  con.setColors(state().background, state().foreground);
}

// A text in inverse colours followed by a frame character in the normal ones.
void writeButton(Console& con, int row, int column, std::string_view label, char frameAfter) {
  inverseColors(con);
  write(con, row, column, label);
  normalColors(con);
  con.writeText(std::string(1, frameAfter));
}

void writeFramedButton(Console& con, int row, int column, std::string_view label) {
  write(con, row, column, std::string(1, box::kVertical));
  writeButton(con, row, column + 1, label, box::kVertical);
}

// Every dialog starts from a clean answer; a button still reported down by the last dialog
// must not count as a click on this one.
void startDialog() {
  state().dialogAnswer = "";
  state().buttonState = "";
}

// Polls keys and pointer until a key arrives (returned) or a button is down ("" returned).
std::string pollUntilKeyOrButton(Console& con, bool upperCased, HeldButton& held) {
  ProgramState& s = state();
  while (s.buttonState != "DOWN") {
    std::string key = con.pollKey();
    if (upperCased) key = upperCase(std::move(key));
    if (!key.empty()) return key;
    readPointer(con, s.mouseColumn, s.mouseRow, s.buttonState, s.mouseState);
    held.ignoreHeld(s.buttonState);
  }
  return "";
}

// The YES/NO poll shared by both forms; yesRow0 and column0 are the 0-based cell of "YES".
// Returns true when answered, false when the click missed and the dialog starts again.
bool answerYesNo(Console& con, int yesRow0, int column0, HeldButton& held) {
  ProgramState& s = state();
  s.dialogAnswer = pollUntilKeyOrButton(con, true, held);
  if (!s.dialogAnswer.empty()) return true;
  if (s.mouseColumn >= column0 && s.mouseColumn <= column0 + 2) {
    if (s.mouseRow == yesRow0 || s.mouseRow == yesRow0 + 2) {
      s.dialogAnswer = s.mouseRow == yesRow0 ? "Y" : "N";
      pause(con, kPollPause);
      return true;
    }
    s.dialogAnswer = "";
    return false;
  }
  s.buttonState = "";
  return false;
}

// The OK poll shared by both forms: true once acknowledged by a key or a click inside the
// 0-based cells [top0..bottom0] x [left0..left0+3].
bool acknowledgeOk(Console& con, int top0, int bottom0, int left0, HeldButton& held) {
  ProgramState& s = state();
  const bool keyed = !pollUntilKeyOrButton(con, false, held).empty();
  if (keyed || (s.mouseRow >= top0 && s.mouseRow <= bottom0 && s.mouseColumn >= left0 &&
                s.mouseColumn <= left0 + 3)) {
    hidePointer(con);
    pause(con, kPollPause);
    return true;
  }
  s.buttonState = "";
  return false;
}

}  // namespace

void drawBox(Console& con, std::string& title, Integer row, Integer column, Integer& width,
             Integer& height, Integer style, Integer foreground, Integer background,
             Integer fillChar) {
  const FrameChars frame = frameFor(style, static_cast<char>(fillChar));
  if (row + height > kLastBoxRow + 1) height = static_cast<Integer>(kLastBoxRow + 1 - row);
  if (column + width > kColumns + 1) width = static_cast<Integer>(kColumns + 1 - column);
  con.setColors(foreground, background);
  const int inner = width - 2;
  write(con, row, column, frame.topLeft + repeat(inner, frame.horizontal) + frame.topRight);
  const std::string side = frame.vertical + repeat(inner, ' ') + frame.vertical;
  for (int r = row + 1; r <= row + height - 2; ++r) write(con, r, column, side);
  write(con, row + height - 1, column,
        frame.bottomLeft + repeat(inner, frame.horizontal) + frame.bottomRight);
  if (static_cast<int>(title.size()) > inner) title = "";
  if (!title.empty()) {
    // Centred on the top edge; a half column goes to the even one.
    const int doubled = 2 * column + inner - static_cast<int>(title.size());
    con.setColors(background, foreground);
    write(con, row, toInteger(doubled / 2.0), " " + title + " ");
    con.setColors(foreground, background);
  }
}

void drawMessageFrame(Console& con) {
  const MessageWindow& w = kMessageWindow;
  const std::string edge = repeat(w.inner, box::kHorizontal);
  write(con, w.top, w.left, box::kTopLeft + edge + box::kTopRight);
  const std::string side = box::kVertical + repeat(w.inner, ' ') + box::kVertical;
  for (int row = w.top + 1; row < w.bottom(); ++row) write(con, row, w.left, side);
  write(con, w.bottom(), w.left, box::kBottomLeft + edge + box::kBottomRight);
}

void drawMessageWindow(Console& con) {
  normalColors(con);
  drawMessageFrame(con);
}

namespace {

// The YES/NO box with its left edge at (row, column). `attached`: that edge is the message
// window's, so only the joints are drawn on it.
void askYesNoIn(Console& con, int row, int column, bool attached) {
  HeldButton held(con);
  const std::string edge = repeat(3, box::kHorizontal);
  auto button = [&](int r, std::string_view label) {
    if (attached) {
      writeButton(con, r, column + 1, label, box::kVertical);
    } else {
      writeFramedButton(con, r, column, label);
    }
  };
  do {
    startDialog();
    normalColors(con);
    write(con, row, column, (attached ? box::kTeeDown : box::kTopLeft) + edge + box::kTopRight);
    button(row + 1, "YES");
    write(con, row + 2, column, box::kTeeRight + edge + box::kTeeLeft);
    button(row + 3, " NO");
    write(con, row + 4, column,
          (attached ? box::kTeeUp : box::kBottomLeft) + edge + box::kBottomRight);
    movePointer(con, static_cast<Integer>(row + 1), static_cast<Integer>(column + 1));
  } while (!answerYesNo(con, row, column, held));
}

}  // namespace

void askYesNo(Console& con) {
  askYesNoIn(con, kWindowTop, kWindowRight, true);
}

void askYesNoAt(Console& con, Integer row, Integer column) {
  askYesNoIn(con, row, column, false);
}

void waitForOk(Console& con) {
  HeldButton held(con);
  const std::string edge = repeat(4, box::kHorizontal);
  do {
    startDialog();
    normalColors(con);
    write(con, kWindowTop, kWindowRight, box::kTeeDown + edge + box::kTopRight);
    writeButton(con, kWindowTop + 1, kWindowRight + 1, "    ", box::kVertical);
    writeFramedButton(con, kWindowTop + 2, kWindowRight, " OK ");
    writeButton(con, kWindowTop + 3, kWindowRight + 1, "    ", box::kVertical);
    write(con, kWindowTop + 4, kWindowRight, box::kTeeUp + edge + box::kBottomRight);
    movePointer(con, kWindowTop + 1, kWindowRight + 1);
  } while (!acknowledgeOk(con, kWindowTop, kWindowTop + 2, kWindowRight, held));
}

void waitForOkAt(Console& con, Integer row, Integer column) {
  HeldButton held(con);
  const std::string edge = repeat(4, box::kHorizontal);
  do {
    startDialog();
    normalColors(con);
    write(con, row, column, box::kTopLeft + edge + box::kTopRight);
    writeFramedButton(con, row + 1, column, " OK ");
    write(con, row + 2, column, box::kBottomLeft + edge + box::kBottomRight);
    movePointer(con, static_cast<Integer>(row + 1), static_cast<Integer>(column + 1));
  } while (!acknowledgeOk(con, row, row, column, held));
}

}  // namespace tervik
