// Command line, the machine, and the program's start; the one place failures end the program.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/data_directory.hpp"
#include "app/startup.hpp"
#include "app/unattended.hpp"
#include "core/console.hpp"
#include "core/platform/terminal_machine.hpp"
#include "core/platform/video_modes.hpp"
#include "core/program_state.hpp"
#include "core/version.hpp"
#include "load/host_facts.hpp"
#include "load/load_limits.hpp"
#include "load/memory_load.hpp"

namespace {

using namespace tervik;

constexpr unsigned kMostThreads = 4096;

constexpr const char* kUsage =
    "Usage: tervik [options]\n"
    "Interactive hardware burn-in tests in a text screen of 80x25.\n"
    "\n"
    "  --drive D=/path      map DOS drive D (A to H) to a host directory; repeatable\n"
    "                       (also TERVIK_DRIVES=\"D=/mnt/usb;E=/srv/scratch\")\n"
    "  --printer TARGET     printer device or file, or |command to pipe each page to\n"
    "                       (also TERVIK_PRINTER; default /dev/lp0)\n"
    "  --adapter NAME       display adapter to act as: mono, cga, ega, mcga or vga\n"
    "                       (vga is the default)\n"
    "  --graphics HOW       how the graphics tests reach the terminal: auto (sixel\n"
    "                       when the terminal says it shows sixel images, else half\n"
    "                       blocks; the default), blocks or sixel\n"
    "  --pace on|off        on (the default): the character stream takes about 5 s\n"
    "                       and each graphics phase 4 s, so that they can be seen;\n"
    "                       off: as fast as they draw\n"
    "  --run LIST           run without the menus: LIST is all, or a comma list of\n"
    "                       disk, text, math, printer, graphics, memory; then print\n"
    "                       the verdict; all holds printer only when one is named\n"
    "  --hours H            with --run: hours to run (0: until interrupted); without\n"
    "                       it one pass, or the run time of the --config file when\n"
    "                       above 0\n"
    "  --drives LIST        with --run: the drives of the disk test, such as D,E\n"
    "  --config FILE        with --run: take the options from a NAME.RUN file first\n"
    "  --json               with --run: the verdict as one JSON object\n"
    "  --load classic|full  classic: the disk, memory and math tests as designed\n"
    "                       (the default of the menus); full: the same tests at\n"
    "                       the scale of the machine, every byte and value read\n"
    "                       back and compared, on every core (the default of --run)\n"
    "  --memory-size SIZE   full load: memory to test, such as 512M or 4G (at least\n"
    "                       64 bytes); default what the machine can give without\n"
    "                       swapping: available memory within the cgroup and limits\n"
    "                       (the threads' stacks counted), less a reserve of 1/16\n"
    "                       of it (at least 256M); none left skips the memory test\n"
    "  --disk-size SIZE     full load: TEST.ALF's size on each drive; default 1G,\n"
    "                       less on a drive with less room; a drive keeps 5% of\n"
    "                       its size (at least 256M) free\n"
    "  --threads N          full load: threads for memory and math; default every\n"
    "                       processor this process may use\n"
    "  --math-seconds S     full load: seconds each math test block runs (60)\n"
    "  --help, -h           show this text\n"
    "  --version            show the version\n"
    "\n"
    "TERVIK names the data directory (a DOS path such as C:\\TERVIK or a host path);\n"
    "without it the data directory is $XDG_DATA_HOME/tervik, else\n"
    "~/.local/share/tervik: made at the first start, it gets each shipped file it\n"
    "lacks (the manual, its viewer TKDOCS.COM, the error list TERVIK.ERR) from\n"
    "the program's share/tervik, never over your own. Drive C: is the host root\n"
    "\"/\" unless mapped.\n"
    "\n"
    "With --run the last line on standard output is the verdict, for example\n"
    "  tervik: PASS  load full  tests 3  errors 0  mismatches 0  elapsed 0:1:5\n"
    "(load full under the full load; drives C:, D: when the disk test ran).\n"
    "PASS, FAIL (errors or mismatches, also when a signal or a key then stopped the\n"
    "run), NOTHING TESTED (every listed test skipped), INTERRUPTED (a signal, or a\n"
    "key on the terminal, before any fault) or ERROR and its message (a failure\n"
    "that ended the run; with --json also a usage or start-up error). The exit\n"
    "status is 0 for a pass, 1 for a fail, nothing tested or a key, 2 for an error,\n"
    "128 + the signal when a signal interrupted, and at least 1 when the verdict\n"
    "could not be written. Without a terminal, or on one smaller than 80x25, the\n"
    "display tests are skipped and every log record is also written to standard\n"
    "error.\n"
    "Every signal that would end the program (INT, TERM, HUP, QUIT, USR1, USR2,\n"
    "ALRM, XCPU, XFSZ, VTALRM, PROF, PWR) stops the test with its abort record and\n"
    "one naming the signal, and removes TEST.ALF. A write or sync in progress on a\n"
    "slow drive is waited for, up to 60 s; a second signal, or those 60 s, end the\n"
    "program at once, TEST.ALF removed and the verdict printed.\n"
    "Examples:\n"
    "  for host in $(cat rack.txt); do ssh \"$host\" tervik --run disk,math,memory \\\n"
    "    --hours 12 --json </dev/null >\"$host.json\"; done\n"
    "  StateDirectory=tervik\n"
    "  Environment=TERVIK=/var/lib/tervik\n"
    "  ExecStart=/usr/local/bin/tervik --run all --hours 24 --printer /dev/null\n"
    "                       (a systemd unit: systemd makes the data directory, its\n"
    "                       journal keeps the records)\n"
    "A data directory or tervik.log that cannot be written is an error before any\n"
    "test.\n";

struct Options {
  std::optional<UnattendedOptions> unattended;
  DriveRoots roots;
  std::string printer = "/dev/lp0";
  std::set<int> modes = allGraphicsModes();
  GraphicsOutput graphics = GraphicsOutput::automatic;
  bool paced = true;
  LoadSettings load{};
};

// A wrong command line; main says so and ends with status 2.
struct UsageError {
  std::string message;
};

[[noreturn]] void usageError(const std::string& message) {
  throw UsageError{message};
}

enum OptionCode : int {
  kOptHelp = 'h',
  kOptVersion = 256,
  kOptDrive,
  kOptPrinter,
  kOptAdapter,
  kOptGraphics,
  kOptPace,
  kOptRun,
  kOptHours,
  kOptDrives,
  kOptConfig,
  kOptJson,
  kOptLoad,
  kOptMemorySize,
  kOptDiskSize,
  kOptThreads,
  kOptMathSeconds,
};

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"drive", required_argument, nullptr, kOptDrive},
    {"printer", required_argument, nullptr, kOptPrinter},
    {"adapter", required_argument, nullptr, kOptAdapter},
    {"graphics", required_argument, nullptr, kOptGraphics},
    {"pace", required_argument, nullptr, kOptPace},
    {"run", required_argument, nullptr, kOptRun},
    {"hours", required_argument, nullptr, kOptHours},
    {"drives", required_argument, nullptr, kOptDrives},
    {"config", required_argument, nullptr, kOptConfig},
    {"json", no_argument, nullptr, kOptJson},
    {"load", required_argument, nullptr, kOptLoad},
    {"memory-size", required_argument, nullptr, kOptMemorySize},
    {"disk-size", required_argument, nullptr, kOptDiskSize},
    {"threads", required_argument, nullptr, kOptThreads},
    {"math-seconds", required_argument, nullptr, kOptMathSeconds},
    {nullptr, 0, nullptr, 0},
};

// The long option spelled in full by `arg` (before any "="); getopt_long would also take an
// abbreviation, which the command line has never accepted.
const option* spelledOption(std::string_view arg) {
  if (!arg.starts_with("--")) return nullptr;
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  for (const option& o : kLongOptions) {
    if (o.name && name == o.name) return &o;
  }
  return nullptr;
}

// The long name of an option's code.
std::string_view spelledName(int code) {
  for (const option& o : kLongOptions) {
    if (o.name && o.val == code) return o.name;
  }
  return "";
}

// Known before the command line is read through: its own errors are then JSON too. A value
// spelled "--json" is not taken for the switch.
bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") return true;
    const option* o = spelledOption(arg);
    if (o && o->has_arg == required_argument && arg.find('=') == std::string_view::npos) ++i;
  }
  return false;
}

// Ends the program after the text; a text that could not be written is no success.
[[noreturn]] void exitAfterWriting(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (!written) std::fputs("tervik: the text could not be written\n", stderr);
  std::exit(written ? 0 : 1);
}

// The full load's options; `load` is the one named, if any.
void loadOption(int code, const std::string& value, LoadSettings& settings,
                std::optional<Load>& load, std::string& fullOnly) {
  if (code != kOptLoad && fullOnly.empty()) fullOnly = "--" + std::string(spelledName(code));
  switch (code) {
    case kOptLoad:
      if (value == "classic") {
        load = Load::classic;
      } else if (value == "full") {
        load = Load::full;
      } else {
        usageError("--load: unknown '" + value + "'; use classic or full");
      }
      break;
    case kOptMemorySize:
    case kOptDiskSize: {
      const auto bytes = parseSize(value);
      if (!bytes) {
        usageError(std::string(code == kOptMemorySize ? "--memory-size" : "--disk-size") +
                   " needs a size such as 512M or 4G");
      }
      (code == kOptMemorySize ? settings.memoryBytes : settings.diskBytes) = *bytes;
      break;
    }
    case kOptThreads: {
      const auto threads = parsePlainDecimal(value);
      if (!threads || *threads < 1 || *threads > kMostThreads || *threads != std::floor(*threads)) {
        usageError("--threads needs a whole number from 1 to " + std::to_string(kMostThreads));
      }
      settings.threads = static_cast<unsigned>(*threads);
      break;
    }
    case kOptMathSeconds: {
      const auto seconds = parsePlainDecimal(value);
      if (!seconds) usageError("--math-seconds needs a number of seconds such as 60");
      settings.mathSeconds = *seconds;
      break;
    }
  }
}

Options parseCommandLine(int argc, char** argv, const HostFacts& host) {
  Options options;
  auto unattended = [&]() -> UnattendedOptions& {
    if (!options.unattended) options.unattended.emplace();
    return *options.unattended;
  };
  std::string error;
  if (const char* drives = std::getenv("TERVIK_DRIVES"); drives && *drives) {
    if (!parseDriveMapping(drives, options.roots, error)) usageError("TERVIK_DRIVES: " + error);
  }
  bool printerNamed = false;
  if (const char* printer = std::getenv("TERVIK_PRINTER"); printer && *printer) {
    options.printer = printer;
    printerNamed = true;
  }
  std::optional<std::string> testList;  // read once every option is known
  std::optional<Load> load;
  std::string fullOnly;  // the first option that only the full load reads
  // "-" keeps the arguments in order and hands back the ones that are no option; ":" reports a
  // missing value apart from an unknown option, and opterr keeps getopt's own messages away.
  opterr = 0;
  for (;;) {
    const int at = optind;
    const int code = getopt_long(argc, argv, "-:h", kLongOptions, nullptr);
    if (code == -1) {
      if (at < argc) usageError("unknown option '" + std::string(argv[at]) + "'");  // "--"
      break;
    }
    const std::string_view arg = argv[at];
    const bool spelled = arg == "-h" || (spelledOption(arg) && code != '?');
    if (!spelled || code == 1) usageError("unknown option '" + std::string(arg) + "'");
    if (code == ':') usageError(std::string(arg) + " needs a value");
    const std::string value = optarg ? optarg : "";
    switch (code) {
      case kOptHelp: exitAfterWriting(kUsage);
      case kOptVersion: exitAfterWriting("Tervik " + std::string(kVersion) + "\n");
      case kOptDrive:
        if (value.empty()) usageError("--drive needs a mapping such as D=/mnt/usb");
        if (!parseDriveMapping(value, options.roots, error)) usageError("--drive: " + error);
        break;
      case kOptPrinter:
        options.printer = value;
        if (options.printer.empty()) usageError("--printer needs a device, file or |command");
        printerNamed = true;
        break;
      case kOptAdapter: {
        const auto modes = adapterModes(value);
        if (!modes) usageError("unknown adapter '" + value + "'; use mono, cga, ega, mcga or vga");
        options.modes = *modes;
        break;
      }
      case kOptGraphics:
        if (value == "auto") {
          options.graphics = GraphicsOutput::automatic;
        } else if (value == "blocks") {
          options.graphics = GraphicsOutput::blocks;
        } else if (value == "sixel") {
          options.graphics = GraphicsOutput::sixel;
        } else {
          usageError("--graphics: unknown '" + value + "'; use auto, blocks or sixel");
        }
        break;
      case kOptPace:
        if (value != "on" && value != "off") {
          usageError("--pace: unknown '" + value + "'; use on or off");
        }
        options.paced = value == "on";
        break;
      case kOptRun:
        testList = value;
        unattended();
        break;
      case kOptHours: {
        const auto hours = parseHours(value);
        if (!hours) usageError("--hours needs a number of hours such as 1.5");
        unattended().hours = *hours;
        break;
      }
      case kOptDrives: {
        const auto drives = parseDriveList(value);
        if (!drives) {
          usageError("--drives: bad list '" + value + "'; use letters A to H such as D,E");
        }
        unattended().drives = *drives;
        break;
      }
      case kOptConfig:
        unattended().config = value;
        if (unattended().config.empty()) usageError("--config needs a NAME.RUN file");
        break;
      case kOptJson: unattended().json = true; break;
      case kOptLoad:
      case kOptMemorySize:
      case kOptDiskSize:
      case kOptThreads:
      case kOptMathSeconds: loadOption(code, value, options.load, load, fullOnly); break;
      default: usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.unattended && !testList) {
    usageError("--hours, --drives, --config and --json go with --run");
  }
  if (testList) {
    auto tests = parseTestList(*testList, printerNamed);
    if (const auto* unknown = std::get_if<std::string>(&tests)) {
      const std::string what = unknown->empty()    ? std::string("an empty name")
                               : *unknown == "all" ? std::string("'all' stands alone")
                                                   : "unknown test '" + *unknown + "'";
      const std::string where = *unknown == *testList ? "" : " in '" + *testList + "'";
      usageError("--run: " + what + where +
                 "; use all or a comma list of disk, text, math, printer, graphics, memory");
    }
    unattended().tests = std::get<std::vector<TestIndex>>(std::move(tests));
  }
  if (!checkDriveRoots(options.roots, error)) usageError(error);
  // An unattended burn-in is meant to load the machine; the menus keep the program as designed.
  options.load.load = load.value_or(options.unattended ? Load::full : Load::classic);
  // The designed tests have fixed sizes: a size asked of them would be ignored without a word.
  if (options.load.load == Load::classic && !fullOnly.empty()) {
    usageError(fullOnly + " goes with the full load (--load full)" +
               (options.unattended ? "" : "; the menus run the classic load unless told"));
  }
  if (options.load.threads == 0) options.load.threads = host.usableProcessors();
  if (options.load.memoryBytes != 0) {
    if (options.load.memoryBytes < kMemoryLoadLineBytes) {
      usageError("--memory-size " + formatSize(options.load.memoryBytes) + " is less than " +
                 std::to_string(kMemoryLoadLineBytes) + " bytes, the least it can test");
    }
    const std::uint64_t limit = memoryLimit(host.memoryReport(), options.load.threads);
    if (const auto most = sizeOverLimit(options.load.memoryBytes, limit)) {
      usageError("--memory-size " + formatSize(options.load.memoryBytes) +
                 " is more than this machine can give; at most " + formatSize(*most));
    }
  }
  if (options.unattended) options.unattended->load = options.load;
  return options;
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
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const Seeding seeding = seedDataDirectory(setting.path, shippedDataDirectory(program));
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
int runWithoutMenus(const Options& options, DosSystem& dos) {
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
  try {
    TerminalMachine machine(terminalOptions);
    Console con(machine, dos, hostReader());
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    outcome = runUnattended(con, app, unattended, terminal, stderr);
  } catch (const std::exception& error) {  // the machine itself could not be set up
    outcome = {Verdict::error, 2, error.what(), false};
  }  // the terminal is restored here, before the verdict
  if (!terminal) {
    ::close(idle[0]);
    ::close(idle[1]);
    ::close(terminalOptions.outputFd);
  }
  return reportOutcome(outcome, app, json);
}

int runWithMenus(const Options& options, DosSystem& dos) {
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
    Console con(machine, dos, hostReader());
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    AppState app;
    app.run.load = options.load;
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
  Options options;
  try {
    options = parseCommandLine(argc, argv, hostReader());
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
    if (options.unattended) return runWithoutMenus(options, dos);
    return runWithMenus(options, dos);
  } catch (const std::exception& error) {
    return startUpError(error.what(), "", json);
  }
}
