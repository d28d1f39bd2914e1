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
#include <vector>

#include "core/platform/dos.hpp"
#include "core/platform/errors.hpp"

namespace tervik {
namespace {

using namespace std::chrono_literals;

constexpr auto kTextFrame = 16ms;      // about 60 frames per second
constexpr auto kGraphicsFrame = 66ms;  // about 15: a graphics frame costs far more
// A program that keeps polling for keys with the screen standing still is waiting; after this
// many polls over this long, each empty poll blocks, so the wait costs no CPU. Input ends the
// block at once, so its length costs no latency; each wake-up costs a context switch, which is
// what an idle wait spends (100 a second measured 1.3% of a core here, 10 a second 0.1-0.4%).
constexpr int kIdlePolls = 64;
constexpr auto kIdleAfter = 20ms;
constexpr auto kIdleBlock = 250ms;

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?7l\x1b[?25l";
constexpr std::string_view kMouseOn = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
constexpr int kFatalCount = static_cast<int>(std::size(kFatalSignals));

// What the signal handlers need, set up before they are installed. Only async-signal-safe
// calls touch it from a handler.
struct SignalState {
  char restore[96] = {};
  std::size_t restoreLength = 0;
  int inputFd = -1;
  int outputFd = -1;
  termios saved{};
  bool haveTermios = false;
  volatile sig_atomic_t active = 0;  // the terminal is taken over and needs giving back
  volatile sig_atomic_t resized = 0;
  int wakeRead = -1;
  int wakeWrite = -1;
  struct sigaction previousFatal[kFatalCount] = {};
  struct sigaction previousWinch = {};
  struct sigaction previousPipe = {};
  bool installed = false;
};

SignalState gSignals;

extern "C" void onFatalSignal(int signal) {
  const int savedErrno = errno;
  if (gSignals.active) {
    gSignals.active = 0;
    [[maybe_unused]] ssize_t n =
        ::write(gSignals.outputFd, gSignals.restore, gSignals.restoreLength);
    if (gSignals.haveTermios) ::tcsetattr(gSignals.inputFd, TCSANOW, &gSignals.saved);
  }
  // Die of the same signal, as the shell expects.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  errno = savedErrno;
}

extern "C" void onWindowChange(int) {
  const int savedErrno = errno;
  gSignals.resized = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignals.wakeWrite, "w", 1);
  errno = savedErrno;
}

void installHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onFatalSignal;
  for (int i = 0; i < kFatalCount; ++i) {
    ::sigaction(kFatalSignals[i], &action, &gSignals.previousFatal[i]);
  }
  action.sa_handler = onWindowChange;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, &gSignals.previousWinch);
  // A printer pipe whose spooler has gone reports EPIPE instead of ending the program.
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &gSignals.previousPipe);
  gSignals.installed = true;
}

void removeHandlers() {
  if (!gSignals.installed) return;
  for (int i = 0; i < kFatalCount; ++i)
    ::sigaction(kFatalSignals[i], &gSignals.previousFatal[i], nullptr);
  ::sigaction(SIGWINCH, &gSignals.previousWinch, nullptr);
  ::sigaction(SIGPIPE, &gSignals.previousPipe, nullptr);
  gSignals.installed = false;
}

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

void TerminalMachine::PipeCloser::operator()(FILE* pipe) const {
  ::pclose(pipe);
}

TerminalMachine::TerminalMachine(TerminalOptions options) : options_(std::move(options)) {
  // The signal handlers serve one terminal.
  if (gSignals.installed) throw std::logic_error("a TerminalMachine already exists");
  inputIsTerminal_ = ::isatty(options_.inputFd) == 1;
  pointerWanted_ = options_.useMouse && inputIsTerminal_ && ::isatty(options_.outputFd) == 1;
  haveTermios_ = inputIsTerminal_ && ::tcgetattr(options_.inputFd, &savedTermios_) == 0;

  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  const std::string restore = restoreSequence();
  restore.copy(gSignals.restore, sizeof gSignals.restore);
  gSignals.restoreLength = std::min(restore.size(), sizeof gSignals.restore);
  gSignals.inputFd = options_.inputFd;
  gSignals.outputFd = options_.outputFd;
  gSignals.saved = savedTermios_;
  gSignals.haveTermios = haveTermios_;
  gSignals.resized = 0;
  gSignals.wakeRead = wake[0];
  gSignals.wakeWrite = wake[1];
  installHandlers();

  winsize size{};
  if (::ioctl(options_.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    renderer_.resize(size.ws_row, size.ws_col);
  }
  enter();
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
  if (pointerWanted_) s += kMouseOn;
  return s;
}

std::string TerminalMachine::restoreSequence() const {
  std::string s;
  if (pointerWanted_) s += kMouseOff;
  s += kLeaveScreen;
  return s;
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
    // Ctrl+Z is a key here: a suspended program would leave the terminal in raw mode.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    ::tcsetattr(options_.inputFd, TCSANOW, &raw);
  }
  writeAll(setupSequence());
  gSignals.active = 1;
  entered_ = true;
  renderer_.invalidate();
}

void TerminalMachine::leave() {
  gSignals.active = 0;
  writeAll(restoreSequence());
  if (haveTermios_) ::tcsetattr(options_.inputFd, TCSANOW, &savedTermios_);
  entered_ = false;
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
      return;  // the terminal is gone; nothing sensible is left to do with output
    }
  }
}

void TerminalMachine::checkResize() {
  if (!gSignals.resized) return;
  gSignals.resized = 0;
  winsize size{};
  if (::ioctl(options_.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    renderer_.resize(size.ws_row, size.ws_col);
  } else {
    renderer_.invalidate();
  }
}

void TerminalMachine::draw(const Display& display) {
  const PointerState& p = decoder_.pointer();
  renderer_.setPointer(p.x, p.y);
  output_.clear();
  renderer_.render(display, output_);
  // Only a frame that sent something starts the throttle interval, so the first change after a
  // quiet spell is drawn at once.
  if (!output_.empty()) {
    writeAll(output_);
    lastFrame_ = Clock::now();
  }
  drawnPointerVersion_ = decoder_.pointerVersion();
}

void TerminalMachine::present(const Display& display, bool waiting) {
  seenTextVersion_ = display.textVersion;
  seenGraphicsVersion_ = display.graphicsVersion;
  checkResize();
  if (renderer_.tooSmall()) {
    waitUntilLargeEnough(display);
    return;
  }
  const auto interval =
      display.mode == 0 ? Clock::duration(kTextFrame) : Clock::duration(kGraphicsFrame);
  if (waiting || Clock::now() - lastFrame_ >= interval) draw(display);
}

// The program stands still until the terminal is large enough again; keys typed meanwhile are
// kept, and Ctrl+C still ends it.
void TerminalMachine::waitUntilLargeEnough(const Display& display) {
  while (renderer_.tooSmall()) {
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
        if (n == 0 && !got) inputClosed_ = true;  // readable yet empty: end of input
        if (n < 0 && errno != EINTR && errno != EAGAIN) inputClosed_ = true;
        break;
      }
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
  pump(0ms);
  auto now = Clock::now();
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
  if (++emptyPolls_ < kIdlePolls || now - idleSince_ < kIdleAfter) return std::nullopt;
  pump(untilDeadline(now + kIdleBlock));
  decoder_.expire(Clock::now());
  return decoder_.takeKey();
}

void TerminalMachine::waitForInput(const Display& display, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  present(display, true);
  const std::uint16_t buttons = decoder_.pointer().buttons;
  for (;;) {
    decoder_.expire(Clock::now());
    if (decoder_.hasKey() || decoder_.pointer().buttons != buttons) return;
    if (Clock::now() >= end) return;
    pump(untilDeadline(end));
    checkResize();
    if (renderer_.tooSmall()) {
      waitUntilLargeEnough(display);
    } else if (decoder_.pointerVersion() != drawnPointerVersion_ && display.pointerVisible) {
      draw(display);
    }
  }
}

void TerminalMachine::sleepFor(const Display& display, std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  present(display, true);
  while (Clock::now() < end) {
    pump(untilDeadline(end));
    decoder_.expire(Clock::now());
    checkResize();
    if (renderer_.tooSmall()) {
      waitUntilLargeEnough(display);
    } else if (decoder_.pointerVersion() != drawnPointerVersion_ && display.pointerVisible) {
      draw(display);
    }
  }
}

PointerState TerminalMachine::pointer() {
  pump(0ms);
  return decoder_.pointer();
}

void TerminalMachine::setPointer(int x, int y) {
  decoder_.setPointer(x, y);
}

LocalTime TerminalMachine::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(ts.tv_nsec / 1'000'000)};
}

void TerminalMachine::runCommand(const std::string& hostDirectory, const std::string& command) {
  // Everything the child needs is prepared before fork, which leaves it async-signal-safe calls.
  std::vector<std::string> args;
  if (command.empty()) {
    const char* shell = std::getenv("SHELL");
    args.emplace_back(shell && *shell ? shell : "/bin/sh");
  } else {
    args = {"/bin/sh", "-c", command};
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failed chdir or exec through this pipe; exec success closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail(ErrorNumber::outOfMemory);
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);

  leave();
  // As system() does: the terminal's Ctrl+C and Ctrl+\ belong to the command while it runs.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);

  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction fallback {};
    sigemptyset(&fallback.sa_mask);
    fallback.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT, SIGWINCH, SIGPIPE}) {
      ::sigaction(s, &fallback, nullptr);
    }
    if (options_.inputFd != 0) ::dup2(options_.inputFd, 0);
    if (options_.outputFd != 1) ::dup2(options_.outputFd, 1);
    if (options_.outputFd != 2) ::dup2(options_.outputFd, 2);
    int error = 0;
    if (::chdir(hostDirectory.c_str()) != 0) {
      error = errno;
    } else {
      ::execv(argv[0], argv.data());
      error = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  bool started = pid > 0;
  if (started) {
    reportWrite.reset();
    int error = 0;
    ssize_t n;
    do {
      n = ::read(reportRead.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n > 0) started = false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  gSignals.resized = 1;  // the size may have changed while the command had the terminal
  enter();
  checkResize();
  if (pid < 0) fail(ErrorNumber::outOfMemory);
  if (!started) fail(ErrorNumber::pathFileAccessError);
}

void TerminalMachine::print(std::string_view bytes) {
  const std::string& target = options_.printer;
  int fd = -1;
  if (!target.empty() && target[0] == '|') {
    if (!printerPipe_) {
      // The spooler's own chatter ("request id is ...") must not land on our screen.
      const std::string shellCommand = "exec >/dev/null 2>&1; " + target.substr(1);
      printerPipe_.reset(::popen(shellCommand.c_str(), "we"));
      if (!printerPipe_) fail(ErrorNumber::deviceTimeout);
    }
    fd = ::fileno(printerPipe_.get());
  } else {
    if (printerFd_.get() < 0) {
      // A device is only opened, never created: a missing /dev/lp0 is a printer that does not
      // answer. Any other path is a file that collects the printout.
      const bool device = target.rfind("/dev/", 0) == 0;
      const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | (device ? 0 : O_CREAT);
      const int opened = ::open(target.c_str(), flags, 0666);
      if (opened < 0) fail(hostError(errno, HostOperation::openPrinter));
      printerFd_.reset(opened);
    }
    fd = printerFd_.get();
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Start afresh at the next print: the spooler may have gone, the device been replugged.
      closePrinter();
      fail(ErrorNumber::deviceIoError);
    }
  }
}

void TerminalMachine::closePrinter() {
  printerPipe_.reset();
  printerFd_.reset();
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
