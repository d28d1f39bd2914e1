// One full repaint of the menu bar screen on the headless machine, next to filling the cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>

#include "app/main_menu.hpp"
#include "app/startup.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "ui/menu.hpp"

namespace tervik::testing {
namespace {

// runMenu paints everything, then reads one Esc and returns: the cost is the paint.
void BM_MenuRepaint(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  HeadlessMachine& machine = headless.machine;
  ProgramState s;
  s.dataPath = "C:\\TERVIK\\";
  restoreDefaults(s);
  s.foreground = 7;
  s.backgroundChar = 176;
  s.mouseState = false;
  MenuBar bar;
  rebuildMenuBar(s, bar);
  Integer choice = 0;
  for (auto _ : st) {
    machine.type("\x1b");
    // The Help menu: its pull-down is moved left against column 80.
    choice = runMenu(con, bar, s.foreground, s.background, s.backgroundChar, kMenuCaption, 7, 1,
                     s.mouseState);
    benchmark::DoNotOptimize(choice);
  }
  st.counters["paints/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MenuRepaint);

// Baseline: the 25 rows and the boxes written straight into the cell grid with no rules.
void BM_MenuRepaintBaseline(benchmark::State& st) {
  Display display;
  for (auto _ : st) {
    std::ranges::fill(display.cells, Cell{176, 0x07});
    std::fill_n(&display.at(25, 1), kColumns, Cell{32, 0x7F});
    for (int row = 1; row <= 3; ++row) std::fill_n(&display.at(row, 1), kColumns, Cell{205, 0x07});
    for (int row = 4; row <= 8; ++row) std::fill_n(&display.at(row, 53), 28, Cell{186, 0x07});
    for (int row = 15; row <= 19; ++row) std::fill_n(&display.at(row, 10), 60, Cell{32, 0x07});
    benchmark::DoNotOptimize(display.cells.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MenuRepaintBaseline);

}  // namespace
}  // namespace tervik::testing
