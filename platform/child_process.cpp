#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/signals.hpp"

namespace tervik {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(ChildSetup setup) : setup_(std::move(setup)) {
  for (auto& a : setup_.argv) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  // A program file without #! is a shell script, as execvp takes it; its path is still one
  // argument, never a line the shell reads.
  scriptArgv_.push_back(shell_.data());
  scriptArgv_.insert(scriptArgv_.end(), argv_.begin(), argv_.end());
  // The child reports a failed chdir or exec through this pipe; exec success closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) == 0) {
    reportRead_.reset(report[0]);
    reportWrite_.reset(report[1]);
  }
}

pid_t ChildProcess::start(const std::function<void(pid_t)>& started) {
  const int reportFd = reportWrite_.get();
  const char* directory = setup_.directory ? setup_.directory->c_str() : nullptr;
  pid_t pid = -1;
  {
    signals::BlockedSignals blocked;
    pid = ::fork();
    if (pid == 0) {
      // Its own process group: the whole group can be ended with us, and in the foreground the
      // terminal's Ctrl+C is the child's.
      ::setpgid(0, 0);
      if (setup_.terminal >= 0) ::tcsetpgrp(setup_.terminal, ::getpid());  // SIGTTOU is blocked
      signals::resetInChild();
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (setup_.input >= 0 && setup_.input != 0) ::dup2(setup_.input, 0);
      if (setup_.output >= 0 && setup_.output != 1) ::dup2(setup_.output, 1);
      if (setup_.errors >= 0 && setup_.errors != 2) ::dup2(setup_.errors, 2);
      // What failed and why: 0 the directory, 1 the program.
      int failure[2] = {0, 0};
      if (directory && ::chdir(directory) != 0) {
        failure[1] = errno;
      } else {
        ::execv(argv_[0], argv_.data());
        if (errno == ENOEXEC) ::execv(scriptArgv_[0], scriptArgv_.data());
        failure[0] = 1;
        failure[1] = errno;
      }
      if (reportFd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(reportFd, failure, sizeof failure);
      }
      ::_exit(127);
    }
    if (pid > 0) {
      ::setpgid(pid, pid);
      if (started) started(pid);
      if (setup_.terminal >= 0) ::tcsetpgrp(setup_.terminal, pid);
    } else {
      forkError_ = errno;
    }
  }
  pid_ = pid;
  // Only the child writes reports; the parent's end would keep the pipe open past its exec.
  if (pid > 0) reportWrite_.reset();
  return pid;
}

StartFailure ChildProcess::awaitStart() {
  if (pid_ < 0) return {forkError_, false};
  StartFailure result;
  if (!canReport()) return result;
  int failure[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(reportRead_.get(), failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    result.inProgram = failure[0] != 0;
    result.error = failure[1];
  }
  return result;
}

int ChildProcess::waitForEnd() {
  int waitStatus = 0;
  while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  return waitStatus;
}

bool reapedBy(pid_t child, std::chrono::steady_clock::time_point end, int* waitStatus) {
  int status = 0;
  if (waitStatus) *waitStatus = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child && waitStatus) *waitStatus = status;
    if (reaped == child || (reaped < 0 && errno != EINTR)) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    ::poll(nullptr, 0, static_cast<int>(std::min(left, 10ms).count()));
  }
}

void endProcessGroup(pid_t leader) {
  // It goes, with whatever it started; what ignores the request is made to go.
  ::kill(-leader, SIGTERM);
  const bool ended = reapedBy(leader, std::chrono::steady_clock::now() + 200ms);
  ::kill(-leader, SIGKILL);
  if (!ended) {
    while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tervik
