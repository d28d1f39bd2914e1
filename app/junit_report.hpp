#pragma once
// The run as a JUnit file for CI servers: a test case per test (per drive for the full disk
// test), a failure per fault record, the figures as properties.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.hpp"
#include "app/verdict.hpp"
#include "burnin/run_state.hpp"

namespace tervik {

// The fault records each test made, in the order it first ran.
struct TestRecords {
  std::string test;                 // as the command line names it
  std::vector<std::string> faults;  // each record's message, without its time
  bool stopped = false;             // a signal or a key ended it
  bool abortBefore = false;
  bool endBefore = false;
};

// Ties every fault record to the test whose records the console was writing when it came.
class RecordsByTest {
 public:
  const std::vector<TestRecords>& tests() const { return tests_; }
  // Fault records that came while no single test was writing (the health watch's).
  const std::vector<std::string>& runFaults() const { return runFaults_; }
  void runStart();
  void testStart(const RunControl& control, std::string_view test, bool endRequested);
  void testEnd(const RunControl& control, std::string_view test, bool endRequested);
  // `fault`: the record counted an error (see recordFault).
  void record(const RunControl& control, std::string_view line, bool fault);

 private:
  std::vector<TestRecords> tests_;
  std::vector<std::string> runFaults_;
  TestRecords* find(std::string_view test);
};

// Adds the collector to the run's observers; it also sees every record the run echoes.
std::shared_ptr<const RecordsByTest> addRecordsByTest(RunState& run);

// The JUnit document of the run that `outcome` ended.
std::string junitXml(const Outcome& outcome, const AppState& app, const RecordsByTest& records);

// Writes it to `path`; returns why it could not.
std::optional<std::string> writeJunitFile(const std::string& path, const Outcome& outcome,
                                          const AppState& app, const RecordsByTest& records);

}  // namespace tervik
