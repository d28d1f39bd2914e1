// The graphics test's costs: the fill rate against memset, each phase per adapter, and the whole
// test on the terminal machine against its drawing work alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/platform/terminal_machine.hpp"
#include "core/program_state.hpp"
#include "core/raster.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;
using tervik::testing::HeadlessConsole;
using tervik::testing::TempDir;

void setUpRun(std::string adapter) {
  state() = ProgramState{};
  state().dataPath = "C:\\";
  state().showElapsed = kOn;
  state().logSwitch = kOff;
  state().adapterName = std::move(adapter);
  state().foreground = 7;
  state().textModeActive = 1;
  runState() = RunState{};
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
  static constexpr std::array<const char*, 4> kAdapters = {"CGA", "MCGA", "EGA", "VGA"};
  const char* adapter = kAdapters[static_cast<std::size_t>(st.range(0))];
  const GraphicsProfile profile = *graphicsProfile(adapter);
  const int rings = 5 * (profile.height / 2);
  const std::array<int, 7> starts = {1, 5001, 10001, 15001, 15101, 20101, 20101 + rings};
  std::array<double, 7> phaseSeconds{};
  for (auto _ : st) {
    HeadlessConsole headless;
    setUpRun(adapter);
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
    runGraphicsTest(headless.console);
    phaseSeconds[6] += secondsSince(phaseStart);
  }
  for (std::size_t i = 0; i < phaseSeconds.size(); ++i) {
    st.counters["phase" + std::to_string(i + 1) + "_ms"] =
        phaseSeconds[i] * 1000 / static_cast<double>(st.iterations());
  }
  st.SetLabel(adapter);
}
BENCHMARK(BM_GraphicsPhases)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The drawing of the whole test with no console, no key polls, no elapsed line, no terminal.
void drawingWorkAlone(const GraphicsProfile& p) {
  Framebuffer fb{p.width, p.height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(p.width * p.height))};
  std::minstd_rand random(1);
  auto pick = [&](int range) {
    return static_cast<int>(random() % static_cast<unsigned>(range)) + 1;
  };
  auto colour = [&] { return static_cast<std::uint8_t>(std::min(pick(p.colours), 15)); };
  const int w = p.width, h = p.height;
  int cx = w / 2, cy = h / 2;
  auto clear = [&] {
    std::fill(fb.pixels.begin(), fb.pixels.end(), std::uint8_t{0});
    cx = w / 2, cy = h / 2;
  };
  for (int i = 0; i < 5000; ++i) raster::line(fb, w / 2, h / 2, pick(w), pick(h), colour());
  clear();
  for (int i = 0; i < 5000; ++i) {
    const int x = pick(w), y = pick(h);
    raster::line(fb, cx, cy, x, y, colour());
    cx = x, cy = y;
  }
  clear();
  for (int i = 0; i < 5000; ++i) {
    const int x = pick(w), y = pick(h);
    raster::rectangle(fb, cx, cy, x, y, colour(), true);
    cx = x, cy = y;
  }
  clear();
  for (int i = 0; i < 100; ++i) {
    const auto k = colour();
    raster::rectangle(fb, w / 4, raster::toPixel(h / 4.0), h, raster::toPixel(3 * h / 4.0), k,
                      false);
    raster::floodFill(fb, pick(w), pick(h), k, k);
  }
  clear();
  const int ry = raster::toPixel(p.discRadius * 4.0 / 3.0 * h / w);
  for (int i = 0; i < 5000; ++i) {
    const auto k = colour();
    const int x = pick(w), y = pick(h);
    raster::ellipse(fb, x, y, p.discRadius, ry, k);
    raster::floodFill(fb, x, y, k, k);
  }
  clear();
  auto circle = [&](int x, int y, int r) {
    raster::ellipse(fb, x, y, r, raster::toPixel(r * 4.0 / 3.0 * h / w), colour());
  };
  for (int pass = 0; pass < 5; ++pass) {
    for (int r = 1; r <= h / 2; ++r) {
      circle(w / 2, h / 2, r);
      for (int d = 20; d <= 140; d += 20) {
        if (r > d) circle(w / 2, h / 2, r - d);
      }
      if (r > 160) circle(w / 2, h / 2, r - w / 4);
      if (r > 180) circle(w / 2, h / 2, r - 180);
    }
  }
  clear();
  const std::array<std::pair<int, int>, 13> centres = {{{w / 2, h / 2},
                                                        {w / 4, h / 4},
                                                        {3 * w / 4, h / 4},
                                                        {w / 4, 3 * h / 4},
                                                        {3 * w / 4, 3 * h / 4},
                                                        {w / 2, 0},
                                                        {w / 2, h},
                                                        {0, 0},
                                                        {0, h},
                                                        {0, h / 2},
                                                        {w, 0},
                                                        {w, h},
                                                        {w, h / 2}}};
  for (int r = 2; r <= w; ++r) {
    for (const auto& [x, y] : centres) circle(x, y, r);
  }
  benchmark::DoNotOptimize(fb.pixels.data());
}

void BM_GraphicsTestOnTerminalVsDrawingAlone(benchmark::State& st) {
  TerminalConsole terminal;
  Console& con = terminal.con;
  // The cost of the drawing itself; the paced test is timed whole by whole_display_pace.sh.
  con.setDisplayPace(false);
  const GraphicsProfile vga = *graphicsProfile("VGA");
  double testSeconds = 0;
  double drawingSeconds = 0;
  for (auto _ : st) {
    setUpRun("VGA");
    auto start = Clock::now();
    runGraphicsTest(con);
    testSeconds += secondsSince(start);
    start = Clock::now();
    drawingWorkAlone(vga);
    drawingSeconds += secondsSince(start);
  }
  const double ratio = testSeconds / drawingSeconds;
  st.counters["test_ms"] = testSeconds * 1000 / static_cast<double>(st.iterations());
  st.counters["drawing_ms"] = drawingSeconds * 1000 / static_cast<double>(st.iterations());
  st.counters["ratio"] = ratio;
  verdict(st, ratio <= 1.5, "at most 1.5x the drawing alone");
}
BENCHMARK(BM_GraphicsTestOnTerminalVsDrawingAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tervik
