#include "burnin/logged_test.hpp"

#include <functional>
#include <string>

#include "burnin/error_log.hpp"
#include "platform/signals.hpp"

namespace tervik {

namespace {

void writeEndRecord(const TestRun& testRun, const LoggedTest& test) {
  if (test.endIsFault) {
    recordFault(testRun, test.endRecord);
  } else {
    writeLogRecord(testRun, test.endRecord);
  }
}

}  // namespace

void abortOnKey(const TestRun& testRun) {
  if (keyPressedAtStep(testRun)) throw UserAbort{};
}

bool LoggedTestRun::trapped(const std::function<void()>& body) {
  const auto call = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  LoggedTest& test = test_;
  const TestRun& testRun = testRun_;
  const auto recordAbort = [&] {
    testRun.run.control.abortRequested = true;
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
      body();
    } catch (const UserAbort&) {
      // Still under the trap: what the abort cleans up may fail too.
      recordAbort();
      end_ = TestEnd::aborted;
      return false;
    } catch (const ProgramEnd&) {
      // A signal met the test in a wait: the test still ends with its records.
      recordAbort();
      end_ = TestEnd::aborted;
      throw;
    }
  } catch (const Failure& failure) {
    logTestFailure(testRun, failure, test.failurePrefix);
    call(test.afterFailure);
    end_ = TestEnd::failed;
    if (!test.endsAfterFailure) return false;
    writeEndRecord(testRun, test);
    call(test.afterEnd);
    return false;
  }
  return true;
}

bool LoggedTestRun::begin(const std::function<void()>& first) {
  return trapped([&] {
    if (test_.prepare) test_.prepare();
    writeLogRecord(testRun_, test_.startRecord);
    if (first) first();
  });
}

TestEnd LoggedTestRun::finish(const std::function<void()>& rest) {
  if (rest && !trapped(rest)) return end_;
  writeEndRecord(testRun_, test_);
  if (test_.afterEnd) test_.afterEnd();
  end_ = TestEnd::ended;
  return end_;
}

TestEnd runLoggedTest(const TestRun& testRun, LoggedTest& test) {
  LoggedTestRun logged(testRun, test);
  if (!logged.begin(test.steps)) return logged.ended();
  return logged.finish({});
}

bool keyPressedAtStep(const TestRun& testRun) {
  ++testRun.run.control.stepKeyPolls;
  // The run's own stop ends the test as a key would, and leaves a key typed meanwhile.
  if (testRun.run.control.stopRequested) return true;
  return !testRun.con.pollKey().empty();
}

}  // namespace tervik
