// The graphics test's costs: the fill rate against memset, each phase per adapter, and the whole
// test on the terminal machine against the same test on the headless machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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

void setUpRun(AppState& app, VideoAdapter adapter) {
  app.program = ProgramState{};
  app.program.dataPath = "C:\\";
  app.program.showElapsed = true;
  app.program.logSwitch = false;
  app.program.adapterName = adapter;
  app.program.foreground = 7;
  app.program.textModeActive = true;
  app.run = RunState{};
}

// A whole-screen fill through the console against memset of the same bytes.
void BM_FillRateAgainstMemset(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  con.setVideoMode(12);
  std::vector<std::uint8_t> plain(640 * 480);
  double fillSeconds = 0;
  double memsetSeconds = 0;
  int colour = 0;
  for (auto _ : st) {
    colour = colour % 15 + 1;
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) con.fillRectangle(0, 0, 639, 479, colour);
    fillSeconds += secondsSince(start);
    start = Clock::now();
    for (int i = 0; i < 20; ++i) {
      std::memset(plain.data(), colour, plain.size());
      benchmark::ClobberMemory();
    }
    memsetSeconds += secondsSince(start);
  }
  const double rate = memsetSeconds / fillSeconds;
  st.counters["fill_MB/s"] =
      20.0 * 640 * 480 * static_cast<double>(st.iterations()) / fillSeconds / 1e6;
  st.counters["memset_MB/s"] =
      20.0 * 640 * 480 * static_cast<double>(st.iterations()) / memsetSeconds / 1e6;
  st.counters["share_of_memset"] = rate;
  verdict(st, rate >= 0.25, "fill at least 25% of memset");
}
BENCHMARK(BM_FillRateAgainstMemset)->Unit(benchmark::kMillisecond);

// Each phase's time, from the key polls at which the phases begin.
void BM_GraphicsPhases(benchmark::State& st) {
  AppState app;
  static constexpr std::array<const char*, 4> kAdapters = {"CGA", "MCGA", "EGA", "VGA"};
  const char* name = kAdapters[static_cast<std::size_t>(st.range(0))];
  const VideoAdapter adapter = tervik::testing::adapterNamed(name);
  const GraphicsProfile profile = *graphicsProfile(adapter);
  const int rings = 5 * (profile.height / 2);
  const std::array<int, 7> starts = {1, 5001, 10001, 15001, 15101, 20101, 20101 + rings};
  std::array<double, 7> phaseSeconds{};
  for (auto _ : st) {
    HeadlessConsole headless;
    setUpRun(app, adapter);
    int polls = 0;
    std::size_t phase = 0;
    Clock::time_point phaseStart{};
    headless.machine.onPresent = [&](const Display&, bool waiting) {
      if (waiting) return;
      ++polls;
      if (phase < starts.size() && polls == starts[phase]) {
        if (phase > 0) phaseSeconds[phase - 1] += secondsSince(phaseStart);
        phaseStart = Clock::now();
        ++phase;
      }
    };
    runGraphicsTest(app.testRun(headless.console));
    phaseSeconds[6] += secondsSince(phaseStart);
  }
  for (std::size_t i = 0; i < phaseSeconds.size(); ++i) {
    st.counters["phase" + std::to_string(i + 1) + "_ms"] =
        phaseSeconds[i] * 1000 / static_cast<double>(st.iterations());
  }
  st.SetLabel(name);
}
BENCHMARK(BM_GraphicsPhases)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GraphicsTestOnTerminalVsHeadless(benchmark::State& st) {
  AppState app;
  TerminalConsole terminal;
  HeadlessConsole headless;
  // The cost of the drawing itself; the paced test is timed whole by whole_display_pace.sh.
  terminal.con.setDisplayPace(false);
  headless.console.setDisplayPace(false);
  double terminalSeconds = 0;
  double headlessSeconds = 0;
  for (auto _ : st) {
    setUpRun(app, VideoAdapter::vga);
    // The test seeds its pictures from the time of day, to the timer tick: the headless run
    // starts at the terminal run's time so that both draw the same pictures.
    headless.machine.setTime(terminal.machine.now());
    auto start = Clock::now();
    runGraphicsTest(app.testRun(terminal.con));
    terminalSeconds += secondsSince(start);
    setUpRun(app, VideoAdapter::vga);
    start = Clock::now();
    runGraphicsTest(app.testRun(headless.console));
    headlessSeconds += secondsSince(start);
  }
  const double ratio = terminalSeconds / headlessSeconds;
  st.counters["terminal_ms"] = terminalSeconds * 1000 / static_cast<double>(st.iterations());
  st.counters["headless_ms"] = headlessSeconds * 1000 / static_cast<double>(st.iterations());
  st.counters["ratio"] = ratio;
  // The same drawing with frames that go nowhere: what is left is the terminal's share.
  verdict(st, ratio <= 1.5, "at most 1.5x the same test on the headless machine");
}
BENCHMARK(BM_GraphicsTestOnTerminalVsHeadless)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tervik
