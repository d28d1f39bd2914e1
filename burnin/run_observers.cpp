/*
 * Passes each run event to the observers in control.observers, in list order, skipping any hook
 * left empty. Test-end hooks get the report by reference, so figures they add stay in the run's
 * totals for that test.
 */
#include "burnin/run_observers.hpp"

#include "burnin/run_clock.hpp"

namespace tervik {

void stepFrame(const TestRun& testRun) {
  // The clock comes first, so onFrame hooks read runSeconds and the elapsed text as of this step.
  updateElapsed(testRun);
  // No observer, no cost beyond the empty loop: this runs at every step.
  for (const RunObserver& observer : testRun.run.control.observers) {
    if (observer.onFrame) observer.onFrame(testRun);
  }
}

void observeRunStart(const TestRun& testRun) {
  for (const RunObserver& observer : testRun.run.control.observers) {
    if (observer.onRunStart) observer.onRunStart(testRun);
  }
}

void observeRunEnd(const TestRun& testRun) {
  for (const RunObserver& observer : testRun.run.control.observers) {
    if (observer.onRunEnd) observer.onRunEnd(testRun);
  }
}

void observeTestStart(const TestRun& testRun, const TestEntry& test) {
  for (const RunObserver& observer : testRun.run.control.observers) {
    if (observer.onTestStart) observer.onTestStart(testRun, test);
  }
}

void observeTestEnd(const TestRun& testRun, const TestEntry& test, TestReport& report) {
  for (const RunObserver& observer : testRun.run.control.observers) {
    if (observer.onTestEnd) observer.onTestEnd(testRun, test, report);
  }
}

}  // namespace tervik
