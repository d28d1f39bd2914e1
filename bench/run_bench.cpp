// Test-run costs, each next to a baseline measured in the same run: the disk and math tests on
// the terminal machine against the bare work, the per-step frame of every test, a log record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/platform/terminal_machine.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using Clock = std::chrono::steady_clock;
using tervik::testing::HeadlessConsole;
using tervik::testing::TempDir;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

void setUpRun(const std::filesystem::path& start) {
  state() = ProgramState{};
  state().startDirectory = "C:\\";
  state().dataPath = "C:\\";
  restoreDefaults();
  state().foreground = 7;
  state().background = 0;
  state().textModeActive = 1;
  runState() = RunState{};
  std::filesystem::remove(start / "tervik.log");
}

void report(benchmark::State& st, double ratio, double limit) {
  st.counters["ratio"] = ratio;
  st.SetLabel(std::string(ratio <= limit ? "met" : "not met") +
              " (target <= " + std::to_string(limit).substr(0, 3) + "x baseline)");
}

// The disk test's file work alone, as a plain program does it.
void plainFileWork(const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  for (int i = 0; i < 32000; ++i) std::fputc(0xF0, out);
  std::fflush(out);
  ::fsync(::fileno(out));
  std::fclose(out);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ::posix_fadvise(::fileno(in), 0, 0, POSIX_FADV_DONTNEED);
  long sum = 0;
  for (int i = 0; i < 32000; ++i) sum += std::fgetc(in);
  benchmark::DoNotOptimize(sum);
  std::fclose(in);
  std::filesystem::remove(file);
}

void BM_DiskTestOnTerminalVsFileWork(benchmark::State& st) {
  TempDir dir;
  DrainedPty pty;
  TerminalMachine machine(pty.options());
  DriveRoots roots;
  roots[2] = dir.path();
  DosSystem dos(roots, dir.path());
  Console con(machine, dos);
  double testSeconds = 0;
  double baseSeconds = 0;
  double loggedSeconds = 0;
  double headlessSeconds = 0;
  HeadlessConsole headless;
  for (auto _ : st) {
    setUpRun(dir.path());
    auto start = Clock::now();
    plainFileWork(dir.path() / "BASE.ALF");
    baseSeconds += secondsSince(start);
    // The baseline writes no log: its two synced records are timed on their own below.
    state().logSwitch = kOff;
    start = Clock::now();
    startRunClock(con);
    runDiskTest(con);
    testSeconds += secondsSince(start);
    state().logSwitch = kOn;
    start = Clock::now();
    startRunClock(con);
    runDiskTest(con);
    loggedSeconds += secondsSince(start);
    // The same steps with no terminal at all: what the screen adds is the difference.
    state().logSwitch = kOff;
    start = Clock::now();
    startRunClock(headless.console);
    runDiskTest(headless.console);
    headlessSeconds += secondsSince(start);
  }
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["test_ms"] = testSeconds * 1000 / iterations;
  st.counters["with_log_ms"] = loggedSeconds * 1000 / iterations;
  st.counters["headless_ms"] = headlessSeconds * 1000 / iterations;
  st.counters["baseline_ms"] = baseSeconds * 1000 / iterations;
  report(st, testSeconds / baseSeconds, 2.0);
}
BENCHMARK(BM_DiskTestOnTerminalVsFileWork)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MathTestOnTerminalVsComputeAndFormat(benchmark::State& st) {
  TempDir dir;
  DrainedPty pty;
  TerminalMachine machine(pty.options());
  DriveRoots roots;
  roots[2] = dir.path();
  DosSystem dos(roots, dir.path());
  Console con(machine, dos);
  double testSeconds = 0;
  double baseSeconds = 0;
  for (auto _ : st) {
    setUpRun(dir.path());
    auto start = Clock::now();
    std::size_t length = 0;
    for (Integer pass = 1; pass <= 5000; ++pass) {
      for (int j = 1; j <= 9; ++j) length += numberText(mathValue(pass)).size();
    }
    benchmark::DoNotOptimize(length);
    baseSeconds += secondsSince(start);
    start = Clock::now();
    startRunClock(con);
    runMathTest(con);
    testSeconds += secondsSince(start);
  }
  st.counters["test_ms"] = testSeconds * 1000 / static_cast<double>(st.iterations());
  st.counters["baseline_ms"] = baseSeconds * 1000 / static_cast<double>(st.iterations());
  report(st, testSeconds / baseSeconds, 1.5);
}
BENCHMARK(BM_MathTestOnTerminalVsComputeAndFormat)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One test step's frame: the elapsed line, a progress row and a key poll.
void BM_ElapsedProgressAndPollSteps(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  setUpRun(headless.temp.path());
  startRunClock(con);
  runState().elapsedRow = 24;
  Integer counter = 0;
  const auto start = Clock::now();
  for (auto _ : st) {
    counter = static_cast<Integer>(counter % 32000 + 1);
    updateElapsed(con);
    con.moveCursor(17, 12);
    con.writeText("Currently writing character number:");
    con.writeLine(counter);
    benchmark::DoNotOptimize(con.pollKey());
  }
  const double rate = static_cast<double>(st.iterations()) / secondsSince(start);
  st.counters["steps/s"] = rate;
  st.SetLabel(rate >= 2e6 ? "met (target >= 2M steps/s)" : "not met (target >= 2M steps/s)");
}
BENCHMARK(BM_ElapsedProgressAndPollSteps);

void BM_LogRecordWithFsync(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  setUpRun(headless.temp.path());
  startRunClock(con);
  runState().logMessage = "Start Disk Write/Read Test on Drive C:";
  for (auto _ : st) writeLogRecord(con);
  if (runState().errorCount != 0) st.SkipWithError("a log record was lost");
}
BENCHMARK(BM_LogRecordWithFsync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervik
