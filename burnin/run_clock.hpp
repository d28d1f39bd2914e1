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
// The row the elapsed line is on, and the last column it writes, blanks included; row 0 when
// it is not shown.
struct ElapsedLinePlace {
  int row = 0;
  int lastColumn = 0;
};
ElapsedLinePlace elapsedLinePlace(const TestRun& testRun);

}  // namespace tervik
