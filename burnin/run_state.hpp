#pragma once
// The counters and the clock of the current test run, and what every test runs with.
#include <functional>
#include <string>
#include <string_view>

#include "core/console.hpp"
#include "core/numbers.hpp"
#include "core/program_state.hpp"

namespace tervik {

// Wall time since the run started, counting the midnights it crosses.
struct RunClock {
  Single runStartSeconds = 0;
  Integer dayCount = 0;
  bool midnightSeen = false;
  Single dayOffsetSeconds = 0;
  Long elapsedSeconds = 0;
  double elapsedHours = 0;
  Integer hours = 0;
  Integer minutes = 0;
  Integer seconds = 0;
  std::string elapsedText;
};

struct RunState : RunClock {
  Integer errorCount = 0;
  bool abortRequested = false;  // the user stopped a test with a key
  bool unattendedRun = false;   // a run of all selected tests is in progress
  Integer elapsedRow = 0;       // 24, or 25 for the tests that scroll rows 1 to 24
  // A log record of this run was lost; it counts in errorCount only the first time.
  bool logRecordLost = false;
  // Key polls made by test steps; a pass of the run that makes none could never be stopped.
  Long stepKeyPolls = 0;
  // For the verdict of a run without a person: tests started, bytes the disks gave back wrong.
  Long testsRun = 0;
  Long mismatches = 0;
  // Also handed every log record as one line (a run without a person reports them on its
  // standard error); empty: nobody.
  std::function<void(std::string_view)> recordEcho{};
};

// What a hardware test and a run entry work on: the console, the program's options and
// colours, and the run's counters and clock.
struct TestRun {
  Console& con;
  ProgramState& program;
  RunState& run;
};

}  // namespace tervik
