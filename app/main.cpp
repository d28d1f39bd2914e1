// Command line, the machine, and the program's start; the one place failures end the program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/startup.hpp"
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
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "TERVIK names the data directory (a DOS path such as C:\\TERVIK or a host path);\n"
    "without it the start directory is used. Drive C: is the host root \"/\" unless mapped.\n";

struct Options {
  DriveRoots roots;
  std::string printer = "/dev/lp0";
  std::set<int> modes = allGraphicsModes();
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "tervik: %s (try --help)\n", message.c_str());
  std::exit(2);
}

Options parseCommandLine(int argc, char** argv) {
  Options options;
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
    } else {
      usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (!checkDriveRoots(options.roots, error)) usageError(error);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseCommandLine(argc, argv);
  // A full-screen program without a terminal would wait for keys that can never come.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fputs("tervik: needs a terminal for its screen and keyboard\n", stderr);
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  DosSystem dos(options.roots, ec ? std::filesystem::path("/") : start);

  std::string fatal;
  int status = 0;
  {
    TerminalOptions terminal;
    terminal.printer = options.printer;
    TerminalMachine machine(terminal);
    Console con(machine, dos);
    con.setAvailableModes(options.modes);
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
