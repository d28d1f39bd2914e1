#include "app/unattended.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/startup.hpp"
#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "config/configuration.hpp"
#include "core/platform/signals.hpp"
#include "load/disk_load.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"

namespace tervik {

namespace {

constexpr int kErrorStatus = 2;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Outcome failed(std::string message) {
  return {Verdict::error, kErrorStatus, std::move(message), false};
}

// The drives the disk test covers, "C:,D:"-style; empty when it is not part of the run.
std::vector<std::string> drivesTested(const ProgramState& program) {
  const ProgramState& s = program;
  std::vector<std::string> drives;
  if (!s.test(TestIndex::disk).isOn()) return drives;
  for (std::size_t drive = 0; drive < s.driveSwitch.size(); ++drive) {
    if (s.driveSwitch[drive].isOn()) drives.push_back(s.driveName[drive]);
  }
  return drives;
}

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::interrupted: return "INTERRUPTED";
    case Verdict::nothingTested: return "NOTHING TESTED";
    case Verdict::error: return "ERROR";
  }
  return "ERROR";
}

// A --disk-size that a drive of the run has no room for, said as the usage error it is.
std::optional<std::string> diskSizeRefused(Console& con, const ProgramState& program,
                                           const LoadSettings& load) {
  if (load.load != Load::full || load.diskBytes == 0) return std::nullopt;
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
    // What is tested is whole blocks of the size asked for.
    if (const auto most = sizeOverLimit(diskLoadFileBytes(load.diskBytes), diskLimit(report))) {
      return "--disk-size " + formatSize(load.diskBytes) + " is more than drive " + drive +
             " can take; at most " + formatSize(*most);
    }
  }
  return std::nullopt;
}

// Why the memory test has nothing to test at its default size, if it has not: a machine with
// no room left after the reserve is set up so, not faulty.
std::optional<std::string> memoryLeftNothing(const HostFacts& host, const ProgramState& program,
                                             const LoadSettings& load) {
  if (load.load != Load::full || load.memoryBytes != 0) return std::nullopt;
  if (!program.test(TestIndex::memory).isOn()) return std::nullopt;
  const MemoryReport report = host.memoryReport();
  const unsigned threads = fullLoadThreads(load, host);
  if (memoryLimit(report, threads) >= kMemoryLoadLineBytes) return std::nullopt;
  const std::uint64_t room = memoryRoom(report, threads);
  return "no memory left to test: room " + formatSize(room) + " beside the stacks of " +
         std::to_string(threads) + " threads, reserve " + formatSize(memoryReserve(room));
}

// One line of JSON; bytes that are not UTF-8 (a host path in another encoding) become U+FFFD
// rather than spoil the object.
std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Outcome verdictOfRun(const RunState& run, int endStatus) {
  // A lost log record counts in errorCount for the menus' summary; alone, it is no hardware fault.
  const int hardwareErrors = run.errorCount - (run.logProblem.empty() ? 0 : 1);
  // A fault found outranks whatever stopped the run: the machine failed, and its status says so.
  if (hardwareErrors != 0 || run.mismatches != 0) return {Verdict::fail, 1, "", false};
  // The run's own record is incomplete: that is said before how it ended.
  if (!run.logProblem.empty()) return failed("a log record was lost: " + run.logProblem);
  if (endStatus != 0) return {Verdict::interrupted, endStatus, "", false};
  // A key on the terminal stopped it: what was listed did not all run.
  if (run.abortRequested) return {Verdict::interrupted, 1, "", false};
  // Every listed test skipped (no screen, no drive, a monochrome adapter): nothing was tested.
  if (run.testsRun == 0) return {Verdict::nothingTested, 1, "", false};
  return {};
}

std::variant<std::vector<TestIndex>, std::string> parseTestList(std::string_view list,
                                                                bool printerNamed) {
  std::vector<TestIndex> tests;
  if (list == "all") {
    for (const TestEntry& test : kTests) {
      // A machine with no printer named would fail its test every time.
      if (test.index != TestIndex::printer || printerNamed) tests.push_back(test.index);
    }
    return tests;
  }
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto* known = std::ranges::find(kTests, name, &TestEntry::commandName);
    if (known == kTests.end()) return std::string(name);  // "" too: a comma too many
    tests.push_back(known->index);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tests;
}

std::optional<double> parsePlainDecimal(std::string_view text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char c : text) {
    if (isDigit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;  // a sign, an exponent, a hexadecimal digit, a blank
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  // Plain digits and at most one point: strtod reads exactly this as a decimal number.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (value > 1e6) return std::nullopt;
  return value;
}

std::optional<Single> parseHours(std::string_view text) {
  const auto hours = parsePlainDecimal(text);
  if (!hours) return std::nullopt;
  return static_cast<Single>(*hours);
}

std::optional<std::array<bool, 8>> parseDriveList(std::string_view list) {
  std::array<bool, 8> drives{};
  for (;;) {
    const auto comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (name.size() == 2 && name[1] == ':') name.remove_suffix(1);
    if (name.size() != 1) return std::nullopt;
    const char letter = static_cast<char>(name[0] & ~0x20);  // upper case
    if (letter < 'A' || letter > 'H') return std::nullopt;
    drives[static_cast<std::size_t>(letter - 'A')] = true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return drives;
}

Outcome runUnattended(Console& con, AppState& app, const UnattendedOptions& options, bool terminal,
                      std::FILE* records) {
  // However the run ends, the records stop going to `records`.
  struct EchoOff {
    explicit EchoOff(RunState& run) : run_(run) {}
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() { run_.recordEcho = nullptr; }

   private:
    RunState& run_;
  } echoOff(app.run);
  try {
    ProgramState& s = app.program;
    prepareProgram(con, s);
    if (!options.config.empty()) {
      std::string path = options.config;
      if (path.front() == '/') path = con.dos().dosPathOf(path);
      if (path.empty() || !readConfiguration(con, s, path)) {
        return {Verdict::error, kErrorStatus, "cannot read the configuration " + options.config,
                true};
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
    app.run.load = options.load;
    // A log that cannot take the records is the set-up's fault, not the hardware's: said now.
    if (s.logSwitch.isOn()) {
      if (auto refused = con.appendRefusal(logFileName(s))) {
        return {Verdict::error, kErrorStatus, "cannot write the log " + *refused, true};
      }
    }
    if (auto refused = diskSizeRefused(con, s, options.load)) {
      return {Verdict::error, kErrorStatus, std::move(*refused), true};
    }
    // A script waits for the verdict: without a run time of its own, a run is one pass, not
    // the endless repeat that a run time of 0 means in the menus.
    bool onePass = false;
    if (options.hours) {
      s.runHours = *options.hours;
    } else if (options.config.empty() || s.runHours <= 0) {
      onePass = true;
    }
    if (auto nothing = memoryLeftNothing(con.hostFacts(), s, options.load)) {
      s.test(TestIndex::memory) = false;
      std::fprintf(records, "tervik: memory test skipped: %s\n", nothing->c_str());
    }
    if (!terminal) {
      for (TestIndex test : {TestIndex::textMonitor, TestIndex::graphics}) {
        if (!s.test(test).isOn()) continue;
        s.test(test) = false;
        std::fprintf(records, "tervik: %s skipped: it needs a terminal%s to draw on\n",
                     test == TestIndex::graphics ? "graphics test" : "text monitor test",
                     options.smallTerminal ? " of 80x25" : "");
      }
    }
    // A run killed in the end still says how far it came.
    const auto noteEmergencyVerdict = [&app, json = options.json] {
      const Outcome interrupted{Verdict::interrupted, 0, "", false};
      signals::setEmergencyVerdict(verdictLine(interrupted, app, json) + "\n");
    };
    noteEmergencyVerdict();
    app.run.recordEcho = [records, terminal, noteEmergencyVerdict](std::string_view line) {
      if (!terminal) {
        std::fprintf(records, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(records);
      }
      noteEmergencyVerdict();
    };
    clearErrorCount(app.run);
    runAllSelected(app.testRun(con), onePass);
    app.run.recordEcho = nullptr;
    // A signal stopped the run as a key would; the program ends with its status.
    con.leaveIfEndRequested();
    return verdictOfRun(app.run, 0);
  } catch (const ProgramEnd& end) {
    return verdictOfRun(app.run, end.status);
  } catch (const Failure& failure) {
    return failed(std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")");
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("an unknown failure");
  }
}

std::string verdictLine(const Outcome& outcome, const AppState& app, bool json) {
  const std::string_view verdict = verdictName(outcome.verdict);
  if (outcome.verdict == Verdict::error) {
    if (json) return jsonText({{"verdict", "ERROR"}, {"message", outcome.message}});
    return "tervik: ERROR  " + outcome.message;
  }
  const RunState& run = app.run;
  const bool full = run.load.load == Load::full;
  const std::vector<std::string> drives = drivesTested(app.program);
  if (json) {
    nlohmann::ordered_json line{{"verdict", verdict}};
    if (full) {
      line["load"] = "full";
      line["threads"] = run.load.threads;
    }
    line["tests"] = run.testsRun;
    line["errors"] = run.errorCount;
    line["mismatches"] = run.mismatches;
    line["elapsed"] = run.elapsedText;
    if (!drives.empty()) line["drives"] = drives;
    if (full) {
      line["results"] = nlohmann::ordered_json::array();
      for (const TestReport& report : run.reports) {
        nlohmann::ordered_json entry{{"name", report.name}};
        if (report.bytesVerified != 0) entry["bytesVerified"] = report.bytesVerified;
        if (report.valuesVerified != 0) entry["valuesVerified"] = report.valuesVerified;
        entry["seconds"] = std::round(report.seconds * 1000) / 1000;
        entry["errors"] = report.errors;
        entry["mismatches"] = report.mismatches;
        // Several drives: which one failed.
        if (report.name == "disk" && !run.driveReports.empty()) {
          entry["drives"] = nlohmann::ordered_json::array();
          for (const DriveReport& drive : run.driveReports) {
            entry["drives"].push_back({{"drive", drive.drive},
                                       {"bytesVerified", drive.bytesVerified},
                                       {"seconds", std::round(drive.seconds * 1000) / 1000},
                                       {"errors", drive.errors},
                                       {"mismatches", drive.mismatches}});
          }
        }
        line["results"].push_back(std::move(entry));
      }
    }
    return jsonText(line);
  }
  std::string line = "tervik: " + std::string(verdict);
  if (full) line += "  load full";
  line += "  tests " + std::to_string(run.testsRun) + "  errors " + std::to_string(run.errorCount) +
          "  mismatches " + std::to_string(run.mismatches) + "  elapsed " + run.elapsedText;
  if (!drives.empty()) {
    line += "  drives ";
    for (std::size_t i = 0; i < drives.size(); ++i) line += (i == 0 ? "" : ",") + drives[i];
  }
  return line;
}

std::string jsonString(std::string_view text) {
  return jsonText(std::string(text));
}

}  // namespace tervik
