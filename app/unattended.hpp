#pragma once
// Runs without a person: the tests named on the command line, no dialog, a verdict at the end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

struct UnattendedOptions {
  std::vector<TestIndex> tests;  // empty: keep what the configuration (or the defaults) select
  std::optional<Single> hours;
  std::string config;  // a NAME.RUN file, as a host or DOS path
  bool json = false;
};

// "all" or a comma list of disk, text, math, printer, graphics, memory; nothing when a name is
// unknown or the list is empty.
std::optional<std::vector<TestIndex>> parseTestList(std::string_view list);

// Start-up, the options, then the selected tests in a row as "Run All Selected Tests" runs them,
// with no summary and no message box. Without a terminal the display tests are skipped and every
// log record also goes to `records`. Returns false (with `error` set) when the configuration
// cannot be read.
bool runUnattended(Console& con, const UnattendedOptions& options, bool terminal,
                   std::FILE* records, std::string& error);

// The last line for people and scripts: PASS or FAIL with the run's totals, or one JSON object.
std::string verdictLine(bool json);
// 0 for a pass, 1 when the run counted errors or mismatches.
int verdictStatus();

}  // namespace tervik
