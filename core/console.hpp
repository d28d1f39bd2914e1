#pragma once
// The one layer between the program's logic and the machine: screen, keys, clock, files,
// printer, speaker, operating system. Every rule the program can observe lives here.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.hpp"
#include "load/host_facts.hpp"
#include "platform/dos.hpp"
#include "platform/errors.hpp"
#include "platform/machine.hpp"
#include "platform/mouse_driver.hpp"
#include "platform/video_modes.hpp"

namespace tervik {

enum class OpenMode { input, output, append, binary };

// What openFile and lockFile may reach by a name: any file as DOS does, or (for a file the
// program makes in a directory that others may write to) never what a symbolic link points
// at, and then maybe only a regular file. A name they refuse fails with 75.
enum class FileReach { any, noLink, regularNoLink };

// Thrown by endProgram, and by a wait once the machine asked to end; main exits with `status`.
struct ProgramEnd {
  int status = 0;
};

// What pollKey hands out once the machine asked to end, so a running test stops as for a key.
inline constexpr std::string_view kEndKey = "\x03";

// A file held for one program alone; let go when this goes out of scope (Console::lockFile).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend class Console;
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

template <class T>
concept Numeric = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

class Console {
 public:
  // `host`: what the load engines are told of the host (memory, drive room, processors).
  Console(Machine& machine, DosSystem& dos, const HostFacts& host = hostReader());
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The graphics modes the display adapter can show; text mode 0 is always there.
  void setAvailableModes(std::set<int> modes) { availableModes_ = std::move(modes); }

  // Screen
  void setVideoMode(int mode);
  int videoMode() const { return display_.mode; }
  void clearScreen();
  void setTextWindow(int top, int bottom);
  void moveCursor(int row, int column);
  void setColors(int foreground, int background);
  void writeText(std::string_view text);
  void writeLine(std::string_view text) { writeText(text), lineEnd(); }
  void writeLine() { lineEnd(); }
  void writeZoned(std::string_view text);
  template <Numeric T>
  void writeText(T n) {
    writeText(numberText(n) + " ");
  }
  template <Numeric T>
  void writeLine(T n) {
    writeLine(numberText(n) + " ");
  }
  template <Numeric T>
  void writeZoned(T n) {
    writeZoned(numberText(n) + " ");
  }
  int charAt(int row, int column) const;
  int attrAt(int row, int column) const;
  int cursorRow() const { return display_.cursorRow; }
  int cursorColumn() const { return display_.cursorColumn; }
  int windowTop() const { return windowTop_; }
  int windowBottom() const { return windowBottom_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  // Graphics, in pixels from (0, 0) at the top left. Real values become whole pixels to the
  // nearest, halves to even; what falls outside the screen is clipped; a colour above the
  // mode's highest is drawn in the highest. In text mode each fails with 5.
  void setPoint(double x, double y);  // in the mode's highest colour
  void drawLine(double x0, double y0, double x1, double y1, int colour);
  void drawLineTo(double x, double y, int colour);  // from the current point
  void drawRectangle(double x0, double y0, double x1, double y1, int colour);
  void fillRectangle(double x0, double y0, double x1, double y1, int colour);
  void fillRectangleTo(double x, double y, int colour);  // from the current point
  // The vertical radius is `radius` times the mode's pixel aspect, so circles look round.
  void drawCircle(double x, double y, double radius, int colour);
  void floodFill(double x, double y, int paint, int border);
  // -1 outside the screen and in text mode.
  int pixelAt(int x, int y) const;
  int pointX() const { return pointX_; }
  int pointY() const { return pointY_; }

  // Input: keyboard and mouse
  std::string pollKey();
  std::string waitKey();
  void inputLine(std::string_view prompt, std::string& item, bool keepCursor);
  void inputLine(std::string_view prompt, Integer& item, bool keepCursor);
  std::string inputWholeLine(std::string_view prompt, bool keepCursor);

  // The left or right button is down now, as opposed to a press still to be read.
  bool buttonDown() { return machine_.hasPointer() && machine_.buttonDown(); }
  // Motion reports only while the pointer is shown; clicks always.
  void setPointerMotion(bool on) { machine_.setPointerMotion(on); }
  // The mouse driver, in pixels. Without a pointer device every request does nothing.
  // True when a driver answered the reset.
  bool resetMouse();
  void showMousePointer();
  void hideMousePointer();
  PointerState mousePosition();
  void setMousePosition(int x, int y);

  // Clock and random numbers
  Single secondsSinceMidnight();
  // How long until secondsSinceMidnight() reads `end` or more, 0 once it does; a reading below
  // `start` is past midnight and counts on from the day's end.
  std::chrono::milliseconds untilClockReads(Single start, Single end);
  std::string timeOfDay();
  // The hour timeOfDay would show, from one reading of the clock, without building its text.
  int hourOfDay();
  std::string currentDate();
  // The machine's local time with its offset from UTC, for the run's time stamps.
  LocalTime localTime() { return machine_.now(); }
  // Lets time pass without spinning; keys typed meanwhile stay buffered.
  void sleepFor(std::chrono::milliseconds duration);
  // As sleepFor, but a key or a button press or release ends it early: true then.
  bool waitForPoll(std::chrono::milliseconds limit);
  // A test that exists to be looked at spreads its steps over `span`: step `step` (from 0) of
  // `steps` is not drawn before that share of the span has passed since step 0. Off, the
  // steps run as fast as they draw.
  void paceStep(int step, int steps, std::chrono::milliseconds span);
  void setDisplayPace(bool on) { paced_ = on; }
  void seedRandom(Single seed);
  Single randomFraction();

  // Files and directories
  int freeFileNumber() const;
  void openFile(std::string_view path, OpenMode mode, int fileNumber,
                FileReach reach = FileReach::any);
  void closeFile(int fileNumber);
  // Puts what was written on the medium before returning; a full disk fails here with 61.
  void syncFile(int fileNumber);
  // Forgets the host's cached copy of a synced file, so later reads come from the medium.
  void dropFileCache(int fileNumber);
  void fileWrite(int fileNumber, std::string_view text);
  // Writes the text with one host write, so that it lands whole or not at all: after a short
  // or failed write the file is cut back to its length before, and the write fails.
  void fileWriteWhole(int fileNumber, std::string_view text);
  void fileWriteLine(int fileNumber, std::string_view text);
  void fileWriteLine(int fileNumber) { fileWriteLine(fileNumber, ""); }
  template <Numeric T>
  void fileWrite(int f, T n) {
    fileWrite(f, numberText(n) + " ");
  }
  template <Numeric T>
  void fileWriteLine(int f, T n) {
    fileWriteLine(f, numberText(n) + " ");
  }
  void fileReadItem(int fileNumber, std::string& item);
  void fileReadItem(int fileNumber, Integer& item);
  void fileReadItem(int fileNumber, Long& item);
  void fileReadItem(int fileNumber, Single& item);
  std::string fileReadLine(int fileNumber);
  // At most `most` bytes of the current line, so that a line of any length can be passed on
  // in parts; `lineEnded` tells whether this part ended the line (its line end is passed).
  std::string fileReadLinePart(int fileNumber, std::size_t most, bool& lineEnded);
  std::string fileReadChars(int fileNumber, int count);
  bool endOfFile(int fileNumber);
  void deleteFile(std::string_view path);
  // Why records could not be appended to the file, in words with its host path; none when they
  // can. Like the first record, creates the file when it is missing. Only a regular file of its
  // own (no symbolic link) will do.
  std::optional<std::string> appendRefusal(std::string_view path);
  // Holds the file, created when missing, for this program alone until the lock goes: another
  // program asking for it meanwhile fails with 70, as DOS refuses a file that another program
  // holds. Otherwise fails as opening it for output would.
  FileLock lockFile(std::string_view path, FileReach reach = FileReach::any);
  void changeDirectory(std::string_view path);
  // Directory search, one name per call: the first ordinary file matching the pattern (read up
  // to a NUL, as DOS reads it), then each next match of that search; "" when there is none.
  std::string findFirstFile(std::string_view pattern);
  std::string findNextFile();

  // Printer and speaker
  void printText(std::string_view text);
  void printLine(std::string_view text = "");
  // Which printer failed last and why; "" when nothing is known.
  std::string printerFault();
  void beep();
  void tone(int frequency_hz, int duration_ticks);

  // Operating system
  Long freeMemory();
  std::string environmentValue(std::string_view name);
  // The command's exit status; see Machine::runCommand for `after`.
  int runCommand(std::string_view command,
                 Machine::AfterCommand after = Machine::AfterCommand::returnAtOnce);
  // A program of Tervik's own by its DOS path, started without the interpreter reading the
  // path: a directory name is never taken as a command.
  int runProgram(std::string_view dosPath, Machine::AfterCommand after);
  [[noreturn]] void endProgram();
  // Throws ProgramEnd when the machine has asked the program to end; for a caller that stops
  // on the key it was given without waiting again.
  void leaveIfEndRequested();
  // The exit status the machine asks the program to end with (128 + a signal); 0 for none.
  int endRequested() { return machine_.endRequested(); }

  // Read-only views: every change goes through the operations above, which keep the change
  // counters that tell the machine what to draw.
  const Display& display() const { return display_; }
  const DosSystem& dos() const { return dos_; }
  const HostFacts& hostFacts() const { return host_; }

 private:
  struct OpenFileEntry;

  std::uint8_t currentAttr() const;
  bool onGrid(int row, int column) const;
  void lineEnd();
  void scrollWindow();
  void blankRow(int row);
  void touchText() { ++display_.textVersion; }
  std::string editReply();
  void eraseLastReplyChar(std::string& reply);
  OpenFileEntry& fileEntry(int fileNumber);
  OpenFileEntry& inputEntry(int fileNumber);
  OpenFileEntry& outputEntry(int fileNumber);
  std::string_view itemData(OpenFileEntry& entry);
  void syncPointer() { display_.pointerVisible = mouse_.pointerShown(); }
  GraphicsMode graphics() const;
  std::uint8_t colourFor(int colour) const;
  void moveToCentre();
  void rectangle(double x0, double y0, double x1, double y1, int colour, bool filled);
  // Every drawing ends here, so that the machine sees the framebuffer changed.
  void drewAt(int x, int y) {
    pointX_ = x;
    pointY_ = y;
    ++display_.graphicsVersion;
  }

  Machine& machine_;
  DosSystem& dos_;
  const HostFacts& host_;
  MouseDriver mouse_;
  Display display_;
  std::set<int> availableModes_ = allGraphicsModes();
  int pointX_ = 0;  // the current point of the graphics operations
  int pointY_ = 0;
  int foreground_ = 7;
  int background_ = 0;
  int windowTop_ = 1;
  int windowBottom_ = 24;
  char pendingScanCode_ = 0;  // second half of an extended key handed out by waitKey
  bool hasPendingScanCode_ = false;
  std::uint32_t randomState_ = 0x50000;
  bool paced_ = true;
  long paceStart_ms_ = 0;  // since midnight, when step 0 of the paced steps was drawn
  std::array<std::unique_ptr<OpenFileEntry>, 256> files_;  // index = file number
  std::vector<std::string> searchMatches_;  // the search in progress and its next match
  std::size_t searchNext_ = 0;
};

}  // namespace tervik
