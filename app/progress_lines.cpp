#include "app/progress_lines.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "burnin/health_watch.hpp"
#include "burnin/test_table.hpp"
#include "load/load_limits.hpp"

namespace tervik {

namespace {

// 217.3M: a count of values as a person reads it at a glance.
std::string countText(std::uint64_t count) {
  static constexpr const char* kUnits[] = {"", "K", "M", "G", "T"};
  double value = static_cast<double>(count);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f%s" : "%.1f%s", value, kUnits[unit]);
  return text;
}

}  // namespace

std::string progressLine(const RunState& run, std::string_view test) {
  std::string line = "progress  " + std::string(test);
  if (run.bytesVerified != 0) line += " " + formatSize(run.bytesVerified) + " verified";
  if (run.valuesVerified != 0) line += " " + countText(run.valuesVerified) + " values";
  if (run.liveThroughput && run.liveThroughput->test == test) {
    char rate[48];
    std::snprintf(rate, sizeof rate, " %.1f %.*s", run.liveThroughput->value,
                  static_cast<int>(run.liveThroughput->unit.size()),
                  run.liveThroughput->unit.data());
    line += rate;
  }
  if (run.health) {
    const HealthFigure& cpu = run.health->cpuCelsius;
    if (cpu.first) {
      line += "  CPU " + std::to_string(std::lround(cpu.last.value_or(*cpu.first))) + " C";
    }
  }
  return line;
}

namespace {

struct ProgressLines {
  std::FILE* out;
  std::optional<std::string> test;  // the test running now
  Long lastSaid = 0;                // the run clock at the last record or progress line
};

}  // namespace

void addProgressLines(RunState& run, bool terminal, std::FILE* out) {
  if (terminal) return;
  auto state = std::make_shared<ProgressLines>(ProgressLines{out, std::nullopt, 0});
  run.observers.push_back({
      .onRunStart =
          [state](const TestRun& testRun) {
            RunState& current = testRun.run;
            state->lastSaid = current.elapsedSeconds;
            // A record says the run is alive as well as a progress line does.
            current.recordEcho = [state, &current,
                                  echo = current.recordEcho](std::string_view line) {
              state->lastSaid = current.elapsedSeconds;
              if (echo) echo(line);
            };
          },
      .onTestStart = [state](
                         const TestRun&,
                         const TestEntry& test) { state->test = std::string(test.commandName); },
      .onFrame =
          [state](const TestRun& testRun) {
            const RunState& current = testRun.run;
            if (!state->test || current.elapsedSeconds < state->lastSaid + kProgressEverySeconds) {
              return;
            }
            state->lastSaid = current.elapsedSeconds;
            const std::string line = progressLine(current, *state->test);
            std::fprintf(state->out, "%s\n", line.c_str());
            std::fflush(state->out);
          },
      .onTestEnd = [state](const TestRun&, const TestEntry&, TestReport&) { state->test.reset(); },
  });
}

}  // namespace tervik
