#pragma once
// The calls that let the run's observers watch it: at the start and end of a run and of each
// test, and at each step of a test.
#include "burnin/run_state.hpp"

namespace tervik {

// What every test does at each of its steps: the elapsed line, then the observers' frame.
void stepFrame(const TestRun& testRun);

void observeRunStart(const TestRun& testRun);
void observeRunEnd(const TestRun& testRun);
void observeTestStart(const TestRun& testRun, const TestEntry& test);
// `report` holds the test's totals so far, this pass included.
void observeTestEnd(const TestRun& testRun, const TestEntry& test, TestReport& report);

}  // namespace tervik
