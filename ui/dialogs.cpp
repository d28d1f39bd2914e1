#include "ui/dialogs.hpp"

#include <optional>
#include <string_view>

#include "core/program_state.hpp"
#include "platform/text.hpp"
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

void normalColors(Console& con, const ProgramState& program) {
  con.setColors(program.foreground, program.background);
}
void inverseColors(Console& con, const ProgramState& program) {
  con.setColors(program.background, program.foreground);
}

// A text in inverse colours followed by a frame character in the normal ones.
void writeButton(Console& con, const ProgramState& program, int row, int column,
                 std::string_view label, char frameAfter) {
  inverseColors(con, program);
  write(con, row, column, label);
  normalColors(con, program);
  con.writeText(std::string(1, frameAfter));
}

void writeFramedButton(Console& con, const ProgramState& program, int row, int column,
                       std::string_view label) {
  write(con, row, column, std::string(1, box::kVertical));
  writeButton(con, program, row, column + 1, label, box::kVertical);
}

// What a dialog's poll brought: a key (then the pointer fields are those of the last poll
// before it), or a button down at the pointer's cell.
struct DialogInput {
  std::string key;
  PointerPoll pointer;
};

// Polls keys and pointer until a key arrives or a button is down. Every dialog starts from a
// clean answer; a button still reported down by the last dialog must not count as a click on
// this one.
DialogInput pollUntilKeyOrButton(Console& con, bool mouseOn, bool upperCased, HeldButton& held) {
  DialogInput input;
  while (!input.pointer.buttonDown) {
    input.key = con.pollKey();
    if (upperCased) input.key = upperCase(std::move(input.key));
    if (!input.key.empty()) return input;
    input.pointer = readPointer(con, mouseOn);
    held.ignoreHeld(input.pointer);
  }
  return input;
}

// The YES/NO poll shared by both forms; yesRow0 and column0 are the 0-based cell of its YES.
// The answer; nothing when the click missed and the dialog starts again.
std::optional<YesNoAnswer> answerYesNo(Console& con, bool mouseOn, int yesRow0, int column0,
                                       HeldButton& held) {
  const DialogInput input = pollUntilKeyOrButton(con, mouseOn, true, held);
  // The key as typed, upper-cased: Y and N answer, any other key is an answer of its own.
  if (input.key == "Y") return YesNoAnswer::yes;
  if (input.key == "N") return YesNoAnswer::no;
  if (!input.key.empty()) return YesNoAnswer::otherKey;
  const PointerPoll& at = input.pointer;
  if (at.column >= column0 && at.column <= column0 + 2 &&
      (at.row == yesRow0 || at.row == yesRow0 + 2)) {
    pause(con, kPollPause);
    return at.row == yesRow0 ? YesNoAnswer::yes : YesNoAnswer::no;
  }
  return std::nullopt;
}

// The OK poll shared by both forms: true once acknowledged by a key or a click inside the
// 0-based cells [top0..bottom0] x [left0..left0+3].
bool acknowledgeOk(Console& con, bool mouseOn, int top0, int bottom0, int left0, HeldButton& held) {
  const DialogInput input = pollUntilKeyOrButton(con, mouseOn, false, held);
  const PointerPoll& at = input.pointer;
  if (!input.key.empty() ||
      (at.row >= top0 && at.row <= bottom0 && at.column >= left0 && at.column <= left0 + 3)) {
    hidePointer(con);
    pause(con, kPollPause);
    return true;
  }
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

void drawMessageWindow(Console& con, const ProgramState& program) {
  normalColors(con, program);
  drawMessageFrame(con);
}

namespace {

// The YES/NO box with its left edge at (row, column). `attached`: that edge is the message
// window's, so only the joints are drawn on it.
YesNoAnswer askYesNoIn(Console& con, const ProgramState& program, int row, int column,
                       bool attached) {
  HeldButton held(con);
  const std::string edge = repeat(3, box::kHorizontal);
  auto button = [&](int r, std::string_view label) {
    if (attached) {
      writeButton(con, program, r, column + 1, label, box::kVertical);
    } else {
      writeFramedButton(con, program, r, column, label);
    }
  };
  for (;;) {
    normalColors(con, program);
    write(con, row, column, (attached ? box::kTeeDown : box::kTopLeft) + edge + box::kTopRight);
    button(row + 1, "YES");
    write(con, row + 2, column, box::kTeeRight + edge + box::kTeeLeft);
    button(row + 3, " NO");
    write(con, row + 4, column,
          (attached ? box::kTeeUp : box::kBottomLeft) + edge + box::kBottomRight);
    movePointer(con, static_cast<Integer>(row + 1), static_cast<Integer>(column + 1));
    if (const auto answer = answerYesNo(con, program.mouseState, row, column, held)) {
      return *answer;
    }
  }
}

}  // namespace

YesNoAnswer askYesNoAnswer(Console& con, const ProgramState& program) {
  return askYesNoIn(con, program, kWindowTop, kWindowRight, true);
}

bool askYesNo(Console& con, const ProgramState& program) {
  return askYesNoAnswer(con, program) == YesNoAnswer::yes;
}

YesNoAnswer askYesNoAnswerAt(Console& con, const ProgramState& program, Integer row,
                             Integer column) {
  return askYesNoIn(con, program, row, column, false);
}

bool askYesNoAt(Console& con, const ProgramState& program, Integer row, Integer column) {
  return askYesNoAnswerAt(con, program, row, column) == YesNoAnswer::yes;
}

void waitForOk(Console& con, const ProgramState& program) {
  HeldButton held(con);
  const std::string edge = repeat(4, box::kHorizontal);
  do {
    normalColors(con, program);
    write(con, kWindowTop, kWindowRight, box::kTeeDown + edge + box::kTopRight);
    writeButton(con, program, kWindowTop + 1, kWindowRight + 1, "    ", box::kVertical);
    writeFramedButton(con, program, kWindowTop + 2, kWindowRight, " OK ");
    writeButton(con, program, kWindowTop + 3, kWindowRight + 1, "    ", box::kVertical);
    write(con, kWindowTop + 4, kWindowRight, box::kTeeUp + edge + box::kBottomRight);
    movePointer(con, kWindowTop + 1, kWindowRight + 1);
  } while (!acknowledgeOk(con, program.mouseState, kWindowTop, kWindowTop + 2, kWindowRight, held));
}

void waitForOkAt(Console& con, const ProgramState& program, Integer row, Integer column) {
  HeldButton held(con);
  const std::string edge = repeat(4, box::kHorizontal);
  do {
    normalColors(con, program);
    write(con, row, column, box::kTopLeft + edge + box::kTopRight);
    writeFramedButton(con, program, row + 1, column, " OK ");
    write(con, row + 2, column, box::kBottomLeft + edge + box::kBottomRight);
    movePointer(con, static_cast<Integer>(row + 1), static_cast<Integer>(column + 1));
  } while (!acknowledgeOk(con, program.mouseState, row, row, column, held));
}

}  // namespace tervik
