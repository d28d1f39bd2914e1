#include "app/command_line.hpp"

#include <getopt.h>

#include <algorithm>
#include <vector>

#include "app/option_values.hpp"
#include "burnin/full_load.hpp"
#include "burnin/test_table.hpp"
#include "load/load_limits.hpp"

namespace tervik {

// The command line being read, and what waits until every option is known.
struct ParsedLine {
  CommandLine line;
  bool printerNamed = false;
  std::optional<std::string> testList{};
  std::optional<Load> load{};
  std::string fullOnly{};  // the first option that only the full load reads
  std::string runOnly{};   // the first option that only a run reads, --report aside
};

namespace {

constexpr unsigned kMostThreads = 4096;
constexpr double kMostDecimal = 1e6;  // as parsePlainDecimal reads
// Degrees Celsius: below, an idle machine would stop; above, no processor runs.
constexpr unsigned kLeastMaxTemp = 30;
constexpr unsigned kMostMaxTemp = 150;

constexpr std::string_view kAdapters[] = {"mono", "cga", "ega", "mcga", "vga"};
constexpr std::string_view kGraphics[] = {"auto", "blocks", "sixel"};
constexpr std::string_view kPace[] = {"on", "off"};
constexpr std::string_view kLoads[] = {"classic", "full"};
constexpr std::string_view kTogether[] = {"on", "off"};

constexpr GraphicsOutput kGraphicsOutputs[] = {GraphicsOutput::automatic, GraphicsOutput::blocks,
                                               GraphicsOutput::sixel};

UnattendedOptions& unattended(ParsedLine& p) {
  return *p.line.unattended;  // the walk makes it for every option that goes with --run
}

using K = OptionKind;
using S = OptionScope;

constexpr OptionRow kOptions[] = {
    {.name = "help",
     .store =
         [](ParsedLine& p, const OptionValue&) {
           p.line.asked = CommandLine::Asked::help;
           return true;
         }},
    {.name = "version",
     .store =
         [](ParsedLine& p, const OptionValue&) {
           p.line.asked = CommandLine::Asked::version;
           return true;
         }},
    {.name = "drive",
     .kind = K::text,
     .refusal = "--drive needs a mapping such as D=/mnt/usb",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           std::string error;
           if (!parseDriveMapping(v.text, p.line.roots, error))
             throw UsageError{"--drive: " + error};
           return true;
         }},
    {.name = "printer",
     .kind = K::text,
     .refusal = "--printer needs a device, file or |command",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.printer = v.text;
           p.printerNamed = true;
           return true;
         }},
    {.name = "adapter",
     .kind = K::choice,
     .choices = kAdapters,
     .refusal = "unknown adapter '{value}'; use mono, cga, ega, mcga or vga",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.modes = adapterModes(v.text).value();
           return true;
         }},
    {.name = "graphics",
     .kind = K::choice,
     .choices = kGraphics,
     .refusal = "--graphics: unknown '{value}'; use auto, blocks or sixel",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.graphics = kGraphicsOutputs[v.choice];
           return true;
         }},
    {.name = "pace",
     .kind = K::choice,
     .choices = kPace,
     .refusal = "--pace: unknown '{value}'; use on or off",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.paced = v.text == "on";
           return true;
         }},
    // Read once every option is known: "all" depends on --printer.
    {.name = "run",
     .kind = K::text,
     .scope = S::withRun,
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.testList = std::string(v.text);
           return true;
         }},
    {.name = "hours",
     .kind = K::decimal,
     .scope = S::withRun,
     .most = kMostDecimal,
     .refusal = "--hours needs a number of hours such as 1.5",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).hours = parseHours(v.text);
           return true;
         }},
    {.name = "drives",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--drives: bad list '{value}'; use letters A to H such as D,E",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).drives = parseDriveList(v.text);
           return unattended(p).drives.has_value();
         }},
    {.name = "config",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--config needs a NAME.RUN file",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).config = v.text;
           return true;
         }},
    {.name = "json",
     .scope = S::withRun,
     .store =
         [](ParsedLine& p, const OptionValue&) {
           unattended(p).json = true;
           return true;
         }},
    {.name = "junit",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--junit needs a FILE.xml",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).junit = v.text;
           return true;
         }},
    {.name = "report",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--report needs a file such as run.html",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).report = v.text;
           return true;
         }},
    {.name = "summary",
     .kind = K::text,
     .refusal = "--summary needs a directory of verdict files",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.summary = std::string(v.text);
           return true;
         }},
    {.name = "load",
     .kind = K::choice,
     .choices = kLoads,
     .refusal = "--load: unknown '{value}'; use classic or full",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.load = v.choice == 0 ? Load::classic : Load::full;
           return true;
         }},
    {.name = "memory-size",
     .kind = K::size,
     .scope = S::fullLoad,
     .refusal = "--memory-size needs a size such as 512M or 4G",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.memoryBytes = v.size;
           return true;
         }},
    {.name = "disk-size",
     .kind = K::size,
     .scope = S::fullLoad,
     .refusal = "--disk-size needs a size such as 512M or 4G",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.diskBytes = v.size;
           return true;
         }},
    {.name = "threads",
     .kind = K::count,
     .scope = S::fullLoad,
     .least = 1,
     .most = kMostThreads,
     .refusal = "--threads needs a whole number from {least} to {most}",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.threads = static_cast<unsigned>(v.number);
           return true;
         }},
    // A block of no time would be one loop on each thread, and pass a timed run in no time.
    {.name = "math-seconds",
     .kind = K::decimal,
     .scope = S::fullLoad,
     .least = 1,
     .most = kMostDecimal,
     .refusal = "--math-seconds needs a number of seconds from {least} to {most}, such as 60",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.mathSeconds = v.number;
           return true;
         }},
    {.name = "together",
     .kind = K::choice,
     .scope = S::fullLoad,
     .choices = kTogether,
     .refusal = "--together: unknown '{value}'; use on or off",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.together = v.choice == 0;
           return true;
         }},
    {.name = "max-temp",
     .kind = K::count,
     .scope = S::fullLoad,
     .least = kLeastMaxTemp,
     .most = kMostMaxTemp,
     .refusal = "--max-temp needs a whole number of degrees from {least} to {most}",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.maxTempC = static_cast<int>(v.number);
           return true;
         }},
};

// getopt_long's codes: the row's index from here on.
constexpr int kFirstCode = 256;

[[noreturn]] void usageError(std::string message) {
  throw UsageError{std::move(message)};
}

std::string wholeText(double value) {
  return std::to_string(static_cast<long long>(value));
}

// The value as the row's kind reads it; nothing when refused.
std::optional<OptionValue> readValue(const OptionRow& row, std::string_view text) {
  OptionValue value{.text = text};
  switch (row.kind) {
    case K::flag: break;
    case K::text:
      if (text.empty() && !row.refusal.empty()) return std::nullopt;
      break;
    case K::size: {
      const auto bytes = parseSize(text);
      if (!bytes) return std::nullopt;
      value.size = *bytes;
      break;
    }
    case K::count: {
      const auto count =
          parseWholeNumber(text, static_cast<unsigned>(row.least), static_cast<unsigned>(row.most));
      if (!count) return std::nullopt;
      value.number = *count;
      break;
    }
    case K::decimal: {
      const auto number = parsePlainDecimal(text);
      if (!number || *number < row.least || *number > row.most) return std::nullopt;
      value.number = *number;
      break;
    }
    case K::choice: {
      const auto chosen = std::ranges::find(row.choices, text);
      if (chosen == row.choices.end()) return std::nullopt;
      value.choice = static_cast<std::size_t>(chosen - row.choices.begin());
      break;
    }
  }
  return value;
}

// "--hours, --drives, --config and --json go with --run"
std::string withRunOnly() {
  std::vector<std::string_view> names;
  for (const OptionRow& row : kOptions) {
    if (row.scope == S::withRun && row.name != "run") names.push_back(row.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string("--");
    text += names[i];
  }
  return text + " go with --run";
}

void takeOption(ParsedLine& p, const OptionRow& row, std::string_view text) {
  const auto value = readValue(row, text);
  if (!value) usageError(optionRefusal(row, text));
  if (row.scope == S::withRun && !p.line.unattended) p.line.unattended.emplace();
  if (row.scope == S::fullLoad && p.fullOnly.empty()) p.fullOnly = "--" + std::string(row.name);
  if (row.scope == S::withRun && row.name != "report" && p.runOnly.empty()) {
    p.runOnly = "--" + std::string(row.name);
  }
  if (!row.store(p, *value)) usageError(optionRefusal(row, text));
}

// What the options say together, once each is known.
void settle(ParsedLine& p, const HostFacts& host) {
  CommandLine& line = p.line;
  // A summary reads verdicts already written: nothing of a run goes with it but its page.
  if (line.summary) {
    if (p.testList) usageError("--run and --summary go apart: a summary reads verdicts written");
    if (!p.runOnly.empty()) usageError(p.runOnly + " goes with --run, not with --summary");
    if (!p.fullOnly.empty()) usageError(p.fullOnly + " goes with a run, not with --summary");
    if (line.unattended) line.summaryReport = line.unattended->report;
    line.unattended.reset();
    return;
  }
  if (line.unattended && !p.testList) usageError(withRunOnly());
  if (p.testList) {
    auto tests = parseTestList(*p.testList, p.printerNamed);
    if (const auto* unknown = std::get_if<std::string>(&tests)) {
      const std::string what = unknown->empty()    ? std::string("an empty name")
                               : *unknown == "all" ? std::string("'all' stands alone")
                                                   : "unknown test '" + *unknown + "'";
      const std::string where = *unknown == *p.testList ? "" : " in '" + *p.testList + "'";
      usageError("--run: " + what + where + "; use all or a comma list of " +
                 std::string(testNameList()));
    }
    line.unattended->tests = std::get<std::vector<TestIndex>>(std::move(tests));
  }
  std::string error;
  if (!checkDriveRoots(line.roots, error)) usageError(error);
  // An unattended burn-in is meant to load the machine; the menus keep the program as designed.
  line.load.load = p.load.value_or(line.unattended ? Load::full : Load::classic);
  // The designed tests have fixed sizes: a size asked of them would be ignored without a word.
  if (line.load.load == Load::classic && !p.fullOnly.empty()) {
    usageError(p.fullOnly + " goes with the full load (--load full)" +
               (line.unattended ? "" : "; the menus run the classic load unless told"));
  }
  line.load.threads = fullLoadThreads(line.load, host);
}

}  // namespace

std::span<const OptionRow> optionTable() {
  return kOptions;
}

const OptionRow* spelledOption(std::string_view arg) {
  if (!arg.starts_with("--")) return nullptr;
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  const auto* row = std::ranges::find(kOptions, name, &OptionRow::name);
  return row == std::end(kOptions) ? nullptr : row;
}

std::string optionRefusal(const OptionRow& row, std::string_view value) {
  std::string text(row.refusal);
  const auto fill = [&](std::string_view field, const std::string& with) {
    if (const auto at = text.find(field); at != std::string::npos) {
      text.replace(at, field.size(), with);
    }
  };
  fill("{least}", wholeText(row.least));
  fill("{most}", wholeText(row.most));
  fill("{value}", std::string(value));  // last: the value may hold such a field itself
  return text;
}

CommandLine parseCommandLine(int argc, char** argv,
                             const std::function<std::string(std::string_view)>& environment,
                             const HostFacts& host) {
  ParsedLine p;
  std::string error;
  if (const std::string drives = environment("TERVIK_DRIVES"); !drives.empty()) {
    if (!parseDriveMapping(drives, p.line.roots, error)) usageError("TERVIK_DRIVES: " + error);
  }
  if (std::string printer = environment("TERVIK_PRINTER"); !printer.empty()) {
    p.line.printer = std::move(printer);
    p.printerNamed = true;
  }
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const bool flag = kOptions[i].kind == K::flag;
    longOptions.push_back({kOptions[i].name.data(), flag ? no_argument : required_argument, nullptr,
                           kFirstCode + static_cast<int>(i)});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // "-" keeps the arguments in order and hands back the ones that are no option; ":" reports a
  // missing value apart from an unknown option, and opterr keeps getopt's own messages away.
  // optind 0 starts getopt over, for a second command line in the same process.
  optind = 0;
  opterr = 0;
  while (p.line.asked == CommandLine::Asked::program) {
    const int at = std::max(optind, 1);
    const int code = getopt_long(argc, argv, "-:h", longOptions.data(), nullptr);
    if (code == -1) {
      // "--" ends the options, and the program takes no other arguments.
      if (optind < argc) {
        usageError("unexpected argument '" + std::string(argv[optind]) + "' after --");
      }
      break;
    }
    const std::string_view arg = argv[at];
    const bool spelled = arg == "-h" || (spelledOption(arg) && code != '?');
    if (!spelled || code == 1) usageError("unknown option '" + std::string(arg) + "'");
    if (code == ':') usageError(std::string(arg) + " needs a value");
    const OptionRow& row = code == 'h' ? *spelledOption("--help") : kOptions[code - kFirstCode];
    takeOption(p, row, optarg ? optarg : "");
  }
  if (p.line.asked == CommandLine::Asked::program) settle(p, host);
  return std::move(p.line);
}

bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
    const OptionRow* row = spelledOption(arg);
    if (row && row->kind != K::flag && arg.find('=') == std::string_view::npos) ++i;
  }
  return false;
}

}  // namespace tervik
