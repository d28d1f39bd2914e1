#include "platform/terminal_machine.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/memory_probe.hpp"
#include "platform/signals.hpp"

namespace tervik {
namespace {

using namespace std::chrono_literals;

// At most 60 frames a second; a graphics frame costs far more, so about 15 there.
constexpr auto kTextFrame = std::chrono::microseconds(16'667);
constexpr auto kGraphicsFrame = 66ms;
// A program that keeps polling for keys with the screen standing still is waiting; after this
// many polls over this long, each empty poll blocks, so the wait costs no CPU. Input ends the
// block at once, so its length costs no latency; each wake-up costs a context switch, which is
// what an idle wait spends (100 a second measured 1.3% of a core here, 10 a second 0.1-0.4%).
constexpr int kIdlePolls = 64;
constexpr auto kIdleAfter = 20ms;
constexpr auto kIdleBlock = 250ms;

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?7l\x1b[?25l";
constexpr std::string_view kMouseMotion = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseButtons = "\x1b[?1000h\x1b[?1006h";
// Resetting 1003 ends motion tracking; 1000 then asks for presses and releases only.
constexpr std::string_view kMotionOff = "\x1b[?1003l\x1b[?1000h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

std::chrono::milliseconds clampTimeout(std::chrono::milliseconds timeout) {
  return std::clamp(timeout, 0ms, std::chrono::milliseconds(std::numeric_limits<int>::max()));
}

}  // namespace

TerminalMachine::TerminalMachine(TerminalOptions options)
    : options_(std::move(options)), printer_(options_.printer, options_.printerTimeout) {
  // The signal handlers serve one terminal.
  if (signals::installed()) throw std::logic_error("a TerminalMachine already exists");
  inputIsTerminal_ = ::isatty(options_.inputFd) == 1;
  pointerWanted_ = options_.useMouse && inputIsTerminal_ && ::isatty(options_.outputFd) == 1;
  haveTermios_ = inputIsTerminal_ && ::tcgetattr(options_.inputFd, &savedTermios_) == 0;

  updateSignalSetup();
  signals::install(options_.inputFd, options_.outputFd, haveTermios_ ? &savedTermios_ : nullptr,
                   restoreSequence());

  takeTerminalSize();
  enter();
  const GraphicsOutput graphics = options_.graphics;
  renderer_.setSixel(graphics == GraphicsOutput::sixel ||
                     (graphics == GraphicsOutput::automatic && terminalShowsSixel()));
}

bool TerminalMachine::terminalShowsSixel() {
  if (!inputIsTerminal_) return false;
  writeAll("\x1b[c");
  std::string input;
  const auto end = Clock::now() + options_.answerTimeout;
  std::size_t start = std::string::npos;
  std::size_t stop = std::string::npos;
  while (stop == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd fd{options_.inputFd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
    start = input.find("\x1b[?");
    if (start != std::string::npos) stop = input.find('c', start);
  }
  bool sixel = false;
  if (stop != std::string::npos) {
    // "ESC [ ? 62 ; 4 ; 22 c": attribute 4 is sixel graphics.
    const std::string attributes = ";" + input.substr(start + 3, stop - start - 3) + ";";
    sixel = attributes.find(";4;") != std::string::npos;
    input.erase(start, stop - start + 1);
  }
  if (!input.empty()) decoder_.feed(input, Clock::now());
  return sixel;
}

TerminalMachine::~TerminalMachine() {
  if (entered_) leave();
  printer_.close();
  signals::remove();
}

std::string TerminalMachine::setupSequence() const {
  std::string s(kEnterScreen);
  if (pointerWanted_) s += pointerMotion_ ? kMouseMotion : kMouseButtons;
  return s;
}

std::string TerminalMachine::restoreSequence() const {
  std::string s;
  if (pointerWanted_) s += kMouseOff;
  s += kLeaveScreen;
  return s;
}

// The handler of SIGCONT sends what setupSequence() gives now.
void TerminalMachine::updateSignalSetup() {
  signals::setSetup(setupSequence());
}

void TerminalMachine::enter() {
  if (haveTermios_) {
    termios raw = savedTermios_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG stays: Ctrl+C ends the program through the signal handler, which restores all.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;  // reads never block; poll() does the waiting
    raw.c_cc[VTIME] = 0;
    // Ctrl+Z is a key here, as on a PC; SIGTSTP from outside still stops the program cleanly.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    rawTermios_ = raw;
    signals::setRawMode(raw);
    ::tcsetattr(options_.inputFd, TCSANOW, &raw);
  }
  writeAll(setupSequence());
  signals::setActive(true);
  entered_ = true;
  renderer_.invalidate();
  pendingFrame_ = true;
}

void TerminalMachine::leave() {
  signals::setActive(false);
  writeAll(restoreSequence());
  if (haveTermios_) ::tcsetattr(options_.inputFd, TCSANOW, &savedTermios_);
  entered_ = false;
}

int TerminalMachine::endRequested() {
  return signals::endStatus();
}

void TerminalMachine::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(options_.outputFd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{options_.outputFd, POLLOUT, 0};
      ::poll(&out, 1, 100);
    } else {
      // The terminal is gone: a hang-up, and nothing sensible is left to do with output.
      signals::noteHangUp();
      return;
    }
  }
}

void TerminalMachine::checkResize() {
  if (!signals::takeResize()) return;
  if (!takeTerminalSize()) renderer_.invalidate();
  pendingFrame_ = true;
}

bool TerminalMachine::takeTerminalSize() {
  winsize size{};
  if (::ioctl(options_.outputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return false;
  }
  renderer_.resize(size.ws_row, size.ws_col);
  renderer_.setCellSize(size.ws_xpixel / size.ws_col, size.ws_ypixel / size.ws_row);
  return true;
}

TerminalMachine::Clock::duration TerminalMachine::frameInterval(const Display& display) const {
  return display.mode == 0 ? Clock::duration(kTextFrame) : Clock::duration(kGraphicsFrame);
}

void TerminalMachine::draw(const Display& display) {
  const PointerState& p = decoder_.pointer();
  renderer_.setPointer(p.x, p.y);
  output_.clear();
  renderer_.render(display, output_);
  pendingFrame_ = false;
  drawnPointerVersion_ = decoder_.pointerVersion();
  drawnPointerVisible_ = display.pointerVisible;
  // Only a frame that sent something starts the interval, so the first change after a quiet
  // spell is drawn at once.
  if (!output_.empty()) {
    writeAll(output_);
    lastFrame_ = Clock::now();
    ++framesDrawn_;
  }
}

void TerminalMachine::present(const Display& display, bool) {
  lastDisplay_ = &display;
  if (display.textVersion != seenTextVersion_ || display.graphicsVersion != seenGraphicsVersion_) {
    pendingFrame_ = true;
  }
  seenTextVersion_ = display.textVersion;
  seenGraphicsVersion_ = display.graphicsVersion;
  serviceScreen(display);
}

bool TerminalMachine::pointerChanged(const Display& display) const {
  return display.pointerVisible != drawnPointerVisible_ ||
         (display.pointerVisible && decoder_.pointerVersion() != drawnPointerVersion_);
}

void TerminalMachine::serviceScreen(const Display& display) {
  checkResize();
  if (renderer_.tooSmall()) {
    waitUntilLargeEnough(display);
    return;
  }
  if (pointerChanged(display)) pendingFrame_ = true;
  if (pendingFrame_ && Clock::now() - lastFrame_ >= frameInterval(display)) draw(display);
}

// The program stands still until the terminal is large enough again; keys typed meanwhile are
// kept, and an end request still ends it.
void TerminalMachine::waitUntilLargeEnough(const Display& display) {
  while (renderer_.tooSmall() && !signals::endStatus()) {
    output_.clear();
    renderer_.render(display, output_);
    if (!output_.empty()) writeAll(output_);
    pump(1000ms);
    checkResize();
  }
  draw(display);
}

bool TerminalMachine::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{inputClosed_ ? -1 : options_.inputFd, POLLIN, 0},
                   {signals::wakeFd(), POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(clampTimeout(timeout).count()));
  if (ready <= 0) return false;  // timeout, or a signal (the caller re-checks its clock)
  if (fds[1].revents & POLLIN) signals::drainWake();
  bool got = false;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
      if (n > 0) {
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now());
        got = true;
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
        pollfd more{options_.inputFd, POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0) break;
      } else {
        // Readable yet empty, or an error: the terminal has gone, which is a hang-up.
        if ((n == 0 && !got) || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          inputClosed_ = true;
          signals::endOnHangUp();
        }
        break;
      }
    }
  }
  if (decoder_.droppedKeys() != droppedSeen_) {
    droppedSeen_ = decoder_.droppedKeys();
    const auto now = Clock::now();
    if (!lastDropBell_ || now - *lastDropBell_ >= 1s) {
      lastDropBell_ = now;
      writeAll("\a");
    }
  }
  return got;
}

std::chrono::milliseconds TerminalMachine::untilDeadline(Clock::time_point end) const {
  auto wait = end - Clock::now();
  if (auto escape = decoder_.deadline()) wait = std::min(wait, *escape - Clock::now());
  // Rounded up, so a wait never ends a hair before its deadline and spins.
  return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(wait));
}

std::optional<std::string> TerminalMachine::readKey() {
  auto now = Clock::now();
  // A test polls at every step; looking at the terminal once a millisecond is just as prompt.
  if (now - lastLook_ >= 1ms) {
    pump(0ms);
    lastLook_ = now;
  }
  decoder_.expire(now);
  if (auto k = decoder_.takeKey()) {
    emptyPolls_ = 0;
    return k;
  }
  if (seenTextVersion_ != idleTextVersion_ || seenGraphicsVersion_ != idleGraphicsVersion_) {
    idleTextVersion_ = seenTextVersion_;
    idleGraphicsVersion_ = seenGraphicsVersion_;
    emptyPolls_ = 0;
    idleSince_ = now;
    return std::nullopt;
  }
  if (++emptyPolls_ < kIdlePolls || now - idleSince_ < kIdleAfter || pendingFrame_) {
    return std::nullopt;
  }
  pump(untilDeadline(now + kIdleBlock));
  decoder_.expire(Clock::now());
  return decoder_.takeKey();
}

bool TerminalMachine::waitUntil(const Display& display, Clock::time_point end, WaitEnd ends) {
  present(display, true);
  const std::uint64_t buttons = decoder_.buttonVersion();
  for (;;) {
    decoder_.expire(Clock::now());
    const bool input = decoder_.hasKey() || decoder_.buttonVersion() != buttons ||
                       (ends == WaitEnd::onInputOrUnreadButton && decoder_.buttonsUnread());
    if (ends != WaitEnd::atTime && input) return true;
    if (signals::endStatus()) return false;  // the program leaves at its next step
    auto until = end;
    if (pendingFrame_) until = std::min(until, lastFrame_ + frameInterval(display));
    if (Clock::now() >= end) return false;
    pump(untilDeadline(until));
    serviceScreen(display);
  }
}

void TerminalMachine::waitForInput(const Display& display, std::chrono::milliseconds limit) {
  waitUntil(display, Clock::now() + limit, WaitEnd::onInput);
}

bool TerminalMachine::waitForPoll(const Display& display, std::chrono::milliseconds limit) {
  return waitUntil(display, Clock::now() + limit, WaitEnd::onInputOrUnreadButton);
}

void TerminalMachine::sleepFor(const Display& display, std::chrono::milliseconds duration) {
  waitUntil(display, Clock::now() + duration, WaitEnd::atTime);
}

PointerState TerminalMachine::pointer() {
  pump(0ms);
  return decoder_.readPointer();
}

bool TerminalMachine::buttonDown() {
  pump(0ms);
  return (decoder_.pointer().buttons & 3) != 0;
}

void TerminalMachine::setPointer(int x, int y) {
  decoder_.setPointer(x, y);
}

void TerminalMachine::setPointerMotion(bool on) {
  if (!pointerWanted_ || on == pointerMotion_) return;
  pointerMotion_ = on;
  updateSignalSetup();
  if (entered_) writeAll(on ? kMouseMotion : kMotionOff);
}

LocalTime TerminalMachine::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The tests read the clock at every step; the calendar only changes with the second.
  if (ts.tv_sec != localSecond_) {
    ::localtime_r(&ts.tv_sec, &localTime_);
    localSecond_ = ts.tv_sec;
  }
  const tm& local = localTime_;
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(ts.tv_nsec / 1'000'000),
          static_cast<int>(local.tm_gmtoff / 60)};
}

// The text rows down to the last that holds anything, as plain lines.
std::string TerminalMachine::screenAsLines(const Display& display) {
  std::vector<std::string> lines;
  for (int row = 1; row <= kRows; ++row) {
    std::string line;
    std::size_t kept = 0;
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t ch = display.at(row, column).ch;
      line += cp437::utf8(ch == 0 ? std::uint8_t{32} : ch);
      if (ch != 0 && ch != 32) kept = line.size();
    }
    line.resize(kept);
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";  // the handed-over terminal adds CR
  return text;
}

// Keys typed for an outside program belong to it, never to the menus afterwards.
void TerminalMachine::discardTypedInput() {
  if (inputIsTerminal_) ::tcflush(options_.inputFd, TCIFLUSH);
  decoder_.discardInput();
}

void TerminalMachine::holdScreen() {
  writeAll("\r\nPress any key to return to Tervik.");
  signals::setRawOnly(true);
  if (haveTermios_) ::tcsetattr(options_.inputFd, TCSANOW, &rawTermios_);
  for (;;) {
    pollfd fds[2] = {{inputClosed_ ? -1 : options_.inputFd, POLLIN, 0},
                     {signals::wakeFd(), POLLIN, 0}};
    if (signals::endStatus() || inputClosed_) break;
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents & POLLIN) signals::drainWake();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char sink[64];
      const ssize_t n = ::read(options_.inputFd, sink, sizeof sink);
      if (n > 0) break;
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputClosed_ = true;
        signals::noteHangUp();
      }
    }
  }
  signals::setRawOnly(false);
  discardTypedInput();
}

int TerminalMachine::runCommand(const std::string& hostDirectory, const HostCommand& command,
                                AfterCommand after) {
  if (command.argv.empty()) fail(ErrorNumber::pathFileAccessError);
  const int terminalFd = inputIsTerminal_ ? options_.inputFd : -1;
  ChildProcess child({.argv = command.argv,
                      .directory = hostDirectory,
                      .input = options_.inputFd,
                      .output = options_.outputFd,
                      .errors = options_.outputFd,
                      .terminal = terminalFd});
  if (!child.canReport()) fail(ErrorNumber::outOfMemory);
  // Only returnAtOnce lets a start failure reach the program; the others report it on screen.
  const bool keepFailure = after != AfterCommand::returnAtOnce;

  leave();
  // The command starts below what the program left on its text screen, as it would on DOS.
  writeAll(kClearScreen);
  if (lastDisplay_ && lastDisplay_->mode == 0) writeAll(screenAsLines(*lastDisplay_));

  // No end request may slip between the fork and noting the child's group.
  const pid_t pid = child.start([](pid_t started) { signals::setChildGroup(started); });
  int status = 127;
  const StartFailure start = child.awaitStart();
  if (pid > 0) {
    const int waitStatus = child.waitForEnd();
    {
      signals::BlockedSignals blocked;  // SIGTTOU, as we take the terminal back from the background
      signals::setChildGroup(0);
      if (terminalFd >= 0) ::tcsetpgrp(terminalFd, ::getpgrp());
    }
    if (start.error == 0) {
      status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    }
  }
  discardTypedInput();
  const bool failed = start.error != 0 || status != 0;
  if (keepFailure && !signals::endStatus() && (failed || after == AfterCommand::keepOutput)) {
    if (start.error != 0) {
      const std::string where = pid < 0           ? std::string("Cannot start a program")
                                : start.inProgram ? command.argv[0]
                                                  : hostDirectory;
      writeAll(where + ": " + std::strerror(start.error) + "\r\n");
    }
    holdScreen();
  }
  signals::noteResize();  // the size may have changed while the command had the terminal
  enter();
  checkResize();
  if (!keepFailure) {
    if (pid < 0) fail(ErrorNumber::outOfMemory);
    if (start.error != 0) fail(ErrorNumber::pathFileAccessError);
  }
  return status;
}

void TerminalMachine::print(std::string_view bytes) {
  printer_.print(bytes);
}

void TerminalMachine::beep() {
  writeAll("\a");
}

// The terminal has only its bell; the pitch and length cannot be asked for.
void TerminalMachine::tone(int, int) {
  writeAll("\a");
}

std::int32_t TerminalMachine::freeMemory() {
  return hostFreeMemory(options_.host);
}

std::string TerminalMachine::environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace tervik
