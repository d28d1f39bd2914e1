#pragma once
// The command line as one table: each option's name, the kind of value it takes, the range of
// that value, where it goes and its line of --help. Reading it is one walk over the arguments.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/unattended.hpp"
#include "burnin/run_state.hpp"
#include "load/host_facts.hpp"
#include "platform/dos.hpp"
#include "platform/terminal_machine.hpp"
#include "platform/video_modes.hpp"

namespace tervik {

// What the command line asks of the program.
struct CommandLine {
  enum class Asked { program, help, version };
  Asked asked = Asked::program;
  std::optional<UnattendedOptions> unattended;  // --run: no menus
  std::optional<std::string> summary;           // --summary DIR: a rack's verdicts, no tests
  std::string summaryReport;                    // with --summary, its --report
  DriveRoots roots;
  std::string printer = "/dev/lp0";
  std::set<int> modes = allGraphicsModes();
  GraphicsOutput graphics = GraphicsOutput::automatic;
  bool paced = true;
  // The one copy of the load settings until main hands them to the run; every default but the
  // sizes (left to what the machine and each drive give at the test) is resolved.
  LoadSettings load{};
};

// A wrong command line; main says so and ends with status 2.
struct UsageError {
  std::string message;
};

// flag: no value. text: any text; "" refused when the row has a refusal. size: 1 byte to
// 2^64 - 1 as parseSize reads it. count: a whole number from `least` to `most`. decimal: a plain
// decimal number from `least` to `most`. choice: one of `choices`, spelled exactly.
enum class OptionKind { flag, text, size, count, decimal, choice };

// Options that only a run without the menus reads, or only the full load.
enum class OptionScope { any, withRun, fullLoad };

// One value as its kind read it.
struct OptionValue {
  std::string_view text;
  std::uint64_t size = 0;
  double number = 0;
  std::size_t choice = 0;  // the index in the row's choices
};

struct ParsedLine;

struct OptionRow {
  std::string_view name;  // spelled after "--", in full
  // The value's name in --help, such as "SIZE"; none for a flag.
  std::string_view value{};
  // One or two lines of --help, "{least}", "{most}" and "{tests}" (the --run list) filled in;
  // the details are the manual page's.
  std::string_view help{};
  OptionKind kind = OptionKind::flag;
  OptionScope scope = OptionScope::any;
  double least = 0;  // count and decimal, both ends taken
  double most = 0;
  std::span<const std::string_view> choices{};
  // The usage error for a value refused, "{value}", "{least}" and "{most}" filled in.
  std::string_view refusal{};
  // Where the value goes; false refuses it.
  bool (*store)(ParsedLine&, const OptionValue&) = nullptr;
};

std::span<const OptionRow> optionTable();
// The row of an argument spelled "--name" or "--name=value"; an abbreviation names none.
const OptionRow* spelledOption(std::string_view arg);
// The row's refusal of `value`.
std::string optionRefusal(const OptionRow& row, std::string_view value);
// What --help prints: the usage line, a line or two for each option in the table's order, and
// where the rest is told. At most 80 columns.
std::string usageText();

// The options in order, then what they say together; TERVIK_DRIVES and TERVIK_PRINTER come from
// `environment` first; the thread default comes from `host`. Stops at --help or --version.
// Throws UsageError.
CommandLine parseCommandLine(int argc, char** argv,
                             const std::function<std::string(std::string_view)>& environment,
                             const HostFacts& host = hostReader());

// Known before the command line is read through: its own errors are then JSON too. A value
// spelled "--json" is not taken for the switch.
bool asksForJson(int argc, char** argv);

}  // namespace tervik
