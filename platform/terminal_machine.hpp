#pragma once
// The Machine on a real terminal: our own renderer and input decoder over termios.
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_view.hpp"
#include "platform/input_decoder.hpp"
#include "platform/machine.hpp"
#include "platform/printer_port.hpp"
#include "platform/renderer.hpp"

namespace tervik {

// How the graphics modes reach the terminal: half blocks, a sixel image, or whichever the
// terminal says it can show (asked once at start, half blocks when it gives no answer).
enum class GraphicsOutput { automatic, blocks, sixel };

struct TerminalOptions {
  // A device or file path, or "|command" to pipe the printout to a spooler.
  std::string printer = "/dev/lp0";
  bool useMouse = true;
  int inputFd = 0;
  int outputFd = 1;
  // A printer that takes nothing for this long has timed out, as a parallel printer would.
  std::chrono::milliseconds printerTimeout{3000};
  GraphicsOutput graphics = GraphicsOutput::automatic;
  // How long the terminal may take to say what it can show.
  std::chrono::milliseconds answerTimeout{100};
  // Where the free memory is read: the machine the program runs on; only a test points it at a
  // fixture tree.
  HostView host{};
};

// Takes over the terminal for its lifetime (raw mode, alternate screen, no autowrap, mouse
// reports) and gives it back on destruction. Every signal that would end the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and the like) and the end of input ask the program to end
// (endRequested); a second such signal, or a program that does not reach a wait in time,
// restores the terminal and dies of the signal, as SIGABRT does at once (see signals.hpp). SIGTSTP
// gives the terminal back while stopped; SIGCONT takes it again. Outside programs start through
// ChildProcess, the printout goes to a PrinterPort. Only one may exist at a time.
class TerminalMachine final : public Machine {
 public:
  explicit TerminalMachine(TerminalOptions options = {});
  ~TerminalMachine() override;
  TerminalMachine(const TerminalMachine&) = delete;
  TerminalMachine& operator=(const TerminalMachine&) = delete;

  void present(const Display& display, bool waiting) override;
  std::optional<std::string> readKey() override;
  void waitForInput(const Display& display, std::chrono::milliseconds limit) override;
  void sleepFor(const Display& display, std::chrono::milliseconds duration) override;
  bool waitForPoll(const Display& display, std::chrono::milliseconds limit) override;

  bool hasPointer() override { return pointerWanted_; }
  PointerState pointer() override;
  bool buttonDown() override;
  void setPointer(int x, int y) override;
  void setPointerMotion(bool on) override;

  LocalTime now() override;
  int runCommand(const std::string& hostDirectory, const HostCommand& command,
                 AfterCommand after) override;
  void print(std::string_view bytes) override;
  std::string printerFault() override { return printer_.fault(); }
  void beep() override;
  void tone(int frequency_hz, int duration_ticks) override;
  std::int32_t freeMemory() override;
  std::string environmentValue(std::string_view name) override;
  int endRequested() override;

  // Frames sent to the terminal so far, for tests and benchmarks of the frame cap.
  std::uint64_t framesDrawn() const { return framesDrawn_; }

  // The bytes that take the terminal over and give it back, for tests and documentation.
  std::string setupSequence() const;
  bool sixelGraphics() const { return renderer_.sixel(); }
  std::string restoreSequence() const;

 private:
  using Clock = std::chrono::steady_clock;

  void enter();
  // Asks the terminal for its device attributes; true when they include sixel graphics. Input
  // that is not the answer stays for the program.
  bool terminalShowsSixel();
  static std::string screenAsLines(const Display& display);
  void leave();
  void writeAll(std::string_view bytes);
  void draw(const Display& display);
  Clock::duration frameInterval(const Display& display) const;
  // Draws a frame that was held back once its time has come; notes pointer motion to draw.
  void serviceScreen(const Display& display);
  // The pointer was shown, hidden or moved since the last frame.
  bool pointerChanged(const Display& display) const;
  // What ends a wait before its time: nothing, a key or a button change during the wait, or
  // also a button change that came before it and has not been read.
  enum class WaitEnd { atTime, onInput, onInputOrUnreadButton };
  bool waitUntil(const Display& display, Clock::time_point end, WaitEnd ends);
  void checkResize();
  // Gives the renderer the terminal's size in cells and, when the terminal tells, in pixels.
  bool takeTerminalSize();
  void updateSignalSetup();
  // After a failed outside program: its output stays until a key is pressed.
  void holdScreen();
  void discardTypedInput();
  void waitUntilLargeEnough(const Display& display);
  // Reads what the terminal has sent; blocks up to `timeout` for the first byte.
  // Returns false when nothing arrived.
  bool pump(std::chrono::milliseconds timeout);
  std::chrono::milliseconds untilDeadline(Clock::time_point end) const;

  TerminalOptions options_;
  bool inputIsTerminal_ = false;
  bool pointerWanted_ = false;
  bool entered_ = false;
  termios savedTermios_{};
  termios rawTermios_{};
  bool haveTermios_ = false;

  Renderer renderer_;
  InputDecoder decoder_;
  std::string output_;

  bool pointerMotion_ = true;  // any-motion reports; else button reports only

  // Frame pacing: at most one frame per interval; a change that comes sooner is held back and
  // drawn when its time comes.
  Clock::time_point lastFrame_{};
  bool pendingFrame_ = false;
  std::uint64_t framesDrawn_ = 0;
  std::uint64_t drawnPointerVersion_ = ~std::uint64_t{0};
  bool drawnPointerVisible_ = false;

  // Idle detection: empty key polls with the screen unchanged in between.
  std::uint64_t seenTextVersion_ = 0;
  std::uint64_t seenGraphicsVersion_ = 0;
  std::uint64_t idleTextVersion_ = ~std::uint64_t{0};
  std::uint64_t idleGraphicsVersion_ = ~std::uint64_t{0};
  int emptyPolls_ = 0;
  Clock::time_point idleSince_{};
  Clock::time_point lastLook_{};
  // The program's screen as last presented; handed over commands start below its text.
  const Display* lastDisplay_ = nullptr;  // when readKey last asked the terminal for input
  // The local calendar time of the last clock reading's second.
  std::time_t localSecond_ = -1;
  std::tm localTime_{};

  PrinterPort printer_;
  bool inputClosed_ = false;

  // Keys dropped because the queue was full: one bell a second at most.
  std::uint64_t droppedSeen_ = 0;
  std::optional<Clock::time_point> lastDropBell_;
};

}  // namespace tervik
