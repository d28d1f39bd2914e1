#pragma once
// The hardware tests as one table, in the order a run of all selected tests takes them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/menu.hpp"

namespace tervik {

struct TestEntry {
  TestIndex index;
  std::string_view switchText;   // its switch in the Tests menu, between " *" and the setting
  bool defaultOn;                // the switch as Restore Defaults and start-up set it
  std::string_view runText;      // its own entry in the Run menu, after a blank; empty: none
  Integer runChoice;             // that entry's choice code; 0 without one
  std::string_view commandName;  // its name in the command line's test list
  void (*run)(const TestRun& testRun);
  // The same test at the scale of the machine; none: the full load runs it as designed.
  void (*runFull)(const TestRun& testRun);
  // False when a run of all selected tests passes the test by: nothing here to test.
  bool (*runsInRun)(const ProgramState& program);
};

constexpr bool runsAlways(const ProgramState&) {
  return true;
}

// One row per test: adding a test is adding a row here (see "Adding a test" in the design page).
inline constexpr std::array<TestEntry, 6> kTests = {{
    {TestIndex::disk, "Disk Tests", true, "Run Disk Tests", 42, "disk", runDiskTest,
     runFullDiskTest, anyDriveSelected},
    {TestIndex::textMonitor, "Text Monitor Tests", true, "Run Text Monitor Tests", 43, "text",
     runTextMonitorTests, nullptr, runsAlways},
    {TestIndex::math, "Math & CPU Tests", true, "Run Math and CPU Tests", 44, "math", runMathTest,
     runFullMathTest, runsAlways},
    {TestIndex::printer, "Printer Test", false, "Run Printer Tests", 45, "printer", runPrinterTest,
     nullptr, runsAlways},
    // A monochrome adapter has nothing to draw on, and in a run not even its message is shown.
    {TestIndex::graphics, "Graphics Tests", true, "Run Graphics Tests", 46, "graphics",
     runGraphicsTest, nullptr,
     [](const ProgramState& program) { return program.adapterName != VideoAdapter::mono; }},
    {TestIndex::memory, "Memory Tests", true, "Run Memory Tests", 47, "memory", runMemoryTest,
     runFullMemoryTest, runsAlways},
}};

static_assert(kTests.size() == kTestCount, "each TestIndex has one row");

// The table's rows stand in TestIndex order, so an index finds its row.
static_assert([] {
  for (std::size_t row = 0; row < kTests.size(); ++row) {
    if (static_cast<std::size_t>(kTests[row].index) != row) return false;
  }
  return true;
}());

constexpr const TestEntry& testEntry(TestIndex index) {
  return kTests[static_cast<std::size_t>(index)];
}

// The Tests menu holds one switch per test.
static_assert(kTests.size() <= kMostMenuItems,
              "the Tests menu has no room for another switch: see \"Adding a test\"");

// The Run menu (the bar's fifth): Run All Selected Tests, one entry per row that has one, then
// Continuous Run and Set Run Time.
inline constexpr Integer kRunMenu = 4;
inline constexpr Integer kRunAllChoice = choiceCode(kRunMenu, 1);
inline constexpr int kRunEntryCount = [] {
  int count = 0;
  for (const TestEntry& test : kTests) count += test.runText.empty() ? 0 : 1;
  return count;
}();
inline constexpr Integer kContinuousRunChoice =
    static_cast<Integer>(kRunAllChoice + kRunEntryCount + 1);
inline constexpr Integer kRunHoursChoice = static_cast<Integer>(kContinuousRunChoice + 1);
static_assert(choiceItem(kRunHoursChoice, kRunMenu) <= kMostMenuItems,
              "the Run menu is full: a new test runs from Run All Selected Tests without an entry "
              "of its own (empty runText); see \"Adding a test\"");
// Each entry's code is its place in the menu, in table order.
static_assert([] {
  int next = kRunAllChoice + 1;
  for (const TestEntry& test : kTests) {
    if (test.runChoice != (test.runText.empty() ? 0 : next)) return false;
    if (!test.runText.empty()) ++next;
  }
  return true;
}());

// The command-line names in table order, ", " between them: the --run list of the help and of
// its error message.
inline constexpr auto kTestNameList = [] {
  constexpr std::size_t size = [] {
    std::size_t count = 2 * (kTests.size() - 1);
    for (const TestEntry& test : kTests) count += test.commandName.size();
    return count;
  }();
  std::array<char, size> text{};
  std::size_t at = 0;
  for (const TestEntry& test : kTests) {
    if (at != 0) {
      text[at++] = ',';
      text[at++] = ' ';
    }
    for (const char c : test.commandName) text[at++] = c;
  }
  return text;
}();
constexpr std::string_view testNameList() {
  return {kTestNameList.data(), kTestNameList.size()};
}

// Runs the test in the run's load and adds its report to the run's.
void runTableTest(const TestEntry& test, const TestRun& testRun);

// A table test from its start, which the observers see, to its end, which adds what it did to
// its report and lets the observers see that report. What it did is in RunState's figures of
// the test in progress, which the start clears.
class TableTestTally {
 public:
  TableTestTally(const TestEntry& test, const TestRun& testRun);
  void end();

 private:
  const TestEntry& test_;
  TestRun testRun_;
  Integer errorsBefore_ = 0;
  std::uint64_t mismatchesBefore_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tervik
