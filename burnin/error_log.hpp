#pragma once
// The error log: the records every test writes, and the run's error count.
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"
#include "core/console.hpp"

namespace tervik {

// dataPath joined to "tervik.log".
std::string logFileName(const ProgramState& program);

// Appends the four-line record of `message`; it is on the medium when this returns. A record
// that cannot be written is lost and counts once per run in errorCount. The run's recordEcho,
// if any, has it too.
void writeLogRecord(const TestRun& testRun, std::string_view message);
// What every test's failure handler does: the failure's record, and one more in errorCount.
void logTestFailure(const TestRun& testRun, const Failure& failure,
                    std::string_view prefix = "Test Aborted by Error Number:");

}  // namespace tervik
