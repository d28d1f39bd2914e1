#pragma once
// The hardware tests as one table, in the order a run of all selected tests takes them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "burnin/hardware_tests.hpp"
#include "burnin/load_block.hpp"
#include "burnin/run_controller.hpp"
#include "core/program_state.hpp"
#include "ui/menu.hpp"

namespace tervik {

constexpr bool runsAlways(const ProgramState&) {
  return true;
}

// The runners and rounds that only the rows name, declared beside them. The disk, memory and
// math tests at full load: the designed windows, texts and records, with the machine's sizes,
// every core, and every byte or value read back and compared.
void runFullDiskTest(const TestRun& testRun);
LoadRound fullDiskRound(const TestRun& testRun);
void runFullMemoryTest(const TestRun& testRun);
LoadRound fullMemoryRound(const TestRun& testRun);
// Why the full memory test has nothing to test at its default size here, if it has not.
std::optional<std::string> memoryLeftNothing(const HostFacts& host, const LoadSettings& load);
void runFullMathTest(const TestRun& testRun);
LoadRound fullMathRound(const TestRun& testRun);

// Everything the program knows of one test; the rest of it finds the test here by its row.
struct TestEntry {
  TestIndex index;
  std::string_view switchText;   // its switch in the Tests menu, between " *" and the setting
  bool defaultOn;                // the switch as Restore Defaults and start-up set it
  std::string_view runText;      // its own entry in the Run menu, after a blank; empty: none
  Integer runChoice;             // that entry's choice code; 0 without one
  std::string_view commandName;  // its name in the command line's test list
  std::string_view proseName;    // its name in a sentence of a message: "graphics test"
  std::string_view help;         // what it does, in a few words, for the list of tests
  void (*run)(const TestRun& testRun);
  // The same test at the scale of the machine; none: the full load runs it as designed.
  void (*runFull)(const TestRun& testRun) = nullptr;
  // Its passes of one round in the full load's block; none: it never runs there.
  LoadRound (*round)(const TestRun& testRun) = nullptr;
  // Under the full load with --together on it runs in the block with the others that do.
  bool joinsBlock = false;
  // What its full-load amount counts: values, else bytes; and the unit of its rate.
  bool countsValues = false;
  std::string_view rateUnit = {};
  // False when a run of all selected tests passes the test by: nothing here to test.
  bool (*runsInRun)(const ProgramState& program) = runsAlways;
  // A run without a terminal (or on one smaller than 80x25) skips it: it draws on the screen.
  bool needsTerminal = false;
  // --run all holds it only when a printer is named: without one it would fail every time.
  bool needsPrinter = false;
  // It works on the drives chosen in the Drives menu: the verdict lists them, the health watch
  // reads their disks, and the block gives each drive a line.
  bool testsDrives = false;
  // Why a run without a person would find nothing for it at its default size, if so: a machine
  // set up with no room is not faulty, so the run skips the test and says why.
  std::optional<std::string> (*leftNothing)(const HostFacts& host,
                                            const LoadSettings& load) = nullptr;
};

// One row per test: adding a test is adding a row here (see "Adding a test" in doc/DESIGN.md).
inline constexpr std::array<TestEntry, 6> kTests = {{
    {.index = TestIndex::disk,
     .switchText = "Disk Tests",
     .defaultOn = true,
     .runText = "Run Disk Tests",
     .runChoice = 42,
     .commandName = "disk",
     .proseName = "disk test",
     .help = "writes TEST.ALF on each chosen drive, reads it back and compares",
     .run = runDiskTest,
     .runFull = runFullDiskTest,
     .round = fullDiskRound,
     .joinsBlock = true,
     .rateUnit = "MB/s",
     .runsInRun = anyDriveSelected,
     .testsDrives = true},
    {.index = TestIndex::textMonitor,
     .switchText = "Text Monitor Tests",
     .defaultOn = true,
     .runText = "Run Text Monitor Tests",
     .runChoice = 43,
     .commandName = "text",
     .proseName = "text monitor test",
     .help = "scrolling characters, then framed boxes, on the text screen",
     .run = runTextMonitorTests,
     .needsTerminal = true},
    {.index = TestIndex::math,
     .switchText = "Math & CPU Tests",
     .defaultOn = true,
     .runText = "Run Math and CPU Tests",
     .runChoice = 44,
     .commandName = "math",
     .proseName = "math test",
     .help = "floating-point loops on the processor, each value compared",
     .run = runMathTest,
     .runFull = runFullMathTest,
     .round = fullMathRound,
     .joinsBlock = true,
     .countsValues = true,
     .rateUnit = "Mvalues/s"},
    {.index = TestIndex::printer,
     .switchText = "Printer Test",
     .defaultOn = false,
     .runText = "Run Printer Tests",
     .runChoice = 45,
     .commandName = "printer",
     .proseName = "printer test",
     .help = "a page of random characters on the printer",
     .run = runPrinterTest,
     .needsPrinter = true},
    {.index = TestIndex::graphics,
     .switchText = "Graphics Tests",
     .defaultOn = true,
     .runText = "Run Graphics Tests",
     .runChoice = 46,
     .commandName = "graphics",
     .proseName = "graphics test",
     .help = "seven drawing phases in the adapter's best graphics mode",
     .run = runGraphicsTest,
     // A monochrome adapter has nothing to draw on, and in a run not even its message is shown.
     .runsInRun =
         [](const ProgramState& program) { return program.adapterName != VideoAdapter::mono; },
     .needsTerminal = true},
    {.index = TestIndex::memory,
     .switchText = "Memory Tests",
     .defaultOn = true,
     .runText = "Run Memory Tests",
     .runChoice = 47,
     .commandName = "memory",
     .proseName = "memory test",
     .help = "patterns written to memory, read back and compared",
     .run = runMemoryTest,
     .runFull = runFullMemoryTest,
     .round = fullMemoryRound,
     .joinsBlock = true,
     .rateUnit = "MB/s",
     .leftNothing = memoryLeftNothing},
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

// The drives chosen in the Drives menu that a test switched on works on, in menu order.
inline std::vector<std::string> testedDrives(const ProgramState& program) {
  std::vector<std::string> drives;
  const bool tested = std::ranges::any_of(kTests, [&](const TestEntry& test) {
    return test.testsDrives && program.test(test.index).isOn();
  });
  if (!tested) return drives;
  for (std::size_t drive = 0; drive < program.driveSwitch.size(); ++drive) {
    if (program.driveSwitch[drive].isOn()) drives.push_back(program.driveName[drive]);
  }
  return drives;
}

// The row of a command-line name; none for a name no test has.
constexpr const TestEntry* testNamed(std::string_view commandName) {
  for (const TestEntry& test : kTests) {
    if (test.commandName == commandName) return &test;
  }
  return nullptr;
}

// A test in the block has a unit to give its rate in (and a round to run there: a test checks
// that, as not every compiler takes a function's address as constant before its definition).
static_assert([] {
  for (const TestEntry& test : kTests) {
    if (test.joinsBlock && test.rateUnit.empty()) return false;
  }
  return true;
}());
// Each test has its name for sentences and its line in the list of tests.
static_assert([] {
  for (const TestEntry& test : kTests) {
    if (test.proseName.empty() || test.help.empty()) return false;
  }
  return true;
}());

// The Tests menu holds one switch per test.
static_assert(
    kTests.size() <= kMostMenuItems,
    "the Tests menu has no room for another switch: see \"Adding a test\" in doc/DESIGN.md");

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
              "of its own (empty runText); see \"Adding a test\" in doc/DESIGN.md");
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

// A line per test in table order, "name  help": each name, then its help where the longest
// name's ends two blanks later.
inline constexpr auto kTestHelpLines = [] {
  constexpr std::size_t nameWidth = [] {
    std::size_t widest = 0;
    for (const TestEntry& test : kTests) widest = std::max(widest, test.commandName.size());
    return widest + 2;
  }();
  constexpr std::size_t size = [] {
    std::size_t count = 0;
    for (const TestEntry& test : kTests) count += nameWidth + test.help.size() + 1;
    return count;
  }();
  std::array<char, size> text{};
  std::size_t at = 0;
  for (const TestEntry& test : kTests) {
    const std::size_t lineStart = at;
    for (const char c : test.commandName) text[at++] = c;
    while (at < lineStart + nameWidth) text[at++] = ' ';
    for (const char c : test.help) text[at++] = c;
    text[at++] = '\n';
  }
  return text;
}();
constexpr std::string_view testHelpLines() {
  return {kTestHelpLines.data(), kTestHelpLines.size()};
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
