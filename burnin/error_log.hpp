#pragma once
// The error log: the records every test writes, and the run's error count.
#include <cstdint>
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
// A fault of the machine: `errors` more in errorCount and `mismatches` more wrong words or
// bytes, then its record, which the echo marks as a fault. Counted first, so that whoever sees
// the record sees the count with it.
void recordFault(const TestRun& testRun, std::string_view message, std::uint64_t mismatches = 0,
                 std::uint64_t errors = 1);
// What every test's failure handler does: the failure's record, as a fault.
void logTestFailure(const TestRun& testRun, const Failure& failure,
                    std::string_view prefix = "Test Aborted by Error Number:");

}  // namespace tervik
