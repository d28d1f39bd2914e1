#pragma once
// The counters and the clock of the current test run, and what every test runs with.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/numbers.hpp"
#include "core/program_state.hpp"
#include "load/disk_load.hpp"
#include "load/math_load.hpp"
#include "load/memory_load.hpp"
#include "load/vector_load.hpp"

namespace tervik {

// Wall time since the run started, counting the midnights it crosses.
struct RunClock {
  Single runStartSeconds = 0;
  Integer dayCount = 0;
  bool midnightSeen = false;
  Single dayOffsetSeconds = 0;
  Long elapsedSeconds = 0;
  // The same to the clock's tick, for what is timed over a second or so.
  double runSeconds = 0;
  double elapsedHours = 0;
  Integer hours = 0;
  Integer minutes = 0;
  Integer seconds = 0;
  std::string elapsedText;
};

// How hard the disk, memory and math tests work: as designed, or at the scale of the machine.
enum class Load { classic, full };

inline constexpr double kDefaultMathSeconds = 60;

// The full load's sizes; 0 takes what the machine can give (memory, threads) or the usual
// 1 GiB per drive, less when the drive has less room.
struct LoadSettings {
  Load load = Load::classic;
  std::uint64_t memoryBytes = 0;
  std::uint64_t diskBytes = 0;
  unsigned threads = 0;
  double mathSeconds = kDefaultMathSeconds;
  // The CPU temperature in degrees Celsius that stops the run as a failure; 0: the CPU
  // sensor's critical point less 5, else 95.
  int maxTempC = 0;
  // More than one of the disk, memory and math tests in a run: they run at once.
  bool together = true;
  // Test seams, empty in the product: they put a fault into the data between its write and
  // its check.
  std::function<void(const std::filesystem::path&)> diskBetweenPasses{};
  std::function<void(std::span<std::uint64_t>, MemoryLoadPhase)> memoryAfterWrite{};
  // Between the first read of the first wrong word and the second.
  std::function<void(std::uint64_t& word)> memoryBeforeReadAgain{};
  std::function<double(const MathPoint& point, double value)> mathPerturb{};
  // Sees every block of the math test's vector phase, its reference too.
  std::function<void(const VectorPoint& point, VectorResult& result)> vectorPerturb{};
};

// One drive of the full disk test as the verdict lists it: its totals over every pass.
struct DriveReport {
  std::string drive;  // "C:"
  std::uint64_t bytesVerified = 0;
  double seconds = 0;
  std::int64_t errors = 0;
  std::uint64_t mismatches = 0;
};

// One test of the run as the verdict lists it: its totals over every pass of the run.
struct TestReport {
  std::string_view name;  // as the command line names it
  std::uint64_t bytesVerified = 0;
  std::uint64_t valuesVerified = 0;
  double seconds = 0;
  std::int64_t errors = 0;
  std::uint64_t mismatches = 0;
  // The math test's vector phases: their work and their time, over every pass.
  double vectorFlops = 0;
  double vectorSeconds = 0;
  // What the run's observers measured while the test ran, in the order first given.
  std::vector<std::pair<std::string, double>> figures{};
  // The parts the verdict lists one by one, each with its totals: the full disk test's drives,
  // in the order first tested; none for a test of one part.
  std::vector<DriveReport> drives{};

  // The observers' figure called `name`, 0 until one sets it.
  double& figure(std::string_view figureName) {
    for (auto& [known, value] : figures) {
      if (known == figureName) return value;
    }
    return figures.emplace_back(std::string(figureName), 0.0).second;
  }
  // A round's drives added to theirs over the run; a drive new to the run goes last.
  void addDrives(const std::vector<DriveReport>& round) {
    for (const DriveReport& part : round) {
      auto found = std::ranges::find(drives, part.drive, &DriveReport::drive);
      if (found == drives.end()) found = drives.insert(found, DriveReport{part.drive});
      found->bytesVerified += part.bytesVerified;
      found->seconds += part.seconds;
      found->errors += part.errors;
      found->mismatches += part.mismatches;
    }
  }
};

struct TestEntry;
struct TestRun;
struct HealthReport;

// Watches a run without being part of any test, such as a sampler of the machine's health.
// Every hook may be empty. onFrame comes with each step of a test, so it must be quick; at
// onTestEnd the observer may put its figures into the test's report, which holds the test's
// totals over every pass of the run.
struct RunObserver {
  std::function<void(const TestRun&)> onRunStart{};
  std::function<void(const TestRun&, const TestEntry&)> onTestStart{};
  std::function<void(const TestRun&)> onFrame{};
  std::function<void(const TestRun&, const TestEntry&, TestReport&)> onTestEnd{};
  std::function<void(const TestRun&)> onRunEnd{};
};

// What a full-load test did per second over a stretch of the run.
struct Throughput {
  std::string_view test;  // as the command line names it
  double value = 0;
  std::string_view unit;  // "MB/s", "Mvalues/s"
};

// How far a full-load test running now has come, read from its engines' counters at a frame:
// what it verified since `since` (RunClock::runSeconds), a count that only grows until then
// moves on. Rates over any stretch are differences of it.
struct TestAmount {
  std::string_view test;       // as the command line names it
  std::uint64_t verified = 0;  // bytes, or values for the math test
  double since = 0;
  bool values = false;
};

// What the test in progress read back, compared and measured of itself; the frame moves it
// into its report. Tests running at once each keep a set, swapped in whole while the console
// works for that test.
struct TestFigures {
  std::uint64_t bytesVerified = 0;
  std::uint64_t valuesVerified = 0;
  std::vector<std::pair<std::string, double>> testFigures{};
  double vectorFlops = 0;
  double vectorSeconds = 0;
  unsigned vectorBits = 0;  // the width of the vector path it ran on, 0 for none
  // The full disk test's drives, in the order they started.
  std::vector<DriveReport> drives{};
};

// Where the full-load test on the screen leaves room for the health line: that row from
// `column` to the row's end; row 0: nowhere.
struct ScreenPlace {
  int row = 0;
  int column = 0;
};

// The screen's places, set by the test on the screen for the run's clock and the health line.
struct ScreenPlaces {
  Integer elapsedRow = 0;  // 24, or 25 for the tests that scroll rows 1 to 24
  // The full load's taller window is on the screen.
  bool fullLoadWindowShown = false;
  ScreenPlace healthLine{};
  // What that line shows: the health, then what the test in progress adds when there is room.
  std::string healthText{};
  std::string healthTail{};
};

// The health watch's own output, read by the verdict, the progress lines and the memory test.
struct HealthWatchOutput {
  // What the watch saw; none when it did not watch (the classic load).
  std::shared_ptr<const HealthReport> health{};
  // The DIMMs whose EDAC error counts rose since the test in progress started, read afresh
  // ("Memory Controller 0 DIMM_B2", several joined by ", "); "" when none did. Empty without
  // the health watch.
  std::function<std::string()> edacDimmsMoved{};
};

// The full-load tests' own output: of each running now, alone or together, kept by their
// frames for the health watch's samples and the progress lines; a test's goes with its end.
struct FullLoadOutput {
  std::vector<TestAmount> amounts{};
};

// The full disk test's own cache: its drive directories by label, held from the run's first
// pass on, so a later pass can tell that the path now leads to another file system; none once
// it did, and the drive is left out of the run from then on.
struct DiskRunCache {
  std::map<std::string, std::shared_ptr<const DiskLoadDirectory>> directories{};
};

// The run's control: what stops it, who hears of it, and whose records the console writes.
// The run controller and the console keep it; the tests poll it.
struct RunControl {
  bool abortRequested = false;  // the user stopped a test with a key
  // The run must stop (the CPU reached its temperature limit): the test in progress ends at
  // its next key poll as for a key, and no later test starts.
  bool stopRequested = false;
  bool unattendedRun = false;  // a run of all selected tests is in progress
  // Key polls made by test steps; a pass of the run that makes none could never be stopped.
  Long stepKeyPolls = 0;
  // Also handed every log record as one line (a run without a person reports them on its
  // standard error), and whether it is a fault that counted in errorCount; empty: nobody.
  std::function<void(std::string_view line, bool fault)> recordEcho{};
  // Called in this order at each start and end; the list stays as it is while a run goes on.
  std::vector<RunObserver> observers{};
  // The test whose records the console writes now, as the command line names it; empty
  // between tests. Tests running at once take turns at it.
  std::string_view testInProgress{};
};

// The run's tally, what the verdict record reads: its faults, its tests and their totals.
struct VerdictTally {
  Integer errorCount = 0;
  // Why a log record of this run was lost, with the log's name; the loss counts in errorCount
  // only the first time.
  std::string logProblem;
  // For the verdict of a run without a person: the tests started, each counted once however
  // often it ran; their rounds, each start of one; bytes the disks gave back wrong.
  Long testsRun = 0;
  Long roundsRun = 0;
  std::vector<std::string_view> testsStarted{};
  std::uint64_t mismatches = 0;
  // The disk, memory and math tests of this run ran together.
  bool together = false;
  std::vector<TestReport> reports{};
  // The run's start and end on the machine's clock, and the machine it ran on: a run without
  // a person sets them for its verdict.
  std::optional<LocalTime> startedAt{};
  std::optional<LocalTime> endedAt{};
  std::optional<HostIdentity> host{};
  // While one test's or one drive's own counts stand in errorCount and mismatches (tests
  // running at once), the rest of the run's; 0 between them.
  std::int64_t errorsAside = 0;
  std::uint64_t mismatchesAside = 0;

  // The run's counts at any moment, a verdict kept ready for a signal too.
  std::int64_t runErrors() const { return errorCount + errorsAside; }
  std::uint64_t runMismatches() const { return mismatches + mismatchesAside; }
};

// The run's clock and the figures of the test in progress (the bases), what every test runs
// with (load), and the parts above, each with its one owner.
struct RunState : RunClock, TestFigures {
  LoadSettings load{};
  RunControl control{};
  VerdictTally tally{};
  ScreenPlaces screen{};
  HealthWatchOutput watch{};
  FullLoadOutput fullLoad{};
  DiskRunCache diskCache{};
};

// What a hardware test and a run entry work on: the console, the program's options and
// colours, and the run's counters and clock.
struct TestRun {
  Console& con;
  ProgramState& program;
  RunState& run;
};

}  // namespace tervik
