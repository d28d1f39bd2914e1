#pragma once
// The run loop: a run of all selected tests, the Run menu's entries, the summary and the run
// time dialog. It brings the rest of the frame every hardware test runs in along.
#include "burnin/error_log.hpp"
#include "burnin/logged_test.hpp"
#include "burnin/run_clock.hpp"
#include "burnin/run_observers.hpp"
#include "burnin/run_state.hpp"
#include "core/console.hpp"

namespace tervik {

// Clears errorCount for a new run, and with it the lost-record mark and the run's totals.
void clearErrorCount(RunState& run);

bool timeLimitAllows(const ProgramState& program, const RunClock& clock);
// The display test that suits the adapter, then the box test.
void runTextMonitorTests(const TestRun& testRun);
// onePass: the selected tests once each, whatever the run time says (a run for a script).
void runAllSelected(const TestRun& testRun, bool onePass = false);
void showRunSummary(const TestRun& testRun);
void askRunHours(Console& con, ProgramState& program);

// The Run menu's actions for choice codes 41 to 47 and 49.
void runEntry(const TestRun& testRun, Integer code);

}  // namespace tervik
