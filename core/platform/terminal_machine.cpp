#include "core/platform/terminal_machine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/platform/cp437.hpp"
#include "core/platform/dos.hpp"
#include "core/platform/errors.hpp"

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
// How long an asked end may take before the emergency path ends the program anyway.
constexpr unsigned kEndGrace_s = 2;
constexpr int kHangUpStatus = 128 + SIGHUP;

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?7l\x1b[?25l";
constexpr std::string_view kMouseMotion = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseButtons = "\x1b[?1000h\x1b[?1006h";
// Resetting 1003 ends motion tracking; 1000 then asks for presses and releases only.
constexpr std::string_view kMotionOff = "\x1b[?1003l\x1b[?1000h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1000l";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT};
constexpr int kOtherSignals[] = {SIGALRM, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};

// What the signal handlers need, set up before they are installed. Only async-signal-safe
// calls touch it from a handler.
struct SignalState {
  char restore[96] = {};
  std::size_t restoreLength = 0;
  char setup[96] = {};
  volatile sig_atomic_t setupLength = 0;
  int inputFd = -1;
  int outputFd = -1;
  termios saved{};
  termios raw{};
  bool haveTermios = false;
  volatile sig_atomic_t active = 0;   // the terminal is taken over and needs giving back
  volatile sig_atomic_t rawOnly = 0;  // raw mode on the main screen, while a failure is shown
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;  // back from a stop: the screen needs repainting
  volatile sig_atomic_t endStatus = 0;  // the exit status an end request asks for
  volatile sig_atomic_t endSignal = 0;  // the signal to die of if the end does not come
  volatile sig_atomic_t signalled = 0;
  volatile sig_atomic_t childGroup = 0;  // process group of a running outside program
  int wakeRead = -1;
  int wakeWrite = -1;
  struct sigaction
      previous[std::size(kEndSignals) + std::size(kFatalSignals) + std::size(kOtherSignals)] = {};
  bool installed = false;
};

SignalState gSignals;

void wake() {
  [[maybe_unused]] ssize_t n = ::write(gSignals.wakeWrite, "w", 1);
}

void giveTerminalBack() {
  if (gSignals.rawOnly && gSignals.haveTermios) {
    ::tcsetattr(gSignals.inputFd, TCSANOW, &gSignals.saved);
  }
  if (!gSignals.active) return;
  gSignals.active = 0;
  [[maybe_unused]] ssize_t n = ::write(gSignals.outputFd, gSignals.restore, gSignals.restoreLength);
  if (gSignals.haveTermios) ::tcsetattr(gSignals.inputFd, TCSANOW, &gSignals.saved);
}

void defaultAction(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

// The emergency path: an outside program is ended, the terminal given back, and the program
// dies of `signal`, as the shell expects.
void dieOf(int signal) {
  if (gSignals.childGroup > 0) ::kill(-gSignals.childGroup, SIGKILL);
  giveTerminalBack();
  defaultAction(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

extern "C" void onEndSignal(int signal) {
  const int savedErrno = errno;
  if (gSignals.signalled) {
    dieOf(signal);  // asked twice: the user wants out now
  } else {
    gSignals.signalled = 1;
    if (!gSignals.endStatus) gSignals.endStatus = 128 + signal;
    gSignals.endSignal = signal;
    // An outside program goes first, so that nothing is left on the terminal.
    if (gSignals.childGroup > 0) ::kill(-gSignals.childGroup, signal);
    ::alarm(kEndGrace_s);
    wake();
  }
  errno = savedErrno;
}

extern "C" void onFatalSignal(int signal) {
  dieOf(signal);
}

extern "C" void onEndOverdue(int) {
  dieOf(gSignals.endSignal ? gSignals.endSignal : SIGHUP);
}

extern "C" void onStop(int) {
  const int savedErrno = errno;
  const bool wasActive = gSignals.active;
  giveTerminalBack();
  gSignals.active = wasActive;  // taken again on SIGCONT
  defaultAction(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction again {};
  again.sa_handler = onStop;
  sigemptyset(&again.sa_mask);
  ::sigaction(SIGTSTP, &again, nullptr);
  errno = savedErrno;
}

extern "C" void onContinue(int) {
  const int savedErrno = errno;
  if (gSignals.rawOnly && gSignals.haveTermios) {
    ::tcsetattr(gSignals.inputFd, TCSANOW, &gSignals.raw);
  }
  if (gSignals.active) {
    if (gSignals.haveTermios) ::tcsetattr(gSignals.inputFd, TCSANOW, &gSignals.raw);
    [[maybe_unused]] ssize_t n =
        ::write(gSignals.outputFd, gSignals.setup, static_cast<std::size_t>(gSignals.setupLength));
    gSignals.continued = 1;
    wake();
  }
  errno = savedErrno;
}

extern "C" void onWindowChange(int) {
  const int savedErrno = errno;
  gSignals.resized = 1;
  wake();
  errno = savedErrno;
}

void installHandlers() {
  int slot = 0;
  auto install = [&slot](int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    ::sigaction(signal, &action, &gSignals.previous[slot++]);
  };
  for (int s : kEndSignals) install(s, onEndSignal, 0);
  for (int s : kFatalSignals) install(s, onFatalSignal, 0);
  install(SIGALRM, onEndOverdue, 0);
  install(SIGTSTP, onStop, SA_RESTART);
  install(SIGCONT, onContinue, SA_RESTART);
  install(SIGWINCH, onWindowChange, SA_RESTART);
  // A printer pipe whose spooler has gone reports EPIPE instead of ending the program.
  install(SIGPIPE, SIG_IGN, 0);
  gSignals.installed = true;
}

void removeHandlers() {
  if (!gSignals.installed) return;
  ::alarm(0);
  int slot = 0;
  for (int s : kEndSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
  for (int s : kFatalSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
  for (int s : kOtherSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
  gSignals.installed = false;
}

// Signals that must not run their handlers while shared state is being changed.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_{};
};

std::chrono::milliseconds clampTimeout(std::chrono::milliseconds timeout) {
  return std::clamp(timeout, 0ms, std::chrono::milliseconds(std::numeric_limits<int>::max()));
}

}  // namespace

TerminalMachine::UniqueFd& TerminalMachine::UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void TerminalMachine::UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

TerminalMachine::TerminalMachine(TerminalOptions options) : options_(std::move(options)) {
  // The signal handlers serve one terminal.
  if (gSignals.installed) throw std::logic_error("a TerminalMachine already exists");
  inputIsTerminal_ = ::isatty(options_.inputFd) == 1;
  pointerWanted_ = options_.useMouse && inputIsTerminal_ && ::isatty(options_.outputFd) == 1;
  haveTermios_ = inputIsTerminal_ && ::tcgetattr(options_.inputFd, &savedTermios_) == 0;

  int wakePipe[2] = {-1, -1};
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  const std::string restore = restoreSequence();
  restore.copy(gSignals.restore, sizeof gSignals.restore);
  gSignals.restoreLength = std::min(restore.size(), sizeof gSignals.restore);
  updateSignalSetup();
  gSignals.inputFd = options_.inputFd;
  gSignals.outputFd = options_.outputFd;
  gSignals.saved = savedTermios_;
  gSignals.haveTermios = haveTermios_;
  gSignals.resized = 0;
  gSignals.continued = 0;
  gSignals.rawOnly = 0;
  gSignals.endStatus = 0;
  gSignals.endSignal = 0;
  gSignals.signalled = 0;
  gSignals.childGroup = 0;
  gSignals.wakeRead = wakePipe[0];
  gSignals.wakeWrite = wakePipe[1];
  installHandlers();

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
  closePrinter();
  removeHandlers();
  if (gSignals.wakeRead >= 0) ::close(gSignals.wakeRead);
  if (gSignals.wakeWrite >= 0) ::close(gSignals.wakeWrite);
  gSignals.wakeRead = gSignals.wakeWrite = -1;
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
  const std::string setup = setupSequence();
  BlockedSignals blocked;
  const std::size_t length = std::min(setup.size(), sizeof gSignals.setup);
  setup.copy(gSignals.setup, length);
  gSignals.setupLength = static_cast<sig_atomic_t>(length);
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
    gSignals.raw = raw;
    ::tcsetattr(options_.inputFd, TCSANOW, &raw);
  }
  writeAll(setupSequence());
  gSignals.active = 1;
  entered_ = true;
  renderer_.invalidate();
  pendingFrame_ = true;
}

void TerminalMachine::leave() {
  gSignals.active = 0;
  writeAll(restoreSequence());
  if (haveTermios_) ::tcsetattr(options_.inputFd, TCSANOW, &savedTermios_);
  entered_ = false;
}

int TerminalMachine::endRequested() {
  return gSignals.endStatus;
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
      if (!gSignals.endStatus) gSignals.endStatus = kHangUpStatus;
      return;
    }
  }
}

void TerminalMachine::checkResize() {
  if (gSignals.continued) {
    // The terminal was someone else's while we were stopped.
    gSignals.continued = 0;
    gSignals.resized = 1;
  }
  if (!gSignals.resized) return;
  gSignals.resized = 0;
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
  while (renderer_.tooSmall() && !gSignals.endStatus) {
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
                   {gSignals.wakeRead, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(clampTimeout(timeout).count()));
  if (ready <= 0) return false;  // timeout, or a signal (the caller re-checks its clock)
  if (fds[1].revents & POLLIN) {
    char sink[64];
    while (::read(gSignals.wakeRead, sink, sizeof sink) > 0) {
    }
  }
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
          if (!gSignals.endStatus) {
            gSignals.endStatus = kHangUpStatus;
            gSignals.endSignal = SIGHUP;
            ::alarm(kEndGrace_s);
          }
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
    if (gSignals.endStatus) return false;  // the program leaves at its next step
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
          static_cast<int>(ts.tv_nsec / 1'000'000)};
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
  gSignals.rawOnly = 1;
  if (haveTermios_) ::tcsetattr(options_.inputFd, TCSANOW, &gSignals.raw);
  for (;;) {
    pollfd fds[2] = {{inputClosed_ ? -1 : options_.inputFd, POLLIN, 0},
                     {gSignals.wakeRead, POLLIN, 0}};
    if (gSignals.endStatus || inputClosed_) break;
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char sink[64];
      while (::read(gSignals.wakeRead, sink, sizeof sink) > 0) {
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char sink[64];
      const ssize_t n = ::read(options_.inputFd, sink, sizeof sink);
      if (n > 0) break;
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputClosed_ = true;
        if (!gSignals.endStatus) gSignals.endStatus = kHangUpStatus;
      }
    }
  }
  gSignals.rawOnly = 0;
  discardTypedInput();
}

int TerminalMachine::runCommand(const std::string& hostDirectory, const HostCommand& command,
                                AfterCommand after) {
  if (command.argv.empty()) fail(ErrorNumber::pathFileAccessError);
  // Everything the child needs is prepared before fork, which leaves it async-signal-safe calls.
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A program file without #! is a shell script, as execvp takes it; its path is still one
  // argument, never a line the shell reads.
  std::string shell = "/bin/sh";
  std::vector<char*> scriptArgv{shell.data()};
  scriptArgv.insert(scriptArgv.end(), argv.begin(), argv.end());
  // Only returnAtOnce lets a start failure reach the program; the others report it on screen.
  const bool keepFailure = after != AfterCommand::returnAtOnce;

  // The child reports a failed chdir or exec through this pipe; exec success closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail(ErrorNumber::outOfMemory);
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);

  leave();
  // The command starts below what the program left on its text screen, as it would on DOS.
  writeAll(kClearScreen);
  if (lastDisplay_ && lastDisplay_->mode == 0) writeAll(screenAsLines(*lastDisplay_));
  const int terminalFd = inputIsTerminal_ ? options_.inputFd : -1;

  pid_t pid = -1;
  {
    // No end request may slip between the fork and noting the child's group.
    BlockedSignals blocked;
    pid = ::fork();
    if (pid == 0) {
      // Its own process group in the foreground: the terminal's Ctrl+C is the command's, and
      // the whole group can be ended with us.
      ::setpgid(0, 0);
      if (terminalFd >= 0) ::tcsetpgrp(terminalFd, ::getpid());  // SIGTTOU is blocked here
      struct sigaction fallback {};
      sigemptyset(&fallback.sa_mask);
      fallback.sa_handler = SIG_DFL;
      for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT, SIGALRM, SIGTSTP, SIGCONT, SIGWINCH,
                    SIGPIPE, SIGTTOU}) {
        ::sigaction(s, &fallback, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options_.inputFd != 0) ::dup2(options_.inputFd, 0);
      if (options_.outputFd != 1) ::dup2(options_.outputFd, 1);
      if (options_.outputFd != 2) ::dup2(options_.outputFd, 2);
      // What failed and why: 0 the directory, 1 the program.
      int failure[2] = {0, 0};
      if (::chdir(hostDirectory.c_str()) != 0) {
        failure[1] = errno;
      } else {
        ::execv(argv[0], argv.data());
        if (errno == ENOEXEC) ::execv(scriptArgv[0], scriptArgv.data());
        failure[0] = 1;
        failure[1] = errno;
      }
      [[maybe_unused]] ssize_t n = ::write(report[1], failure, sizeof failure);
      ::_exit(127);
    }
    if (pid > 0) {
      ::setpgid(pid, pid);
      gSignals.childGroup = pid;
      if (terminalFd >= 0) ::tcsetpgrp(terminalFd, pid);
    }
  }
  int status = 127;
  int startError = pid < 0 ? errno : 0;
  bool programFailed = false;
  if (pid > 0) {
    reportWrite.reset();
    int failure[2] = {0, 0};
    ssize_t n;
    do {
      n = ::read(reportRead.get(), failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
      programFailed = failure[0] != 0;
      startError = failure[1];
    }
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    {
      BlockedSignals blocked;  // SIGTTOU, as we take the terminal back from the background
      gSignals.childGroup = 0;
      if (terminalFd >= 0) ::tcsetpgrp(terminalFd, ::getpgrp());
    }
    if (startError == 0) {
      status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    }
  }
  discardTypedInput();
  const bool failed = startError != 0 || status != 0;
  if (keepFailure && !gSignals.endStatus && (failed || after == AfterCommand::keepOutput)) {
    if (startError != 0) {
      const std::string where = pid < 0         ? std::string("Cannot start a program")
                                : programFailed ? command.argv[0]
                                                : hostDirectory;
      writeAll(where + ": " + std::strerror(startError) + "\r\n");
    }
    holdScreen();
  }
  gSignals.resized = 1;  // the size may have changed while the command had the terminal
  enter();
  checkResize();
  if (!keepFailure) {
    if (pid < 0) fail(ErrorNumber::outOfMemory);
    if (startError != 0) fail(ErrorNumber::pathFileAccessError);
  }
  return status;
}

// A device or FIFO nobody reads would block open() for good; without blocking it is asked
// again until the printer timeout, as a parallel port waits for a printer to come online.
int TerminalMachine::openPrinterDevice(const std::string& path) {
  // A device is only opened, never created: a missing /dev/lp0 is a printer that does not
  // answer. Any other path is a file that collects the printout.
  const bool device = path.rfind("/dev/", 0) == 0;
  const int flags =
      O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (device ? 0 : O_CREAT);
  const auto end = Clock::now() + options_.printerTimeout;
  for (;;) {
    const int opened = ::open(path.c_str(), flags, 0666);
    if (opened >= 0) return opened;
    const int error = errno;
    const bool notAnswering = error == ENXIO || error == EBUSY || error == EAGAIN;
    if (notAnswering && Clock::now() < end && !gSignals.endStatus) {
      ::poll(nullptr, 0, 50);
      continue;
    }
    fail(hostError(error, HostOperation::openPrinter));
  }
}

void TerminalMachine::startSpooler(const std::string& command) {
  // The spooler's own chatter ("request id is ...") must not land on our screen.
  const std::string shellCommand = "exec >/dev/null 2>&1; " + command;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail(ErrorNumber::deviceTimeout);
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  const char* argv[] = {"/bin/sh", "-c", shellCommand.c_str(), nullptr};
  pid_t pid = -1;
  {
    BlockedSignals blocked;  // none of our handlers may run in the child
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // its own group: the terminal's keys are not its business
      ::dup2(readEnd.get(), 0);
      struct sigaction fallback {};
      sigemptyset(&fallback.sa_mask);
      fallback.sa_handler = SIG_DFL;
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGTSTP, SIGCONT, SIGPIPE}) {
        ::sigaction(sig, &fallback, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
  }
  if (pid < 0) fail(ErrorNumber::deviceTimeout);
  ::setpgid(pid, pid);
  spooler_ = pid;
  ::fcntl(writeEnd.get(), F_SETFL, ::fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
  printerFd_ = std::move(writeEnd);
}

void TerminalMachine::print(std::string_view bytes) {
  const std::string& target = options_.printer;
  if (printerFd_.get() < 0) {
    if (!target.empty() && target[0] == '|') {
      startSpooler(target.substr(1));
    } else {
      printerFd_.reset(openPrinterDevice(target));
    }
  }
  const int fd = printerFd_.get();
  const bool pageEnd = bytes.find('\f') != std::string_view::npos;
  // Each byte taken starts the timeout again: a slow printer is fine, a stopped one is not.
  auto end = Clock::now() + options_.printerTimeout;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      end = Clock::now() + options_.printerTimeout;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms || gSignals.endStatus) {
        closePrinter(true);
        fail(ErrorNumber::deviceTimeout);
      }
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, static_cast<int>(std::min(left, 100ms).count()));
    } else {
      // Start afresh at the next print: the spooler may have gone, the device been replugged.
      closePrinter();
      fail(ErrorNumber::deviceIoError);
    }
  }
  // Each page is one job for the spooler, which finishes it only once its input ends; one that
  // never finishes times out as a printer that stopped taking bytes.
  if (pageEnd && spooler_ > 0 && !closePrinter()) fail(ErrorNumber::deviceTimeout);
}

namespace {

// Reaps `child` if it ends before `end`; false when it is still running then.
bool reapedBy(pid_t child, std::chrono::steady_clock::time_point end) {
  for (;;) {
    const pid_t reaped = ::waitpid(child, nullptr, WNOHANG);
    if (reaped == child || (reaped < 0 && errno != EINTR)) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    ::poll(nullptr, 0, static_cast<int>(std::min(left, 10ms).count()));
  }
}

}  // namespace

bool TerminalMachine::closePrinter(bool timedOut) {
  printerFd_.reset();
  if (spooler_ <= 0) return true;
  const pid_t spooler = std::exchange(spooler_, -1);
  if (!timedOut && reapedBy(spooler, Clock::now() + options_.printerTimeout)) return true;
  // It goes, with whatever it started; what ignores the request is made to go.
  ::kill(-spooler, SIGTERM);
  const bool ended = reapedBy(spooler, Clock::now() + 200ms);
  ::kill(-spooler, SIGKILL);
  if (!ended) {
    while (::waitpid(spooler, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return false;
}

void TerminalMachine::beep() {
  writeAll("\a");
}

// The terminal has only its bell; the pitch and length cannot be asked for.
void TerminalMachine::tone(int, int) {
  writeAll("\a");
}

std::int32_t TerminalMachine::freeMemory() {
  long long bytes = -1;
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      bytes = std::atoll(line.c_str() + 13) * 1024;  // "MemAvailable:   123456 kB"
      break;
    }
  }
  if (bytes < 0) {
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) bytes = static_cast<long long>(info.freeram) * info.mem_unit;
  }
  // An allocation also meets the process's own limits: what is left under each counts.
  const auto bound = [&](long long limit, long long used) {
    if (limit >= 0) bytes = std::min(bytes, std::max(limit - used, 0LL));
  };
  const auto readNumber = [](const std::string& path) {
    std::ifstream in(path);
    long long value = -1;  // "max", or no such file: no limit
    if (!(in >> value)) value = -1;
    return value;
  };
  const long long page = ::sysconf(_SC_PAGESIZE);
  long long mapped = 0;
  long long data = 0;
  {
    std::ifstream statm("/proc/self/statm");  // pages: size resident shared text lib data
    long long resident = 0, shared = 0, text = 0, lib = 0;
    statm >> mapped >> resident >> shared >> text >> lib >> data;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bound(static_cast<long long>(limit.rlim_cur), mapped * page);
  }
  if (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bound(static_cast<long long>(limit.rlim_cur), data * page);
  }
  // The memory cgroup: "0::/path" (version 2) or "N:memory:/path" (version 1).
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) {
      const std::string dir = "/sys/fs/cgroup" + line.substr(3);
      bound(readNumber(dir + "/memory.max"), std::max(readNumber(dir + "/memory.current"), 0LL));
    } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
      const std::string dir = "/sys/fs/cgroup/memory" + line.substr(at + 8);
      bound(readNumber(dir + "/memory.limit_in_bytes"),
            std::max(readNumber(dir + "/memory.usage_in_bytes"), 0LL));
    }
  }
  return static_cast<std::int32_t>(
      std::clamp<long long>(bytes, 0, std::numeric_limits<std::int32_t>::max()));
}

std::string TerminalMachine::environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace tervik
