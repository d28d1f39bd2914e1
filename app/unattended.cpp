#include "app/unattended.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/html_page.hpp"
#include "app/load_room.hpp"
#include "app/startup.hpp"
#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/health_watch.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "config/configuration.hpp"
#include "load/disk_load.hpp"
#include "load/host_facts.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"
#include "platform/signals.hpp"

namespace tervik {

namespace {

Outcome failed(std::string message) {
  return {Verdict::error, kErrorStatus, std::move(message), false};
}

// The room of each drive of the disk test in this run.
std::vector<DriveRoom> runDriveRooms(Console& con, const ProgramState& program) {
  std::vector<DriveRoom> rooms;
  for (const std::string& drive : drivesTested(program)) {
    std::filesystem::path directory;
    // A drive that is not there fails in its test, as it would at any size.
    if (resumeNext([&] { directory = con.dos().resolve(drive + "TEST.ALF").parent_path(); })) {
      continue;
    }
    DiskReport report = con.hostFacts().driveRoom(directory);
    if (report.error != 0) continue;
    // A test file that a killed run left is replaced: its room is the run's.
    report.room += leftDiskLoadFileBytes(directory, "TEST.ALF");
    rooms.push_back({drive, report});
  }
  return rooms;
}

// What keeps the disk test's drives from being tested as they are set up: a drive not mapped,
// two drives on one directory (their tests would share one TEST.ALF), a TEST.ALF that another
// run holds. Each would fail a drive whose hardware is sound.
std::optional<std::string> drivesRefused(Console& con, const ProgramState& program) {
  struct Tested {
    std::string drive;
    std::filesystem::path directory;
  };
  std::vector<Tested> tested;
  for (const std::string& drive : drivesTested(program)) {
    std::filesystem::path file;
    const auto failure = resumeNext([&] { file = con.dos().resolve(drive + "TEST.ALF"); });
    if (failure == ErrorNumber::deviceUnavailable || failure == ErrorNumber::diskNotReady) {
      return "drive " + drive + " is not mapped: map it with --drive " + drive.front() +
             "=DIR or TERVIK_DRIVES";
    }
    // Any other failure is the drive's own, said by its test.
    if (!failure) tested.push_back({drive, file.parent_path()});
  }
  for (std::size_t i = 0; i < tested.size(); ++i) {
    for (std::size_t j = i + 1; j < tested.size(); ++j) {
      std::error_code error;
      if (!std::filesystem::equivalent(tested[i].directory, tested[j].directory, error)) continue;
      return "drives " + tested[i].drive + " and " + tested[j].drive + " are one directory, " +
             tested[i].directory.string() + ": their tests would write one TEST.ALF";
    }
  }
  for (const Tested& drive : tested) {
    if (!diskLoadFileHeld(drive.directory, "TEST.ALF")) continue;
    return "drive " + drive.drive + " TEST.ALF (" + (drive.directory / "TEST.ALF").string() +
           ") is held by another run";
  }
  return std::nullopt;
}

// What the run's set-up refuses before any test: the configuration, the log, the output files,
// the drives and the sizes; each is the set-up's fault, not the hardware's.
std::optional<Outcome> refusedBeforeRun(Console& con, AppState& app,
                                        const UnattendedOptions& options) {
  ProgramState& s = app.program;
  prepareProgram(con, s);
  if (!options.config.empty()) {
    std::string path = options.config;
    if (path.front() == '/') path = con.dos().dosPathOf(path);
    std::string why = "no drive holds it";
    const ConfigurationRead read =
        path.empty() ? ConfigurationRead::unreadable : readConfiguration(con, s, path, &why);
    if (read == ConfigurationRead::newer) {
      return Outcome{Verdict::error, kErrorStatus,
                     "the configuration " + options.config +
                         " is from a newer version: it holds tests this version does not know",
                     true};
    }
    if (read != ConfigurationRead::read) {
      return Outcome{Verdict::error, kErrorStatus,
                     "cannot read the configuration " + options.config + ": " + why, true};
    }
  }
  if (!options.tests.empty()) {
    s.testSwitch.fill(false);
    for (TestIndex test : options.tests) s.test(test) = true;
  }
  if (options.drives) {
    for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
      s.driveSwitch[drive] = (*options.drives)[drive];
    }
  }
  // A log that cannot take the records is the set-up's fault, not the hardware's: said now.
  if (s.logSwitch.isOn()) {
    if (auto refused = con.appendRefusal(logFileName(s))) {
      return Outcome{Verdict::error, kErrorStatus, "cannot write the log " + *refused, true};
    }
  }
  // Nor would the run's files be found only after hours of it; a link planted there is
  // never written through.
  for (const auto& [path, what] :
       {std::pair{&options.report, "report"}, std::pair{&options.junit, "JUnit file"}}) {
    if (path->empty()) continue;
    if (auto refused = outputRefusal(*path)) {
      return Outcome{Verdict::error, kErrorStatus,
                     "cannot write the " + std::string(what) + " " + *path + ": " + *refused, true};
    }
  }
  if (auto refused = drivesRefused(con, s)) {
    return Outcome{Verdict::error, kErrorStatus, std::move(*refused), true};
  }
  // The memory size was judged with the command line; the drives are known only now.
  if (auto refused = loadSizesRefused(app.run.load, {.drives = runDriveRooms(con, s)})) {
    return Outcome{Verdict::error, kErrorStatus, std::move(*refused), true};
  }
  return std::nullopt;
}

// The selected tests this run cannot hold, switched off, with what says why.
std::vector<std::string> testsSkipped(Console& con, ProgramState& s, const LoadSettings& load,
                                      bool terminal, const UnattendedOptions& options) {
  std::vector<std::string> skipped;
  for (const TestEntry& test : kTests) {
    if (!test.leftNothing || !s.test(test.index).isOn()) continue;
    if (auto nothing = test.leftNothing(con.hostFacts(), load)) {
      s.test(test.index) = false;
      std::string line = "tervik: " + std::string(test.proseName) + " skipped: " + *nothing;
      skipped.push_back(std::move(line));
    }
  }
  if (!terminal) {
    for (const TestEntry& test : kTests) {
      if (!test.needsTerminal || !s.test(test.index).isOn()) continue;
      s.test(test.index) = false;
      std::string line = "tervik: " + std::string(test.proseName) +
                         " skipped: it needs a terminal" +
                         (options.smallTerminal ? " of 80x25" : "") + " to draw on";
      skipped.push_back(std::move(line));
    }
  }
  return skipped;
}

}  // namespace

Outcome runUnattended(Console& con, AppState& app, const UnattendedOptions& options, bool terminal,
                      std::FILE* records, std::vector<std::string>* kept) {
  const auto keep = [kept](std::string line) {
    if (kept) kept->push_back(std::move(line));
  };
  // However the run ends, the records stop going to `records`.
  struct EchoOff {
    explicit EchoOff(RunState& run) : run_(run) {}
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() { run_.control.recordEcho = nullptr; }

   private:
    RunState& run_;
  } echoOff(app.run);
  app.run.tally.startedAt.reset();
  app.run.tally.endedAt.reset();
  app.run.tally.host.reset();
  try {
    ProgramState& s = app.program;
    if (auto refused = refusedBeforeRun(con, app, options)) return std::move(*refused);
    // A script waits for the verdict: without a run time of its own, a run is one pass, not
    // the endless repeat that a run time of 0 means in the menus.
    bool onePass = false;
    if (options.hours) {
      s.runHours = *options.hours;
    } else if (options.config.empty() || s.runHours <= 0) {
      onePass = true;
    }
    for (const std::string& skipped : testsSkipped(con, s, app.run.load, terminal, options)) {
      std::fprintf(records, "%s\n", skipped.c_str());
      keep(skipped);
    }
    // A run killed in the end still says how far it came.
    const auto noteEmergencyVerdict = [&app, json = options.json] {
      signals::setEmergencyVerdict(emergencyVerdictLine(app, json) + "\n");
    };
    noteEmergencyVerdict();
    app.run.control.recordEcho = [records, terminal, noteEmergencyVerdict, keep](
                                     std::string_view line, bool) {
      keep(std::string(line));
      if (!terminal) {
        std::fprintf(records, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(records);
      }
      noteEmergencyVerdict();
    };
    app.run.tally.host = readHostIdentity(healthRoots(con));
    app.run.tally.host->processors = con.hostFacts().usableProcessors();
    app.run.tally.startedAt = con.localTime();
    clearErrorCount(app.run);
    runAllSelected(app.testRun(con), onePass);
    app.run.tally.endedAt = con.localTime();
    app.run.control.recordEcho = nullptr;
    // A signal stopped the run as a key would; the program ends with its status.
    con.leaveIfEndRequested();
    return verdictOfRun(app.run, 0);
  } catch (const ProgramEnd& end) {
    if (app.run.tally.startedAt && !app.run.tally.endedAt) app.run.tally.endedAt = con.localTime();
    return verdictOfRun(app.run, end.status);
  } catch (const Failure& failure) {
    return failed(std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")");
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("an unknown failure");
  }
}

}  // namespace tervik
