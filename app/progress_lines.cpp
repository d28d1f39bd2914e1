/*
 * Prints periodic one-line progress reports for runs without a terminal. addProgressLines
 * registers observers on the run that share one ProgressLines state. Test start and end keep the
 * list of running tests, every record echo resets the quiet clock, and each frame writes a line
 * once kProgressEverySeconds have passed in silence. progressLine builds that line from the
 * full-load amounts, the rates since the last line and the health watch.
 */
#include "app/progress_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burnin/full_load.hpp"
#include "burnin/health_watch.hpp"
#include "burnin/test_table.hpp"
#include "load/load_limits.hpp"

namespace tervik {

namespace {

// 217.3M: a count of values as a person reads it at a glance.
std::string valuesText(std::uint64_t count) {
  static constexpr const char* kUnits[] = {"", "K", "M", "G", "T"};
  double value = static_cast<double>(count);
  std::size_t unit = 0;
  // The units stop at T: 217300000 gives 217.3M, and 5e15 gives 5000.0T.
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f%s" : "%.1f%s", value, kUnits[unit]);
  return text;
}

std::string rateText(const Throughput& rate) {
  char text[48];
  // The unit is a string_view that need not end in a null, so its length bounds the print.
  std::snprintf(text, sizeof text, " %.1f %.*s", rate.value, static_cast<int>(rate.unit.size()),
                rate.unit.data());
  return text;
}

std::string cpuText(const RunState& run) {
  if (!run.watch.health || !run.watch.health->cpuCelsius.first) return "";
  const HealthFigure& cpu = run.watch.health->cpuCelsius;
  // The last reading is shown when there is one, else the first, rounded to whole degrees.
  return "  CPU " + std::to_string(std::lround(cpu.last.value_or(*cpu.first))) + " C";
}

}  // namespace

std::string progressLine(const RunState& run, std::span<const std::string> tests,
                         std::span<const Throughput> rates) {
  std::string line = "progress";
  for (const std::string& test : tests) {
    // Tests are matched to amounts by their command name.
    const auto amount = std::ranges::find(run.fullLoad.amounts, test, &TestAmount::test);
    // A test that counts nothing has no figure to give: a name alone would say nothing.
    if (amount == run.fullLoad.amounts.end()) continue;
    line += "  " + test + " " +
            (amount->values ? valuesText(amount->verified) + " values"
                            : formatSize(amount->verified) + " verified");
    const auto rate = std::ranges::find(rates, test, &Throughput::test);
    if (rate != rates.end()) line += rateText(*rate);
  }
  return line + cpuText(run);
}

namespace {

struct ProgressLines {
  std::FILE* out;
  std::vector<std::string> tests;  // the tests running now, one or those running at once
  Long lastSaid = 0;               // the run clock at the last record or progress line
  AmountRates rates{};             // since the last progress line
};

}  // namespace

void addProgressLines(RunState& run, bool terminal, std::FILE* out) {
  if (terminal) return;
  // The state is shared by the observers' lambdas, so it lives as long as any of them.
  auto state = std::make_shared<ProgressLines>(ProgressLines{out, {}, 0, {}});
  run.control.observers.push_back({
      .onRunStart =
          [state](const TestRun& testRun) {
            RunState& current = testRun.run;
            state->lastSaid = current.elapsedSeconds;
            // A record says the run is alive as well as a progress line does.
            current.control.recordEcho = [state, &current, echo = current.control.recordEcho](
                                             std::string_view line, bool fault) {
              state->lastSaid = current.elapsedSeconds;
              if (echo) echo(line, fault);
            };
          },
      .onTestStart = [state](
                         const TestRun&,
                         const TestEntry& test) { state->tests.emplace_back(test.commandName); },
      .onFrame =
          [state](const TestRun& testRun) {
            const RunState& current = testRun.run;
            // No line is written while no test runs, or within ten seconds of the last record or
            // line.
            if (state->tests.empty() ||
                current.elapsedSeconds < state->lastSaid + kProgressEverySeconds) {
              return;
            }
            state->lastSaid = current.elapsedSeconds;
            const std::vector<Throughput> rates =
                state->rates.next(current.fullLoad.amounts, current.runSeconds);
            const std::string line = progressLine(current, state->tests, rates);
            std::fprintf(state->out, "%s\n", line.c_str());
            // Flushed at once, so the line reaches a pipe or journal without waiting for the
            // buffer to fill.
            std::fflush(state->out);
          },
      .onTestEnd = [state](const TestRun&, const TestEntry& test,
                           TestReport&) { std::erase(state->tests, test.commandName); },
  });
}

}  // namespace tervik
