#include "burnin/error_log.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/program_state.hpp"
#include "platform/signals.hpp"

namespace tervik {

std::string logFileName(const ProgramState& program) {
  return joinPath(program.dataPath, "tervik.log");
}

namespace {

void writeRecord(const TestRun& testRun, std::string_view message, bool fault) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  if (run.control.recordEcho) {
    run.control.recordEcho(con.currentDate() + "  " + con.timeOfDay() + "  " +
                               std::string(message) + "  Elapsed Time: " + run.elapsedText,
                           fault);
  }
  if (!testRun.program.logSwitch.isOn()) return;
  int file = 0;
  const std::string name = logFileName(testRun.program);
  try {
    file = con.freeFileNumber();
    const signals::SlowCall slow;  // the log may be on a slow drive too
    // A shared data directory must not lead the records through a link to another file.
    con.openFile(name, OpenMode::append, file, FileReach::noLink);
    // One write: a disk that fills mid-record must not leave half a record for the next one
    // to be glued onto.
    con.fileWriteWhole(file, con.currentDate() + "  " + con.timeOfDay() + "\r\n" +
                                 std::string(message) + "\r\nElapsed Time: " + run.elapsedText +
                                 "\r\n\r\n");
    // A machine that freezes under test must still hold every record written before.
    con.syncFile(file);
    con.closeFile(std::exchange(file, 0));
    return;
  } catch (const Failure& failure) {
    if (file != 0) resumeNext([&] { con.closeFile(file); });
    // The record is lost; the summary must not say "Zero Errors", and no record reports it.
    if (run.tally.logProblem.empty()) {
      run.tally.logProblem =
          name + ": " + failure.what() + " (error " + std::to_string(failure.code()) + ")";
      ++run.tally.errorCount;
    }
  }
}

}  // namespace

void writeLogRecord(const TestRun& testRun, std::string_view message) {
  writeRecord(testRun, message, false);
}

void recordFault(const TestRun& testRun, std::string_view message, std::uint64_t mismatches,
                 std::uint64_t errors) {
  RunState& run = testRun.run;
  // The count is 16 bits wide: a flood of errors stops at its top rather than wrap to none.
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
  const auto counted = static_cast<std::uint64_t>(std::max<Integer>(run.tally.errorCount, 0));
  run.tally.errorCount = static_cast<Integer>(std::min(kMost, counted + std::min(errors, kMost)));
  run.tally.mismatches += mismatches;
  writeRecord(testRun, message, true);
}

void logTestFailure(const TestRun& testRun, const Failure& failure, std::string_view prefix) {
  recordFault(testRun, std::string(prefix) + numberText(failure.code()));
}

}  // namespace tervik
