/*
 * Turns argv and two environment variables into a CommandLine, driven by one table of option rows.
 * parseCommandLine builds getopt_long's option list from kOptions, numbering each row by its
 * index, and hands each argument to takeOption. takeOption reads the value by the row's kind,
 * notes options that need a run or the full load, and calls the row's store. The stores write into
 * a ParsedLine, which keeps what can only be judged once every option is read: the --run list,
 * --load and the first run-only or full-load option named. settle then checks the options against
 * each other and fills the defaults that depend on them; usageText builds --help from the same
 * rows, and asksForJson scans argv for --json before any of this.
 */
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
  // Set by --printer or TERVIK_PRINTER and given to parseTestList in settle, where the --run row's
  // comment says "all" depends on it.
  bool printerNamed = false;
  // The --run text as given, split and checked only in settle; empty means no --run, which settle
  // uses to refuse run-only options given alone.
  std::optional<std::string> testList{};
  // Only --load sets it; when empty, settle picks full for a run and classic for the menus.
  std::optional<Load> load{};
  std::string fullOnly{};  // the first option that only the full load reads
  // Checked only when --summary is given; --report is left out because it also names the summary's
  // page.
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
// --load and --together store by index, with choice 0 meaning classic and on, so these first
// entries must stay first.
constexpr std::string_view kLoads[] = {"classic", "full"};
constexpr std::string_view kTogether[] = {"on", "off"};

// Indexed by the --graphics choice, so its order must match kGraphics entry for entry.
constexpr GraphicsOutput kGraphicsOutputs[] = {GraphicsOutput::automatic, GraphicsOutput::blocks,
                                               GraphicsOutput::sixel};

// Only a store of a withRun row may call this: takeOption emplaces unattended before calling such
// a store, while for any other row it may still be empty.
UnattendedOptions& unattended(ParsedLine& p) {
  return *p.line.unattended;  // the walk makes it for every option that goes with --run
}

using K = OptionKind;
using S = OptionScope;

// One row per option; --help is made from the rows. See "Adding an option" in doc/DESIGN.md.
constexpr OptionRow kOptions[] = {
    {.name = "drive",
     .value = "D=/path",
     .help = "map DOS drive D (A to H) to a host directory; repeatable (also TERVIK_DRIVES)",
     .kind = K::text,
     .refusal = "--drive needs a mapping such as D=/mnt/usb",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // parseDriveMapping gets p.line.roots to change, after any TERVIK_DRIVES mappings that
           // parseCommandLine read into it first.
           std::string error;
           if (!parseDriveMapping(v.text, p.line.roots, error))
             throw UsageError{"--drive: " + error};
           return true;
         }},
    {.name = "printer",
     .value = "TARGET",
     .help = "printer device or file, or |command to pipe each page to (also TERVIK_PRINTER; "
             "default /dev/lp0)",
     .kind = K::text,
     .refusal = "--printer needs a device, file or |command",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.printer = v.text;
           p.printerNamed = true;
           return true;
         }},
    {.name = "adapter",
     .value = "NAME",
     .help = "display adapter to act as: mono, cga, ega, mcga or vga (vga is the default)",
     .kind = K::choice,
     .choices = kAdapters,
     .refusal = "unknown adapter '{value}'; use mono, cga, ega, mcga or vga",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // readValue has already refused any name outside kAdapters, so value() is reached only
           // with one of those five names.
           p.line.modes = adapterModes(v.text).value();
           return true;
         }},
    {.name = "graphics",
     .value = "HOW",
     .help = "graphics tests' output: auto (the default: sixel where the terminal shows it, else "
             "half blocks), blocks or sixel",
     .kind = K::choice,
     .choices = kGraphics,
     .refusal = "--graphics: unknown '{value}'; use auto, blocks or sixel",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.graphics = kGraphicsOutputs[v.choice];
           return true;
         }},
    {.name = "pace",
     .value = "on|off",
     .help = "on (the default): the display tests are paced to be seen; off: as fast as they draw",
     .kind = K::choice,
     .choices = kPace,
     .refusal = "--pace: unknown '{value}'; use on or off",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // readValue lets only "on" and "off" through, so anything but "on" means off.
           p.line.paced = v.text == "on";
           return true;
         }},
    // Read once every option is known: "all" depends on --printer.
    {.name = "run",
     .value = "LIST",
     .help = "run without the menus: all, or a comma list of the tests named below; then print "
             "the verdict",
     .kind = K::text,
     .scope = S::withRun,
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // A second --run replaces the first list.
           p.testList = std::string(v.text);
           return true;
         }},
    {.name = "hours",
     .value = "H",
     .help = "with --run: hours to run (0: until interrupted); without it one pass, or the "
             "--config file's run time",
     .kind = K::decimal,
     .scope = S::withRun,
     .most = kMostDecimal,
     .refusal = "--hours needs a number of hours such as 1.5",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // readValue has already checked the text as a plain decimal from 0 to kMostDecimal;
           // parseHours turns the same text into the run time.
           unattended(p).hours = parseHours(v.text);
           return true;
         }},
    {.name = "drives",
     .value = "LIST",
     .help = "with --run: the drives of the disk test, such as D,E",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--drives: bad list '{value}'; use letters A to H such as D,E",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).drives = parseDriveList(v.text);
           // When parseDriveList gives nothing, false makes takeOption throw this row's refusal
           // with the text in {value}.
           return unattended(p).drives.has_value();
         }},
    {.name = "config",
     .value = "FILE",
     .help = "with --run: take the options from a NAME.RUN file first",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--config needs a NAME.RUN file",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).config = v.text;
           return true;
         }},
    {.name = "json",
     .help = "with --run: the verdict as one JSON object on standard output",
     .scope = S::withRun,
     .store =
         [](ParsedLine& p, const OptionValue&) {
           unattended(p).json = true;
           return true;
         }},
    {.name = "junit",
     .value = "FILE.xml",
     .help = "with --run: also write the run as a JUnit file, a test case per test and drive",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--junit needs a FILE.xml",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           unattended(p).junit = v.text;
           return true;
         }},
    {.name = "report",
     .value = "FILE",
     .help = "with --run: an HTML page of the run, also when it fails or is interrupted; with "
             "--summary: of the table",
     .kind = K::text,
     .scope = S::withRun,
     .refusal = "--report needs a file such as run.html",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // Kept in unattended even with --summary; settle moves it to summaryReport there.
           unattended(p).report = v.text;
           return true;
         }},
    {.name = "summary",
     .value = "DIR",
     .help = "no tests: one table of a rack's *.json verdicts in DIR, each figure off the rack's "
             "median marked *",
     .kind = K::text,
     .refusal = "--summary needs a directory of verdict files",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // Only its presence steers settle, which then drops every run setting except --report.
           p.line.summary = std::string(v.text);
           return true;
         }},
    {.name = "load",
     .value = "classic|full",
     .help = "classic (the menus' default): the tests as designed; full (the default of --run): at "
             "the scale of the machine",
     .kind = K::choice,
     .choices = kLoads,
     .refusal = "--load: unknown '{value}'; use classic or full",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.load = v.choice == 0 ? Load::classic : Load::full;
           return true;
         }},
    {.name = "memory-size",
     .value = "SIZE",
     .help = "full load: memory to test, such as 512M or 4G; default what the machine can give "
             "without swapping",
     .kind = K::size,
     .scope = S::fullLoad,
     .refusal = "--memory-size needs a size such as 512M or 4G",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // v.size comes from parseSize through readValue; settle refuses the option if the load
           // ends up classic.
           p.line.load.memoryBytes = v.size;
           return true;
         }},
    {.name = "disk-size",
     .value = "SIZE",
     .help = "full load: TEST.ALF's size on each drive; default 1G, less on a drive with less room",
     .kind = K::size,
     .scope = S::fullLoad,
     .refusal = "--disk-size needs a size such as 512M or 4G",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           p.line.load.diskBytes = v.size;
           return true;
         }},
    {.name = "threads",
     .value = "N",
     .help = "full load: threads for memory and math; default every processor this process may use",
     .kind = K::count,
     .scope = S::fullLoad,
     .least = 1,
     .most = kMostThreads,
     .refusal = "--threads needs a whole number from {least} to {most}",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // The cast is exact, since readValue held the number to 1..kMostThreads; settle hands
           // the settings, this among them, to fullLoadThreads and stores its result here in its
           // place.
           p.line.load.threads = static_cast<unsigned>(v.number);
           return true;
         }},
    // A block of no time would be one loop on each thread, and pass a timed run in no time.
    {.name = "math-seconds",
     .value = "S",
     .help = "full load: seconds each math test block runs ({least} to {most}, default 60)",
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
     .value = "on|off",
     .help = "full load: on (the default) runs the disk, memory and math tests at once; off: one "
             "after another",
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
     .value = "C",
     .help = "full load: a CPU temperature of C degrees Celsius or more ({least} to {most}) stops "
             "the run as a failure",
     .kind = K::count,
     .scope = S::fullLoad,
     .least = kLeastMaxTemp,
     .most = kMostMaxTemp,
     .refusal = "--max-temp needs a whole number of degrees from {least} to {most}",
     .store =
         [](ParsedLine& p, const OptionValue& v) {
           // For example --max-temp 85 stores 85, while 29 or 151 is refused by readValue with the
           // range filled in as 30 to 150.
           p.line.load.maxTempC = static_cast<int>(v.number);
           return true;
         }},
    {.name = "help",
     .help = "show this text (also -h)",
     .store =
         [](ParsedLine& p, const OptionValue&) {
           // Setting asked ends parseCommandLine's loop after this option, so later arguments,
           // even wrong ones, are not read and settle is skipped.
           p.line.asked = CommandLine::Asked::help;
           return true;
         }},
    {.name = "version",
     .help = "show the version",
     .store =
         [](ParsedLine& p, const OptionValue&) {
           p.line.asked = CommandLine::Asked::version;
           return true;
         }},
};

// Every option is told in --help, with the name of its value when it takes one.
static_assert(std::ranges::all_of(kOptions, [](const OptionRow& row) {
  // A row that breaks either rule stops the build.
  return !row.help.empty() && (row.kind == K::flag) == row.value.empty();
}));

// --help's columns: an option's help starts at kHelpColumn and wraps before kHelpWidth.
constexpr std::size_t kHelpColumn = 23;
constexpr std::size_t kHelpWidth = 80;

constexpr std::string_view kUsageHead =
    "Usage: tervik [options]\n"
    "Interactive hardware burn-in tests in a text screen of 80x25.\n"
    "\n";
constexpr std::string_view kUsageTail =
    "\n"
    "Environment, verdicts, exit status, examples: man tervik (doc/tervik.1)\n";

// getopt_long's codes: the row's index from here on.
constexpr int kFirstCode = 256;

[[noreturn]] void usageError(std::string message) {
  throw UsageError{std::move(message)};
}

// Truncates toward zero: 1e6 prints 1000000, and an unset bound of 0 prints 0.
std::string wholeText(double value) {
  return std::to_string(static_cast<long long>(value));
}

// Replaces only the first occurrence; a text without the field is left unchanged.
void fillField(std::string& text, std::string_view field, std::string_view with) {
  if (const auto at = text.find(field); at != std::string::npos) {
    text.replace(at, field.size(), with);
  }
}

// The option's words on its line after `left`, wrapped at the help's column.
std::string helpLines(const std::string& left, std::string_view words) {
  std::string text = left;
  const std::string indent(kHelpColumn, ' ');
  // At least two spaces separate the option from its help: a left part of 21 characters or fewer
  // is padded to column 23, while one of 22 sends the help to a fresh line of 23 spaces.
  if (text.size() + 2 > kHelpColumn) text += "\n" + indent;
  text.resize(std::max(text.size(), kHelpColumn), ' ');
  std::size_t lineStart = text.rfind('\n') + 1;  // npos + 1: the first line
  // The first word on a line is never wrapped, so a word longer than the room still gets a line of
  // its own.
  bool lineEmpty = true;
  while (!words.empty()) {
    // Words are split at single spaces; with no space left, find gives npos and substr takes the
    // rest.
    const std::string_view word = words.substr(0, words.find(' '));
    // min keeps the last word, which has no space after it, from removing past the end.
    words.remove_prefix(std::min(words.size(), word.size() + 1));
    if (!lineEmpty && text.size() - lineStart + 1 + word.size() > kHelpWidth) {
      text += "\n" + indent;
      // The new line starts right after the newline, kHelpColumn characters back from the end of
      // the indent.
      lineStart = text.size() - kHelpColumn;
      lineEmpty = true;
    }
    if (!lineEmpty) text += ' ';
    text += word;
    lineEmpty = false;
  }
  return text + "\n";
}

// The value as the row's kind reads it; nothing when refused.
std::optional<OptionValue> readValue(const OptionRow& row, std::string_view text) {
  // Every kind keeps the raw text; for a flag it is the empty string that parseCommandLine passes
  // when optarg is null.
  OptionValue value{.text = text};
  switch (row.kind) {
    case K::flag: break;
    case K::text:
      // A text row without a refusal, such as --run, takes an empty value; settle then reports
      // --run's empty name.
      if (text.empty() && !row.refusal.empty()) return std::nullopt;
      break;
    case K::size: {
      const auto bytes = parseSize(text);
      if (!bytes) return std::nullopt;
      value.size = *bytes;
      break;
    }
    case K::count: {
      // Both ends are included, so --threads 0 and 4097 are refused.
      const auto count =
          parseWholeNumber(text, static_cast<unsigned>(row.least), static_cast<unsigned>(row.most));
      if (!count) return std::nullopt;
      value.number = *count;
      break;
    }
    case K::decimal: {
      const auto number = parsePlainDecimal(text);
      // A number outside least..most is refused like an unreadable one: --math-seconds 0.5 fails
      // the least of 1.
      if (!number || *number < row.least || *number > row.most) return std::nullopt;
      value.number = *number;
      break;
    }
    case K::choice: {
      const auto chosen = std::ranges::find(row.choices, text);
      if (chosen == row.choices.end()) return std::nullopt;
      // This index into choices is what the choice stores read.
      value.choice = static_cast<std::size_t>(chosen - row.choices.begin());
      break;
    }
  }
  return value;
}

// "--hours, --drives, --config and --json go with --run"
std::string withRunOnly() {
  // Built from the table, so with the rows as they stand it reads "--hours, --drives, --config,
  // --json, --junit and --report go with --run"; --run itself is left out.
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
  // A refused value throws before anything about the option is noted.
  const auto value = readValue(row, text);
  if (!value) usageError(optionRefusal(row, text));
  // Must come before store: withRun stores reach unattended through unattended(p), and an
  // unattended value without --run is what settle turns into the withRunOnly error.
  if (row.scope == S::withRun && !p.line.unattended) p.line.unattended.emplace();
  // Only the first full-load option is kept, so settle's error names the earliest one on the line.
  if (row.scope == S::fullLoad && p.fullOnly.empty()) p.fullOnly = "--" + std::string(row.name);
  if (row.scope == S::withRun && row.name != "report" && p.runOnly.empty()) {
    p.runOnly = "--" + std::string(row.name);
  }
  // A store's false refuses the value with the same text as a failed read, as --drives does.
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
    // The run's --report becomes the summary's page; the unattended settings are then dropped so
    // the returned CommandLine holds no run.
    if (line.unattended) line.summaryReport = line.unattended->report;
    line.unattended.reset();
    return;
  }
  // Any withRun option, --report included, given without --run is refused here.
  if (line.unattended && !p.testList) usageError(withRunOnly());
  if (p.testList) {
    // Only now is the printer known for certain, whether --printer came before or after --run.
    auto tests = parseTestList(*p.testList, p.printerNamed);
    if (const auto* unknown = std::get_if<std::string>(&tests)) {
      // An empty item, "all" and any other name that parseTestList hands back as refused each get
      // their own wording.
      const std::string what = unknown->empty()    ? std::string("an empty name")
                               : *unknown == "all" ? std::string("'all' stands alone")
                                                   : "unknown test '" + *unknown + "'";
      // The whole list is quoted only when it differs from the refused name, so "--run foo" is not
      // told "in 'foo'".
      const std::string where = *unknown == *p.testList ? "" : " in '" + *p.testList + "'";
      usageError("--run: " + what + where + "; use all or a comma list of " +
                 std::string(testNameList()));
    }
    // unattended exists here, since --run's own row made takeOption emplace it.
    line.unattended->tests = std::get<std::vector<TestIndex>>(std::move(tests));
  }
  std::string error;
  // Checked once, after TERVIK_DRIVES and every --drive are in.
  if (!checkDriveRoots(line.roots, error)) usageError(error);
  // An unattended burn-in is meant to load the machine; the menus keep the program as designed.
  line.load.load = p.load.value_or(line.unattended ? Load::full : Load::classic);
  // The designed tests have fixed sizes: a size asked of them would be ignored without a word.
  if (line.load.load == Load::classic && !p.fullOnly.empty()) {
    usageError(p.fullOnly + " goes with the full load (--load full)" +
               (line.unattended ? "" : "; the menus run the classic load unless told"));
  }
  // Comes last, since it reads the load settings as settled above; its result replaces any
  // --threads value.
  line.load.threads = fullLoadThreads(line.load, host);
}

}  // namespace

std::span<const OptionRow> optionTable() {
  return kOptions;
}

const OptionRow* spelledOption(std::string_view arg) {
  // Only the double-dash form is looked up; -h and words without dashes give nullptr.
  if (!arg.starts_with("--")) return nullptr;
  // "--threads=8" gives "threads"; without '=', find is npos and npos - 2 still takes the rest.
  // Matching is exact, so "--thr" finds nothing.
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  const auto* row = std::ranges::find(kOptions, name, &OptionRow::name);
  return row == std::end(kOptions) ? nullptr : row;
}

std::string optionRefusal(const OptionRow& row, std::string_view value) {
  std::string text(row.refusal);
  fillField(text, "{least}", wholeText(row.least));
  fillField(text, "{most}", wholeText(row.most));
  fillField(text, "{value}", value);  // last: the value may hold such a field itself
  return text;
}

std::string usageText() {
  std::string text(kUsageHead);
  for (const OptionRow& row : kOptions) {
    std::string left = "  --" + std::string(row.name);
    if (!row.value.empty()) left += " " + std::string(row.value);
    // Each help gets its numbers from its own row, so --max-temp shows 30 to 150.
    std::string help(row.help);
    fillField(help, "{least}", wholeText(row.least));
    fillField(help, "{most}", wholeText(row.most));
    text += helpLines(left, help);
  }
  // The "--" line goes through helpLines too, so it lines up with the rows.
  text += helpLines("  --", "end the options; nothing may follow");
  text += "\nThe tests, as --run names them:\n";
  std::string_view tests = testHelpLines();
  // Each line of testHelpLines that ends in a newline is copied with two spaces before it; text
  // after the last newline is not copied.
  for (std::size_t end; (end = tests.find('\n')) != std::string_view::npos;
       tests.remove_prefix(end + 1)) {
    text += "  " + std::string(tests.substr(0, end + 1));
  }
  return text += kUsageTail;
}

CommandLine parseCommandLine(int argc, char** argv,
                             const std::function<std::string(std::string_view)>& environment,
                             const HostFacts& host) {
  ParsedLine p;
  std::string error;
  // The environment is read before the arguments, so --printer overwrites TERVIK_PRINTER and
  // --drive mappings come after those of TERVIK_DRIVES.
  if (const std::string drives = environment("TERVIK_DRIVES"); !drives.empty()) {
    if (!parseDriveMapping(drives, p.line.roots, error)) usageError("TERVIK_DRIVES: " + error);
  }
  if (std::string printer = environment("TERVIK_PRINTER"); !printer.empty()) {
    p.line.printer = std::move(printer);
    p.printerNamed = true;
  }
  std::vector<option> longOptions;
  // Row i answers as kFirstCode + i; at 256 this lies above every code getopt_long gives of its
  // own ('h', '?', ':', 1), and the loop turns it back into the row.
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const bool flag = kOptions[i].kind == K::flag;
    longOptions.push_back({kOptions[i].name.data(), flag ? no_argument : required_argument, nullptr,
                           kFirstCode + static_cast<int>(i)});
  }
  // getopt_long finds the end of the list by this all-zero entry.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // "-" keeps the arguments in order and hands back the ones that are no option; ":" reports a
  // missing value apart from an unknown option, and opterr keeps getopt's own messages away.
  // optind 0 starts getopt over, for a second command line in the same process.
  optind = 0;
  opterr = 0;
  // Stops as soon as a store sets --help or --version.
  while (p.line.asked == CommandLine::Asked::program) {
    // getopt_long moves optind past the option and its value, so the argument's own index is taken
    // first; optind 0 on the first call means argv[1].
    const int at = std::max(optind, 1);
    // Code 1 is a word that is no option, '?' an unknown option, ':' a missing value, 'h' is -h,
    // and anything else is kFirstCode plus the row.
    const int code = getopt_long(argc, argv, "-:h", longOptions.data(), nullptr);
    if (code == -1) {
      // "--" ends the options, and the program takes no other arguments.
      if (optind < argc) {
        usageError("unexpected argument '" + std::string(argv[optind]) + "' after --");
      }
      break;
    }
    const std::string_view arg = argv[at];
    // getopt_long takes abbreviations but spelledOption does not, so "--thr" is refused here
    // although getopt_long matched --threads.
    const bool spelled = arg == "-h" || (spelledOption(arg) && code != '?');
    if (!spelled || code == 1) usageError("unknown option '" + std::string(arg) + "'");
    if (code == ':') usageError(std::string(arg) + " needs a value");
    const OptionRow& row = code == 'h' ? *spelledOption("--help") : kOptions[code - kFirstCode];
    takeOption(p, row, optarg ? optarg : "");
  }
  // --help and --version skip settle, so a line that would fail it still prints help or the
  // version.
  if (p.line.asked == CommandLine::Asked::program) settle(p, host);
  return std::move(p.line);
}

bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Everything after "--" is no option.
    if (arg == "--") return false;
    if (arg == "--json") return true;
    const OptionRow* row = spelledOption(arg);
    // A value given as a separate argument is skipped: in "--junit --json", --json is the file's
    // name, not the switch, while "--junit=x" has nothing to skip.
    if (row && row->kind != K::flag && arg.find('=') == std::string_view::npos) ++i;
  }
  return false;
}

}  // namespace tervik
