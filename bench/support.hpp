#pragma once
// What the benchmarks share: a wall clock, a verdict on a target, a terminal that reads away.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/console.hpp"
#include "platform/terminal_machine.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Labels the result "met (target)" or "NOT MET (target)".
inline void verdict(benchmark::State& st, bool met, std::string_view target) {
  st.SetLabel(std::string(met ? "met" : "NOT MET") + " (" + std::string(target) + ")");
}

// An 80x25 pseudo-terminal whose output is read away as a terminal emulator would.
class DrainedPty {
 public:
  DrainedPty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    reader_ = std::thread([this] {
      char buffer[65536];
      pollfd fd{master_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&fd, 1, 20) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~DrainedPty() {
    stop_ = true;
    reader_.join();
    ::close(master_);
    ::close(slave_);
  }
  DrainedPty(const DrainedPty&) = delete;
  DrainedPty& operator=(const DrainedPty&) = delete;

  TerminalOptions options() const {
    TerminalOptions options;
    options.inputFd = slave_;
    options.outputFd = slave_;
    options.printer = "/dev/null";
    options.useMouse = false;
    return options;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A console on the terminal machine over a drained pseudo-terminal, drive C: on a fresh
// temporary directory that is also the current one.
struct TerminalConsole {
  TerminalConsole()
      : machine(pty.options()), dos(drives(dir.path()), dir.path()), con(machine, dos) {}
  static DriveRoots drives(const std::filesystem::path& c) {
    DriveRoots roots;
    roots[2] = c;
    return roots;
  }
  testing::TempDir dir;
  DrainedPty pty;
  TerminalMachine machine;
  DosSystem dos;
  Console con;
};

}  // namespace tervik::bench
