#pragma once
// The Machine on a real terminal: our own renderer and input decoder over termios.
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "core/platform/input_decoder.hpp"
#include "core/platform/machine.hpp"
#include "core/platform/renderer.hpp"

namespace tervik {

struct TerminalOptions {
  // A device or file path, or "|command" to pipe the printout to a spooler.
  std::string printer = "/dev/lp0";
  bool useMouse = true;
  int inputFd = 0;
  int outputFd = 1;
};

// Takes over the terminal for its lifetime (raw mode, alternate screen, no autowrap, mouse
// reports) and gives it back on destruction and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT.
// Only one may exist at a time.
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

  bool hasPointer() override { return pointerWanted_; }
  PointerState pointer() override;
  void setPointer(int x, int y) override;

  LocalTime now() override;
  void runCommand(const std::string& hostDirectory, const std::string& command) override;
  void print(std::string_view bytes) override;
  void beep() override;
  void tone(int frequency_hz, int duration_ticks) override;
  std::int32_t freeMemory() override;
  std::string environmentValue(std::string_view name) override;

  // The bytes that take the terminal over and give it back, for tests and documentation.
  std::string setupSequence() const;
  std::string restoreSequence() const;

 private:
  using Clock = std::chrono::steady_clock;

  class UniqueFd {
   public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

   private:
    int fd_ = -1;
  };
  struct PipeCloser {
    void operator()(FILE* pipe) const;
  };

  void enter();
  void leave();
  void writeAll(std::string_view bytes);
  void draw(const Display& display);
  void checkResize();
  void waitUntilLargeEnough(const Display& display);
  // Reads what the terminal has sent; blocks up to `timeout` for the first byte.
  // Returns false when nothing arrived.
  bool pump(std::chrono::milliseconds timeout);
  std::chrono::milliseconds untilDeadline(Clock::time_point end) const;
  void closePrinter();

  TerminalOptions options_;
  bool inputIsTerminal_ = false;
  bool pointerWanted_ = false;
  bool entered_ = false;
  termios savedTermios_{};
  bool haveTermios_ = false;

  Renderer renderer_;
  InputDecoder decoder_;
  std::string output_;

  // Frame pacing: drawn at once when the program is about to wait, else at most every frame.
  Clock::time_point lastFrame_{};
  std::uint64_t drawnPointerVersion_ = ~std::uint64_t{0};

  // Idle detection: empty key polls with the screen unchanged in between.
  std::uint64_t seenTextVersion_ = 0;
  std::uint64_t seenGraphicsVersion_ = 0;
  std::uint64_t idleTextVersion_ = ~std::uint64_t{0};
  std::uint64_t idleGraphicsVersion_ = ~std::uint64_t{0};
  int emptyPolls_ = 0;
  Clock::time_point idleSince_{};

  // Printer: a file descriptor for a path, a pipe for "|command"; opened at first use.
  UniqueFd printerFd_;
  std::unique_ptr<FILE, PipeCloser> printerPipe_;
  bool inputClosed_ = false;
};

}  // namespace tervik
