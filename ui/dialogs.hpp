#pragma once
// Framed boxes, the message window and the small modal dialogs, which return their answers.
#include <string>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Frame styles of drawBox: 1 double, 2 single, 3 double edges on single sides, 4 the fill
// character with blank sides; any other number draws a blank frame.
enum BoxStyle : Integer { doubleFrame = 1, singleFrame = 2, mixedFrame = 3, fillFrame = 4 };

// Draws a box clipped to rows 1-23 and columns 1-80 (width and height come back clipped) with
// the title let into its top edge in inverse colours; a title too long for the box becomes "".
// Pre: row <= 22, column <= 79, width and height >= 2.
void drawBox(Console& con, std::string& title, Integer row, Integer column, Integer& width,
             Integer& height, Integer style, Integer foreground, Integer background,
             Integer fillChar);

// The window in which actions talk to the user: rows 15-19, columns 10-69, its lines written
// at column 12 of rows 16 to 18.
struct MessageWindow {
  int top = 15;
  int left = 10;
  int inner = 58;  // columns between the side edges
  int textColumn = 12;
  constexpr int bottom() const { return top + 4; }
  constexpr int right() const { return left + inner + 1; }
};
inline constexpr MessageWindow kMessageWindow{};

// The dialogs draw in the program's colours and poll the pointer as its mouseState says.
void drawMessageWindow(Console& con, const ProgramState& program);
// Its frame alone, in the current colours.
void drawMessageFrame(Console& con);

// A YES/NO box's answer: a click on a button or Y or N typed (either case), or another key.
enum class YesNoAnswer { yes, no, otherKey };

// YES/NO box on the message window's right edge; true for yes.
bool askYesNo(Console& con, const ProgramState& program);
// The same, telling no from another key.
YesNoAnswer askYesNoAnswer(Console& con, const ProgramState& program);
// The same as a free-standing box of 5 by 5 cells whose top-left corner is (row, column).
bool askYesNoAt(Console& con, const ProgramState& program, Integer row, Integer column);
YesNoAnswer askYesNoAnswerAt(Console& con, const ProgramState& program, Integer row,
                             Integer column);

// OK button on the message window's right edge; any key or a click on it acknowledges.
void waitForOk(Console& con, const ProgramState& program);
// The same as a free-standing box of 3 rows by 6 columns whose top-left corner is (row, column).
void waitForOkAt(Console& con, const ProgramState& program, Integer row, Integer column);

}  // namespace tervik
