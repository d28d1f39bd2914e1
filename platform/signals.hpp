#pragma once
// The process's signal handling for the one terminal it has taken over. Every signal that would
// end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR) asks the program to end (endStatus, 128 + the signal).
// A second such signal (a repeat of SIGXCPU or SIGXFSZ, which the kernel sends for as long as a
// limit is passed, does not count), or a program that does not reach a wait within 2 seconds,
// takes the emergency path: the files registered with RemovedOnEmergency are removed, the
// terminal given back, the emergency verdict written, and the program dies of the signal. While
// a SlowCall is in progress the wait is longer, up to 60 seconds from the request. SIGABRT, the
// program's own crash, takes the emergency path at once. SIGTSTP gives the terminal back while
// stopped; SIGCONT takes it again. The handlers only use what was handed to them here
// beforehand, with async-signal-safe calls.
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervik::signals {

// Installs the handlers for the terminal on `inputFd`/`outputFd`. `saved` is the terminal
// mode to give back (none when the input is no terminal); `restore` the bytes that give the
// screen back. Starts with no end asked, no resize and no outside program.
void install(int inputFd, int outputFd, const termios* saved, std::string_view restore);
// Puts the previous handlers back and closes the wake-up pipe.
void remove();
bool installed();

// What SIGCONT sends to take the terminal again, and the mode it sets.
void setSetup(std::string_view setup);
void setRawMode(const termios& raw);
// The terminal is taken over and must be given back on the way out.
void setActive(bool active);
// Raw mode on the main screen, while an outside program's failure is shown.
void setRawOnly(bool rawOnly);
// The process group of a running outside program, which an end request reaches first; 0 none.
void setChildGroup(pid_t group);

// The exit status an end request asks for; 0 while none was asked.
int endStatus();
// The terminal is gone: the program ends as on a hang-up, and dies of it if the end is late.
void endOnHangUp();
// The terminal is gone while nothing more waits on it: the hang-up status, unless an end was
// already asked.
void noteHangUp();

// True once after the terminal was resized or given back to us after a stop.
bool takeResize();
// The size may have changed unseen.
void noteResize();

// "SIGTERM" for SIGTERM; "signal N" for a number without a name here.
std::string signalName(int signal);

// How long an asked end may take, and how long it may take at most while a SlowCall is in
// progress, from the request.
inline constexpr std::chrono::seconds kEndGrace{2};
inline constexpr std::chrono::seconds kLongestEnd{60};
// Test seam: shorter times, so that a test need not wait for the product's.
void setEndTimes(std::chrono::milliseconds grace, std::chrono::milliseconds longest);

// The line (its line end included) the emergency path writes on standard output, after the
// terminal is given back; empty for none. Cleared by remove().
void setEmergencyVerdict(std::string_view line);

// A file that the emergency path removes while this lives: a test file of gigabytes must not
// stay behind on a drive. Paths longer than the room kept for them, or more files at once than
// there are places, are not registered.
class RemovedOnEmergency {
 public:
  explicit RemovedOnEmergency(const std::filesystem::path& path);
  // `name` in the directory open as `directoryFd`, which must stay open while this lives.
  RemovedOnEmergency(int directoryFd, std::string_view name);
  ~RemovedOnEmergency();
  RemovedOnEmergency(const RemovedOnEmergency&) = delete;
  RemovedOnEmergency& operator=(const RemovedOnEmergency&) = delete;

 private:
  int slot_ = -1;
};

// Held around a host call that may block for long (a write or sync on a slow drive): an asked
// end waits for it, up to kLongestEnd. `testWrite` marks the writes of a test file, which the
// test seam TERVIK_TEST_SLOW_WRITE_MS (milliseconds, read when the handlers are installed)
// makes that slow; it is unset in the product.
class SlowCall {
 public:
  enum Kind { other, testWrite };
  explicit SlowCall(Kind kind = other);
  ~SlowCall();
  SlowCall(const SlowCall&) = delete;
  SlowCall& operator=(const SlowCall&) = delete;
};

// Readable when a handler has something to say; drainWake empties it.
int wakeFd();
void drainWake();

// In a child between fork and exec: every signal taken here back to its default, SIGTTOU too.
void resetInChild();

// Signals that must not run their handlers while shared state is being changed, nor in a
// child before it has set up its own.
class BlockedSignals {
 public:
  BlockedSignals();
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace tervik::signals
