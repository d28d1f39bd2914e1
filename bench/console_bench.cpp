// The cost of one disk-test step on the headless machine, next to copying the same bytes into a
// prepared cell array, which allocates nothing; the ratio of the two is measured in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

const std::string kWriting = std::string("Writing ASCII character '\xF0") + "' to disk file on ";
const std::string kCounterLabel = "Currently writing character number:";
const std::string kAbort = "Press Any Key to abort";
const std::string kElapsed = "Elapsed: 0:12:34 Any Key Exits    ";

void consoleStep(Console& con, int counter) {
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

// The step's texts as cells, made once; a step copies them and writes the counter in place.
class PreparedStep {
 public:
  PreparedStep() {
    fill(writing_, kWriting + "C:");
    fill(label_, kCounterLabel);
    fill(abort_, kAbort);
    fill(elapsed_, kElapsed);
  }
  void copyInto(Display& display, int counter) const {
    std::memcpy(&display.at(16, 12), writing_.data(), writing_.size() * sizeof(Cell));
    std::memcpy(&display.at(17, 12), label_.data(), kCounterLabel.size() * sizeof(Cell));
    char digits[16];
    digits[0] = ' ';
    const auto end = std::to_chars(digits + 1, digits + sizeof digits - 1, counter).ptr;
    *end = ' ';
    int column = 12 + static_cast<int>(kCounterLabel.size());
    for (const char* d = digits; d <= end; ++d) {
      display.at(17, column++) = Cell{static_cast<std::uint8_t>(*d), 0x07};
    }
    std::memcpy(&display.at(18, 12), abort_.data(), kAbort.size() * sizeof(Cell));
    std::memcpy(&display.at(24, 1), elapsed_.data(), kElapsed.size() * sizeof(Cell));
    benchmark::DoNotOptimize(display.cells.data());
    benchmark::ClobberMemory();
  }

 private:
  using Row = std::array<Cell, kColumns>;
  static void fill(Row& row, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && i < row.size(); ++i) {
      row[i] = Cell{static_cast<std::uint8_t>(text[i]), 0x07};
    }
  }
  Row writing_{}, label_{}, abort_{}, elapsed_{};
};

void BM_DiskTestStep(benchmark::State& st) {
  HeadlessConsole headless;
  Console& con = headless.console;
  con.setTextWindow(1, 24);
  int counter = 0;
  for (auto _ : st) {
    counter = counter % 32000 + 1;
    consoleStep(con, counter);
  }
  st.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiskTestStep);

void BM_DiskTestStepCopyBaseline(benchmark::State& st) {
  Display display;
  const PreparedStep prepared;
  int counter = 0;
  for (auto _ : st) {
    counter = counter % 32000 + 1;
    prepared.copyInto(display, counter);
  }
  st.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiskTestStepCopyBaseline);

// Both side by side in the same iterations, so a noisy neighbour weighs on both alike:
// "console/copy" is how many times a step costs more than copying its bytes.
void BM_DiskTestStepVersusCopy(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  HeadlessConsole headless;
  Console& con = headless.console;
  con.setTextWindow(1, 24);
  Display display;
  const PreparedStep prepared;
  Clock::duration console{}, copy{};
  int counter = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) consoleStep(con, counter = counter % 32000 + 1);
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) prepared.copyInto(display, counter = counter % 32000 + 1);
    const auto t2 = Clock::now();
    console += t1 - t0;
    copy += t2 - t1;
  }
  const double steps = static_cast<double>(st.iterations()) * kBatch;
  st.counters["console_ns"] = std::chrono::duration<double, std::nano>(console).count() / steps;
  st.counters["copy_ns"] = std::chrono::duration<double, std::nano>(copy).count() / steps;
  st.counters["console/copy"] =
      std::chrono::duration<double>(console).count() / std::chrono::duration<double>(copy).count();
}
BENCHMARK(BM_DiskTestStepVersusCopy);

}  // namespace
}  // namespace tervik::testing
