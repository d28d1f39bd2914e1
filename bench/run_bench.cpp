// Test-run costs, each next to a baseline measured in the same run: the disk and math tests on
// the terminal machine against the bare work, the per-step frame of every test, a log record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/startup.hpp"
#include "bench/support.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "platform/terminal_machine.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;
using tervik::testing::HeadlessConsole;
using tervik::testing::TempDir;

void setUpRun(AppState& app, const std::filesystem::path& start) {
  app.program = ProgramState{};
  app.program.startDirectory = "C:\\";
  app.program.dataPath = "C:\\";
  restoreDefaults(app.program);
  app.program.foreground = 7;
  app.program.background = 0;
  app.program.textModeActive = true;
  app.run = RunState{};
  std::filesystem::remove(start / "tervik.log");
}

// Stores the ratio and labels it against `limit`, cut to three characters: std::to_string(2.0) is
// "2.000000", so the label reads "target <= 2.0x baseline", and 1.5 gives "1.5".
void report(benchmark::State& st, double ratio, double limit) {
  st.counters["ratio"] = ratio;
  verdict(st, ratio <= limit, "target <= " + std::to_string(limit).substr(0, 3) + "x baseline");
}

// The disk test's file work alone, as a plain program does it.
void plainFileWork(const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  for (int i = 0; i < 32000; ++i) std::fputc(0xF0, out);
  // Flushing the stdio buffer first hands all 32000 bytes to the kernel, so the fsync that follows
  // covers every one of them.
  std::fflush(out);
  ::fsync(::fileno(out));
  std::fclose(out);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ::posix_fadvise(::fileno(in), 0, 0, POSIX_FADV_DONTNEED);
  // The posix_fadvise above asks the kernel to drop the file's cached pages, so these 32000 reads
  // may go to the device instead of memory.
  long sum = 0;
  for (int i = 0; i < 32000; ++i) sum += std::fgetc(in);
  // Keeping the sum stops the compiler from dropping the read loop.
  benchmark::DoNotOptimize(sum);
  std::fclose(in);
  std::filesystem::remove(file);
}

// Each iteration times four runs in turn: the plain file work, the disk test on the terminal
// without a log, the same with a log, and the same on a headless console. Only the first two set
// the verdict, which allows at most twice the baseline.
void BM_DiskTestOnTerminalVsFileWork(benchmark::State& st) {
  AppState app;
  TerminalConsole terminal;
  Console& con = terminal.con;
  const std::filesystem::path& dir = terminal.dir.path();
  double testSeconds = 0;
  double baseSeconds = 0;
  double loggedSeconds = 0;
  double headlessSeconds = 0;
  HeadlessConsole headless;
  for (auto _ : st) {
    setUpRun(app, dir);
    auto start = Clock::now();
    plainFileWork(dir / "BASE.ALF");
    baseSeconds += secondsSince(start);
    // The baseline writes no log: its two synced records are timed on their own below.
    app.program.logSwitch = false;
    start = Clock::now();
    startRunClock(app.testRun(con));
    runDiskTest(app.testRun(con));
    testSeconds += secondsSince(start);
    app.program.logSwitch = true;
    start = Clock::now();
    startRunClock(app.testRun(con));
    runDiskTest(app.testRun(con));
    loggedSeconds += secondsSince(start);
    // The same steps with no terminal at all: what the screen adds is the difference.
    app.program.logSwitch = false;
    start = Clock::now();
    startRunClock(app.testRun(headless.console));
    runDiskTest(app.testRun(headless.console));
    headlessSeconds += secondsSince(start);
  }
  // Dividing each sum by the five iterations gives milliseconds per iteration, while the ratio
  // uses the sums directly, where the count cancels.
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

// The baseline computes mathValue for passes 1 to 5000 and formats each result nine times, 45000
// numberText calls in all. It keeps the total length so the work is not dropped. The test on the
// terminal may take at most 1.5 times as long.
void BM_MathTestOnTerminalVsComputeAndFormat(benchmark::State& st) {
  AppState app;
  TerminalConsole terminal;
  Console& con = terminal.con;
  const std::filesystem::path& dir = terminal.dir.path();
  double testSeconds = 0;
  double baseSeconds = 0;
  for (auto _ : st) {
    setUpRun(app, dir);
    auto start = Clock::now();
    std::size_t length = 0;
    for (Integer pass = 1; pass <= 5000; ++pass) {
      for (int j = 1; j <= 9; ++j) length += numberText(mathValue(pass)).size();
    }
    benchmark::DoNotOptimize(length);
    baseSeconds += secondsSince(start);
    start = Clock::now();
    startRunClock(app.testRun(con));
    runMathTest(app.testRun(con));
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
  AppState app;
  HeadlessConsole headless;
  Console& con = headless.console;
  setUpRun(app, headless.temp.path());
  startRunClock(app.testRun(con));
  app.run.screen.elapsedRow = 24;
  Integer counter = 0;
  const auto start = Clock::now();
  for (auto _ : st) {
    // Counts from 1 to 32000 and wraps: 31999 becomes 32000, and 32000 becomes 1, the same range
    // as the 32000 bytes of plainFileWork.
    counter = static_cast<Integer>(counter % 32000 + 1);
    stepFrame(app.testRun(con));
    con.moveCursor(17, 12);
    con.writeText("Currently writing character number:");
    con.writeLine(counter);
    benchmark::DoNotOptimize(con.pollKey());
  }
  // The rate divides by wall time taken from before the loop, so the benchmark's own loop overhead
  // counts against the target of 2 million steps a second.
  const double rate = static_cast<double>(st.iterations()) / secondsSince(start);
  st.counters["steps/s"] = rate;
  verdict(st, rate >= 2e6, "target >= 2M steps/s");
}
BENCHMARK(BM_ElapsedProgressAndPollSteps);

void BM_LogRecordWithFsync(benchmark::State& st) {
  AppState app;
  HeadlessConsole headless;
  Console& con = headless.console;
  setUpRun(app, headless.temp.path());
  startRunClock(app.testRun(con));
  for (auto _ : st) writeLogRecord(app.testRun(con), "Start Disk Write/Read Test on Drive C:");
  // A nonzero error count after all the records turns the result into an error instead of a
  // timing.
  if (app.run.tally.errorCount != 0) st.SkipWithError("a log record was lost");
}
BENCHMARK(BM_LogRecordWithFsync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervik
