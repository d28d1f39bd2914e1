// Command line, the machine, and the program's start; the one place failures end the program.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "app/unattended.hpp"
#include "core/console.hpp"
#include "core/platform/terminal_machine.hpp"
#include "core/platform/video_modes.hpp"
#include "core/program_state.hpp"

namespace {

using namespace tervik;

constexpr const char* kUsage =
    "Usage: tervik [options]\n"
    "Interactive hardware burn-in tests in a text screen of 80x25.\n"
    "\n"
    "  --drive D=/path      map DOS drive D (A to H) to a host directory; repeatable\n"
    "                       (also TERVIK_DRIVES=\"D=/mnt/usb;E=/srv/scratch\")\n"
    "  --printer TARGET     printer device or file, or |command to pipe each page to\n"
    "                       (also TERVIK_PRINTER; default /dev/lp0)\n"
    "  --adapter NAME       display adapter to act as: mono, cga, ega, mcga or vga (default)\n"
    "  --graphics HOW       how the graphics tests reach the terminal: auto (sixel when the\n"
    "                       terminal says it shows sixel images, else half blocks; the\n"
    "                       default), blocks or sixel\n"
    "  --pace on|off        on (the default): the character stream takes about 5 s and each\n"
    "                       graphics phase 4 s, so that they can be seen; off: as fast as\n"
    "                       they draw\n"
    "  --run LIST           run without the menus: LIST is all, or a comma list of disk,\n"
    "                       text, math, printer, graphics, memory; then print the verdict\n"
    "  --hours H            with --run: hours to run (0: until interrupted); else as saved\n"
    "  --config FILE        with --run: take the options from a NAME.RUN file first\n"
    "  --json               with --run: the verdict as one JSON object\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "TERVIK names the data directory (a DOS path such as C:\\TERVIK or a host path);\n"
    "without it the start directory is used. Drive C: is the host root \"/\" unless mapped.\n"
    "\n"
    "With --run the last line on standard output is the verdict, for example\n"
    "  tervik: PASS  tests 3  errors 0  mismatches 0  elapsed 0:1:5\n"
    "and the exit status is 0 for a pass, 1 for errors or mismatches, 2 for a usage or\n"
    "start-up error, 128 + the signal when interrupted. Without a terminal the display\n"
    "tests are skipped and every log record is also written to standard error. Examples:\n"
    "  for host in $(cat rack.txt); do ssh \"$host\" tervik --run disk,math,memory \\\n"
    "    --hours 12 --json </dev/null >\"$host.json\"; done\n"
    "  ExecStart=/usr/local/bin/tervik --run all --hours 24 --printer /dev/null\n"
    "                       (a systemd unit; its journal keeps the records)\n";

struct Options {
  std::optional<UnattendedOptions> unattended;
  DriveRoots roots;
  std::string printer = "/dev/lp0";
  std::set<int> modes = allGraphicsModes();
  GraphicsOutput graphics = GraphicsOutput::automatic;
  bool paced = true;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "tervik: %s (try --help)\n", message.c_str());
  std::exit(2);
}

Options parseCommandLine(int argc, char** argv) {
  Options options;
  auto unattended = [&]() -> UnattendedOptions& {
    if (!options.unattended) options.unattended.emplace();
    return *options.unattended;
  };
  std::string error;
  if (const char* drives = std::getenv("TERVIK_DRIVES"); drives && *drives) {
    if (!parseDriveMapping(drives, options.roots, error)) usageError("TERVIK_DRIVES: " + error);
  }
  if (const char* printer = std::getenv("TERVIK_PRINTER"); printer && *printer) {
    options.printer = printer;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      const auto eq = arg.find('=');
      if (eq != std::string_view::npos) return std::string(arg.substr(eq + 1));
      if (i + 1 >= argc) usageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    const std::string_view name = arg.substr(0, arg.find('='));
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::puts("Tervik 4.2");
      std::exit(0);
    } else if (name == "--drive") {
      const std::string mapping = value();
      if (mapping.empty()) usageError("--drive needs a mapping such as D=/mnt/usb");
      if (!parseDriveMapping(mapping, options.roots, error)) usageError("--drive: " + error);
    } else if (name == "--printer") {
      options.printer = value();
      if (options.printer.empty()) usageError("--printer needs a device, file or |command");
    } else if (name == "--adapter") {
      const std::string adapter = value();
      const auto modes = adapterModes(adapter);
      if (!modes) usageError("unknown adapter '" + adapter + "'; use mono, cga, ega, mcga or vga");
      options.modes = *modes;
    } else if (name == "--graphics") {
      const std::string how = value();
      if (how == "auto") {
        options.graphics = GraphicsOutput::automatic;
      } else if (how == "blocks") {
        options.graphics = GraphicsOutput::blocks;
      } else if (how == "sixel") {
        options.graphics = GraphicsOutput::sixel;
      } else {
        usageError("--graphics: unknown '" + how + "'; use auto, blocks or sixel");
      }
    } else if (name == "--pace") {
      const std::string how = value();
      if (how != "on" && how != "off") usageError("--pace: unknown '" + how + "'; use on or off");
      options.paced = how == "on";
    } else if (name == "--run") {
      const std::string list = value();
      const auto tests = parseTestList(list);
      if (!tests) {
        usageError("--run: unknown list '" + list +
                   "'; use all or a comma list of disk, text, math, printer, graphics, memory");
      }
      unattended().tests = *tests;
    } else if (name == "--hours") {
      const std::string hours = value();
      char* end = nullptr;
      const double parsed = std::strtod(hours.c_str(), &end);
      if (hours.empty() || *end != '\0' || !std::isfinite(parsed) || parsed > 1e6) {
        usageError("--hours needs a number of hours such as 1.5");
      }
      unattended().hours = static_cast<Single>(parsed);
    } else if (name == "--config") {
      unattended().config = value();
      if (unattended().config.empty()) usageError("--config needs a NAME.RUN file");
    } else if (arg == "--json") {
      unattended().json = true;
    } else {
      usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.unattended && options.unattended->tests.empty()) {
    usageError("--hours, --config and --json go with --run");
  }
  if (!checkDriveRoots(options.roots, error)) usageError(error);
  return options;
}

// A run without a person: on the terminal when there is one, else on a terminal machine that
// draws into /dev/null and never receives a key (signals still end it).
int runWithoutMenus(const Options& options, DosSystem& dos) {
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  TerminalOptions terminalOptions;
  terminalOptions.printer = options.printer;
  terminalOptions.graphics = options.graphics;
  int idle[2] = {-1, -1};
  if (!terminal) {
    if (::pipe2(idle, O_CLOEXEC) != 0) return 2;
    terminalOptions.inputFd = idle[0];
    terminalOptions.outputFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    terminalOptions.useMouse = false;
    terminalOptions.graphics = GraphicsOutput::blocks;
  }
  std::string error;
  std::string fatal;
  int status = 0;
  {
    TerminalMachine machine(terminalOptions);
    Console con(machine, dos);
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    try {
      if (!runUnattended(con, *options.unattended, terminal, stderr, error)) status = 2;
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const Failure& failure) {
      fatal = std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")";
    }
  }  // the terminal is restored here, before the verdict
  if (!terminal) {
    ::close(idle[0]);
    ::close(idle[1]);
    ::close(terminalOptions.outputFd);
  }
  if (!error.empty() || !fatal.empty()) {
    std::fprintf(stderr, "tervik: %s\n", (error.empty() ? fatal : error).c_str());
    return 2;
  }
  std::puts(verdictLine(options.unattended->json).c_str());
  return status != 0 ? status : verdictStatus();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseCommandLine(argc, argv);
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  DosSystem dos(options.roots, ec ? std::filesystem::path("/") : start);
  if (options.unattended) return runWithoutMenus(options, dos);
  // A full-screen program without a terminal would wait for keys that can never come.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fputs("tervik: needs a terminal for its screen and keyboard\n", stderr);
    return 2;
  }

  std::string fatal;
  int status = 0;
  {
    TerminalOptions terminal;
    terminal.printer = options.printer;
    terminal.graphics = options.graphics;
    TerminalMachine machine(terminal);
    Console con(machine, dos);
    con.setAvailableModes(options.modes);
    con.setDisplayPace(options.paced);
    try {
      startUp(con);
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const Failure& failure) {
      fatal = std::string(failure.what()) + " (error " + std::to_string(failure.code()) + ")";
    } catch (const std::exception& error) {
      fatal = error.what();
    }
  }  // the terminal is restored here, before any message
  if (fatal.empty()) return status;
  std::fprintf(stderr, "tervik: %s\n", fatal.c_str());
  return 1;
}
