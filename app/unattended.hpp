#pragma once
// Runs without a person: the tests named on the command line, no dialog, a verdict at the end.
#include <array>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/startup.hpp"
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

// The verdict object's "schema": rises whenever a field changes meaning, so that a script can
// tell which it reads.
constexpr int kVerdictSchema = 3;

enum class Verdict { pass, fail, interrupted, nothingTested, error };

// How a run without a person ended.
struct Outcome {
  Verdict verdict = Verdict::pass;
  int status = 0;        // the exit status
  std::string message;   // what went wrong, for an error
  bool startUp = false;  // the error came before any test: said on standard error only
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

// The verdict of the run just ended, from what it counted; `endStatus` not 0: a signal ended it.
Outcome verdictOfRun(const RunState& run, int endStatus);

// The last line for people and scripts: the verdict with the run's totals in `app` (an error
// reads nothing there), or one JSON object.
std::string verdictLine(const Outcome& outcome, const AppState& app, bool json);
// The verdict as its JSON object, the samples included: what a report page is made from.
nlohmann::ordered_json verdictJson(const Outcome& outcome, const AppState& app);
// The verdict kept ready for a signal that ends the program at once, INTERRUPTED or FAIL once a
// fault was found: as verdictLine, without the health watch's samples, so that it fits the room
// kept for it.
std::string emergencyVerdictLine(const AppState& app, bool json);
// The message as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace tervik
