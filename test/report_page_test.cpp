// The HTML report of a run: escaping, what the page shows of the JSON, its plots, its file.
#include "app/report_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/unattended.hpp"
#include "burnin/run_controller.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using Json = nlohmann::ordered_json;
using T = TestIndex;

// A markup payload shared by the fixture's host name, record and added test name, so each of those
// paths into the page must escape the same string.
constexpr const char* kScript = "<script>alert(1)</script>";
// A payload that opens with a quote and a bracket, used for a drive name and the printer target;
// it reaches the page intact only if quotes are escaped as well as angle brackets.
constexpr const char* kImage = "\"><img src=x onerror=alert(1)>";

// Each markup character (&, <, >, the double quote and the single quote) maps to its entity. Text
// that is already an entity is escaped again, so "&amp;" becomes "&amp;amp;". UTF-8 bytes above
// ASCII pass through unchanged.
TEST(ReportPageTest, EscapesEveryMarkupCharacter) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text 1.5 GB/s", "plain text 1.5 GB/s"},
      {"a & b", "a &amp; b"},
      {"<b>", "&lt;b&gt;"},
      {R"(say "hi")", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {kScript, "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {kImage, "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  // Streaming the input text names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(htmlEscape(c.text), c.escaped) << c.text;
}

// A watched full run as the verdict writes it; `fail` makes it one that found a fault.
Json fullRun(bool fail) {
  // Seven readings taken two seconds apart; nullptr marks a point not read. cpuC is null at index
  // 2, so it draws as a line of 2 points (indices 0 and 1) and one of 4 (indices 3 to 6), the {2,
  // 4} expected later. The math throughput has points only at indices 1 and 2, and memory only at
  // 3 to 5. machineChecks and deferredErrors are all null.
  Json samples{{"seconds", {0, 2, 4, 6, 8, 10, 12}},
               {"cpuC", {41.5, 63.25, nullptr, 71.75, 72.5, 58.125, 44.0}},
               {"cpuMHz", {3100, 3050, 3000, 2950, 2900, 2850, 2800}},
               {"throttleCount", {0, 0, 1, 3, 3, 3, 3}},
               {"edacCorrected", {11, 11, nullptr, 11, fail ? 12 : 11, fail ? 12 : 11, 11}},
               {"edacUncorrected", {0, 0, 0, 0, 0, 0, 0}},
               {"machineChecks", Json(7, nullptr)},
               {"deferredErrors", Json(7, nullptr)},
               {"throughput",
                {{"math", {nullptr, 61.2, 62.4, nullptr, nullptr, nullptr, nullptr}},
                 {"memory", {nullptr, nullptr, nullptr, 4100.5, 4200.5, 4150.5, nullptr}}}},
               {"throughputUnits", {{"math", "GFLOP/s"}, {"memory", "MB/s"}}}};
  // `fail` changes the verdict, the error and mismatch totals, the memory result and the EDAC
  // rise. The second drive name carries the attribute payload.
  Json verdict{{"verdict", fail ? "FAIL" : "PASS"},
               {"schema", 2},
               {"load", "full"},
               {"threads", 6},
               {"tests", 3},
               {"errors", fail ? 1 : 0},
               {"mismatches", fail ? 17 : 0},
               {"elapsed", "0:0:12"},
               {"elapsedSeconds", 12},
               {"start", "2026-12-13T18:20:05+01:00"},
               {"end", "2026-12-13T18:20:17+01:00"},
               {"drives", {"D:", kImage}}};
  // The disk result holds one row per drive. Its two byte counts differ by one, so matching
  // ">1073741824</td>" cannot be satisfied by the other drive's cell.
  verdict["results"] = {{{"name", "math"},
                         {"valuesVerified", 987654321},
                         {"seconds", 2.125},
                         {"errors", 0},
                         {"mismatches", 0},
                         {"observed", {{"gflops", 61.875}, {"vectorBits", 256.0}}}},
                        {{"name", "memory"},
                         {"bytesVerified", 123456789012},
                         {"seconds", 6.375},
                         {"errors", fail ? 1 : 0},
                         {"mismatches", fail ? 17 : 0},
                         {"observed", {{"lockSeconds", 0.028125}}}},
                        {{"name", "disk"},
                         {"bytesVerified", 2147483648},
                         {"seconds", 3.5},
                         {"errors", 0},
                         {"mismatches", 0},
                         {"drives",
                          {{{"drive", "D:"},
                            {"bytesVerified", 1073741824},
                            {"seconds", 1.625},
                            {"errors", 0},
                            {"mismatches", 0}},
                           {{"drive", kImage},
                            {"bytesVerified", 1073741825},
                            {"seconds", 1.875},
                            {"errors", 0},
                            {"mismatches", 0}}}}}};
  // Nulls here are skipped by expectNumbersShown, which checks only numbers. The "unavailable"
  // names become the page's "Not available:" sentence.
  verdict["health"] = {
      {"cpuCelsius", {{"first", 41.5}, {"last", 44.0}, {"highest", 72.5}}},
      {"cpuMeanKHz", nullptr},
      {"throttleCount", {{"first", 5}, {"last", 8}, {"rise", 3}}},
      {"throttleMs", nullptr},
      {"throttleSeconds", nullptr},
      {"edacCorrected", {{"first", 11}, {"last", fail ? 12 : 11}, {"rise", fail ? 1 : 0}}},
      {"edacUncorrected", {{"first", 0}, {"last", 0}, {"rise", 0}}},
      {"machineChecks", nullptr},
      {"deferredErrors", nullptr},
      {"kernelHardwareErrors", 0},
      {"unavailable", {"CPU Frequency", "Machine Checks"}},
      {"smart", {{{"drive", "D:"}, {"device", "/dev/sdb"}, {"reallocated", nullptr}}}},
      {"kernelRecordsLost", 0}};
  verdict["samples"] = samples;
  // The host name carries the script payload, and it must appear as an escaped table cell.
  verdict["host"] = {{"hostname", kScript}, {"product", "R650"},          {"vendor", nullptr},
                     {"processors", 6},     {"memoryBytes", 68719476736}, {"version", "4.2"}};
  return verdict;
}

// The settings come first as name and value pairs, including a printer target that carries the
// attribute payload. The kept records follow in run order; the second one holds the script payload
// and a bare ampersand.
ReportInputs inputs() {
  return {{{"--run", "math,memory,disk"}, {"--printer", std::string("|lpr ") + kImage}},
          {"12-13-2026  18:20:05  Start CPU and Math Tests.  Elapsed Time: 0:0:0",
           std::string("12-13-2026  18:20:09  Disk D: ") + kScript + " & more",
           "12-13-2026  18:20:17  End Memory Tests.  Elapsed Time: 0:0:12"}};
}

// The points of each polyline of each series, in page order.
std::map<std::string, std::vector<std::size_t>> polylines(const std::string& page) {
  // Keyed by series name; each vector lists its polylines' point counts in page order.
  std::map<std::string, std::vector<std::size_t>> found;
  // A polyline tag matches only if data-series comes before points within the tag.
  const std::regex line(R"re(<polyline [^>]*data-series="([^"]*)" points="([^"]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), line); it != std::sregex_iterator();
       ++it) {
    // Points are separated by single spaces, so the count is spaces plus one; "1,2 3,4" gives 2.
    const std::string points = (*it)[2];
    found[(*it)[1]].push_back(
        static_cast<std::size_t>(std::count(points.begin(), points.end(), ' ') + 1));
  }
  return found;
}

std::size_t occurrences(const std::string& page, const std::string& text) {
  std::size_t count = 0;
  // The search resumes one character past each hit, so overlapping hits count separately: "aa"
  // occurs twice in "aaa".
  for (auto at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++count;
  return count;
}

// Every number under `value` shown as the JSON writes it: in a cell of its own, or after its
// name in a list of observed figures.
void expectNumbersShown(const Json& value, const std::string& page, const std::string& where) {
  // Recurses through objects and arrays and builds a path such as results.observed.gflops; array
  // elements use their index as the key. Strings, booleans and nulls are not checked.
  for (const auto& [key, item] : value.items()) {
    if (item.is_structured()) {
      expectNumbersShown(item, page, where + "." + key);
    } else if (item.is_number()) {
      // dump() gives the JSON form (2.125, 987654321, 0.028125), so the page must print each
      // number exactly as the verdict holds it.
      const std::string text = item.dump();
      // The second form matches observed figures listed as "name value", e.g. "gflops 61.875".
      const bool shown = page.find(">" + text + "</td>") != std::string::npos ||
                         page.find(key + " " + text) != std::string::npos;
      EXPECT_TRUE(shown) << where << "." << key << " = " << text;
    }
  }
}

// Both runs share the same samples apart from the EDAC readings, so one set of expectations covers
// both.
TEST(ReportPageTest, APassingAndAFailingRunShowTheirVerdictFiguresRecordsAndPlots) {
  for (const bool fail : {false, true}) {
    const Json verdict = fullRun(fail);
    const std::string page = reportPage(verdict, inputs());
    SCOPED_TRACE(fail ? "failing run" : "passing run");
    EXPECT_NE(page.find(fail ? R"(<h1 class="verdict fail" id="verdict">FAIL</h1>)"
                             : R"(<h1 class="verdict pass" id="verdict">PASS</h1>)"),
              std::string::npos);
    // A point not read breaks the line; each stretch of a test's throughput is one line.
    const std::map<std::string, std::vector<std::size_t>> expected{
        {"throughput-math", {2}}, {"throughput-memory", {3}}, {"cpuC", {2, 4}},
        {"cpuMHz", {7}},          {"throttleCount", {7}},     {"edacCorrected", {2, 4}},
        {"edacUncorrected", {7}}};
    // The whole map is compared, so a series drawn when it should not be, or split differently,
    // also fails.
    EXPECT_EQ(polylines(page), expected);
    // The error counter plot appears because the EDAC series have readings.
    EXPECT_EQ(occurrences(page, R"(data-plot="errorCounters")"), 1u);
    EXPECT_EQ(occurrences(page, "Error counters: not available"), 0u);
    // Each test's start and end marked on every plot.
    const std::size_t plots = occurrences(page, "data-plot=");
    // The number of plots found is also the count each test mark must reach below.
    EXPECT_EQ(plots, 6u);
    for (const std::string mark :
         {">math start<", ">math end<", ">memory start<", ">memory end<"}) {
      EXPECT_EQ(occurrences(page, mark), plots) << mark;
    }
    for (const Json& result : verdict["results"]) expectNumbersShown(result, page, "results");
    expectNumbersShown(verdict["health"], page, "health");
    EXPECT_NE(page.find("Highest CPU temperature: <b>72.5 C</b>"), std::string::npos);
    EXPECT_NE(page.find("Not available: CPU Frequency, Machine Checks."), std::string::npos);
    // The records in order, escaped.
    const std::size_t first = page.find("<li>12-13-2026  18:20:05  Start CPU and Math Tests.");
    const std::size_t second = page.find(
        "<li>12-13-2026  18:20:09  Disk D: &lt;script&gt;alert(1)&lt;/script&gt; &amp; more</li>");
    const std::size_t third = page.find("<li>12-13-2026  18:20:17  End Memory Tests.");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
  }
}

// Without any error counter, read or written (an older verdict), the page says so instead of
// drawing an empty plot.
TEST(ReportPageTest, ErrorCountersNeverReadAreNotAvailable) {
  // These four counters are the only ones removed; with all of them null or absent, the error
  // counter plot has nothing to draw.
  const char* const counters[] = {"edacCorrected", "edacUncorrected", "machineChecks",
                                  "deferredErrors"};
  // true sets every reading to null; false removes the keys from the samples.
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "all null" : "not in the samples");
    Json verdict = fullRun(false);
    for (const char* counter : counters) {
      if (written) {
        verdict["samples"][counter] = Json(7, nullptr);
      } else {
        verdict["samples"].erase(counter);
      }
    }
    const std::string page = reportPage(verdict, inputs());
    EXPECT_EQ(occurrences(page, "<p class=\"na\">Error counters: not available</p>"), 1u);
    EXPECT_EQ(occurrences(page, R"(data-plot="errorCounters")"), 0u);
    const auto lines = polylines(page);
    for (const char* counter : counters) EXPECT_FALSE(lines.contains(counter)) << counter;
    // The seven series of the full run minus the two EDAC lines; machineChecks and deferredErrors
    // never drew a line.
    EXPECT_EQ(lines.size(), 5u);
  }
}

// Markup from a host name, a drive, a printer target or a record shows as text; nothing runs.
TEST(ReportPageTest, OutsideTextNeverBecomesMarkup) {
  // The failing run, so an error or mismatch detail that reaches the page is covered too.
  Json verdict = fullRun(true);
  // A test name reaches the plots' titles and marks, SVG text.
  verdict["samples"]["throughput"][kScript] = {1, 2, nullptr, nullptr, nullptr, nullptr, nullptr};
  const std::string page = reportPage(verdict, inputs());
  // A raw tag anywhere in the page fails the test, whatever its source.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // Nothing fetched from elsewhere.
  for (const char* fetch : {"http", "<link", "@import", "url("}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
  EXPECT_NE(page.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("|lpr &quot;&gt;&lt;img"), std::string::npos);
  // The added test name escaped inside the SVG mark text.
  EXPECT_NE(page.find(">&lt;script&gt;alert(1)&lt;/script&gt; start<"), std::string::npos);
}

// These verdicts carry no samples or results, and the inputs are empty.
TEST(ReportPageTest, EachVerdictHasItsClass) {
  struct Case {
    Json verdict;
    const char* heading;
  };
  const Case cases[] = {
      {{{"verdict", "INTERRUPTED"}}, R"(<h1 class="verdict interrupted" id="verdict">)"},
      {{{"verdict", "NOTHING TESTED"}}, R"(<h1 class="verdict nothing" id="verdict">)"},
      {{{"verdict", "ERROR"}, {"message", "cannot read <x>"}},
       R"(<h1 class="verdict error" id="verdict">)"},
  };
  for (const Case& c : cases) {
    const std::string page = reportPage(c.verdict, {});
    EXPECT_NE(page.find(c.heading), std::string::npos) << c.verdict.dump();
    // No watch: the page says so rather than drawing empty plots.
    EXPECT_EQ(page.find("<svg"), std::string::npos) << c.verdict.dump();
  }
  // The ERROR verdict's message is shown, escaped, in a table cell.
  EXPECT_NE(reportPage(cases[2].verdict, {}).find("<td>cannot read &lt;x&gt;</td>"),
            std::string::npos);
}

// writeReport returns std::nullopt on success and otherwise the text "cannot write the report
// <path>: <reason>".
TEST(ReportPageTest, AFileThatCannotBeWrittenSaysWhyAndEndsInAnError) {
  const TempDir dir;
  // The parent directory does not exist, so the system error text is used.
  const std::string missing = (dir.path() / "no such" / "run.html").string();
  EXPECT_EQ(writeReport(missing, "page"),
            "cannot write the report " + missing + ": No such file or directory");
  EXPECT_EQ(writeReport(dir.path().string(), "page"),
            "cannot write the report " + dir.path().string() + ": Is a directory");
  const std::string written = (dir.path() / "run.html").string();
  // A plain name in an existing directory is written.
  EXPECT_EQ(writeReport(written, "page"), std::nullopt);
  EXPECT_EQ(dir.read("run.html"), "page");
  // A device is no file to fill, whoever may write it.
  EXPECT_EQ(writeReport("/dev/full", "page"),
            "cannot write the report /dev/full: it is not a regular file");
  // A failed machine keeps its status; a signal keeps its own; the rest is an error.
  struct Case {
    Outcome outcome;
    int status;
  };
  // Each outcome holds a verdict, its status, a message and a flag. pass with 0 maps to 2, fail
  // keeps 1, interrupted keeps 143 but turns 1 into 2, and nothingTested and error map to 2.
  const Case cases[] = {
      {{Verdict::pass, 0, "", false}, 2},
      {{Verdict::fail, 1, "", false}, 1},
      {{Verdict::interrupted, 143, "", false}, 143},
      {{Verdict::interrupted, 1, "", false}, 2},
      {{Verdict::nothingTested, 1, "", false}, 2},
      {{Verdict::error, 2, "x", false}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusAfterUnwrittenReport(c.outcome), c.status) << c.outcome.status;
  }
}

// The file is made beside its name and renamed into place: a file there is replaced, not
// written through (its other names keep what they held), and nothing else is left behind.
TEST(ReportPageTest, AFileIsReplacedWholeAndNothingIsLeftBeside) {
  const TempDir dir;
  const auto page = dir.write("run.html", "old page");
  // A hard link shares the file's contents. If the report were written into the existing file,
  // copy.html would read "new page" too.
  std::filesystem::create_hard_link(page, dir.path() / "copy.html");
  // An ordinary regular file at the name is accepted.
  EXPECT_EQ(outputRefusal(page.string()), std::nullopt);
  ASSERT_EQ(writeReport(page.string(), "new page"), std::nullopt);
  EXPECT_EQ(dir.read("run.html"), "new page");
  EXPECT_EQ(dir.read("copy.html"), "old page");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  // Only the two names remain, so no temporary file stays beside the report.
  EXPECT_EQ(names, (std::vector<std::string>{"copy.html", "run.html"}));
}

// What is put at the page's name during the run (a link, a FIFO, a device) is left as it is:
// the page is not written, and says why.
TEST(ReportPageTest, WhatIsPlantedAtItsNameIsNeverWrittenThrough) {
  const TempDir dir;
  // The decoy must still read "keep" after every case.
  const auto decoy = dir.write("decoy", "keep");
  const auto page = dir.path() / "run.html";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* why;
  };
  const Case cases[] = {
      {"a link to a file", [&] { std::filesystem::create_symlink(decoy, page); },
       "it is a symbolic link"},
      {"a link to nothing", [&] { std::filesystem::create_symlink(dir.path() / "new", page); },
       "it is a symbolic link"},
      {"a link to a device", [&] { std::filesystem::create_symlink("/dev/null", page); },
       "it is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing a symlink removes the link, not its target, so the decoy survives between cases.
    std::filesystem::remove(page);
    // The name is free before planting, so this first check passes. What is planted arrives
    // between the check and the write.
    ASSERT_EQ(outputRefusal(page.string()), std::nullopt);
    c.plant();
    // Checked again at the writing: a FIFO would otherwise hold it for ever.
    EXPECT_EQ(outputRefusal(page.string()), c.why);
    EXPECT_EQ(writeReport(page.string(), "page"),
              "cannot write the report " + page.string() + ": " + c.why);
    EXPECT_EQ(dir.read("decoy"), "keep");
    // The dangling link must not create its target through the write.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, 2u);  // the decoy and what was planted
  }
}

class ReportRunTest : public RunTest {
 protected:
  // Each run's records go to an anonymous temporary file, which the destructor closes.
  ReportRunTest() : records(std::tmpfile()) { machine.environment["TERVIK"] = "C:\\LOG"; }
  ~ReportRunTest() override { std::fclose(records); }
  std::FILE* records;
};

// A signal in the middle of a run: the page is still made, INTERRUPTED, with the run's records
// up to the signal's own, the same as the log's.
TEST_F(ReportRunTest, AnInterruptedRunHasItsPageWithItsRecords) {
  // The end request with status 143 arrives after ten key polls, during the math test.
  machine.afterPolls(10).requestEnd(143);
  UnattendedOptions options;
  options.tests = {T::math, T::memory};
  options.report = (driveC.path() / "run.html").string();
  std::vector<std::string> kept;
  // `kept` collects the run's records for the page as they are written.
  const Outcome outcome = runUnattended(console, app, options, false, records, &kept);
  ASSERT_EQ(outcome.verdict, Verdict::interrupted);
  const Json verdict = verdictJson(outcome, app);
  // The verdict object must match the single verdict line once both are parsed and dumped.
  EXPECT_EQ(verdict.dump(), Json::parse(verdictLine(outcome, app, true)).dump());
  const std::string page =
      reportPage(verdict, {reportSettings(options, app.run.load, "/dev/lp0"), kept});
  ASSERT_EQ(writeReport(options.report, page), std::nullopt);
  const std::string read = driveC.read("run.html");
  EXPECT_NE(read.find(R"(<h1 class="verdict interrupted" id="verdict">INTERRUPTED</h1>)"),
            std::string::npos);
  const std::vector<std::string> messages = logMessages();
  // There is one kept record per log message, and each contains its message; each must also appear
  // escaped as a list item.
  ASSERT_EQ(kept.size(), messages.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_NE(kept[i].find(messages[i]), std::string::npos) << kept[i];
    EXPECT_NE(read.find("<li>" + htmlEscape(kept[i]) + "</li>"), std::string::npos) << kept[i];
  }
  EXPECT_EQ(messages.back(), "Run Stopped by Signal SIGTERM.");
  // --run lists only the tests chosen for this run.
  EXPECT_NE(read.find("<tr><th>--run</th><td>math,memory</td></tr>"), std::string::npos);
}

// The skipped display tests' lines are records of the run too.
TEST_F(ReportRunTest, TheLinesOfSkippedTestsAreKept) {
  UnattendedOptions options;
  options.tests = {T::textMonitor, T::math};
  std::vector<std::string> kept;
  // The text monitor test is skipped when no terminal is available, and the math test still
  // passes.
  ASSERT_EQ(runUnattended(console, app, options, false, records, &kept).verdict, Verdict::pass);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), "tervik: text monitor test skipped: it needs a terminal to draw on");
  // The skip line is kept for the page but never logged, so `kept` holds one more entry than the
  // log.
  EXPECT_EQ(kept.size(), logMessages().size() + 1);
}

}  // namespace
}  // namespace tervik::testing
