#pragma once
// The frame a logged test runs in: its records, its error trap, and the key that stops it.
#include <functional>
#include <string>

#include "burnin/run_state.hpp"

namespace tervik {

// A test step's key poll: true when a key (or an end request) is waiting, or the run must
// stop. The key is taken.
bool keyPressedAtStep(const TestRun& testRun);

// Thrown by a test's step when the user pressed a key; the frame logs the abort.
struct UserAbort {};
// A test step's key poll that ends the test, as aborted, when a key is waiting.
void abortOnKey(const TestRun& testRun);

// A logged test: its record texts, its steps, and what each way out leaves to do. Its
// preparation, steps and abort hooks run under the test's error trap; afterFailure and afterEnd
// do not.
struct LoggedTest {
  std::string startRecord;
  std::string endRecord;  // the steps may still change it, such as to count what they found
  // The steps found a fault that the end record tells of: it counts as one error.
  bool endIsFault = false;
  std::string abortRecord;
  // Leads the failure's error number in its record.
  std::string failurePrefix = "Test Aborted by Error Number:";
  std::function<void()> prepare{};  // before the start record
  std::function<void()> steps{};
  std::function<void()> beforeAbortRecord{};
  std::function<void()> afterAbortRecord{};
  std::function<void()> afterFailure{};
  bool endsAfterFailure = false;  // the end record follows a failure's record too
  std::function<void()> afterEnd{};
};
enum class TestEnd { ended, aborted, failed };
// Start record, steps, end record; a user abort sets abortRequested and logs its record; a
// failure logs its record and counts in errorCount.
TestEnd runLoggedTest(const TestRun& testRun, LoggedTest& test);

// The same frame cut in two, for a test whose work goes on while the console serves others:
// begin runs the preparation, the start record and `first`; finish runs `rest` and the end
// record. Both under the test's trap, with runLoggedTest's records for each way out.
class LoggedTestRun {
 public:
  LoggedTestRun(const TestRun& testRun, LoggedTest& test) : testRun_(testRun), test_(test) {}
  // False when the test ended already (ended() tells how): its records are written.
  bool begin(const std::function<void()>& first);
  TestEnd finish(const std::function<void()>& rest);
  TestEnd ended() const { return end_; }

 private:
  // `body` under the trap; true when it returned.
  bool trapped(const std::function<void()>& body);
  TestRun testRun_;
  LoggedTest& test_;
  TestEnd end_ = TestEnd::ended;
};

}  // namespace tervik
