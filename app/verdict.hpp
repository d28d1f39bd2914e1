#pragma once
// The verdict of a run without a person: one record per host, as a line for people, as one JSON
// object for scripts, and what the report page, the JUnit file and a rack's summary are made of.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.hpp"
#include "burnin/run_state.hpp"
#include "core/program_state.hpp"

namespace tervik {

// The verdict object's "schema": rises whenever a field changes meaning, so that a script can
// tell which it reads.
constexpr int kVerdictSchema = 3;

// The exit status of a run that could not be made or judged.
constexpr int kErrorStatus = 2;

enum class Verdict { pass, fail, interrupted, nothingTested, error };

// How a run without a person ended.
struct Outcome {
  Verdict verdict = Verdict::pass;
  int status = 0;        // the exit status
  std::string message;   // what went wrong, for an error
  bool startUp = false;  // the error came before any test: said on standard error only
};

// The verdict of the run just ended, from what it counted; `endStatus` not 0: a signal ended it.
Outcome verdictOfRun(const RunState& run, int endStatus);

// The drives the disk test covers, "C:,D:"-style; empty when it is not part of the run.
std::vector<std::string> drivesTested(const ProgramState& program);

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
