#pragma once
// Runs without a person: the tests named on the command line, no dialog, a verdict at the end.
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/startup.hpp"
#include "app/verdict.hpp"
#include "core/console.hpp"
#include "core/program_state.hpp"

namespace tervik {

struct UnattendedOptions {
  std::vector<TestIndex> tests;  // empty: keep what the configuration (or the defaults) select
  std::optional<Single> hours;   // none: one pass, or the configuration's run time above 0
  std::string config;            // a NAME.RUN file, as a host or DOS path
  std::optional<std::array<bool, 8>> drives;  // the disk test's drives A to H, over the file's
  bool json = false;
  std::string junit;   // --junit: the JUnit file to write at the end, "" for none
  std::string report;  // an HTML page of the run to write at its end; empty: none
  // The terminal is smaller than 80x25: the run goes as without one, and the display tests
  // say why they are skipped.
  bool smallTerminal = false;
};

// Start-up, the options, then the selected tests in a row as "Run All Selected Tests" runs them,
// with no summary and no message box. Without a terminal the display tests are skipped and every
// log record also goes to `records`. Each record also sets the verdict that the emergency path
// of the signal handling writes (INTERRUPTED with the totals so far). Never throws: a signal, a
// configuration that cannot be read or a failure nobody trapped is an outcome like the others. The
// run is made in `app`, under the load settings in `app.run.load`, and `app` keeps its totals for
// the verdict line. `kept`, if any, gets every line written to `records`, in order.
Outcome runUnattended(Console& con, AppState& app, const UnattendedOptions& options, bool terminal,
                      std::FILE* records, std::vector<std::string>* kept = nullptr);

}  // namespace tervik
