// The math and CPU test: square roots and powers for 5000 passes, the results scrolled over
// the screen; a faulty or overheating processor shows by stopping or failing.
#include <cmath>
#include <functional>
#include <utility>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "load/math_load.hpp"

namespace tervik {

namespace {

constexpr float kBase = 3.2072072f;  // single precision, widened when used

}  // namespace

double mathValue(Integer pass) {
  // Read anew for every value, so the nine equal computations of a pass are all made.
  const volatile float base = kBase;
  const double i = pass;
  const double value = std::pow(static_cast<double>(base),
                                std::sqrt(std::sqrt(i) + std::sqrt(i + 1) + std::sqrt(i + 2)));
  if (!std::isfinite(value)) fail(ErrorNumber::overflow);
  return value;
}

LoggedTest mathTestFrame(const TestRun& testRun, std::function<void()> loop) {
  LoggedTest test{
      .startRecord = "Start CPU and Math Tests.",
      .endRecord = "End CPU and Math Tests.",
      .abortRecord = "Test Aborted By User.",
  };
  const auto clear = [&testRun] {
    const ProgramState& s = testRun.program;
    testRun.con.setColors(s.foreground, s.background);
    testRun.con.clearScreen();
  };
  test.prepare = [&testRun, clear] {
    clear();
    testRun.con.setTextWindow(1, 24);
  };
  // Cleared again after the start record, within the new window.
  test.steps = [clear, loop = std::move(loop)] {
    clear();
    loop();
  };
  return test;
}

void runMathTest(const TestRun& testRun) {
  Console& con = testRun.con;
  LoggedTest test = mathTestFrame(testRun, [&] {
    for (Integer pass = 1; pass <= kMathPasses; ++pass) {
      abortOnKey(testRun);
      testRun.run.screen.elapsedRow = 25;
      stepFrame(testRun);
      for (int j = 1; j <= kMathRepeats; ++j) con.writeZoned(mathValue(pass));
    }
  });
  runLoggedTest(testRun, test);
}

}  // namespace tervik
