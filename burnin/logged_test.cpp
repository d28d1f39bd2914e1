#include "burnin/logged_test.hpp"

#include <functional>
#include <string>

#include "burnin/error_log.hpp"
#include "core/platform/signals.hpp"

namespace tervik {

void abortOnKey(const TestRun& testRun) {
  if (keyPressedAtStep(testRun)) throw UserAbort{};
}

TestEnd runLoggedTest(const TestRun& testRun, LoggedTest& test) {
  const auto call = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  const auto recordAbort = [&] {
    testRun.run.abortRequested = true;
    call(test.beforeAbortRecord);
    writeLogRecord(testRun, test.abortRecord);
    // A log must tell a supervisor's signal from a person's key.
    if (const int status = testRun.con.endRequested(); status > 128) {
      writeLogRecord(testRun, "Run Stopped by Signal " + signals::signalName(status - 128) + ".");
    }
    call(test.afterAbortRecord);
  };
  try {
    try {
      call(test.prepare);
      writeLogRecord(testRun, test.startRecord);
      test.steps();
    } catch (const UserAbort&) {
      // Still under the trap: what the abort cleans up may fail too.
      recordAbort();
      return TestEnd::aborted;
    } catch (const ProgramEnd&) {
      // A signal met the test in a wait: the test still ends with its records.
      recordAbort();
      throw;
    }
  } catch (const Failure& failure) {
    logTestFailure(testRun, failure, test.failurePrefix);
    call(test.afterFailure);
    if (!test.endsAfterFailure) return TestEnd::failed;
    writeLogRecord(testRun, test.endRecord);
    call(test.afterEnd);
    return TestEnd::failed;
  }
  writeLogRecord(testRun, test.endRecord);
  call(test.afterEnd);
  return TestEnd::ended;
}

bool keyPressedAtStep(const TestRun& testRun) {
  ++testRun.run.stepKeyPolls;
  // The run's own stop ends the test as a key would, and leaves a key typed meanwhile.
  if (testRun.run.stopRequested) return true;
  return !testRun.con.pollKey().empty();
}

}  // namespace tervik
