#pragma once
// The run clock, midnights included, and the elapsed line that shows it.
#include "burnin/run_state.hpp"

namespace tervik {

void startRunClock(const TestRun& testRun);
// Brings the run's elapsed time up to now, without drawing it.
void updateRunClock(const TestRun& testRun);
// Keeps the clock up to date and, when the elapsed display is on, writes the elapsed line on
// row 24 (elapsedRow 24) or on row 25 followed by a line end (any other elapsedRow).
void updateElapsed(const TestRun& testRun);

}  // namespace tervik
