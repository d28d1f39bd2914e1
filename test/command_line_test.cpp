// The command line's table: each option's kind and range, where its value lands, what refuses it;
// and the one judgement of the full load's sizes against the machine.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/load_room.hpp"

namespace tervik {
namespace {

using Args = std::vector<std::string>;

// Every variable reads as empty, so no case depends on the environment the tests run in.
std::string noEnvironment(std::string_view) {
  return "";
}

using Environment = std::function<std::string(std::string_view)>;

// Puts the program's name first and a null last, as main receives them. args is a by-value copy,
// so the pointers taken from data() stay valid until parseCommandLine returns.
CommandLine parse(Args args, const Environment& environment = noEnvironment) {
  args.insert(args.begin(), "tervik");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(args.size()), argv.data(), environment);
}

// The usage error, or "" when the line was taken.
std::string refusal(const Args& args, const Environment& environment = noEnvironment) {
  // Returns the message of the UsageError the line raises, which the cases compare word for word.
  try {
    parse(args, environment);
  } catch (const UsageError& error) {
    return error.message;
  }
  return "";
}

// Cuts a range end to its whole part, so a most of 4096 gives "4096" and most + 1 gives "4097".
std::string text(double number) {
  return std::to_string(static_cast<long long>(number));
}

// Every option of a run that loads the machine may be given after these.
const Args kFullRun = {"--run", "math"};

// Puts --name value after --run math, which brings the full load, so options scoped to it are read
// rather than refused.
Args withFullRun(const std::string& name, const std::string& value) {
  Args args = kFullRun;
  args.push_back("--" + name);
  args.push_back(value);
  return args;
}

// Each count or decimal row must take its least and its most and refuse one step past either end
// with the row's own optionRefusal text. For max-temp that means 30 and 150 are taken while 29 and
// 151 are refused.
TEST(CommandLineTable, RangedOptionsTakeBothEndsAndRefuseBeyond) {
  // Counting the rows checked stops the test from passing when the table's kinds no longer select
  // the four ranged options.
  int ranged = 0;
  for (const OptionRow& row : optionTable()) {
    if (row.kind != OptionKind::count && row.kind != OptionKind::decimal) continue;
    ++ranged;
    const std::string name(row.name);
    EXPECT_EQ(refusal(withFullRun(name, text(row.least))), "") << name << " at its least";
    EXPECT_EQ(refusal(withFullRun(name, text(row.most))), "") << name << " at its most";
    const std::string above = text(row.most + 1);
    EXPECT_EQ(refusal(withFullRun(name, above)), optionRefusal(row, above)) << name;
    // Below: one less, or a sign where the range starts at 0.
    const std::string below = row.least >= 1 ? text(row.least - 1) : "-1";
    EXPECT_EQ(refusal(withFullRun(name, below)), optionRefusal(row, below)) << name;
  }
  EXPECT_EQ(ranged, 4);  // --threads, --hours, --math-seconds, --max-temp
}

// Each listed choice is taken exactly as written. The first choice in capitals, the empty word and
// the first choice without its first letter are each refused with the row's refusal.
TEST(CommandLineTable, ChoicesAreSpelledExactly) {
  for (const OptionRow& row : optionTable()) {
    if (row.kind != OptionKind::choice) continue;
    const std::string name(row.name);
    ASSERT_FALSE(row.choices.empty()) << name;
    // A full-load option is read with a full run.
    const auto given = [&](const std::string& value) {
      return row.scope == OptionScope::fullLoad ? withFullRun(name, value)
                                                : Args{"--" + name, value};
    };
    for (std::string_view choice : row.choices) {
      EXPECT_EQ(refusal(given(std::string(choice))), "") << name << " " << choice;
    }
    std::string upper(row.choices.front());
    // Moving each character by 'A' - 'a' turns lower-case letters into capitals, so "on" becomes
    // "ON".
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& wrong :
         {upper, std::string(), std::string(row.choices.front().substr(1))}) {
      EXPECT_EQ(refusal(given(wrong)), optionRefusal(row, wrong)) << name << " " << wrong;
    }
  }
}

// Each case parses one line and tests the single field it should set. A UsageError is turned into
// a failure that names the line and the message.
TEST(CommandLineTable, ValuesLandInTheirFields) {
  struct Case {
    Args args;
    std::function<bool(const CommandLine&)> landed;
  };
  // 2^64 - 1 is the largest size taken; one more is refused among the cases below.
  const std::uint64_t most = 18446744073709551615u;
  const Case cases[] = {
      {withFullRun("threads", "1"), [](auto& c) { return c.load.threads == 1; }},
      {withFullRun("threads", "2.0"), [](auto& c) { return c.load.threads == 2; }},
      {withFullRun("threads", "4096"), [](auto& c) { return c.load.threads == 4096; }},
      {withFullRun("hours", "1.5"), [](auto& c) { return c.unattended->hours == 1.5f; }},
      {withFullRun("math-seconds", "1"), [](auto& c) { return c.load.mathSeconds == 1; }},
      {withFullRun("math-seconds", "2.5"), [](auto& c) { return c.load.mathSeconds == 2.5; }},
      {withFullRun("max-temp", "85"), [](auto& c) { return c.load.maxTempC == 85; }},
      {{"--load", "full", "--max-temp=30"}, [](auto& c) { return c.load.maxTempC == 30; }},
      {kFullRun, [](auto& c) { return c.load.maxTempC == 0; }},  // the sensor's own
      {kFullRun, [](auto& c) { return c.load.together; }},
      {withFullRun("together", "off"), [](auto& c) { return !c.load.together; }},
      {{"--load", "full", "--together=on"}, [](auto& c) { return c.load.together; }},
      // Sizes: 1 byte to 2^64 - 1 here; what the machine can give is judged after.
      {withFullRun("memory-size", "1"), [](auto& c) { return c.load.memoryBytes == 1; }},
      {withFullRun("memory-size", "1.5G"),
       [](auto& c) { return c.load.memoryBytes == kGiB + kGiB / 2; }},
      {withFullRun("disk-size", "18446744073709551615"),
       [&](auto& c) { return c.load.diskBytes == most; }},
      {withFullRun("drives", "a:,H"),
       [](auto& c) {
         // Letters A to H fill slots 0 to 7 in either case, so a: and H set the first and the
         // last.
         return *c.unattended->drives ==
                std::array<bool, 8>{true, false, false, false, false, false, false, true};
       }},
      {withFullRun("config", "X.RUN"), [](auto& c) { return c.unattended->config == "X.RUN"; }},
      {{"--run", "math", "--json"}, [](auto& c) { return c.unattended->json; }},
      {withFullRun("report", "run <1>.html"),
       [](auto& c) { return c.unattended->report == "run <1>.html"; }},
      {{"--run", "disk,math"},
       [](auto& c) {
         // --run keeps the tests in the order given and brings the full load with at least one
         // thread.
         return c.unattended->tests == std::vector{TestIndex::disk, TestIndex::math} &&
                c.load.load == Load::full && c.load.threads >= 1;
       }},
      {{}, [](auto& c) { return !c.unattended && c.load.load == Load::classic; }},
      {{"--load", "full"}, [](auto& c) { return c.load.load == Load::full; }},
      {{"--run", "math", "--load=classic"}, [](auto& c) { return c.load.load == Load::classic; }},
      {{"--adapter", "mono"}, [](auto& c) { return c.modes.empty(); }},
      {{"--adapter", "ega"},
       [](auto& c) {
         return c.modes == std::set<int>{1, 2, 9};
       }},
      {{"--graphics=sixel"}, [](auto& c) { return c.graphics == GraphicsOutput::sixel; }},
      {{"--pace", "off"}, [](auto& c) { return !c.paced; }},
      {{"--printer", "|lpr"}, [](auto& c) { return c.printer == "|lpr"; }},
      {{"--drive", "D=/"}, [](auto& c) { return c.roots[3] == std::filesystem::path("/"); }},
      // "--" ends the options, with nothing after it.
      {{"--adapter", "mono", "--"}, [](auto& c) { return c.modes.empty(); }},
      // --help and --version end the walk: what follows is not read.
      {{"--adapter", "vga", "-h", "--bogus"},
       [](auto& c) { return c.asked == CommandLine::Asked::help; }},
      {{"--version", "--run", "bogus"},
       [](auto& c) { return c.asked == CommandLine::Asked::version; }},
  };
  // The joined arguments name the failing line in each message.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    try {
      EXPECT_TRUE(c.landed(parse(c.args))) << joined;
    } catch (const UsageError& error) {
      ADD_FAILURE() << joined << ": " << error.message;
    }
  }
}

// Each refusal names the option and what it needs. A bare --threads, a near miss such as --thread,
// and words after "--" each get their own wording. A full-load option in a classic run is refused
// even when its value is good.
TEST(CommandLineTable, ValuesRefusedSayWhatTheOptionNeeds) {
  struct Case {
    Args args;
    const char* error;
  };
  const Case cases[] = {
      {withFullRun("threads", "1.5"), "--threads needs a whole number from 1 to 4096"},
      {withFullRun("threads", "1e3"), "--threads needs a whole number from 1 to 4096"},
      {withFullRun("hours", "1h"), "--hours needs a number of hours such as 1.5"},
      {withFullRun("max-temp", "95.5"),
       "--max-temp needs a whole number of degrees from 30 to 150"},
      {withFullRun("max-temp", "151"), "--max-temp needs a whole number of degrees from 30 to 150"},
      {withFullRun("max-temp", "95C"), "--max-temp needs a whole number of degrees from 30 to 150"},
      {withFullRun("memory-size", "0"), "--memory-size needs a size such as 512M or 4G"},
      {withFullRun("memory-size", "18446744073709551616"),
       "--memory-size needs a size such as 512M or 4G"},
      {withFullRun("disk-size", "1.5"), "--disk-size needs a size such as 512M or 4G"},
      {withFullRun("drives", ""), "--drives: bad list ''; use letters A to H such as D,E"},
      {withFullRun("drives", "D,I"), "--drives: bad list 'D,I'; use letters A to H such as D,E"},
      {withFullRun("config", ""), "--config needs a NAME.RUN file"},
      {withFullRun("report", ""), "--report needs a file such as run.html"},
      {{"--printer", ""}, "--printer needs a device, file or |command"},
      {{"--drive", ""}, "--drive needs a mapping such as D=/mnt/usb"},
      {{"--json=1", "--run", "all"}, "unknown option '--json=1'"},
      {{"--thread", "2"}, "unknown option '--thread'"},
      {{"--threads"}, "--threads needs a value"},
      // A timed run of no time would pass at once.
      {withFullRun("math-seconds", "0"),
       "--math-seconds needs a number of seconds from 1 to 1000000, such as 60"},
      {withFullRun("math-seconds", "0.5"),
       "--math-seconds needs a number of seconds from 1 to 1000000, such as 60"},
      // After "--" nothing is an option, and the program takes nothing else.
      {{"--run", "math", "--", "--json"}, "unexpected argument '--json' after --"},
      {{"--", "stray"}, "unexpected argument 'stray' after --"},
      {{"--", "--"}, "unexpected argument '--' after --"},
      // Taken alone, refused together.
      {{"--json"}, "--hours, --drives, --config, --json, --junit and --report go with --run"},
      {{"--threads", "2"},
       "--threads goes with the full load (--load full); the menus run the classic load unless "
       "told"},
      {{"--run", "all", "--load", "classic", "--disk-size", "1G"},
       "--disk-size goes with the full load (--load full)"},
      {{"--max-temp", "80"},
       "--max-temp goes with the full load (--load full); the menus run the classic load unless "
       "told"},
      {withFullRun("together", "no"), "--together: unknown 'no'; use on or off"},
      {{"--run", "all", "--load", "classic", "--together", "off"},
       "--together goes with the full load (--load full)"},
      {{"--run", "math", "--load", "classic", "--max-temp", "80"},
       "--max-temp goes with the full load (--load full)"},
      {{"--run", "disk,,math"},
       "--run: an empty name in 'disk,,math'; use all or a comma list of disk, text, math, "
       "printer, graphics, memory"},
      // In order: the first wrong option is the one named.
      {{"--adapter", "hercules", "--bogus"},
       "unknown adapter 'hercules'; use mono, cga, ega, mcga or vga"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(refusal(c.args), c.error) << joined;
  }
}

// asksForJson scans the raw words without the table's parse. --json counts after an unknown
// option, but not when it is the value --printer takes, not when written --json=1, and not after
// "--".
TEST(CommandLineTable, JsonIsAskedForOnlyAsTheSwitch) {
  const auto asks = [](Args args) {
    args.insert(args.begin(), "tervik");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return asksForJson(static_cast<int>(args.size()), argv.data());
  };
  EXPECT_TRUE(asks({"--bogus", "--json"}));
  EXPECT_FALSE(asks({"--printer", "--json"}));
  EXPECT_TRUE(asks({"--printer=x", "--json"}));
  EXPECT_FALSE(asks({"--json=1"}));
  EXPECT_FALSE(asks({"--", "--json"}));
}

// The environment's list maps each letter once; --drive maps over it.
TEST(CommandLineTable, TervikDrivesMapsEachLetterOnce) {
  // Builds an environment whose only set variable is TERVIK_DRIVES, holding the given list.
  const auto drives = [](std::string list) {
    return [list](std::string_view name) { return name == "TERVIK_DRIVES" ? list : ""; };
  };
  // Letters are compared without case, so "d=/" maps D a second time, and the message quotes that
  // entry.
  EXPECT_EQ(refusal({}, drives("D=/tmp;E=/;d=/")),
            "TERVIK_DRIVES: drive mapping \"d=/\": drive D: is mapped twice");
  // --drive replaces the environment's D while E from the list stays. roots counts from A at 0, so
  // slot 3 is D and slot 4 is E.
  const CommandLine line = parse({"--drive", "D=/"}, drives("D=/tmp;E=/tmp"));
  EXPECT_EQ(line.roots[3], std::filesystem::path("/"));
  EXPECT_EQ(line.roots[4], std::filesystem::path("/tmp"));
}

// 4 GiB available: a reserve of 256M leaves 3.75G to test.
MemoryReport fourGiB() {
  // A MemAvailable of 4194304 kB is 4 GiB.
  MemoryReport report;
  report.meminfo = "MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\n";
  return report;
}

// --help as it reads in 80 columns: each option of the table on a line of its own, its value
// named, in the table's order, then "--"; its help wrapped onto one more line at most.
TEST(CommandLineHelp, EachOptionTakesALineOrTwoOfEightyColumnsInTableOrder) {
  // Reads usageText line by line. The first line is the usage, and the last points to the manual
  // page.
  std::vector<std::string> lines;
  std::istringstream text(usageText());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Usage: tervik [options]");
  EXPECT_NE(lines.back().find("man tervik"), std::string::npos) << lines.back();

  // Each row is expected as its name, followed by its value word when it has one, in table order,
  // with "--" last.
  std::vector<std::string> expected;
  for (const OptionRow& row : optionTable()) {
    expected.push_back("--" + std::string(row.name) +
                       (row.value.empty() ? "" : " " + std::string(row.value)));
  }
  expected.push_back("--");
  // Help text starts at index 23, just after the 23 blanks that lead a continuation line. An
  // option line's help must start at exactly that column.
  const std::string indent(23, ' ');
  std::vector<std::string> listed;
  std::vector<int> linesOf;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('{'), std::string::npos) << "a field left unfilled: " << line;
    // An option line is two blanks and then --. The first double blank after that ends the option
    // and its value, so "  --name VALUE  help" lists "--name VALUE".
    if (line.starts_with("  --")) {
      // The option and its value end where two blanks lead to the help.
      const std::size_t help = line.find("  ", 2);
      ASSERT_NE(help, std::string::npos) << "no help: " << line;
      listed.push_back(line.substr(2, help - 2));
      EXPECT_EQ(line.find_first_not_of(' ', help), indent.size()) << line;
      linesOf.push_back(1);
    } else if (line.starts_with(indent) && !linesOf.empty()) {
      ++linesOf.back();
    }
  }
  EXPECT_EQ(listed, expected);
  // No option's help may take more than two lines.
  for (std::size_t i = 0; i < linesOf.size() && i < listed.size(); ++i) {
    EXPECT_LE(linesOf[i], 2) << listed[i];
  }
}

// Memory may use what is available less 256M, which is 3.75G here. Each drive may take its free
// space less what is kept of it: 5G of the roomy drive and 768M of the small one.
TEST(LoadRoom, SizesJudgedAgainstMemoryAndEachDrive) {
  const std::uint64_t memoryMost = 4 * kGiB - 256 * kMiB;
  // 100G in all, 5% kept: 10G free leaves 5G.
  const DiskReport roomy{10 * kGiB, 100 * kGiB, 0};
  const DiskReport small{kGiB, 4 * kGiB, 0};  // 256M kept: 768M
  struct Case {
    const char* what;
    LoadSettings load;
    LoadRoom room;
    std::optional<std::string> refused;
  };
  // A full load on one thread with the sizes left unset; the defaults case shows these fit even
  // the small drive.
  const LoadSettings full{.load = Load::full, .threads = 1};
  const auto with = [&](std::uint64_t memory, std::uint64_t disk) {
    LoadSettings load = full;
    load.memoryBytes = memory;
    load.diskBytes = disk;
    return load;
  };
  // A classic load, a missing memory report or an empty drive list lets any size pass. 63 bytes is
  // below the least, 64. One byte over 3.75G is refused, and both sizes print as 3.7G. A 1G disk
  // fits C:, yet D: is named with its 768M.
  const Case cases[] = {
      {"defaults", full, {fourGiB(), {{"C:", small}}}, std::nullopt},
      {"classic", LoadSettings{.memoryBytes = kGiB << 20}, {fourGiB(), {}}, std::nullopt},
      {"63 bytes",
       with(63, 0),
       {fourGiB(), {}},
       "--memory-size 63 is less than 64 bytes, the least it can test"},
      {"64 bytes", with(64, 0), {fourGiB(), {}}, std::nullopt},
      {"at the limit", with(memoryMost, 0), {fourGiB(), {}}, std::nullopt},
      {"above it",
       with(memoryMost + 1, 0),
       {fourGiB(), {}},
       "--memory-size 3.7G is more than this machine can give; at most 3.7G"},
      {"memory not judged", with(kGiB << 20, 0), {std::nullopt, {}}, std::nullopt},
      {"disk fits",
       with(0, 5 * kGiB),
       {std::nullopt, {{"C:", roomy}, {"D:", roomy}}},
       std::nullopt},
      {"second drive small",
       with(0, kGiB),
       {std::nullopt, {{"C:", roomy}, {"D:", small}}},
       "--disk-size 1G is more than drive D: can take; at most 768M"},
      {"no drives", with(0, kGiB << 20), {std::nullopt, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadSizesRefused(c.load, c.room), c.refused) << c.what;
  }
}

}  // namespace
}  // namespace tervik
