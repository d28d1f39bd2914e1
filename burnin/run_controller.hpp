#pragma once
// The frame every hardware test runs in: run clock and elapsed line, the log, the run entries.
#include <functional>
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"
#include "core/console.hpp"

namespace tervik {

// dataPath joined to "tervik.log".
std::string logFileName(const ProgramState& program);

void startRunClock(const TestRun& testRun);
// Brings the run's elapsed time up to now, without drawing it.
void updateRunClock(const TestRun& testRun);
// Keeps the clock up to date and, when the elapsed display is on, writes the elapsed line on
// row 24 (elapsedRow 24) or on row 25 followed by a line end (any other elapsedRow).
void updateElapsed(const TestRun& testRun);
// Appends the four-line record of `message`; it is on the medium when this returns. A record
// that cannot be written is lost and counts once per run in errorCount. The run's recordEcho,
// if any, has it too.
void writeLogRecord(const TestRun& testRun, std::string_view message);
// A test step's key poll: true when a key (or an end request) is waiting. The key is taken.
bool keyPressedAtStep(const TestRun& testRun);
// What every test's failure handler does: the failure's record, and one more in errorCount.
void logTestFailure(const TestRun& testRun, const Failure& failure,
                    std::string_view prefix = "Test Aborted by Error Number:");

// Thrown by a test's step when the user pressed a key; the frame logs the abort.
struct UserAbort {};
// A test step's key poll that ends the test, as aborted, when a key is waiting.
void abortOnKey(const TestRun& testRun);

// A logged test: its record texts, its steps, and what each way out leaves to do. Its
// preparation, steps and abort hooks run under the test's error trap; afterFailure and afterEnd
// do not.
struct LoggedTest {
  std::string startRecord;
  std::string endRecord;  // the steps may still change it, such as to count what they found
  std::string abortRecord;
  // Leads the failure's error number in its record.
  std::string failurePrefix = "Test Aborted by Error Number:";
  std::function<void()> prepare{};  // before the start record
  std::function<void()> steps{};
  std::function<void()> beforeAbortRecord{};
  std::function<void()> afterAbortRecord{};
  std::function<void()> afterFailure{};
  bool endsAfterFailure = false;  // the end record follows a failure's record too
  std::function<void()> afterEnd{};
};
enum class TestEnd { ended, aborted, failed };
// Start record, steps, end record; a user abort sets abortRequested and logs its record; a
// failure logs its record and counts in errorCount.
TestEnd runLoggedTest(const TestRun& testRun, LoggedTest& test);
// Clears errorCount for a new run, and with it the lost-record mark and the run's totals.
void clearErrorCount(RunState& run);

bool timeLimitAllows(const ProgramState& program, const RunState& run);
// The display test that suits the adapter, then the box test.
void runTextMonitorTests(const TestRun& testRun);
// onePass: the selected tests once each, whatever the run time says (a run for a script).
void runAllSelected(const TestRun& testRun, bool onePass = false);
void showRunSummary(const TestRun& testRun);
void askRunHours(Console& con, ProgramState& program);

// The Run menu's actions for choice codes 41 to 47 and 49.
void runEntry(const TestRun& testRun, Integer code);

}  // namespace tervik
