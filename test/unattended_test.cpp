// Runs without the menus: the command-line values, the run on the headless machine, the verdict.
#include "app/unattended.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/option_values.hpp"
#include "burnin/run_controller.hpp"
#include "core/version.hpp"
#include "platform/video_modes.hpp"
#include "test/support/run_fixture.hpp"

namespace tervik::testing {
namespace {

using T = TestIndex;

TEST(UnattendedListTest, NamesAllAndBadLists) {
  using Tests = std::vector<TestIndex>;
  // The tests, or the first word that names none.
  using Result = std::variant<Tests, std::string>;
  struct Case {
    const char* list;
    bool printerNamed;
    Result result;
  };
  const Case cases[] = {
      {"all", true, Tests{T::disk, T::textMonitor, T::math, T::printer, T::graphics, T::memory}},
      // No printer named: "all" would fail on every machine without one.
      {"all", false, Tests{T::disk, T::textMonitor, T::math, T::graphics, T::memory}},
      {"printer", false, Tests{T::printer}},
      {"disk,math", false, Tests{T::disk, T::math}},
      {"memory", true, Tests{T::memory}},
      {"text,graphics,printer", false, Tests{T::textMonitor, T::graphics, T::printer}},
      {"", true, std::string("")},
      {"disk,", true, std::string("")},
      {"bogus", true, std::string("bogus")},
      {"disk,cpu,ram", true, std::string("cpu")},
      {"Disk", true, std::string("Disk")},
      {"all,disk", true, std::string("all")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseTestList(c.list, c.printerNamed), c.result) << c.list << " " << c.printerNamed;
  }
}

TEST(UnattendedListTest, HoursArePlainDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<Single> hours;
  };
  const Case cases[] = {
      {"1.5", 1.5f},
      {"12", 12.0f},
      {"0", 0.0f},
      {"0.0", 0.0f},
      {".5", 0.5f},
      {"2.", 2.0f},
      {"007", 7.0f},
      {"1000000", 1e6f},
      // Not a number of hours: a sign (even on zero), another base, an exponent, blanks.
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+1", std::nullopt},
      {"0x10", std::nullopt},
      {"0X1p3", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"1000001", std::nullopt},
      {"12h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHours(c.text), c.hours) << "[" << c.text << "]";
}

TEST(UnattendedListTest, DriveLists) {
  using Drives = std::array<bool, 8>;
  struct Case {
    const char* list;
    std::optional<Drives> drives;
  };
  const Case cases[] = {
      {"D,E", Drives{false, false, false, true, true, false, false, false}},
      {"c", Drives{false, false, true, false, false, false, false, false}},
      {"A:,H:", Drives{true, false, false, false, false, false, false, true}},
      {"D,D", Drives{false, false, false, true, false, false, false, false}},
      {"I", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
      {"D,", std::nullopt},
      {",D", std::nullopt},
      {"DE", std::nullopt},
      {"D;E", std::nullopt},
      {"1", std::nullopt},
      {"D::", std::nullopt},
      {"@", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDriveList(c.list), c.drives) << "[" << c.list << "]";
}

TEST(UnattendedListTest, JsonStringsEscapeWhatJsonCannotHoldAsItIs) {
  EXPECT_EQ(jsonString(R"(C:\LOG "x")"), R"("C:\\LOG \"x\"")");
  EXPECT_EQ(jsonString("tab\there\nnul\x01"), R"("tab\there\nnul\u0001")");
  EXPECT_EQ(jsonString(std::string("a\0b", 3)), R"("a\u0000b")");
  EXPECT_EQ(jsonString("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
  // Bytes of another encoding, a cut sequence, an overlong form: U+FFFD in their place.
  EXPECT_EQ(jsonString("\xe9t\xe9"), "\"\xef\xbf\xbdt\xef\xbf\xbd\"");
  EXPECT_EQ(jsonString("x\xe2\x82"), "\"x\xef\xbf\xbd\"");
  EXPECT_EQ(jsonString("\xc0\xaf"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
}

class UnattendedTest : public RunTest {
 protected:
  // Start-up runs again here: TERVIK keeps the data path where the fixture reads the log.
  UnattendedTest() : records(std::tmpfile()) { machine.environment["TERVIK"] = "C:\\LOG"; }
  ~UnattendedTest() override { std::fclose(records); }
  std::string echoed() {
    std::rewind(records);
    std::string text;
    for (int c; (c = std::fgetc(records)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  Outcome run(const UnattendedOptions& options, bool terminal = true) {
    return runUnattended(console, app, options, terminal, records);
  }
  long count(const std::string& message) {
    const auto messages = logMessages();
    return std::count(messages.begin(), messages.end(), message);
  }
  std::FILE* records;
};

TEST_F(UnattendedTest, WithoutATerminalTheDisplayTestsAreSkippedAndEveryRecordEchoed) {
  UnattendedOptions options;
  options.tests = {T::textMonitor, T::math, T::graphics};
  const Outcome outcome = run(options, false);
  const std::string echo = echoed();
  EXPECT_NE(echo.find("tervik: text monitor test skipped: it needs a terminal to draw on\n"),
            std::string::npos);
  EXPECT_NE(echo.find("tervik: graphics test skipped: it needs a terminal to draw on\n"),
            std::string::npos);
  EXPECT_NE(echo.find("  Start CPU and Math Tests.  Elapsed Time: 0:0:0\n"), std::string::npos);
  // The log has the same records as the echo, and nothing of the skipped tests.
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Start CPU and Math Tests.", "End CPU and Math Tests."}));
  EXPECT_EQ(echo.find("Graphics"), std::string::npos);
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(
      verdictLine(outcome, app, false).rfind("tervik: PASS  tests 1  errors 0  mismatches 0", 0),
      0u)
      << verdictLine(outcome, app, false);
}

// A terminal smaller than 80x25 is no terminal to a run: the tests that need none still run, and
// the skipped ones say why.
TEST_F(UnattendedTest, OnATerminalTooSmallTheSkippedTestsSayItsSize) {
  UnattendedOptions options;
  options.tests = {T::textMonitor, T::math, T::graphics};
  options.smallTerminal = true;
  const Outcome outcome = run(options, false);
  const std::string echo = echoed();
  EXPECT_NE(
      echo.find("tervik: text monitor test skipped: it needs a terminal of 80x25 to draw on\n"),
      std::string::npos)
      << echo;
  EXPECT_NE(echo.find("tervik: graphics test skipped: it needs a terminal of 80x25 to draw on\n"),
            std::string::npos)
      << echo;
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(runState.tally.testsRun, 1);
}

// A script waits for its verdict: without --hours the listed tests run once, however long the
// configuration's run time of 0 would have repeated them.
TEST_F(UnattendedTest, WithoutHoursOnePassUnlessTheConfigurationSetsARunTime) {
  UnattendedOptions options;
  options.tests = {T::disk, T::math};
  Outcome outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_EQ(runState.tally.testsRun, 2);
  EXPECT_EQ(count("Start CPU and Math Tests."), 1);
  EXPECT_EQ(count("Start Disk Write/Read Test on Drive C:"), 1);

  // A configuration's run time above 0 applies: the run repeats until it has passed.
  std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
  std::string file;
  for (const char* value : {"OFF", "ON", "ON", "OFF", "OFF", "ON", "OFF", "OFF", "OFF", "OFF",
                            "OFF", "OFF", "ON", "OFF", "OFF", "OFF", "OFF", "OFF"}) {
    file += std::string(value) + "\r\n";
  }
  driveC.write("LOG/LONG.RUN", file + " .0005 \r\n");  // 1.8 seconds
  options = {};
  options.config = "C:\\LOG\\LONG.RUN";
  machine.setAdvancePerRead(std::chrono::microseconds(100));
  outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_GT(runState.tally.roundsRun, 1);
  EXPECT_GE(runState.elapsedSeconds, 1);
  EXPECT_EQ(count("Start CPU and Math Tests."), runState.tally.roundsRun);

  // A run time of 0 in the file is the configuration's default, not a request to repeat.
  std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
  driveC.write("LOG/ZERO.RUN", file + " 0 \r\n");
  options.config = "C:\\LOG\\ZERO.RUN";
  outcome = run(options, false);
  EXPECT_EQ(runState.tally.testsRun, 1);
}

TEST_F(UnattendedTest, HoursZeroRepeatsUntilASignal) {
  UnattendedOptions options;
  options.tests = {T::math};
  options.hours = 0.0f;
  // Far more polls than one math test makes: only repeating passes get there.
  machine.afterPolls(20000).requestEnd(143);
  const Outcome outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::interrupted);
  EXPECT_EQ(outcome.status, 143);
  EXPECT_GT(runState.tally.roundsRun, 1);
  const std::string line = verdictLine(outcome, app, false);
  EXPECT_EQ(line.rfind("tervik: INTERRUPTED  tests ", 0), 0u) << line;
  EXPECT_EQ(
      verdictLine(outcome, app, true).rfind(R"({"verdict":"INTERRUPTED","schema":3,"tests":)", 0),
      0u);
}

// Two tests that come round again and again are two tests: each start of one is a round.
TEST_F(UnattendedTest, TheVerdictCountsEachTestOnceAndItsRoundsApart) {
  struct Case {
    const char* what;
    std::optional<Single> hours;
  };
  const Case cases[] = {{"one pass", std::nullopt}, {"until a signal", 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(driveC.path() / "LOG" / "tervik.log");
    UnattendedOptions options;
    options.tests = {T::disk, T::math};
    options.hours = c.hours;
    // Far more polls than a pass of both makes.
    if (c.hours) machine.afterPolls(200000).requestEnd(143);
    const Outcome outcome = run(options, false);
    const long rounds =
        count("Start CPU and Math Tests.") + count("Start Disk Write/Read Test on Drive C:");
    if (c.hours) {
      EXPECT_GT(rounds, 2);
    } else {
      EXPECT_EQ(rounds, 2);
    }
    const auto json = nlohmann::json::parse(verdictLine(outcome, app, true));
    EXPECT_EQ(json["tests"], 2);
    EXPECT_EQ(json["rounds"], rounds);
    const std::string line = verdictLine(outcome, app, false);
    const std::string counts = rounds == 2
                                   ? "  tests 2  errors 0 "
                                   : "  tests 2  rounds " + std::to_string(rounds) + "  errors 0 ";
    EXPECT_NE(line.find(counts), std::string::npos) << line;
  }
}
TEST_F(UnattendedTest, DrivesOnTheCommandLineOverTheConfiguration) {
  UnattendedOptions options;
  options.tests = {T::disk};
  // D: is the fixture's second drive; C:, on by default, is off.
  options.drives = std::array<bool, 8>{false, false, false, true, false, false, false, false};
  const Outcome outcome = run(options, false);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{
                               "Start Disk Write/Read Test on Drive D:",
                               "End Disk Write/Read Test on Drive D: 0 Errors.",
                           }));
  EXPECT_EQ(outcome.verdict, Verdict::pass);
  EXPECT_EQ(
      verdictLine(outcome, app, false).rfind("tervik: PASS  tests 1  errors 0  mismatches 0  ", 0),
      0u);
  EXPECT_TRUE(verdictLine(outcome, app, false).ends_with("  drives D:"))
      << verdictLine(outcome, app, false);
  const auto json = nlohmann::json::parse(verdictLine(outcome, app, true));
  EXPECT_EQ(json["drives"], (nlohmann::json{"D:"})) << json;
}

// Drives set up so that their test would fail a sound machine: said before any test, as the
// set-up problem it is, and nothing is written to the log or the drives.
TEST_F(UnattendedTest, ADriveSetUpWrongIsAnErrorBeforeAnyTest) {
  const DosSystem fixture = dos;
  const std::filesystem::path heldFile = testFileOn(driveD);
  struct Case {
    const char* what;
    std::array<bool, 8> drives;  // A: to H:
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"a drive not mapped",
       {false, false, false, true, false, true},
       [] {},
       "drive F: is not mapped: map it with --drive F=DIR or TERVIK_DRIVES"},
      {"a floppy drive not mapped",
       {true},
       [] {},
       "drive A: is not mapped: map it with --drive A=DIR or TERVIK_DRIVES"},
      {"one directory as two drives, one through a link",
       {false, false, true, true, true},
       [&] {
         const std::filesystem::path link = driveC.path() / "link";
         std::filesystem::remove(link);
         std::filesystem::create_directory_symlink(driveD.path(), link);
         DriveRoots roots;
         roots[2] = driveC.path();
         roots[3] = driveD.path();
         roots[4] = link;
         dos = DosSystem(roots, driveC.path());
       },
       "drives D: and E: are one directory, " + driveD.path().string() +
           ": their tests would write one TEST.ALF"},
  };
  for (const Case& c : cases) {
    c.make();
    UnattendedOptions options;
    options.tests = {T::disk};
    options.drives = c.drives;
    const Outcome outcome = run(options, false);
    EXPECT_EQ(outcome.verdict, Verdict::error) << c.what;
    EXPECT_EQ(outcome.status, 2) << c.what;
    EXPECT_TRUE(outcome.startUp) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    EXPECT_EQ(runState.tally.testsRun, 0) << c.what;
    EXPECT_EQ(logBytes(), "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(heldFile)) << c.what;
    dos = fixture;
  }

  // Another run on D: holds its TEST.ALF: this one would fail D: with 70.
  UnattendedOptions options;
  options.tests = {T::disk};
  options.drives = std::array<bool, 8>{false, false, true, true};
  {
    const FileLock held = console.lockFile("D:\\TEST.ALF");
    const Outcome outcome = run(options, false);
    EXPECT_EQ(outcome.verdict, Verdict::error);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.startUp);
    EXPECT_EQ(outcome.message,
              "drive D: TEST.ALF (" + heldFile.string() + ") is held by another run");
    EXPECT_EQ(logBytes(), "");
  }
  // One that a killed run left, held by nobody, is the run's to replace.
  ASSERT_TRUE(std::filesystem::exists(heldFile));
  const Outcome outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::pass) << outcome.message;
  EXPECT_FALSE(std::filesystem::exists(heldFile));
}

TEST_F(UnattendedTest, EveryListedTestSkippedTestedNothing) {
  struct Case {
    const char* what;
    std::vector<TestIndex> tests;
    bool terminal;
    std::set<int> modes;
  };
  const Case cases[] = {
      {"no terminal to draw on", {T::graphics, T::textMonitor}, false, allGraphicsModes()},
      {"a monochrome adapter", {T::graphics}, true, {}},
  };
  // A machine that tells nothing of itself: every field of the host null but what the
  // program knows on its own.
  const TempDir nothing;
  machine.environment["TERVIK_SYSFS"] = nothing.path().string();
  machine.environment["TERVIK_PROCFS"] = nothing.path().string();
  machine.host.processors = 2;
  for (const Case& c : cases) {
    UnattendedOptions options;
    options.tests = c.tests;
    console.setAvailableModes(c.modes);
    const Outcome outcome = run(options, c.terminal);
    EXPECT_EQ(outcome.verdict, Verdict::nothingTested) << c.what;
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_EQ(verdictLine(outcome, app, false),
              "tervik: NOTHING TESTED  tests 0  errors 0  mismatches 0  elapsed 0:0:0")
        << c.what;
    EXPECT_EQ(
        verdictLine(outcome, app, true),
        R"({"verdict":"NOTHING TESTED","schema":3,"tests":0,"rounds":0,"errors":0,"mismatches":0,)"
        R"("elapsed":"0:0:0","elapsedSeconds":0,"start":"2026-12-12T10:00:00+00:00",)"
        R"("end":"2026-12-12T10:00:00+00:00","host":{"hostname":null,"product":null,)"
        R"("vendor":null,"serial":null,"cpuModel":null,"microcode":null,"processors":2,)"
        R"("memoryBytes":null,"kernel":null,"version":")" +
            std::string(kVersion) + R"("}})")
        << c.what;
  }
  EXPECT_EQ(program.adapterName, VideoAdapter::mono);
}

// A log that cannot take the records is said before any test, as the set-up problem it is,
// with the log's host path and why; nothing is written through a link.
TEST_F(UnattendedTest, ALogThatCannotBeWrittenIsAnErrorBeforeAnyTest) {
  const std::filesystem::path log = driveC.path() / "LOG" / "tervik.log";
  const std::filesystem::path elsewhere = driveD.write("KEEP.TXT", "keep");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  // After the DOS name, the host's, where the program found the drive.
  const std::string host = " (" + log.string() + ")";
  const Case cases[] = {
      {"a data directory that is not there", [&] { machine.environment["TERVIK"] = "C:\\NOPE"; },
       ": its directory does not exist"},
      {"a directory", [&] { std::filesystem::create_directory(log); },
       ": it is not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, ": it is not a regular file"},
      {"a symbolic link", [&] { std::filesystem::create_symlink(elsewhere, log); },
       ": it is a symbolic link"},
      {"a read-only file",
       [&] {
         driveC.write("LOG/tervik.log", "");
         std::filesystem::permissions(log, std::filesystem::perms::owner_read);
       },
       ": it is read-only"},
  };
  for (const Case& c : cases) {
    machine.environment["TERVIK"] = "C:\\LOG";
    std::filesystem::remove_all(log);
    c.make();
    UnattendedOptions options;
    options.tests = {T::math};
    const Outcome outcome = run(options, false);
    EXPECT_EQ(outcome.verdict, Verdict::error) << c.what;
    EXPECT_EQ(outcome.status, 2) << c.what;
    EXPECT_TRUE(outcome.startUp) << c.what;
    const bool resolved = machine.environment["TERVIK"] == "C:\\LOG";
    EXPECT_EQ(outcome.message, "cannot write the log " + program.dataPath + "tervik.log" +
                                   (resolved ? host : "") + c.why)
        << c.what;
    EXPECT_TRUE(outcome.message.ends_with(c.why)) << c.what << ": " << outcome.message;
    EXPECT_EQ(runState.tally.testsRun, 0) << c.what;
  }
  EXPECT_EQ(driveD.read("KEEP.TXT"), "keep");
  EXPECT_EQ(echoed(), "");
}

// The report and the JUnit file are judged before the first test as the log is: a run of hours
// must not find at its end that its files cannot be written, nor write through a link put
// where one of them goes.
TEST_F(UnattendedTest, AReportOrJUnitFileThatCannotBeWrittenIsAnErrorBeforeAnyTest) {
  const std::filesystem::path decoy = driveD.write("KEEP.TXT", "keep");
  const std::filesystem::path output = driveC.path() / "out.xml";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"a symbolic link to a file", [&] { std::filesystem::create_symlink(decoy, output); },
       output.string(), "it is a symbolic link"},
      {"a symbolic link to nothing",
       [&] { std::filesystem::create_symlink(driveD.path() / "NEW.TXT", output); }, output.string(),
       "it is a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0); }, output.string(),
       "it is not a regular file"},
      {"a directory", [&] { std::filesystem::create_directory(output); }, output.string(),
       "Is a directory"},
      {"a device", [] {}, "/dev/null", "it is not a regular file"},
      {"a missing directory", [] {}, (driveC.path() / "none" / "out.xml").string(),
       "No such file or directory"},
      {"a directory that is a file", [] {}, (decoy / "out.xml").string(), "Not a directory"},
  };
  for (const bool junit : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (junit ? ", JUnit" : ", report"));
      std::filesystem::remove_all(output);
      c.make();
      UnattendedOptions options;
      options.tests = {T::math};
      (junit ? options.junit : options.report) = c.path;
      const Outcome outcome = run(options, false);
      EXPECT_EQ(outcome.verdict, Verdict::error);
      EXPECT_EQ(outcome.status, 2);
      EXPECT_TRUE(outcome.startUp);
      EXPECT_EQ(outcome.message, std::string("cannot write the ") +
                                     (junit ? "JUnit file " : "report ") + c.path + ": " + c.why);
      EXPECT_EQ(runState.tally.testsRun, 0);
      EXPECT_EQ(count("Start CPU and Math Tests."), 0);
    }
  }
  EXPECT_EQ(driveD.read("KEEP.TXT"), "keep");
  EXPECT_FALSE(std::filesystem::exists(driveD.path() / "NEW.TXT"));
  EXPECT_EQ(echoed(), "");
  // Where both can be written the run goes on, and nothing is left of the look.
  std::filesystem::remove_all(output);
  UnattendedOptions options;
  options.tests = {T::math};
  options.report = (driveC.path() / "run.html").string();
  options.junit = output.string();
  EXPECT_EQ(run(options, false).verdict, Verdict::pass);
  for (const auto& entry : std::filesystem::directory_iterator(driveC.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Once the run is under way a lost record is still no hardware fault: the verdict says what was
// lost and why, unless the hardware failed too.
TEST_F(UnattendedTest, ALogLostDuringTheRunIsAnErrorUnlessTheHardwareFailed) {
  const std::filesystem::path log = driveC.path() / "LOG" / "tervik.log";
  UnattendedOptions options;
  options.tests = {T::math};
  machine.afterPolls(10).then([&] {
    std::filesystem::remove(log);
    std::filesystem::create_directory(log);
  });
  Outcome outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::error) << outcome.message;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.message,
            "a log record was lost: C:\\LOG\\tervik.log: Path/File access error (error 75)");
  EXPECT_EQ(runState.tally.errorCount, 1);  // the menus' summary still counts it

  runState.tally.errorCount = 2;  // and a test's failure besides
  EXPECT_EQ(verdictOfRun(runState, 0).verdict, Verdict::fail);
}

TEST_F(UnattendedTest, TheVerdictOfEachEnding) {
  runState.tally.testsRun = 3;
  runState.tally.roundsRun = 3;
  runState.elapsedText = "0:1:5";
  runState.elapsedSeconds = 65;
  program.test(T::disk) = false;
  struct Case {
    Outcome outcome;
    Integer errors;
    Long mismatches;
    const char* line;
    const char* json;
  };
  const Case cases[] = {
      {{Verdict::pass, 0, "", false},
       0,
       0,
       "tervik: PASS  tests 3  errors 0  mismatches 0  elapsed 0:1:5",
       R"({"verdict":"PASS","schema":3,"tests":3,"rounds":3,"errors":0,"mismatches":0,"elapsed":"0:1:5",)"
       R"("elapsedSeconds":65})"},
      {{Verdict::fail, 1, "", false},
       2,
       0,
       "tervik: FAIL  tests 3  errors 2  mismatches 0  elapsed 0:1:5",
       R"({"verdict":"FAIL","schema":3,"tests":3,"rounds":3,"errors":2,"mismatches":0,"elapsed":"0:1:5",)"
       R"("elapsedSeconds":65})"},
      {{Verdict::fail, 1, "", false},
       0,
       7,
       "tervik: FAIL  tests 3  errors 0  mismatches 7  elapsed 0:1:5",
       R"({"verdict":"FAIL","schema":3,"tests":3,"rounds":3,"errors":0,"mismatches":7,"elapsed":"0:1:5",)"
       R"("elapsedSeconds":65})"},
      {{Verdict::interrupted, 130, "", false},
       0,
       0,
       "tervik: INTERRUPTED  tests 3  errors 0  mismatches 0  elapsed 0:1:5",
       R"({"verdict":"INTERRUPTED","schema":3,"tests":3,"rounds":3,"errors":0,"mismatches":0,"elapsed":"0:1:5",)"
       R"("elapsedSeconds":65})"},
      {{Verdict::error, 2, R"(cannot read the configuration C:\A "B".RUN)", true},
       0,
       0,
       R"(tervik: ERROR  cannot read the configuration C:\A "B".RUN)",
       R"({"verdict":"ERROR","message":"cannot read the configuration C:\\A \"B\".RUN"})"},
  };
  for (const Case& c : cases) {
    runState.tally.errorCount = c.errors;
    runState.tally.mismatches = c.mismatches;
    EXPECT_EQ(verdictLine(c.outcome, app, false), c.line);
    EXPECT_EQ(verdictLine(c.outcome, app, true), c.json);
  }
}

// The run's own results decide: errors or mismatches make a fail whatever stopped the run, a
// signal or a key that stopped a clean run interrupts it, a run that ran no test tested nothing.
TEST_F(UnattendedTest, WhatTheRunCountedDecidesTheVerdict) {
  struct Case {
    int endStatus;
    Integer aborted;  // a key stopped a test
    Integer errors;
    Long mismatches;
    Long testsRun;
    Verdict verdict;
    int status;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2, Verdict::pass, 0},
      {0, 0, 1, 0, 2, Verdict::fail, 1},
      {0, 0, 0, 5, 1, Verdict::fail, 1},
      {0, 0, 0, 0, 0, Verdict::nothingTested, 1},
      {130, 1, 0, 0, 2, Verdict::interrupted, 130},
      {143, 1, 3, 9, 2, Verdict::fail, 1},
      {130, 1, 0, 4, 1, Verdict::fail, 1},
      {129, 0, 0, 0, 0, Verdict::interrupted, 129},
      {0, 1, 0, 0, 1, Verdict::interrupted, 1},
      {0, 1, 2, 0, 1, Verdict::fail, 1},
  };
  for (const Case& c : cases) {
    runState.control.abortRequested = c.aborted;
    runState.tally.errorCount = c.errors;
    runState.tally.mismatches = c.mismatches;
    runState.tally.testsRun = c.testsRun;
    const Outcome outcome = verdictOfRun(runState, c.endStatus);
    EXPECT_EQ(outcome.verdict, c.verdict) << c.endStatus << " " << c.errors << " " << c.mismatches;
    EXPECT_EQ(outcome.status, c.status) << c.endStatus << " " << c.errors << " " << c.mismatches;
  }
}

// The verdict kept for a signal that ends the program at once: a fault counted before it
// outranks the interruption there too; a lost log record alone does not.
TEST_F(UnattendedTest, TheEmergencyVerdictIsAFailOnceAFaultCounted) {
  struct Case {
    Integer errors;
    std::uint64_t mismatches;
    const char* logProblem;
    const char* verdict;
    // The rest of the run's, while one test's own counts stand in the count.
    std::int64_t errorsAside = 0;
    std::uint64_t mismatchesAside = 0;
  };
  const Case cases[] = {
      {0, 0, "", "tervik: INTERRUPTED"},
      {3, 0, "", "tervik: FAIL"},
      {0, 5, "", "tervik: FAIL"},
      {1, 0, "C:\\LOG\\TERVIK.LOG: disk full", "tervik: INTERRUPTED"},
      {0, 0, "", "tervik: FAIL", 2, 0},
      {0, 0, "", "tervik: FAIL", 0, 7},
      {0, 0, "C:\\LOG\\TERVIK.LOG: disk full", "tervik: INTERRUPTED", 1, 0},
  };
  for (const Case& c : cases) {
    runState.tally.errorCount = c.errors;
    runState.tally.mismatches = c.mismatches;
    runState.tally.logProblem = c.logProblem;
    runState.tally.errorsAside = c.errorsAside;
    runState.tally.mismatchesAside = c.mismatchesAside;
    const std::string line = emergencyVerdictLine(app, false);
    EXPECT_EQ(line.substr(0, line.find("  ")), c.verdict) << line;
  }
}

// A signal in the middle of a run ends it with the abort record; after a failure was counted
// the verdict is still FAIL.
TEST_F(UnattendedTest, ASignalInterruptsTheRun) {
  machine.onPrint = [] { fail(ErrorNumber::deviceTimeout); };
  machine.afterPolls(10).requestEnd(129);
  UnattendedOptions options;
  options.tests = {T::printer, T::memory};
  const Outcome outcome = run(options, false);
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(runState.tally.errorCount, 1);
  const auto messages = logMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.rbegin()[1], "Test Aborted By User.");
  EXPECT_EQ(messages.back(), "Run Stopped by Signal SIGHUP.");
  EXPECT_EQ(verdictLine(outcome, app, false).rfind("tervik: FAIL  tests 2  errors 1", 0), 0u)
      << verdictLine(outcome, app, false);
}

// On a terminal a key stops the run as it stops a test in the menus: the rest of the list
// never ran, so it is no pass.
TEST_F(UnattendedTest, AKeyOnTheTerminalInterruptsTheRun) {
  machine.afterPolls(3).type("x");
  UnattendedOptions options;
  options.tests = {T::math, T::memory};
  const Outcome outcome = run(options, true);
  EXPECT_EQ(outcome.verdict, Verdict::interrupted);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(logMessages().back(), "Test Aborted By User.");
}

// Nothing may end the program without its verdict: a failure nobody traps, or memory running
// out, ends the run with an ERROR and its message.
TEST_F(UnattendedTest, AFailureThatEndsTheRunIsAnErrorVerdict) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    const char* message;
  };
  const Case cases[] = {
      {"memory runs out", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"something not an exception", [] { throw 42; }, "an unknown failure"},
  };
  for (const Case& c : cases) {
    machine.onPrint = c.thrower;
    UnattendedOptions options;
    options.tests = {T::printer};
    const Outcome outcome = run(options, false);
    EXPECT_EQ(outcome.verdict, Verdict::error) << c.what;
    EXPECT_EQ(outcome.status, 2) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    EXPECT_FALSE(outcome.startUp) << c.what;
    EXPECT_EQ(verdictLine(outcome, app, false), std::string("tervik: ERROR  ") + c.message);
    EXPECT_EQ(verdictLine(outcome, app, true),
              std::string(R"({"verdict":"ERROR","message":")") + c.message + "\"}");
    // The records stopped going to standard error with the run.
    const auto before = echoed().size();
    writeLogRecord(testRun(), "after the run");
    EXPECT_EQ(echoed().size(), before) << c.what;
  }
}

// What is wrong with the file is said, so that it can be put right without guessing.
TEST_F(UnattendedTest, AConfigurationThatCannotBeReadIsAStartUpErrorSayingWhy) {
  std::string switches;
  for (int i = 0; i < 18; ++i) switches += "OFF\r\n";
  driveC.write("LOG/NEG.RUN", switches + " -2 \r\n");
  driveC.write("LOG/WORDS.RUN", switches + " twelve \r\n");
  driveC.write("LOG/SHORT.RUN", "OFF\r\nON\r\n");
  std::filesystem::create_directory(driveC.path() / "LOG" / "DIR.RUN");
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\LOG\\MISSING.RUN", "it does not exist"},
      {"C:\\NOPE\\X.RUN", "its directory does not exist"},
      {"C:\\LOG\\DIR.RUN", "it is not a regular file"},
      {"C:\\LOG\\SHORT.RUN", "line 3: missing, the file ends before its 19 lines"},
      {"C:\\LOG\\NEG.RUN", "line 19: the run time '-2' is negative"},
      {"C:\\LOG\\WORDS.RUN", "line 19: the run time 'twelve' is no number of hours"},
  };
  for (const Case& c : cases) {
    UnattendedOptions options;
    options.tests = {T::math};
    options.config = c.path;
    const Outcome outcome = run(options);
    EXPECT_EQ(outcome.verdict, Verdict::error) << c.path;
    EXPECT_EQ(outcome.status, 2) << c.path;
    EXPECT_TRUE(outcome.startUp) << c.path;
    EXPECT_EQ(outcome.message,
              std::string("cannot read the configuration ") + c.path + ": " + c.why);
    EXPECT_EQ(logBytes(), "") << c.path;
  }
}

// A newer version's file names what is wrong with it rather than passing for a corrupt one.
TEST_F(UnattendedTest, AConfigurationFromANewerVersionIsRefusedByName) {
  std::string switches;
  for (int i = 0; i < 18; ++i) switches += "OFF\r\n";
  driveC.write("LOG/NEWER.RUN", switches + " 0 \r\nON\r\n");
  UnattendedOptions options;
  options.tests = {T::math};
  options.config = "C:\\LOG\\NEWER.RUN";
  const Outcome outcome = run(options);
  EXPECT_EQ(outcome.verdict, Verdict::error);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(outcome.startUp);
  EXPECT_EQ(outcome.message,
            "the configuration C:\\LOG\\NEWER.RUN is from a newer version: it holds tests this "
            "version does not know");
  EXPECT_EQ(logBytes(), "");
}

// Who, what and when: the machine read from its files, the start and end from its clock, in
// its zone. The classic load has them too, without the watch's health and samples.
TEST_F(UnattendedTest, TheJsonSaysWhenAndOnWhichMachineTheRunWas) {
  const TempDir tree;
  tree.write("proc/sys/kernel/hostname", "bench-04\n");
  tree.write("proc/sys/kernel/osrelease", "6.8.0-45-generic\n");
  tree.write("proc/cpuinfo",
             "processor\t: 0\nmodel name\t: AMD EPYC 7443P\nmicrocode\t: 0xa0011d1\n");
  tree.write("proc/meminfo", "MemTotal:        1024 kB\n");
  tree.write("sys/class/dmi/id/product_name", "R650\n");
  tree.write("sys/class/dmi/id/sys_vendor", "Dell Inc.\n");
  tree.write("sys/class/dmi/id/product_serial", "7XK2QH3\n");
  machine.environment["TERVIK_SYSFS"] = (tree.path() / "sys").string();
  machine.environment["TERVIK_PROCFS"] = (tree.path() / "proc").string();
  machine.host.processors = 6;
  // Two seconds before a new year, five hours west of UTC; the run takes seven and a half.
  machine.setTime({2026, 12, 31, 23, 59, 58, 0, -300});
  machine.onKeyRead = [this, moved = false]() mutable {
    if (std::exchange(moved, true)) return;
    LocalTime later = machine.time();
    later.second += 7;
    later.millisecond += 500;  // the run clock counts in timer ticks
    machine.setTime(later);
  };
  UnattendedOptions options;
  options.tests = {T::math};
  const Outcome outcome = run(options, false);
  ASSERT_EQ(outcome.verdict, Verdict::pass);
  const auto json = nlohmann::json::parse(verdictLine(outcome, app, true));
  EXPECT_EQ(json["schema"], 3);
  EXPECT_EQ(json["start"], "2026-12-31T23:59:58-05:00");
  EXPECT_EQ(json["end"], "2027-01-01T00:00:05-05:00");
  EXPECT_EQ(json["elapsed"], "0:0:7");
  EXPECT_EQ(json["elapsedSeconds"], 7);
  EXPECT_EQ(json["host"], (nlohmann::json{{"hostname", "bench-04"},
                                          {"product", "R650"},
                                          {"vendor", "Dell Inc."},
                                          {"serial", "7XK2QH3"},
                                          {"cpuModel", "AMD EPYC 7443P"},
                                          {"microcode", "0xa0011d1"},
                                          {"processors", 6},
                                          {"memoryBytes", 1024 * 1024},
                                          {"kernel", "6.8.0-45-generic"},
                                          {"version", std::string(kVersion)}}));
  EXPECT_FALSE(json.contains("health"));
  EXPECT_FALSE(json.contains("samples"));
  // The text line stays as it was.
  EXPECT_EQ(verdictLine(outcome, app, false),
            "tervik: PASS  tests 1  errors 0  mismatches 0  elapsed 0:0:7");
}

// A run killed on the way has no end of its own: its verdict ends where its clock stood.
TEST_F(UnattendedTest, WithoutAnEndTheRunEndsWhereItsClockStood) {
  runState.tally.startedAt = LocalTime{2026, 12, 31, 23, 59, 50, 0, 90};
  runState.elapsedSeconds = 15;
  runState.elapsedText = "0:0:15";
  const auto json =
      nlohmann::json::parse(verdictLine({Verdict::interrupted, 143, "", false}, app, true));
  EXPECT_EQ(json["start"], "2026-12-31T23:59:50+01:30");
  EXPECT_EQ(json["end"], "2027-01-01T00:00:05+01:30");
}

}  // namespace
}  // namespace tervik::testing
