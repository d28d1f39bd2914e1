// The cost of one disk-test step on the headless machine, next to copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <string>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

const std::string kWriting = std::string("Writing ASCII character '\xF0") + "' to disk file on ";
const std::string kCounterLabel = "Currently writing character number:";
const std::string kAbort = "Press Any Key to abort";

void BM_DiskTestStep(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  con.setTextWindow(1, 24);
  int counter = 0;
  for (auto _ : st) {
    counter = counter % 32000 + 1;
    con.moveCursor(16, 12);
    con.writeText(kWriting);
    con.writeLine("C:");
    con.moveCursor(17, 12);
    con.writeText(kCounterLabel);
    con.writeLine(numberText(counter) + " ");
    con.moveCursor(18, 12);
    con.writeLine(kAbort);
    con.moveCursor(24, 1);
    con.writeText("Elapsed: ");
    con.writeText("0:12:34");
    con.writeText(" Any Key Exits    ");
    benchmark::DoNotOptimize(con.pollKey());
  }
  st.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiskTestStep);

// Baseline: the same bytes copied into a cell grid with no rules at all.
void BM_DiskTestStepBaseline(benchmark::State& st) {
  Display display;
  int counter = 0;
  auto put = [&](int row, int column, const std::string& text) {
    for (char c : text) display.at(row, column++) = Cell{static_cast<std::uint8_t>(c), 0x07};
  };
  for (auto _ : st) {
    counter = counter % 32000 + 1;
    put(16, 12, kWriting + "C:");
    put(17, 12, kCounterLabel + std::to_string(counter) + " ");
    put(18, 12, kAbort);
    put(24, 1, "Elapsed: 0:12:34 Any Key Exits    ");
    benchmark::DoNotOptimize(display.cells.data());
    benchmark::ClobberMemory();
  }
  st.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiskTestStepBaseline);

}  // namespace
}  // namespace tervik::testing
