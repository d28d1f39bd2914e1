// The signal handling itself, in child processes: which signals ask for the end, how long an
// asked end may take, and what the emergency path leaves behind.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

using namespace std::chrono_literals;

struct ChildEnd {
  int status = 0;      // as waitpid gives it
  std::string output;  // what the child wrote on standard output
};

// Runs `body` in a child with the handlers installed (no terminal); the child exits with what
// `body` returns, unless a signal ends it first.
template <class Body>
ChildEnd inChild(Body body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(out[1], STDOUT_FILENO);
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open("/dev/null", O_WRONLY);
    signals::install(input, output, nullptr, "");
    ::_exit(body());
  }
  ::close(out[1]);
  ChildEnd end;
  ::waitpid(child, &end.status, 0);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    end.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return end;
}

// Waits in the program's own way (on the wake-up descriptor) until an end is asked; its status.
int waitForTheEnd() {
  for (int i = 0; i < 100 && signals::endStatus() == 0; ++i) {
    pollfd wake{signals::wakeFd(), POLLIN, 0};
    ::poll(&wake, 1, 20);
    signals::drainWake();
  }
  return signals::endStatus();
}

bool exitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool diedOf(int status, int signal) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(SignalsTest, EverySignalThatWouldEndTheProgramAsksForTheEnd) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR}) {
    const ChildEnd end = inChild([signal] {
      ::raise(signal);
      return waitForTheEnd();
    });
    EXPECT_TRUE(exitedWith(end.status, 128 + signal))
        << signals::signalName(signal) << ": " << end.status;
  }
}

// A limit that the kernel keeps signalling (each CPU second, each write past it) asks once; its
// repeats do not take the emergency path.
TEST(SignalsTest, ALimitSignalledAgainIsNoSecondRequest) {
  for (const int signal : {SIGXCPU, SIGXFSZ}) {
    const ChildEnd end = inChild([signal] {
      ::raise(signal);
      ::raise(signal);
      return waitForTheEnd();
    });
    EXPECT_TRUE(exitedWith(end.status, 128 + signal))
        << signals::signalName(signal) << ": " << end.status;
  }
}

// Past the grace, the end comes by force; a slow call in progress (a write on a slow drive)
// makes the end wait for it.
TEST(SignalsTest, ASlowCallInProgressLengthensTheGrace) {
  for (const bool slow : {false, true}) {
    const ChildEnd end = inChild([slow] {
      signals::setEndTimes(200ms, 10s);
      std::thread worker([slow] {
        if (slow) {
          const signals::SlowCall call;
          std::this_thread::sleep_for(900ms);
        } else {
          std::this_thread::sleep_for(900ms);
        }
      });
      ::raise(SIGTERM);
      worker.join();  // as the disk test joins its workers before it writes its records
      return waitForTheEnd();
    });
    if (slow) {
      EXPECT_TRUE(exitedWith(end.status, 143)) << end.status;
    } else {
      EXPECT_TRUE(diedOf(end.status, SIGTERM)) << end.status;
    }
  }
}

// The emergency path (a second signal, or a slow call past the longest wait) removes the test
// file, says the verdict, and dies of the signal; a file no longer registered stays.
TEST(SignalsTest, TheEmergencyPathRemovesTheFileAndSaysTheVerdict) {
  TempDir dir;
  const std::filesystem::path testFile = dir.path() / "TEST.ALF";
  const std::filesystem::path released = dir.path() / "KEPT";
  const std::string verdict = "tervik: INTERRUPTED  tests 1  errors 0\n";
  for (const bool second : {true, false}) {
    std::ofstream(testFile) << "data";
    std::ofstream(released) << "data";
    const auto start = std::chrono::steady_clock::now();
    const ChildEnd end = inChild([&] {
      signals::setEndTimes(100ms, 600ms);
      { const signals::RemovedOnEmergency gone(released); }
      const signals::RemovedOnEmergency removed(testFile);
      signals::setEmergencyVerdict(verdict);
      if (second) {
        ::raise(SIGINT);
        ::raise(SIGINT);
        return 0;
      }
      std::thread stuck([] {
        const signals::SlowCall call;
        std::this_thread::sleep_for(20s);
      });
      ::raise(SIGINT);
      stuck.join();
      return 0;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    SCOPED_TRACE(second ? "second signal" : "longest wait");
    EXPECT_TRUE(diedOf(end.status, SIGINT)) << end.status;
    EXPECT_FALSE(std::filesystem::exists(testFile));
    EXPECT_TRUE(std::filesystem::exists(released));
    EXPECT_EQ(end.output, verdict);
    if (!second) {
      EXPECT_GE(took, 600ms);
      EXPECT_LT(took, 10s);
    }
  }
}

// The grace timer is no SIGALRM: one sent from outside is an end request like any other, and
// the timer's own signal sent from outside is no end at all.
TEST(SignalsTest, AStrayAlarmIsAnEndRequestNotTheGrace) {
  const ChildEnd alarm = inChild([] {
    ::raise(SIGTERM);
    ::raise(SIGALRM);  // the second signal: the emergency path, of SIGALRM
    return 0;
  });
  EXPECT_TRUE(diedOf(alarm.status, SIGALRM)) << alarm.status;
  const ChildEnd timerSignal = inChild([] {
    ::raise(SIGRTMIN);
    return 7;
  });
  EXPECT_TRUE(exitedWith(timerSignal.status, 7)) << timerSignal.status;
}

}  // namespace
}  // namespace tervik::testing
