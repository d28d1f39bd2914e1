#include "platform/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace tervik::signals {
namespace {

constexpr int kHangUpStatus = 128 + SIGHUP;

// Every signal whose default would end the process without a word, but the program's own
// crashes; SIGPIPE is ignored instead.
constexpr int kEndSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                               SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR};
constexpr int kFatalSignals[] = {SIGABRT};
constexpr int kOtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};
// The grace timer's real-time signal (SIGRTMIN is no constant) has the last place.
constexpr std::size_t kHandledSignals =
    std::size(kEndSignals) + std::size(kFatalSignals) + std::size(kOtherSignals) + 1;

constexpr std::size_t kRemovedFiles = 16;
constexpr std::size_t kVerdictRoom = 4096;

// The handlers read these from any thread; each is lock-free, so safe to touch there.
static_assert(std::atomic<long long>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

struct RemovedFile {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 removed on the emergency path
  int directory = AT_FDCWD;   // what `path` is relative to
  char path[PATH_MAX] = {};
};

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
  volatile sig_atomic_t continued = 0;   // back from a stop: the screen needs repainting
  volatile sig_atomic_t endStatus = 0;   // the exit status an end request asks for
  volatile sig_atomic_t endSignal = 0;   // the signal to die of if the end does not come
  std::atomic<int> signalled{0};         // two may come at once, on two threads
  volatile sig_atomic_t childGroup = 0;  // process group of a running outside program
  std::atomic<int> dying{0};             // the emergency path is under way
  std::atomic<long long> endAsked_ms{0};
  std::atomic<long long> grace_ms{std::chrono::milliseconds(kEndGrace).count()};
  std::atomic<long long> longest_ms{std::chrono::milliseconds(kLongestEnd).count()};
  std::atomic<int> slowCalls{0};       // in progress now
  std::atomic<int> slowCallsEnded{0};  // ever; a change shows progress since the last look
  int slowCallsSeen = 0;               // the timer handler's own
  long slowWrite_ms = 0;               // test seam
  timer_t graceTimer{};
  bool haveTimer = false;
  RemovedFile removed[kRemovedFiles];
  char verdict[2][kVerdictRoom] = {};
  std::size_t verdictLength[2] = {};
  std::atomic<int> verdictShown{-1};  // the buffer the emergency path writes; -1 none
  int wakeRead = -1;
  int wakeWrite = -1;
  struct sigaction previous[kHandledSignals] = {};
  bool installed = false;
};

SignalState gSignals;

int timerSignal() {
  return SIGRTMIN;
}

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

void armGrace(long long ms) {
  if (!gSignals.haveTimer) return;
  itimerspec when{};
  ms = std::max(ms, 1LL);  // 0 would disarm it
  when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  when.it_value.tv_nsec = static_cast<long>(ms % 1000 * 1'000'000);
  ::timer_settime(gSignals.graceTimer, 0, &when, nullptr);
}

void disarmGrace() {
  if (!gSignals.haveTimer) return;
  const itimerspec never{};
  ::timer_settime(gSignals.graceTimer, 0, &never, nullptr);
}

void startEnd(int status, int signal) {
  gSignals.endStatus = status;
  gSignals.endSignal = signal;
  gSignals.endAsked_ms.store(monotonic_ms());
  gSignals.slowCallsSeen = gSignals.slowCallsEnded.load();
  armGrace(gSignals.grace_ms.load());
}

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

void writeAllOut(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The emergency path: an outside program is ended, the registered files removed, the terminal
// given back, the verdict said when `withVerdict`, and the program dies of `signal`, as the
// shell expects.
void dieOf(int signal, bool withVerdict) {
  if (gSignals.dying.exchange(1) != 0) {
    for (;;) ::pause();  // another thread is on its way out with the whole process
  }
  disarmGrace();
  if (gSignals.childGroup > 0) ::kill(-gSignals.childGroup, SIGKILL);
  for (RemovedFile& file : gSignals.removed) {
    if (file.state.load() == 2) ::unlinkat(file.directory, file.path, 0);
  }
  giveTerminalBack();
  const int shown = gSignals.verdictShown.load();
  if (withVerdict && shown >= 0) {
    writeAllOut(STDOUT_FILENO, gSignals.verdict[shown], gSignals.verdictLength[shown]);
  }
  defaultAction(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

extern "C" void onEndSignal(int signal) {
  // The kernel repeats these for every CPU second, or every write, past a limit: a repeat is
  // no second request (the hard CPU limit ends the process by itself).
  if ((signal == SIGXCPU || signal == SIGXFSZ) && gSignals.signalled.load() != 0) return;
  const int savedErrno = errno;
  if (gSignals.signalled.exchange(1) != 0) {
    dieOf(signal, true);  // asked twice: the user wants out now
  } else {
    // A hang-up of the terminal may have asked first; its status stands.
    startEnd(gSignals.endStatus ? gSignals.endStatus : 128 + signal, signal);
    // An outside program goes first, so that nothing is left on the terminal.
    if (gSignals.childGroup > 0) ::kill(-gSignals.childGroup, signal);
    wake();
  }
  errno = savedErrno;
}

extern "C" void onFatalSignal(int signal) {
  dieOf(signal, false);
}

// The grace is over: the end comes now, unless a slow call is still in progress or ended since
// the last look, and the longest wait is not over.
extern "C" void onEndOverdue(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code != SI_TIMER) return;  // not our timer
  const int savedErrno = errno;
  const long long waited = monotonic_ms() - gSignals.endAsked_ms.load();
  const long long left = gSignals.longest_ms.load() - waited;
  const int ended = gSignals.slowCallsEnded.load();
  if (left > 0 && (gSignals.slowCalls.load() > 0 || ended != gSignals.slowCallsSeen)) {
    gSignals.slowCallsSeen = ended;
    armGrace(std::min(gSignals.grace_ms.load(), left));
  } else {
    dieOf(gSignals.endSignal ? gSignals.endSignal : SIGHUP, true);
  }
  errno = savedErrno;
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
  // One end request is taken whole before the next is looked at.
  sigset_t ends;
  sigemptyset(&ends);
  for (int s : kEndSignals) sigaddset(&ends, s);
  auto take = [&slot, &ends](int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_mask = ends;
    action.sa_handler = handler;
    action.sa_flags = flags;
    ::sigaction(signal, &action, &gSignals.previous[slot++]);
  };
  for (int s : kEndSignals) take(s, onEndSignal, 0);
  for (int s : kFatalSignals) take(s, onFatalSignal, 0);
  take(SIGTSTP, onStop, SA_RESTART);
  take(SIGCONT, onContinue, SA_RESTART);
  take(SIGWINCH, onWindowChange, SA_RESTART);
  // A printer pipe whose spooler has gone reports EPIPE instead of ending the program.
  take(SIGPIPE, SIG_IGN, 0);
  // A real-time signal of a timer of our own: a stray SIGALRM cannot pass for it.
  struct sigaction overdue {};
  sigemptyset(&overdue.sa_mask);
  overdue.sa_sigaction = onEndOverdue;
  overdue.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(timerSignal(), &overdue, &gSignals.previous[slot++]);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = timerSignal();
  gSignals.haveTimer = ::timer_create(CLOCK_MONOTONIC, &event, &gSignals.graceTimer) == 0;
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
  gSignals.dying = 0;
  gSignals.verdictShown = -1;  // a verdict belongs to a run under these handlers
  const char* slowWrite = std::getenv("TERVIK_TEST_SLOW_WRITE_MS");
  gSignals.slowWrite_ms = slowWrite ? std::strtol(slowWrite, nullptr, 10) : 0;
  gSignals.wakeRead = wakePipe[0];
  gSignals.wakeWrite = wakePipe[1];
  installHandlers();
}

void remove() {
  if (gSignals.installed) {
    if (gSignals.haveTimer) ::timer_delete(gSignals.graceTimer);
    gSignals.haveTimer = false;
    int slot = 0;
    for (int s : kEndSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    for (int s : kFatalSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    for (int s : kOtherSignals) ::sigaction(s, &gSignals.previous[slot++], nullptr);
    ::sigaction(timerSignal(), &gSignals.previous[slot++], nullptr);
    gSignals.installed = false;
  }
  gSignals.verdictShown = -1;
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
  startEnd(kHangUpStatus, SIGHUP);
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

void resetInChild() {
  for (int s : kEndSignals) defaultAction(s);
  for (int s : kFatalSignals) defaultAction(s);
  for (int s : kOtherSignals) defaultAction(s);
  defaultAction(timerSignal());
  defaultAction(SIGTTOU);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGPWR: return "SIGPWR";
    default: return "signal " + std::to_string(signal);
  }
}

void setEndTimes(std::chrono::milliseconds grace, std::chrono::milliseconds longest) {
  gSignals.grace_ms = grace.count();
  gSignals.longest_ms = longest.count();
}

void setEmergencyVerdict(std::string_view line) {
  if (line.empty() || line.size() > kVerdictRoom) {
    gSignals.verdictShown = -1;
    return;
  }
  // The buffer not shown is filled, then shown; no handler of this thread runs in between.
  BlockedSignals blocked;
  const int next = gSignals.verdictShown.load() == 0 ? 1 : 0;
  line.copy(gSignals.verdict[next], line.size());
  gSignals.verdictLength[next] = line.size();
  gSignals.verdictShown = next;
}

RemovedOnEmergency::RemovedOnEmergency(const std::filesystem::path& path)
    : RemovedOnEmergency(AT_FDCWD, path.native()) {}

RemovedOnEmergency::RemovedOnEmergency(int directoryFd, std::string_view name) {
  if (name.empty() || name.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < kRemovedFiles; ++i) {
    RemovedFile& file = gSignals.removed[i];
    int free = 0;
    if (!file.state.compare_exchange_strong(free, 1)) continue;
    file.directory = directoryFd;
    name.copy(file.path, name.size());
    file.path[name.size()] = '\0';
    file.state = 2;
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedOnEmergency::~RemovedOnEmergency() {
  if (slot_ >= 0) gSignals.removed[slot_].state = 0;
}

SlowCall::SlowCall(Kind kind) {
  gSignals.slowCalls.fetch_add(1);
  if (kind == testWrite && gSignals.slowWrite_ms > 0) {
    timespec left{gSignals.slowWrite_ms / 1000, gSignals.slowWrite_ms % 1000 * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
}

SlowCall::~SlowCall() {
  // Ended first: the timer never sees none in progress and no progress in between.
  gSignals.slowCallsEnded.fetch_add(1);
  gSignals.slowCalls.fetch_sub(1);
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
