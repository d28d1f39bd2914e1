#pragma once
// The process's signal handling for the one terminal it has taken over. SIGINT, SIGTERM and
// SIGHUP ask the program to end (endStatus); a second such signal, or a program that does not
// reach a wait within 2 seconds, gives the terminal back and dies of the signal, as SIGQUIT and
// SIGABRT do at once. SIGTSTP gives the terminal back while stopped; SIGCONT takes it again.
// The handlers only use what was handed to them here beforehand, with async-signal-safe calls.
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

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

// Readable when a handler has something to say; drainWake empties it.
int wakeFd();
void drainWake();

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
