#include "app/unattended.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/startup.hpp"
#include "burnin/run_controller.hpp"
#include "config/configuration.hpp"

namespace tervik {

namespace {

constexpr std::array<std::pair<std::string_view, TestIndex>, 6> kTestNames = {{
    {"disk", TestIndex::disk},
    {"text", TestIndex::textMonitor},
    {"math", TestIndex::math},
    {"printer", TestIndex::printer},
    {"graphics", TestIndex::graphics},
    {"memory", TestIndex::memory},
}};

bool passed() {
  const RunState& run = runState();
  return run.errorCount == 0 && run.mismatches == 0;
}

}  // namespace

std::optional<std::vector<TestIndex>> parseTestList(std::string_view list) {
  std::vector<TestIndex> tests;
  if (list == "all") {
    for (const auto& [name, test] : kTestNames) tests.push_back(test);
    return tests;
  }
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto known =
        std::ranges::find(kTestNames, name, &std::pair<std::string_view, TestIndex>::first);
    if (known == kTestNames.end()) return std::nullopt;  // "" too: a comma too many
    tests.push_back(known->second);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tests;
}

bool runUnattended(Console& con, const UnattendedOptions& options, bool terminal,
                   std::FILE* records, std::string& error) {
  ProgramState& s = state();
  prepareProgram(con);
  if (!options.config.empty()) {
    std::string path = options.config;
    if (path.front() == '/') path = con.dos().dosPathOf(path);
    if (path.empty() || !readConfiguration(con, path)) {
      error = "cannot read the configuration " + options.config;
      return false;
    }
  }
  if (!options.tests.empty()) {
    s.testSwitch.fill(kOff);
    for (TestIndex test : options.tests) s.test(test) = kOn;
  }
  if (options.hours) s.runHours = *options.hours;
  if (!terminal) {
    for (TestIndex test : {TestIndex::textMonitor, TestIndex::graphics}) {
      if (s.test(test) != kOn) continue;
      s.test(test) = kOff;
      std::fprintf(records, "tervik: %s skipped: it needs a terminal to draw on\n",
                   test == TestIndex::graphics ? "graphics test" : "text monitor test");
    }
    echoLogRecords([records](std::string_view line) {
      std::fprintf(records, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(records);
    });
  }
  clearErrorCount();
  runAllSelected(con);
  echoLogRecords(nullptr);
  // A signal stopped the run as a key would; the program ends with its status.
  con.leaveIfEndRequested();
  return true;
}

std::string verdictLine(bool json) {
  const RunState& run = runState();
  const std::string verdict = passed() ? "PASS" : "FAIL";
  if (json) {
    return "{\"verdict\":\"" + verdict + "\",\"tests\":" + std::to_string(run.testsRun) +
           ",\"errors\":" + std::to_string(run.errorCount) +
           ",\"mismatches\":" + std::to_string(run.mismatches) + ",\"elapsed\":\"" +
           run.elapsedText + "\"}";
  }
  return "tervik: " + verdict + "  tests " + std::to_string(run.testsRun) + "  errors " +
         std::to_string(run.errorCount) + "  mismatches " + std::to_string(run.mismatches) +
         "  elapsed " + run.elapsedText;
}

int verdictStatus() {
  return passed() ? 0 : 1;
}

}  // namespace tervik
