#pragma once
// Starting an outside program in a process group of its own, for commands and the spooler.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace tervik {

struct ChildSetup {
  // The program's path first; the rest reach it as they are, never through a shell line.
  std::vector<std::string> argv{};
  // Where it starts; our own directory when none.
  std::optional<std::string> directory{};
  // What become its standard input, output and error; -1 leaves ours.
  int input = -1;
  int output = -1;
  int errors = -1;
  // A terminal it takes the foreground of; -1 for none.
  int terminal = -1;
};

// Why a child did not start its program: `error` is 0 when it did; otherwise the errno of the
// fork, the change of directory or (inProgram) the program's start.
struct StartFailure {
  int error = 0;
  bool inProgram = false;
};

class ChildProcess {
 public:
  // Prepares all the child needs, so that after fork it makes only async-signal-safe calls.
  explicit ChildProcess(ChildSetup setup);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the pipe that reports a failed start could not be made.
  bool canReport() const { return reportRead_.get() >= 0; }
  // Forks the child with every signal blocked, so none of our handlers runs in it; `started`
  // runs in the parent while they still are, so an end request cannot miss the new group.
  // Returns its id, or -1 when fork failed. A program file without #! runs as a shell script.
  pid_t start(const std::function<void(pid_t)>& started = {});
  // Waits until the child has started its program or failed to.
  StartFailure awaitStart();
  // Waits for the child's end; its wait status.
  int waitForEnd();

 private:
  ChildSetup setup_;
  std::vector<char*> argv_;
  std::string shell_ = "/bin/sh";
  std::vector<char*> scriptArgv_;
  UniqueFd reportRead_;
  UniqueFd reportWrite_;
  pid_t pid_ = -1;
  int forkError_ = 0;
};

// Reaps `child` if it ends before `end`; false when it is still running then. Its wait status
// goes to `waitStatus` when given (0 when it was no longer ours to wait for).
bool reapedBy(pid_t child, std::chrono::steady_clock::time_point end, int* waitStatus = nullptr);
// Ends the process group that `leader` leads and reaps the leader: asked first, then made to go.
void endProcessGroup(pid_t leader);

}  // namespace tervik
