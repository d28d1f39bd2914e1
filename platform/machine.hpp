#pragma once
// The host under the Console: screen output, input, clock, commands, printer, speaker.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervik {

// What the machine starts: argv[0] is the program's host path, started with execv, and every
// word reaches it as one argument; nothing is split, quoted or read by a shell on the way. A
// shell line is the program /bin/sh with "-c" and the line.
struct HostCommand {
  std::vector<std::string> argv;

  static HostCommand program(std::string hostPath, std::vector<std::string> arguments = {}) {
    HostCommand command{{std::move(hostPath)}};
    for (std::string& argument : arguments) command.argv.push_back(std::move(argument));
    return command;
  }
  static HostCommand shell(std::string line) { return {{"/bin/sh", "-c", std::move(line)}}; }
  // The line /bin/sh runs, or "" for a program started on its own.
  std::string shellLine() const {
    return argv.size() == 3 && argv[0] == "/bin/sh" && argv[1] == "-c" ? argv[2] : std::string();
  }
  bool operator==(const HostCommand&) const = default;
};

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kMaxTextRows = 30;  // the text grid of the 640x480 mode

struct Cell {
  std::uint8_t ch = 32;
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// One graphics mode's pixels, as colour numbers.
struct Framebuffer {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row by row
};

// What the machine shows. Versions grow on every change, so a machine can skip unchanged parts.
struct Display {
  int mode = 0;  // 0 text, else a graphics mode
  // The text grid, kColumns apart per row whatever its width. In a graphics mode it lies over
  // the picture, and a cell holding character 0 lets the picture show through.
  std::array<Cell, kMaxTextRows * kColumns> cells{};
  int textRows = kRows;
  int textColumns = kColumns;
  std::uint64_t textVersion = 0;
  Framebuffer framebuffer;
  std::uint64_t graphicsVersion = 0;
  int cursorRow = 1;  // 1-based; column 81 means resting beyond the edge
  int cursorColumn = 1;
  bool cursorVisible = false;
  bool pointerVisible = false;  // the mouse driver's show/hide counter is at the visible level

  Cell& at(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

// Local wall-clock time with hundredths.
struct LocalTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utcOffsetMinutes = 0;  // east of UTC, as the local zone is at that moment
};

// The mouse as a text-mode driver keeps it: pixels, 8 per cell; button bits 0 left, 1 right, 2
// middle.
struct PointerState {
  int x = 0;
  int y = 0;
  std::uint16_t buttons = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Called often; the machine decides whether a frame is due and holds back one that is not
  // (at most 60 a second). `waiting`: the program is about to wait for input or time.
  virtual void present(const Display& display, bool waiting) = 0;

  // The next key as a DOS key text ("\r", "\x1b", "\0H"), without blocking.
  virtual std::optional<std::string> readKey() = 0;
  // Blocks until input arrives or `limit` has passed, keeping input for later reads.
  virtual void waitForInput(const Display& display, std::chrono::milliseconds limit) = 0;
  // Lets `duration` pass without spinning; typed keys stay buffered.
  virtual void sleepFor(const Display& display, std::chrono::milliseconds duration) = 0;
  // The wait of a pointer poll: up to `limit`, ended early by a key or a button press or
  // release. True when one of those came.
  virtual bool waitForPoll(const Display& display, std::chrono::milliseconds limit) {
    sleepFor(display, limit);
    return false;
  }

  virtual bool hasPointer() = 0;
  virtual PointerState pointer() = 0;
  // A button is down now; unlike pointer(), takes no press that is still to be read.
  virtual bool buttonDown() { return false; }
  virtual void setPointer(int x, int y) = 0;
  // Pointer motion is reported only while it is shown (the mouse switch is on); clicks always.
  virtual void setPointerMotion(bool) {}

  virtual LocalTime now() = 0;

  // Starts `command` in `hostDirectory` and returns its exit status (128 + signal when a signal
  // ended it). The machine hands the terminal over on a cleared screen and takes it back.
  // returnAtOnce: throws Failure when the command cannot start. keepFailure: a command that
  // cannot start or ends with a failure leaves its output on the screen until a key is pressed.
  // keepOutput: its output stays until a key whatever it ended with, for a command the user
  // typed to read what it printed.
  enum class AfterCommand { returnAtOnce, keepFailure, keepOutput };
  virtual int runCommand(const std::string& hostDirectory, const HostCommand& command,
                         AfterCommand after) = 0;

  // Throws Failure 24, 25, 27 or 57 as a parallel printer would.
  virtual void print(std::string_view bytes) = 0;
  // The printer of the last print that failed and why, for the user to know which; "" when
  // nothing is known.
  virtual std::string printerFault() { return {}; }
  virtual void beep() = 0;
  virtual void tone(int frequency_hz, int duration_ticks) = 0;

  // Non-zero once a signal or a lost terminal asked the program to end: the exit status to end
  // with. The program then treats it as a key at the next step and leaves at its next wait.
  virtual int endRequested() { return 0; }

  virtual std::int32_t freeMemory() = 0;
  virtual std::string environmentValue(std::string_view name) = 0;
};

}  // namespace tervik
