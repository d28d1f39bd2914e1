#include "core/platform/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace tervik::signals {
namespace {

// How long an asked end may take before the emergency path ends the program anyway.
constexpr unsigned kEndGrace_s = 2;
constexpr int kHangUpStatus = 128 + SIGHUP;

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
  auto take = [&slot](int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    ::sigaction(signal, &action, &gSignals.previous[slot++]);
  };
  for (int s : kEndSignals) take(s, onEndSignal, 0);
  for (int s : kFatalSignals) take(s, onFatalSignal, 0);
  take(SIGALRM, onEndOverdue, 0);
  take(SIGTSTP, onStop, SA_RESTART);
  take(SIGCONT, onContinue, SA_RESTART);
  take(SIGWINCH, onWindowChange, SA_RESTART);
  // A printer pipe whose spooler has gone reports EPIPE instead of ending the program.
  take(SIGPIPE, SIG_IGN, 0);
  gSignals.installed = true;
}

}  // namespace

void install(int inputFd, int outputFd, const termios* saved, std::string_view restore) {
  int wakePipe[2] = {-1, -1};
  if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  restore.copy(gSignals.restore, sizeof gSignals.restore);
  gSignals.restoreLength = std::min(restore.size(), sizeof gSignals.restore);
  gSignals.inputFd = inputFd;
  gSignals.outputFd = outputFd;
  gSignals.saved = saved ? *saved : termios{};
  gSignals.haveTermios = saved != nullptr;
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
}

void remove() {
  if (gSignals.installed) {
    ::alarm(0);
    int slot = 0;
    for (int s : kEndSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    for (int s : kFatalSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    for (int s : kOtherSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    gSignals.installed = false;
  }
  if (gSignals.wakeRead >= 0) ::close(gSignals.wakeRead);
  if (gSignals.wakeWrite >= 0) ::close(gSignals.wakeWrite);
  gSignals.wakeRead = gSignals.wakeWrite = -1;
}

bool installed() {
  return gSignals.installed;
}

void setSetup(std::string_view setup) {
  BlockedSignals blocked;
  const std::size_t length = std::min(setup.size(), sizeof gSignals.setup);
  setup.copy(gSignals.setup, length);
  gSignals.setupLength = static_cast<sig_atomic_t>(length);
}

void setRawMode(const termios& raw) {
  gSignals.raw = raw;
}

void setActive(bool active) {
  gSignals.active = active ? 1 : 0;
}

void setRawOnly(bool rawOnly) {
  gSignals.rawOnly = rawOnly ? 1 : 0;
}

void setChildGroup(pid_t group) {
  gSignals.childGroup = group;
}

int endStatus() {
  return gSignals.endStatus;
}

void endOnHangUp() {
  if (gSignals.endStatus) return;
  gSignals.endStatus = kHangUpStatus;
  gSignals.endSignal = SIGHUP;
  ::alarm(kEndGrace_s);
}

void noteHangUp() {
  if (!gSignals.endStatus) gSignals.endStatus = kHangUpStatus;
}

bool takeResize() {
  if (gSignals.continued) {
    // The terminal was someone else's while we were stopped.
    gSignals.continued = 0;
    gSignals.resized = 1;
  }
  if (!gSignals.resized) return false;
  gSignals.resized = 0;
  return true;
}

void noteResize() {
  gSignals.resized = 1;
}

int wakeFd() {
  return gSignals.wakeRead;
}

void drainWake() {
  char sink[64];
  while (::read(gSignals.wakeRead, sink, sizeof sink) > 0) {
  }
}

BlockedSignals::BlockedSignals() {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &saved_);
}

BlockedSignals::~BlockedSignals() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace tervik::signals
