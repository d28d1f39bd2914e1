#pragma once
// The frame every hardware test runs in: run clock and elapsed line, the log, the run entries.
#include <functional>
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"
#include "core/console.hpp"

namespace tervik {

// dataPath joined to "tervik.log".
std::string logFileName();

void startRunClock(Console& con);
// Keeps the clock up to date and, when the elapsed display is on, writes the elapsed line on
// row 24 (elapsedRow 24) or on row 25 followed by a line end (any other elapsedRow).
void updateElapsed(Console& con);
// Appends the four-line record of `message`; it is on the medium when this returns. A record
// that cannot be written is lost and counts once per run in errorCount.
void writeLogRecord(Console& con, std::string_view message);
// A test step's key poll: true when a key (or an end request) is waiting. The key is taken.
bool keyPressedAtStep(Console& con);
// What every test's failure handler does: the failure's record, and one more in errorCount.
void logTestFailure(Console& con, const Failure& failure);
// Clears errorCount for a new run, and with it the lost-record mark and the run's totals.
void clearErrorCount();
// Hands every log record, as one line, also to `echo` (a run without a person reports them on
// its standard error); an empty function stops it.
void echoLogRecords(std::function<void(std::string_view)> echo);

bool timeLimitAllows();
// The display test that suits the adapter, then the box test.
void runTextMonitorTests(Console& con);
// onePass: the selected tests once each, whatever the run time says (a run for a script).
void runAllSelected(Console& con, bool onePass = false);
void showRunSummary(Console& con);
void askRunHours(Console& con);

// The Run menu's actions for choice codes 41 to 47 and 49.
void runEntry(Console& con, Integer code);

}  // namespace tervik
