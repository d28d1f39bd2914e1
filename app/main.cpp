// Command line, the machine, and the program's start; the one place failures end the program.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/data_directory.hpp"
#include "app/html_page.hpp"
#include "app/junit_report.hpp"
#include "app/load_room.hpp"
#include "app/progress_lines.hpp"
#include "app/rack_summary.hpp"
#include "app/report_page.hpp"
#include "app/startup.hpp"
#include "app/unattended.hpp"
#include "burnin/health_watch.hpp"
#include "core/console.hpp"
#include "core/program_state.hpp"
#include "core/version.hpp"
#include "load/host_facts.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"
#include "load/vector_load.hpp"
#include "platform/host_view.hpp"
#include "platform/terminal_machine.hpp"

namespace {

using namespace tervik;

// Ends the program after the text; a text that could not be written is no success.
[[noreturn]] void exitAfterWriting(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (!written) std::fputs("tervik: the text could not be written\n", stderr);
  std::exit(written ? 0 : 1);
}

// An error before any test: the message on standard error, and for a script that asked for
// JSON one object on standard output, so that its file always holds JSON.
int startUpError(const std::string& message, std::string_view hint, bool json) {
  std::fprintf(stderr, "tervik: %s%.*s\n", message.c_str(), static_cast<int>(hint.size()),
               hint.data());
  if (json) {
    const Outcome outcome{Verdict::error, 2, message, true};
    std::puts(verdictLine(outcome, AppState{}, true).c_str());
  }
  return 2;
}

std::string hostEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

// A host path for the data directory that no drive holds: the program would keep its files
// somewhere else.
std::optional<std::string> dataDirectoryRefused(const DosSystem& dos) {
  const DataDirectorySetting setting = dataDirectorySetting(hostEnvironment);
  const std::string& path = setting.path;
  if (path.empty() || path[0] != '/' || !dos.dosPathOf(path).empty()) return std::nullopt;
  const std::string mapping = "map a drive to it or above it, such as --drive D=" + path;
  if (!setting.userOwn) return "TERVIK: " + path + " is on no drive; " + mapping;
  return "the data directory " + path + " is on no drive; " + mapping +
         ", or name another in TERVIK";
}

// Without TERVIK the user's own data directory is made at the first start and gets each shipped
// file it lacks. Returns what keeps the program from starting; a file not copied is only said.
std::optional<std::string> seedOwnDataDirectory() {
  const DataDirectorySetting setting = dataDirectorySetting(hostEnvironment);
  if (!setting.userOwn) return std::nullopt;
  const Seeding seeding = seedDataDirectory(setting.path, shippedDataDirectory(runningProgram()));
  if (!seeding.ready) return seeding.problems.front();
  for (const std::string& problem : seeding.problems) {
    std::fprintf(stderr, "tervik: %s\n", problem.c_str());
  }
  return std::nullopt;
}

// The verdict after the terminal is restored. A verdict nobody can read is no pass.
int reportOutcome(const Outcome& outcome, const AppState& app, bool json) {
  if (outcome.verdict == Verdict::error) {
    std::fprintf(stderr, "tervik: %s\n", outcome.message.c_str());
    if (outcome.startUp && !json) return outcome.status;
  }
  const std::string line = verdictLine(outcome, app, json) + "\n";
  const bool written =
      std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (written) return outcome.status;
  std::fprintf(stderr, "tervik: the verdict could not be written\n");
  return std::max(outcome.status, 1);
}

// A run without a person: on the terminal when there is one, else on a terminal machine that
// draws into /dev/null and never receives a key (signals still end it).
int runWithoutMenus(const CommandLine& options, DosSystem& dos, const HostFacts& host) {
  bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  winsize size{};
  // A screen too small would wait for ever to be enlarged; the tests that need none go on.
  const bool small = terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
                     size.ws_row != 0 && (size.ws_row < 25 || size.ws_col < 80);
  if (small) terminal = false;
  UnattendedOptions unattended = *options.unattended;
  unattended.smallTerminal = small;
  const bool json = unattended.json;
  if (auto unusable = seedOwnDataDirectory()) return startUpError(*unusable, "", json);
  TerminalOptions terminalOptions;
  terminalOptions.printer = options.printer;
  terminalOptions.graphics = options.graphics;
  int idle[2] = {-1, -1};
  if (!terminal) {
    if (::pipe2(idle, O_CLOEXEC) != 0) return startUpError("cannot make a pipe", "", json);
    terminalOptions.inputFd = idle[0];
    terminalOptions.outputFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    terminalOptions.useMouse = false;
    terminalOptions.graphics = GraphicsOutput::blocks;
  }
  AppState app;
  Outcome outcome;
  std::shared_ptr<const RecordsByTest> recordsByTest;
  std::vector<std::string> records;
  try {
    TerminalMachine machine(terminalOptions);
    Console con(machine, dos, host);
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    app.run.load = options.load;
    // Before the watch: a fault the watch finds at the run's start must reach the JUnit file.
    if (!unattended.junit.empty()) recordsByTest = addRecordsByTest(app.run);
    // The health line goes only to a screen someone sees.
    addHealthWatch(app.run, terminal);
    addProgressLines(app.run, terminal, stderr);
    outcome = runUnattended(con, app, unattended, terminal, stderr, &records);
  } catch (const std::exception& error) {  // the machine itself could not be set up
    outcome = {Verdict::error, 2, error.what(), false};
  }  // the terminal is restored here, before the verdict
  if (!terminal) {
    ::close(idle[0]);
    ::close(idle[1]);
    ::close(terminalOptions.outputFd);
  }
  // The files before the verdict: a script that saw the verdict finds them. One that cannot be
  // written is a set-up problem, not the hardware's.
  int fileStatus = 0;
  // A file refused before the run was said then, and is not tried.
  const auto refusedAtStart = [&outcome](const std::string& path) {
    return outcome.startUp && outputRefusal(path).has_value();
  };
  if (!unattended.report.empty() && !refusedAtStart(unattended.report)) {
    const ReportInputs inputs{reportSettings(unattended, options.load, options.printer),
                              std::move(records)};
    if (auto refused =
            writeReport(unattended.report, reportPage(verdictJson(outcome, app), inputs))) {
      std::fprintf(stderr, "tervik: %s\n", refused->c_str());
      fileStatus = statusAfterUnwrittenReport(outcome);
    }
  }
  if (!unattended.junit.empty() && !refusedAtStart(unattended.junit)) {
    const RecordsByTest none;
    if (auto problem =
            writeJunitFile(unattended.junit, outcome, app, recordsByTest ? *recordsByTest : none)) {
      std::fprintf(stderr, "tervik: the JUnit file was not written: %s\n", problem->c_str());
      fileStatus = std::max(fileStatus, statusAfterUnwrittenReport(outcome));
    }
  }
  return std::max(reportOutcome(outcome, app, json), fileStatus);
}

int runWithMenus(const CommandLine& options, DosSystem& dos, const HostFacts& host) {
  // A full-screen program without a terminal would wait for keys that can never come.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fputs("tervik: needs a terminal for its screen and keyboard\n", stderr);
    return 2;
  }
  if (auto unusable = seedOwnDataDirectory()) return startUpError(*unusable, "", false);
  std::string fatal;
  int status = 0;
  try {
    TerminalOptions terminal;
    terminal.printer = options.printer;
    terminal.graphics = options.graphics;
    TerminalMachine machine(terminal);
    Console con(machine, dos, host);
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    AppState app;
    app.run.load = options.load;
    addHealthWatch(app.run);
    startUp(con, app);
  } catch (const ProgramEnd& end) {
    status = end.status;
  } catch (const Failure& failure) {
    fatal = std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")";
  } catch (const std::exception& error) {
    fatal = error.what();
  } catch (...) {
    fatal = "an unknown failure";
  }  // leaving the try block restored the terminal, before any message
  if (fatal.empty()) return status;
  std::fprintf(stderr, "tervik: %s\n", fatal.c_str());
  return 1;
}

// A standard stream that was closed stays taken, by a descriptor that cannot be written: the
// files the program opens then never land on it, and a verdict written there fails.
void holdStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardDescriptors();
  // A reader that has gone is said on standard error (the verdict, --help), rather than ending
  // the program unseen; outside programs start with the default again.
  std::signal(SIGPIPE, SIG_IGN);
  const bool json = asksForJson(argc, argv);
  // The one view of the host every reader of the kernel's reports takes. A fixture tree may stand
  // for the hardware; the memory a load may take is still the running machine's.
  const HostReader host(hostViewFrom(hostEnvironment), HostView{});
  CommandLine options;
  try {
    options = parseCommandLine(argc, argv, hostEnvironment, host);
    if (options.asked == CommandLine::Asked::help) exitAfterWriting(usageText());
    if (options.asked == CommandLine::Asked::version) {
      exitAfterWriting("Tervik " + std::string(kVersion) + "\n");
    }
    // A rack's summary reads files already written: no machine, no data directory.
    if (options.summary) {
      return runRackSummary(*options.summary, options.summaryReport, stdout, stderr);
    }
    // A misspelt unit would otherwise run the widest without a word.
    if (auto unknown = unknownVectorPath(hostEnvironment("TERVIK_VECTOR"))) {
      std::fprintf(stderr, "tervik: %s\n", unknown->c_str());
    }
    // The drives of a run are known once its configuration is read; the run judges them then.
    if (auto refused = loadSizesRefused(options.load, {.memory = host.memoryReport()})) {
      throw UsageError{std::move(*refused)};
    }
  } catch (const UsageError& error) {
    return startUpError(error.message, " (try --help)", json);
  } catch (const std::exception& error) {
    return startUpError(error.what(), "", json);
  }
  try {
    std::error_code ec;
    const std::filesystem::path start = std::filesystem::current_path(ec);
    DosSystem dos(options.roots, ec ? std::filesystem::path("/") : start);
    if (auto refused = dataDirectoryRefused(dos)) return startUpError(*refused, "", json);
    if (options.unattended) return runWithoutMenus(options, dos, host);
    return runWithMenus(options, dos, host);
  } catch (const std::exception& error) {
    return startUpError(error.what(), "", json);
  }
}
