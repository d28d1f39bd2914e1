// A rack's verdict files as one table: the figures, the medians, the marks of the host that
// differs, the files that are no verdict, and the page.
#include "app/rack_summary.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/unattended.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using Json = nlohmann::ordered_json;
using testing::TempDir;

// A verdict as a full run writes it, with the figures a rack's summary reads.
Json verdict(const char* hostname, const char* verdictName, int errors, double memoryBytes,
             double mathValues, double gflops, Json cpuHighest, Json health) {
  // Builds the verdict field by field: a math result always, with its gflops under observed; a
  // memory result only for a positive byte count; mismatches at four times the errors; health only
  // when an object is given, with cpuCelsius null when no highest reading is given; and a host
  // only for a non-null hostname.
  Json results = Json::array();
  results.push_back({{"name", "math"},
                     {"valuesVerified", mathValues},
                     {"seconds", 2.0},
                     {"errors", 0},
                     {"mismatches", 0},
                     {"observed", {{"gflops", gflops}}}});
  if (memoryBytes > 0) {
    results.push_back({{"name", "memory"},
                       {"bytesVerified", memoryBytes},
                       {"seconds", 1.0},
                       {"errors", errors},
                       {"mismatches", errors * 4}});
  }
  Json line{{"verdict", verdictName},   {"schema", 2},       {"load", "full"}, {"errors", errors},
            {"mismatches", errors * 4}, {"results", results}};
  if (health.is_object()) {
    health["cpuCelsius"] = cpuHighest.is_null()
                               ? Json(nullptr)
                               : Json{{"first", 40}, {"last", 60}, {"highest", cpuHighest}};
    line["health"] = health;
  }
  if (hostname) line["host"] = {{"hostname", hostname}, {"cpuModel", "invented"}};
  return line;
}

// Four hosts: node-b hotter, node-c slower in memory, node-d failed, its memory test absent and
// its temperature not read, its hostname not known.
struct InventedRack {
  // Besides the four verdicts, the directory holds a JSON file that is no verdict, a cut-off one
  // and a text file. node-d's verdict has no host, so its row takes its name from its file, and
  // its emptied observed leaves GFLOP/s as -.
  TempDir dir;
  InventedRack() {
    dir.write(
        "node-a.json",
        verdict("node-a", "PASS", 0, 4000e6, 60e6, 100, 70, {{"throttleSeconds", 0.0}}).dump());
    dir.write(
        "node-b.json",
        verdict("node-b", "PASS", 0, 4200e6, 64e6, 104, 85, {{"throttleSeconds", 12.5}}).dump());
    dir.write("node-c.json",
              verdict("node-c", "PASS", 0, 3100e6, 62e6, 99, 72,
                      {{"throttleSeconds", nullptr}, {"throttleCount", {{"rise", 3}}}})
                  .dump());
    Json failed = verdict(nullptr, "FAIL", 2, 0, 40e6, 0, nullptr, Json::object());
    failed["results"][0]["observed"] = Json::object();
    dir.write("node-d.json", failed.dump());
    dir.write("inventory.json", R"({"all": {"hosts": ["node-a"]}})");
    dir.write("broken.json", "{\"verdict\": \"PA");
    dir.write("notes.txt", "not read");
  }
};

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Reads the file from its start and closes it, so each temporary file can be read only once.
std::string readBack(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Output and errors go to temporary files so that both streams can be compared whole, along with
// the status.
Ran summary(const std::string& directory, const std::string& report = "") {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = runRackSummary(directory, report, out, err);
  return {status, readBack(out), readBack(err)};
}

// Rates are amounts over seconds, in millions: node-a's 60e6 values in 2 s give 30.0 and 4000e6
// bytes in 1 s give 4000.0. The CPU median of 70, 72 and 85 is 72, and 85 is more than 10 above
// it. node-c's 3100 is under 80% of 4000, which is 3200, and node-d's 20.0 is under 80% of 30.5,
// which is 24.4.
TEST(RackSummaryTest, TheInventedRackMarksTheSlowTheHotAndTheFailed) {
  const InventedRack rack;
  const Ran ran = summary(rack.dir.path().string());
  // The memory median is that of the three hosts that have the figure (4000), not of four with a
  // 0 (3550, under which node-c would pass); the math median is of four (30.5).
  EXPECT_EQ(ran.out,
            "HOST    VERDICT  ERRORS  MISMATCHES  math Mvalues/s  math GFLOP/s  memory MB/s  CPU C "
            "max  THROTTLED\n"
            "node-a  PASS          0           0           30.0          100.0      4000.0       "
            "70.0        0.0s\n"
            "node-b  PASS          0           0           32.0          104.0      4200.0       "
            "85.0*      12.5s\n"
            "node-c  PASS          0           0           31.0           99.0      3100.0*      "
            "72.0          3x\n"
            "node-d  FAIL          2           8           20.0*             -           -       "
            "   -           -\n"
            "* node-b: CPU C max 85.0 is more than 10 C above the rack's median 72.0\n"
            "* node-c: memory MB/s 3100.0 is below 80% of the rack's median 4000.0\n"
            "* node-d: math Mvalues/s 20.0 is below 80% of the rack's median 30.5\n");
  // A failed host alone or a marked figure alone gives status 1, as the cases further down show.
  EXPECT_EQ(ran.status, 1);
  const std::string dir = rack.dir.path().string();
  // Only the two .json files that are no verdict are noted; notes.txt draws no line.
  EXPECT_EQ(ran.err, "tervik: " + dir + "/broken.json: not JSON, skipped\n" + "tervik: " + dir +
                         "/inventory.json: not a Tervik verdict, skipped\n");
}

// The input is sorted first: {10, 10, 1, 1000} becomes 1, 10, 10, 1000, and the two middle values
// average to 10. No values give no median rather than 0.
TEST(RackSummaryTest, TheMedianOfTheFiguresThereAre) {
  struct Case {
    std::vector<double> values;
    std::optional<double> median;
  };
  const Case cases[] = {
      {{}, std::nullopt},      {{5}, 5}, {{3, 1}, 2}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5},
      {{10, 10, 1, 1000}, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(medianOf(c.values), c.median);
}

// The memory rate is stored under the column name the table shows, and only when one is given.
RackHost host(const char* name, const char* verdictName, std::optional<double> memory,
              std::optional<double> celsius) {
  RackHost h;
  h.host = name;
  h.verdict = verdictName;
  if (memory) h.throughput.emplace_back("memory MB/s", *memory);
  h.cpuHighestC = celsius;
  return h;
}

// The limits hold at their edges. With a memory median of 100, a host at exactly 80 is not marked,
// and neither is one exactly 10 C above a temperature median of 60; 79.9 and 70.5 are marked. A
// FAIL or ERROR verdict gives status 1 even with nothing marked, and hosts with no figures give 0.
TEST(RackSummaryTest, OffOnlyPastTheLimitsAndThePassOnlyOfAllPassing) {
  struct Case {
    const char* what;
    std::vector<RackHost> hosts;
    std::size_t off;
    int status;
  };
  const Case cases[] = {
      {"alike", {host("a", "PASS", 100, 60), host("b", "PASS", 100, 60)}, 0, 0},
      {"just 80% and just 10 C above",
       {host("a", "PASS", 100, 60), host("b", "PASS", 80, 70), host("c", "PASS", 100, 50)},
       0,
       0},
      {"a little slower and hotter still",
       {host("a", "PASS", 100, 60), host("b", "PASS", 79.9, 70.5), host("c", "PASS", 100, 50)},
       2,
       1},
      {"one failed", {host("a", "PASS", 100, 60), host("b", "FAIL", 100, 60)}, 0, 1},
      {"an error verdict", {host("a", "PASS", 100, 60), host("b", "ERROR", {}, {})}, 0, 1},
      {"nothing read anywhere", {host("a", "PASS", {}, {}), host("b", "PASS", {}, {})}, 0, 0},
      // Runs that stopped early or tested nothing are set against the median of the others:
      // with them in it (35) b would pass.
      {"stopped runs out of the throughput's median",
       {host("a", "PASS", 100, {}), host("b", "PASS", 60, {}), host("c", "INTERRUPTED", 10, {}),
        host("d", "NOTHING TESTED", 10, {})},
       3,
       1},
      {"stopped runs out of the temperature's median",
       {host("a", "PASS", {}, 60), host("b", "PASS", {}, 60), host("c", "INTERRUPTED", {}, 90),
        host("d", "INTERRUPTED", {}, 90), host("e", "NOTHING TESTED", {}, 90)},
       3,
       1},
  };
  // In the temperature case the median is that of a and b, 60, so all three stopped runs at 90 are
  // marked; counted in, they would make the median 90 and none would be marked.
  for (const Case& c : cases) {
    const RackSummary summary = summarizeRack(c.hosts);
    EXPECT_EQ(summary.off.size(), c.off) << c.what;
    EXPECT_EQ(rackStatus(summary), c.status) << c.what;
  }
}

// Fields of the wrong type are dropped one by one rather than read as 0. Errors given as text are
// missing, and a hostname of 7 gives way to the name passed in. The memory result with 0 seconds
// and the disk result with its bytes as text give no rate, and the bare 5 among the results is
// passed over. Math still gives 4e6 values over 2 s, which is 2.0 Mvalues/s.
TEST(RackSummaryTest, FiguresOfOddShapeAreMissingNeverZero) {
  std::string why;
  const auto odd = readRackVerdict(R"({"verdict": "PASS", "errors": "many", "host": {"hostname": 7},
      "results": [{"name": "memory", "bytesVerified": 5e9, "seconds": 0},
                  {"name": "disk", "bytesVerified": "5e9", "seconds": 2},
                  {"name": "math", "valuesVerified": 4e6, "seconds": 2, "observed": 3}, 5],
      "health": {"cpuCelsius": {"highest": null}, "throttleCount": null}})",
                                   "rack-7", why);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->host, "rack-7");
  EXPECT_FALSE(odd->errors.has_value());
  ASSERT_EQ(odd->throughput.size(), 1u);
  EXPECT_EQ(odd->throughput[0].first, "math Mvalues/s");
  EXPECT_DOUBLE_EQ(odd->throughput[0].second, 2.0);
  EXPECT_FALSE(odd->cpuHighestC.has_value());
  EXPECT_EQ(odd->throttled, "");
  // A verdict needs an object with a non-empty text verdict; an array, null, an empty or numeric
  // verdict and empty input are all refused.
  for (const char* notVerdict : {"[]", "null", R"({"verdict": ""})", R"({"verdict": 1})", ""}) {
    EXPECT_FALSE(readRackVerdict(notVerdict, "x", why).has_value()) << notVerdict;
  }
}

// Two files that name the same host get their file names in parentheses, so the two rows stay
// apart.
TEST(RackSummaryTest, TwoNamesOfOneMachineAreToldApartByTheirFiles) {
  const TempDir dir;
  for (const char* name : {"rack1", "rack2"}) {
    dir.write(std::string(name) + ".json",
              verdict("vm", "PASS", 0, 100e6, 10e6, 10, nullptr, Json::object()).dump());
  }
  const Ran ran = summary(dir.path().string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("\nvm (rack1)  PASS"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\nvm (rack2)  PASS"), std::string::npos) << ran.out;
}

// A suffix that tells two files apart is never the name of another host of the rack.
TEST(RackSummaryTest, ToldApartNeverAsAnotherHost) {
  const TempDir dir;
  for (const auto& [file, name] :
       {std::pair{"rack1", "vm"}, std::pair{"rack2", "vm"}, std::pair{"other", "vm (rack1)"}}) {
    dir.write(std::string(file) + ".json",
              verdict(name, "PASS", 0, 100e6, 10e6, 10, nullptr, Json::object()).dump());
  }
  const Ran ran = summary(dir.path().string());
  std::set<std::string> names;
  std::istringstream rows(ran.out);
  std::string row;
  std::getline(rows, row);  // the titles
  while (std::getline(rows, row)) {
    // A row's name is the text before its verdict column, less its padding; three different names
    // mean no two rows share one.
    std::string name = row.substr(0, row.find("  PASS"));
    while (name.ends_with(' ')) name.pop_back();
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u) << ran.out;
  EXPECT_TRUE(names.contains("vm (rack1)")) << ran.out;
  EXPECT_TRUE(names.contains("vm (rack2)")) << ran.out;
}

// What a remote host's file says reaches the terminal as text: an escape sequence does not
// clear the screen, a newline does not split its row.
TEST(RackSummaryTest, ControlCharactersInTheFilesAreShownAsMarks) {
  const TempDir dir;
  // The hostname carries an escape sequence, a newline, a bell and a two-byte sequence at its end,
  // and the result name gets a carriage return.
  Json hostile = verdict("node\x1B[2J\nfake  PASS\x07\xC2\x9B", "PASS", 0, 100e6, 10e6, 10, nullptr,
                         Json::object());
  hostile["results"][0]["name"] = "ma\rth";
  dir.write("hostile.json", hostile.dump());
  dir.write("plain.json",
            verdict("plain", "PASS", 0, 100e6, 10e6, 10, nullptr, Json::object()).dump());
  const Ran ran = summary(dir.path().string());
  for (const char control : {'\x1B', '\r', '\x07'}) {
    EXPECT_EQ(ran.out.find(control), std::string::npos) << ran.out;
  }
  EXPECT_EQ(ran.out.find("\xC2\x9B"), std::string::npos) << ran.out;
  // Three newlines are the title row and the two host rows; a newline kept from the hostname would
  // make four.
  EXPECT_EQ(std::ranges::count(ran.out, '\n'), 3) << ran.out;
  // Each control character becomes one ?, and the two bytes at the end together become a single
  // one, so the row keeps its columns.
  EXPECT_NE(ran.out.find("\nnode?[2J?fake  PASS??  PASS"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("ma?th Mvalues/s"), std::string::npos) << ran.out;
}

// What does not add up is said beside the table: a PASS that counted errors is a FAIL, a schema
// this version does not know may be misread; files that are no verdict, or too large to be
// one, are skipped with a note, never waited on or read whole.
TEST(RackSummaryTest, OddFilesAreNotedAndWhatIsNoVerdictSkipped) {
  const TempDir dir;
  const std::string d = dir.path().string();
  dir.write("a-fine.json",
            verdict("fine", "PASS", 0, 100e6, 10e6, 10, nullptr, Json::object()).dump());
  dir.write("b-claims.json",
            verdict("claims", "PASS", 12, 100e6, 10e6, 10, nullptr, Json::object()).dump());
  Json future = verdict("future", "PASS", 0, 100e6, 10e6, 10, nullptr, Json::object());
  future["schema"] = 99;
  dir.write("c-future.json", future.dump());
  // A plain open for reading blocks on a FIFO that has no writer.
  ASSERT_EQ(::mkfifo((dir.path() / "d-fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "e-device.json");
  std::filesystem::create_directory(dir.path() / "f-directory.json");
  std::filesystem::create_symlink("g-loop.json", dir.path() / "g-loop.json");
  {
    std::ofstream big(dir.path() / "h-big.json");
    big << "{";
  }
  // Growing the file past its single brace makes it one byte over the limit without writing its
  // contents.
  std::filesystem::resize_file(dir.path() / "h-big.json", kLargestVerdictBytes + 1);
  const Ran ran = summary(d);
  // The PASS with 12 errors counts as FAIL, which gives status 1; the 48 in its note is the
  // helper's four mismatches per error.
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("\nclaims  FAIL "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\nfuture  PASS"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err,
            "tervik: " + d +
                "/b-claims.json: PASS with 12 errors and 48 mismatches, counted as FAIL\n" +
                "tervik: " + d +
                "/c-future.json: schema 99 is not one this version knows, its figures may be "
                "misread\n" +
                "tervik: " + d + "/d-fifo.json: not a regular file, skipped\n" + "tervik: " + d +
                "/e-device.json: not a regular file, skipped\n" + "tervik: " + d +
                "/f-directory.json: not a regular file, skipped\n" + "tervik: " + d +
                "/g-loop.json: cannot be read: Too many levels of symbolic links, skipped\n" +
                "tervik: " + d + "/h-big.json: larger than 64 MiB, skipped\n");
  // The schemas there are, and a verdict without one (an ERROR, one from before), pass unnoted.
  for (const std::string& schema : {std::string("1"), std::to_string(kVerdictSchema)}) {
    std::string why;
    const auto known =
        readRackVerdict(R"({"verdict": "PASS", "errors": 0, "schema": )" + schema + "}", "x", why);
    ASSERT_TRUE(known.has_value());
    EXPECT_TRUE(known->notes.empty()) << schema;
  }
  // Zero, a fraction, a quoted 1 and one past the current schema each still give a verdict, with
  // exactly one note.
  for (const std::string& schema : {std::string("0"), std::string("1.5"), std::string("\"1\""),
                                    std::to_string(kVerdictSchema + 1)}) {
    std::string why;
    const auto unknown =
        readRackVerdict(R"({"verdict": "PASS", "schema": )" + schema + "}", "x", why);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->notes.size(), 1u) << schema;
  }
  std::string why;
  // The arrow relies on the ERROR verdict being read; the missing schema adds no note.
  EXPECT_TRUE(readRackVerdict(R"({"verdict": "ERROR", "message": "m"})", "x", why)->notes.empty());
}

TEST(RackSummaryTest, ThePageShowsTheTableAndEscapesWhatTheHostsSay) {
  const InventedRack rack;
  // Markup in the hostname and in the verdict must reach the page as entities, leaving no live tag
  // from the files.
  const char* hostile = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>";
  rack.dir.write("node-e.json",
                 verdict(hostile, "<b>PASS</b>", 0, 4100e6, 61e6, 101, 71, Json::object()).dump());
  const auto page = rack.dir.path() / "rack.html";
  const Ran ran = summary(rack.dir.path().string(), page.string());
  EXPECT_EQ(ran.status, 1);
  const std::string html = rack.dir.read("rack.html");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // <, > and the double quote become &lt;, &gt; and &quot;, and the apostrophe in the note becomes
  // &#39;.
  EXPECT_NE(html.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img src=x "
                      "onerror=alert(2)&gt;</td><td>&lt;b&gt;PASS&lt;/b&gt;</td>"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<h1 class="verdict fail" id="verdict">FAIL</h1>)"), std::string::npos);
  // A marked figure keeps its asterisk, and its cell gets the off class.
  EXPECT_NE(html.find(R"(<td class="n off">3100.0*</td>)"), std::string::npos);
  EXPECT_NE(html.find("<li>node-c: memory MB/s 3100.0 is below 80% of the rack&#39;s median"),
            std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);  // nothing from elsewhere
}

// Status 2 comes from each of three cases: a directory that does not exist, one whose only JSON
// file is no verdict, and a page path in a directory that does not exist.
TEST(RackSummaryTest, NoDirectoryNoVerdictsOrAnUnwrittenPageAreErrors) {
  const TempDir empty;
  empty.write("inventory.json", "{}");
  EXPECT_EQ(summary((empty.path() / "absent").string()).status, 2);
  const Ran none = summary(empty.path().string());
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no verdict files"), std::string::npos) << none.err;
  const InventedRack rack;
  const Ran unwritten = summary(rack.dir.path().string(), "/nonexistent/dir/rack.html");
  EXPECT_EQ(unwritten.status, 2);
  EXPECT_NE(unwritten.err.find("cannot write the report /nonexistent/dir/rack.html"),
            std::string::npos);
}

// Puts the program name first and builds a null-terminated argv of pointers into args, which stays
// alive through the call; the callback returns an empty string for any name it is given.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tervik");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(args.size()), argv.data(),
                          [](std::string_view) { return std::string(); });
}

// A summary takes a directory and a page and sets nothing of an unattended run. Each case below
// pairs it with a run option, or gives it no directory, and must be refused with exactly that
// message.
TEST(RackSummaryTest, TheCommandLineTakesADirectoryAndAPageButNothingOfARun) {
  const CommandLine line = parse({"--summary", "rack", "--report", "rack.html"});
  ASSERT_TRUE(line.summary.has_value());
  EXPECT_EQ(*line.summary, "rack");
  EXPECT_EQ(line.summaryReport, "rack.html");
  EXPECT_FALSE(line.unattended.has_value());
  struct Case {
    std::vector<std::string> args;
    const char* refusal;
  };
  const Case cases[] = {
      {{"--summary", "rack", "--run", "math"},
       "--run and --summary go apart: a summary reads verdicts written"},
      {{"--summary", "rack", "--json"}, "--json goes with --run, not with --summary"},
      {{"--threads", "2", "--summary", "rack"}, "--threads goes with a run, not with --summary"},
      {{"--summary="}, "--summary needs a directory of verdict files"},
  };
  for (const Case& c : cases) {
    std::string refusal;
    // refusal stays empty when no UsageError is thrown, so a line that is accepted fails the
    // comparison.
    try {
      parse(c.args);
    } catch (const UsageError& error) {
      refusal = error.message;
    }
    EXPECT_EQ(refusal, c.refusal);
  }
}

}  // namespace
}  // namespace tervik
