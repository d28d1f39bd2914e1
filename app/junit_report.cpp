/*
 * Builds a JUnit XML file from the run's tally and from the fault records gathered while the run
 * went on. addRecordsByTest must be called before the run starts: its observer clears a
 * RecordsByTest at run start, wraps the run's record echo so that each fault record is filed under
 * the test in progress or the run, and notes at each test's start and end whether a stop was asked
 * for during it. junitXml turns each TestReport into one or more Case values, adds cases for
 * run-level faults, interruption and error, and then streams them all through Writer, a libxml2
 * text writer into a memory buffer. writeJunitFile turns a writer failure into a returned reason
 * and writes the text through writeOutput.
 */
#include "app/junit_report.hpp"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/html_page.hpp"
#include "burnin/test_table.hpp"
#include "core/version.hpp"

namespace tervik {

namespace {

// The record's message, without the date and time before it and the elapsed time after it.
std::string recordMessage(std::string_view line) {
  // Skips two fields that each end at a double space. For "d  t  Drive D: read error  Elapsed
  // Time: 5" the result is "Drive D: read error". A line with fewer than two double spaces is
  // returned whole, with its elapsed time kept.
  std::size_t from = 0;
  for (int field = 0; field < 2; ++field) {
    const std::size_t gap = line.find("  ", from);
    if (gap == std::string_view::npos) return std::string(line);
    from = gap + 2;
  }
  std::string_view message = line.substr(from);
  const std::size_t elapsed = message.rfind("  Elapsed Time: ");
  if (elapsed != std::string_view::npos) message = message.substr(0, elapsed);
  return std::string(message);
}

// XML 1.0 holds no other control characters and only well-formed UTF-8: a record from a host
// path in another encoding must not spoil the file.
std::string xmlText(std::string_view text) {
  // Each rejected byte, control character or noncharacter becomes this one sequence.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // Only tab, LF and CR pass among the bytes below 0x20; 0x7F is kept as it is.
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
        out += kReplacement;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // The lead byte gives the length. F5–FF fall into the 3 branch here, but the `byte < 0xF5`
    // test on the next line rejects them. Continuation bytes and C0/C1 get 0, which also rules out
    // two-byte overlong forms.
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0                 ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 0;
    bool whole = length != 0 && byte < 0xF5 && i + length <= text.size();
    std::uint32_t code = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    // Every continuation byte must be 10xxxxxx. For C3 A9 the code starts at 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no characters.
    whole = whole && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    // Only the lead byte is replaced and the scan goes on at the next byte. For E2 82 'x', both E2
    // and 82 are replaced and 'x' is kept.
    if (!whole) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Characters, but none that XML holds.
    const bool forbidden = code == 0xFFFE || code == 0xFFFF;
    out.append(forbidden ? kReplacement : text.substr(i, length));
    i += length;
  }
  return out;
}

// Negative times are clamped to zero, with three decimals: 1.23456 gives "1.235" and -0.5 gives
// "0.000".
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::max(0.0, seconds));
  return text;
}

// Fifteen significant digits without trailing zeros: 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string figureText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The machine's clock as the JUnit schema's dateTime, without the zone.
std::string timestampText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// One testcase element. Each entry in `failures` becomes its own failure element. `error`, when
// set, becomes a single error element whose type is `errorType`, and only the run-error case sets
// that to "error".
struct Case {
  std::string classname;
  std::string name;
  double seconds = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::string> failures;
  std::optional<std::string> error;
  std::string errorType = "interrupted";
};

// Every libxml2 call goes through check, so any negative result throws runtime_error. finish frees
// the writer and nulls it, so the destructor frees only the buffer. finish must come after the
// last end().
class Writer {
 public:
  // The output is indented by two spaces and starts with a UTF-8 declaration.
  Writer() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0)) {
    if (writer_ == nullptr) throw std::runtime_error("cannot start the XML writer");
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, reinterpret_cast<const xmlChar*>("  "));
    check(xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr));
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
  }
  void start(const char* element) {
    check(xmlTextWriterStartElement(writer_, reinterpret_cast<const xmlChar*>(element)));
  }
  // Values pass through xmlText first; the writer itself escapes markup in them.
  void attribute(const char* name, std::string_view value) {
    check(xmlTextWriterWriteAttribute(writer_, reinterpret_cast<const xmlChar*>(name),
                                      reinterpret_cast<const xmlChar*>(xmlText(value).c_str())));
  }
  void text(std::string_view value) {
    check(xmlTextWriterWriteString(writer_,
                                   reinterpret_cast<const xmlChar*>(xmlText(value).c_str())));
  }
  void end() { check(xmlTextWriterEndElement(writer_)); }
  std::string finish() {
    check(xmlTextWriterEndDocument(writer_));
    xmlFreeTextWriter(std::exchange(writer_, nullptr));
    return {reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
            static_cast<std::size_t>(xmlBufferLength(buffer_))};
  }

 private:
  static void check(int result) {
    if (result < 0) throw std::runtime_error("the XML writer failed");
  }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

// An empty list writes no properties element at all.
void writeProperties(Writer& xml, const std::vector<std::pair<std::string, std::string>>& list) {
  if (list.empty()) return;
  xml.start("properties");
  for (const auto& [name, value] : list) {
    xml.start("property");
    xml.attribute("name", name);
    xml.attribute("value", value);
    xml.end();
  }
  xml.end();
}

// A test's faults by drive: a record names its drive; one that names none goes to the first
// drive, so that no fault is lost.
std::vector<Case> driveCases(const TestReport& report, const std::vector<std::string>& faults) {
  // Makes one case per drive, named after the drive. Each case gets bytesVerified, errors and
  // mismatches in that order, followed by all of the test's figures. Pre: report.drives is not
  // empty, since the fallback owner is front().
  std::vector<Case> cases;
  for (const DriveReport& drive : report.drives) {
    Case c{"tervik." + std::string(report.name), drive.drive, drive.seconds, {}, {}, {}};
    c.properties = {{"bytesVerified", std::to_string(drive.bytesVerified)},
                    {"errors", std::to_string(drive.errors)},
                    {"mismatches", std::to_string(drive.mismatches)}};
    cases.push_back(std::move(c));
  }
  for (const auto& [name, value] : report.figures) {
    for (Case& c : cases) c.properties.emplace_back(name, figureText(value));
  }
  for (const std::string& fault : faults) {
    // A fault goes to the last drive whose "Drive <name>" appears in it. With drives C: and D:,
    // "Drive D: mismatch" goes to D:, while "timeout" goes to C:.
    Case* owner = &cases.front();
    for (Case& c : cases) {
      if (fault.find("Drive " + c.name) != std::string::npos) owner = &c;
    }
    owner->failures.push_back(fault);
  }
  return cases;
}

}  // namespace

// A linear search by test name. The pointer it returns is used at once, before any later
// emplace_back can move tests_.
TestRecords* RecordsByTest::find(std::string_view test) {
  const auto found = std::ranges::find(tests_, test, &TestRecords::test);
  return found == tests_.end() ? nullptr : &*found;
}

void RecordsByTest::runStart() {
  tests_.clear();
  runFaults_.clear();
}

// A test's first start appends its entry, so tests_ keeps first-run order; a later start reuses
// the entry and its faults. The flags are snapshotted here so that testEnd can tell whether a stop
// came during this test.
void RecordsByTest::testStart(const RunControl& control, std::string_view test, bool endRequested) {
  TestRecords* records = find(test);
  if (records == nullptr) {
    records = &tests_.emplace_back();
    records->test = test;
  }
  records->abortBefore = control.abortRequested;
  records->endBefore = endRequested;
}

void RecordsByTest::testEnd(const RunControl& control, std::string_view test, bool endRequested) {
  TestRecords* records = find(test);
  if (records == nullptr) return;
  // A request that was already pending when the test started does not mark it stopped. An unknown
  // test is ignored.
  if ((control.abortRequested && !records->abortBefore) || (endRequested && !records->endBefore)) {
    records->stopped = true;
  }
}

void RecordsByTest::record(const RunControl& control, std::string_view line, bool fault) {
  if (!fault) return;
  // A fault with no test in progress, or with a test that has no entry, goes to the run-level
  // list.
  TestRecords* records = control.testInProgress.empty() ? nullptr : find(control.testInProgress);
  (records != nullptr ? records->faults : runFaults_).push_back(recordMessage(line));
}

// The collector is shared by the observer lambdas and the caller, which gets only a const view.
// The wrapped echo holds a reference to the RunState, so the echo must not outlive it.
std::shared_ptr<const RecordsByTest> addRecordsByTest(RunState& run) {
  auto records = std::make_shared<RecordsByTest>();
  // The echo is the run's own, set up just before the run starts and dropped after it: it is
  // passed on.
  run.control.observers.push_back({
      .onRunStart =
          [records](const TestRun& testRun) {
            RunState& state = testRun.run;
            records->runStart();
            // The earlier echo is captured by value at run start: the collector sees each line
            // first, then passes it on unchanged.
            state.control.recordEcho = [records, &state, echo = state.control.recordEcho](
                                           std::string_view line, bool fault) {
              records->record(state.control, line, fault);
              if (echo) echo(line, fault);
            };
          },
      .onTestStart =
          [records](const TestRun& testRun, const TestEntry& test) {
            records->testStart(testRun.run.control, test.commandName,
                               testRun.con.endRequested() != 0);
          },
      .onTestEnd =
          [records](const TestRun& testRun, const TestEntry& test, TestReport&) {
            records->testEnd(testRun.run.control, test.commandName,
                             testRun.con.endRequested() != 0);
          },
  });
  return records;
}

std::string junitXml(const Outcome& outcome, const AppState& app, const RecordsByTest& records) {
  const RunState& run = app.run;
  std::vector<Case> cases;
  for (const TestReport& report : run.tally.reports) {
    // The matching test's faults are copied, or an empty list is used when the test made no
    // records.
    const auto found = std::ranges::find(records.tests(), report.name, &TestRecords::test);
    const std::vector<std::string> faults =
        found != records.tests().end() ? found->faults : std::vector<std::string>{};
    std::vector<Case> made;
    // Without drives a single case is made. bytesVerified and valuesVerified are added only when
    // nonzero; errors and mismatches are always added.
    if (!report.drives.empty()) {
      made = driveCases(report, faults);
    } else {
      Case c{"tervik." + std::string(report.name),
             std::string(report.name),
             report.seconds,
             {},
             faults,
             {}};
      if (report.bytesVerified != 0) {
        c.properties.emplace_back("bytesVerified", std::to_string(report.bytesVerified));
      }
      if (report.valuesVerified != 0) {
        c.properties.emplace_back("valuesVerified", std::to_string(report.valuesVerified));
      }
      c.properties.emplace_back("errors", std::to_string(report.errors));
      c.properties.emplace_back("mismatches", std::to_string(report.mismatches));
      for (const auto& [name, value] : report.figures) {
        c.properties.emplace_back(name, figureText(value));
      }
      made.push_back(std::move(c));
    }
    // A stopped test marks only its last case, which is its last drive when it has drives.
    if (outcome.verdict == Verdict::interrupted && found != records.tests().end() &&
        found->stopped) {
      made.back().error = "INTERRUPTED";
    }
    for (Case& c : made) cases.push_back(std::move(c));
  }
  // What the health watch found while no single test ran: before the first, between tests,
  // while several ran at once, at the run's end.
  if (!records.runFaults().empty()) {
    // This case has zero time and one failure per run-level fault.
    cases.push_back({"tervik.health", "health", 0, {}, records.runFaults(), {}});
  }
  // A run stopped between tests, or that a failure ended, still says so.
  if (outcome.verdict == Verdict::interrupted &&
      std::ranges::none_of(cases, [](const Case& c) { return c.error.has_value(); })) {
    // When nothing is marked yet, the last case takes the interruption. For tests A then B with
    // neither stopped, B's last case gets it; with no cases at all, a "run" case is made for it.
    if (cases.empty()) cases.push_back({"tervik.run", "run", 0, {}, {}, {}});
    cases.back().error = "INTERRUPTED";
  }
  if (outcome.verdict == Verdict::error) {
    // The error verdict gets its own case carrying the message, even when an interrupted case
    // already exists.
    cases.push_back({"tervik.run", "run", 0, {}, {}, outcome.message, "error"});
  }

  // Cases are counted, not records: one case with three faults adds 1 to `failures`.
  std::size_t failures = 0;
  std::size_t errors = 0;
  for (const Case& c : cases) {
    if (!c.failures.empty()) ++failures;
    if (c.error) ++errors;
  }
  // The run's wall time: tests that ran at once would add up to more than it took.
  const double seconds = run.tally.startedAt ? run.runSeconds : 0;
  // One testsuites element wraps a single testsuite, and both carry the same counts.
  Writer xml;
  xml.start("testsuites");
  xml.attribute("name", "tervik");
  xml.attribute("tests", std::to_string(cases.size()));
  xml.attribute("failures", std::to_string(failures));
  xml.attribute("errors", std::to_string(errors));
  xml.attribute("time", secondsText(seconds));
  xml.start("testsuite");
  xml.attribute("name", "tervik");
  xml.attribute("tests", std::to_string(cases.size()));
  xml.attribute("failures", std::to_string(failures));
  xml.attribute("errors", std::to_string(errors));
  xml.attribute("skipped", "0");
  xml.attribute("time", secondsText(seconds));
  if (run.tally.startedAt) xml.attribute("timestamp", timestampText(*run.tally.startedAt));
  // Falls back to "localhost" when no host facts or hostname are known.
  xml.attribute("hostname", run.tally.host && run.tally.host->hostname ? *run.tally.host->hostname
                                                                       : "localhost");
  std::vector<std::pair<std::string, std::string>> suite{
      {"verdict", std::string(verdictLine(outcome, app, false))},
      {"version", std::string(kVersion)},
      {"load", run.load.load == Load::full ? "full" : "classic"}};
  writeProperties(xml, suite);
  for (const Case& c : cases) {
    xml.start("testcase");
    xml.attribute("classname", c.classname);
    xml.attribute("name", c.name);
    xml.attribute("time", secondsText(c.seconds));
    writeProperties(xml, c.properties);
    // Each fault appears both as the message attribute and as the element's text.
    for (const std::string& fault : c.failures) {
      xml.start("failure");
      xml.attribute("message", fault);
      xml.attribute("type", "fault");
      xml.text(fault);
      xml.end();
    }
    if (c.error) {
      xml.start("error");
      xml.attribute("message", *c.error);
      xml.attribute("type", c.errorType);
      xml.end();
    }
    xml.end();
  }
  // Closes testsuite, then testsuites.
  xml.end();
  xml.end();
  return xml.finish();
}

std::optional<std::string> writeJunitFile(const std::string& path, const Outcome& outcome,
                                          const AppState& app, const RecordsByTest& records) {
  std::string text;
  try {
    text = junitXml(outcome, app, records);
  } catch (const std::exception& error) {
    // Any failure of the XML writer becomes the returned reason, and nothing is written.
    return error.what();
  }
  // Makes sure the file ends with a newline.
  if (!text.ends_with('\n')) text += '\n';
  if (auto refused = writeOutput(path, text)) return "cannot write " + path + ": " + *refused;
  return std::nullopt;
}

}  // namespace tervik
