// Terminal output cost: a full 80x25 repaint in random colours, and a one-cell change.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/renderer.hpp"
#include "test/support/screen.hpp"

namespace tervik {
namespace {

using tervik::testing::randomDisplay;

void BM_RendererFullRepaint(benchmark::State& state) {
  Renderer renderer;
  const Display display = randomDisplay(1);
  std::string out;
  out.reserve(64 * 1024);
  for (auto _ : state) {
    out.clear();
    renderer.invalidate();
    renderer.render(display, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RendererFullRepaint);

void BM_RendererOneCellChange(benchmark::State& state) {
  Renderer renderer;
  Display display = randomDisplay(1);
  std::string out;
  out.reserve(64 * 1024);
  renderer.render(display, out);
  std::size_t bytes = 0;
  std::uint8_t ch = 'A';
  for (auto _ : state) {
    // A progress counter ticking in the middle of the screen, in its own colours.
    display.at(18, 31) = {ch, 0x1E};
    ch = ch == 'Z' ? 'A' : static_cast<std::uint8_t>(ch + 1);
    ++display.textVersion;
    out.clear();
    renderer.render(display, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RendererOneCellChange);

// One frame of the 640x480 picture at the terminal's size (rows, columns), no text over it.
void BM_RendererGraphicsFrame(benchmark::State& state) {
  Renderer renderer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Display display;
  display.mode = 12;
  display.cells.fill(Cell{0, 0x07});
  display.textRows = 30;
  display.framebuffer = {640, 480, std::vector<std::uint8_t>(640 * 480)};
  std::mt19937 random(2);
  std::string out;
  out.reserve(256 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    // A new frame: a random rectangle drawn over the last.
    const int x0 = static_cast<int>(random() % 600), y0 = static_cast<int>(random() % 440);
    const auto colour = static_cast<std::uint8_t>(random() % 16);
    for (int y = y0; y < y0 + 40; ++y)
      for (int x = x0; x < x0 + 40; ++x) display.framebuffer.pixels[y * 640 + x] = colour;
    ++display.graphicsVersion;
    out.clear();
    state.ResumeTiming();
    renderer.render(display, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RendererGraphicsFrame)->Args({25, 80})->Args({60, 200});

}  // namespace
}  // namespace tervik
