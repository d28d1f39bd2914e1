#pragma once
// The hardware tests as one table, in the order a run of all selected tests takes them.
#include <array>
#include <cstddef>
#include <string_view>

#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"

namespace tervik {

struct TestEntry {
  TestIndex index;
  Integer runChoice;             // the Run menu's choice code that runs the test alone
  std::string_view commandName;  // its name in the command line's test list
  void (*run)(const TestRun& testRun);
  // The same test at the scale of the machine; none: the full load runs it as designed.
  void (*runFull)(const TestRun& testRun);
  // False when a run of all selected tests passes the test by: nothing here to test.
  bool (*runsInRun)(const ProgramState& program);
};

inline constexpr std::array<TestEntry, 6> kTests = {{
    {TestIndex::disk, 42, "disk", runDiskTest, runFullDiskTest, anyDriveSelected},
    {TestIndex::textMonitor, 43, "text", runTextMonitorTests, nullptr,
     [](const ProgramState&) { return true; }},
    {TestIndex::math, 44, "math", runMathTest, runFullMathTest,
     [](const ProgramState&) { return true; }},
    {TestIndex::printer, 45, "printer", runPrinterTest, nullptr,
     [](const ProgramState&) { return true; }},
    // A monochrome adapter has nothing to draw on, and in a run not even its message is shown.
    {TestIndex::graphics, 46, "graphics", runGraphicsTest, nullptr,
     [](const ProgramState& program) { return program.adapterName != VideoAdapter::mono; }},
    {TestIndex::memory, 47, "memory", runMemoryTest, runFullMemoryTest,
     [](const ProgramState&) { return true; }},
}};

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

// Runs the test in the run's load and adds its report to the run's.
void runTableTest(const TestEntry& test, const TestRun& testRun);

}  // namespace tervik
