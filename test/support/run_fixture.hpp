#pragma once
// A test run on the headless machine: drives C: and D: on temporary directories, the log in
// C:\LOG, the default options, a fresh RunState; the test's own program state in `app`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "burnin/run_state.hpp"
#include "core/console.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/headless_machine.hpp"

namespace tervik::testing {

class RunTest : public ::testing::Test {
 protected:
  RunTest();

  std::string row(int r) const { return rowText(console.display(), r); }
  std::string row(int r, int first, int last) const {
    return rowText(console.display(), r, first, last);
  }
  // The log's bytes, "" when there is none.
  std::string logBytes() const;
  // The message line of every record, in order.
  std::vector<std::string> logMessages() const;
  std::filesystem::path testFileOn(const TempDir& drive) const { return drive.path() / "TEST.ALF"; }
  // The virtual clock's time of day in milliseconds.
  int clockMs() const {
    const LocalTime t = machine.time();
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  }

  TempDir driveC;
  TempDir driveD;
  HeadlessMachine machine;
  DosSystem dos;
  Console console;
  AppState app;
  ProgramState& program = app.program;
  RunState& runState = app.run;
  MenuState& menu = app.menu;
  // What a hardware test runs with here.
  TestRun testRun() { return app.testRun(console); }
};

}  // namespace tervik::testing
