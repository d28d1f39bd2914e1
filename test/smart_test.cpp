#include "load/smart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

namespace fs = std::filesystem;

// TERVIK_SOURCE_DIR comes from the build, so the fixtures are read from the source tree whatever
// the working directory is.
const fs::path kFixtures = fs::path(TERVIK_SOURCE_DIR) / "test/fixtures/smart";

// A missing fixture reads as an empty string, which parseSmartJson rejects, so a bad name fails at
// ASSERT_TRUE instead of comparing garbage.
std::string fixture(const char* name) {
  std::ifstream in(kFixtures / name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The ATA fixture fills the attribute figures, while the NVMe-only ones stay nullopt; the next
// test shows the reverse.
TEST(Smart, AtaFigures) {
  const auto figures = parseSmartJson(fixture("sdb.json"));
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->protocol, SmartProtocol::ata);
  EXPECT_EQ(figures->device, "/dev/sdb");
  EXPECT_EQ(figures->model, "TERVIK TEST HDD 2TB");
  EXPECT_EQ(figures->serial, "TV0001ATA");
  EXPECT_EQ(figures->passed, true);
  EXPECT_EQ(figures->exitStatus, kSmartErrorLogHasErrors);
  EXPECT_EQ(figures->reallocatedSectors, 8u);
  EXPECT_EQ(figures->pendingSectors, 2u);
  EXPECT_EQ(figures->offlineUncorrectable, 1u);
  EXPECT_EQ(figures->crcErrors, 12u);
  EXPECT_EQ(figures->mediaErrors, std::nullopt);
  EXPECT_EQ(figures->errorLogEntries, std::nullopt);
  EXPECT_EQ(figures->criticalWarning, std::nullopt);
}

TEST(Smart, NvmeFigures) {
  const auto figures = parseSmartJson(fixture("nvme0n1.json"));
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->protocol, SmartProtocol::nvme);
  EXPECT_EQ(figures->device, "/dev/nvme0n1");
  EXPECT_EQ(figures->exitStatus, 0);
  EXPECT_EQ(figures->mediaErrors, 5u);
  EXPECT_EQ(figures->errorLogEntries, 31u);
  EXPECT_EQ(figures->criticalWarning, 4u);
  EXPECT_EQ(figures->reallocatedSectors, std::nullopt);
  EXPECT_EQ(figures->crcErrors, std::nullopt);
}

// Each text is either not JSON, a cut-off object, valid JSON whose top level is not an object, or
// an object with trailing text, so the whole input must be one object.
TEST(Smart, OutputThatIsNotJsonOrNotAnObject) {
  for (const char* text : {"", "smartctl 7.3 2022-02-28", "{\"smartctl\": ", "[1, 2]", "42",
                           "\"text\"", "null", "{} trailing"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseSmartJson(text));
  }
}

// Whatever is missing or of the wrong type stays "not available", never 0.
TEST(Smart, FiguresMissingOrOfTheWrongType) {
  // Every text here is an object, so parsing succeeds. Yet each figure is missing: exit statuses
  // of -1 and 256, raw values that are strings, negative or fractional, a string id, a row with no
  // raw, rows that are not objects, and sections of the wrong container type.
  for (const char* text : {
           "{}",
           R"({"smartctl": {"exit_status": -1}, "smart_status": {"passed": "yes"}})",
           R"({"smartctl": {"exit_status": 256}})",
           R"({"smartctl": [], "device": 3, "ata_smart_attributes": {"table": {}}})",
           R"({"ata_smart_attributes": {"table": [
               {"id": 5, "raw": {"value": "8"}},
               {"id": 197, "raw": {"value": -2}},
               {"id": 198, "raw": {"value": 1.5}},
               {"id": "199", "raw": {"value": 3}},
               {"id": 199},
               7, null]}})",
           R"({"nvme_smart_health_information_log": {"media_errors": "5",
               "num_err_log_entries": null, "critical_warning": true}})",
           R"({"nvme_smart_health_information_log": []})",
       }) {
    SCOPED_TRACE(text);
    const auto figures = parseSmartJson(text);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->exitStatus, std::nullopt);
    EXPECT_EQ(figures->passed, std::nullopt);
    EXPECT_EQ(figures->reallocatedSectors, std::nullopt);
    EXPECT_EQ(figures->pendingSectors, std::nullopt);
    EXPECT_EQ(figures->offlineUncorrectable, std::nullopt);
    EXPECT_EQ(figures->crcErrors, std::nullopt);
    EXPECT_EQ(figures->mediaErrors, std::nullopt);
    EXPECT_EQ(figures->errorLogEntries, std::nullopt);
    EXPECT_EQ(figures->criticalWarning, std::nullopt);
  }
  // A zero that is there is a zero; the first row of an attribute counts.
  const auto zero = parseSmartJson(R"({"ata_smart_attributes": {"table": [
      {"id": 5, "raw": {"value": 0}}, {"id": 5, "raw": {"value": 9}}]}})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->reallocatedSectors, 0u);
  EXPECT_EQ(zero->protocol, SmartProtocol::ata);
}

class SmartReader : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TERVIK_SMART_FIXTURES", kFixtures.c_str(), 1); }
  void TearDown() override {
    ::unsetenv("TERVIK_SMART_FIXTURES");
    ::unsetenv("SMART_STANDIN_HANG");
  }
};

TEST_F(SmartReader, StandInOnPath) {
  // A directory that does not exist, placed first, is skipped, and the fixtures' own smartctl is
  // found next.
  const std::string path = "/nonexistent:" + kFixtures.string() + ":/usr/bin:/bin";
  const SmartReading ata = readSmart("sdb", std::chrono::seconds(20), path);
  ASSERT_TRUE(ata.figures) << ata.unavailable;
  EXPECT_EQ(ata.unavailable, "");
  // exitCode is the process's status, kept apart from the exit_status parsed from its JSON.
  EXPECT_EQ(ata.exitCode, 64);
  EXPECT_EQ(ata.figures->reallocatedSectors, 8u);
  const SmartReading nvme = readSmart("nvme0n1", std::chrono::seconds(20), path);
  ASSERT_TRUE(nvme.figures) << nvme.unavailable;
  EXPECT_EQ(nvme.exitCode, 0);
  EXPECT_EQ(nvme.figures->mediaErrors, 5u);
  // A device it cannot open: its JSON carries the status, and no figures.
  const SmartReading none = readSmart("sdz", std::chrono::seconds(20), path);
  ASSERT_TRUE(none.figures);
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.figures->exitStatus, kSmartOpenFailed);
  EXPECT_EQ(none.figures->reallocatedSectors, std::nullopt);
}

TEST_F(SmartReader, NotInstalled) {
  testing::TempDir empty;
  const SmartReading reading = readSmart("sdb", std::chrono::seconds(20), empty.path().string());
  EXPECT_FALSE(reading.figures);
  EXPECT_EQ(reading.unavailable, "smartctl not installed");
  // With no program found there is no exit code at all, not a zero.
  EXPECT_FALSE(reading.exitCode);
  // Nor is a directory of that name, or a file that may not be run.
  fs::create_directory(empty.path() / "smartctl");
  EXPECT_EQ(readSmart("sdb", std::chrono::seconds(20), empty.path().string()).unavailable,
            "smartctl not installed");
}

// Stand-ins that misbehave: each reading ends promptly, at smartctl's own end or its limit, with
// the reason in its text and no more of the output held than the cap.
TEST_F(SmartReader, StandInsThatMisbehave) {
  // limit is passed to readSmart, figures says whether any are expected, and unavailable is the
  // exact reason text.
  struct Case {
    const char* what;
    const char* script;
    std::chrono::milliseconds limit;
    bool figures;
    const char* unavailable;
  };
  for (const Case& c : {
           // The limit is written in seconds with no trailing zero: 150 ms gives "0.15 s" and 300
           // ms gives "0.3 s".
           Case{"hangs", "exec sleep 1000\n", std::chrono::milliseconds(150), false,
                "timed out after 0.15 s"},
           Case{"hangs after a part of its JSON", "echo '{\"smartctl\":'; exec sleep 1000\n",
                std::chrono::milliseconds(300), false, "timed out after 0.3 s"},
           Case{"fails without JSON",
                "echo 'Smartctl open device: /dev/sdb failed: Permission denied'; exit 2\n",
                std::chrono::seconds(20), false, "exit status 2"},
           Case{"prints no JSON", "echo 'smartctl 7.4'\n", std::chrono::seconds(20), false,
                "no JSON"},
           Case{"is killed", "kill -9 $$\n", std::chrono::seconds(20), false, "ended by signal 9"},
           // Its child keeps standard output open: the JSON is read at smartctl's exit.
           Case{"leaves a child holding its output",
                "sleep 1000 &\ncat \"$TERVIK_SMART_FIXTURES/sdb.json\"\nexit 0\n",
                std::chrono::seconds(20), true, ""},
           Case{"prints 100 MB", "exec head -c 104857600 /dev/zero\n", std::chrono::seconds(20),
                false, "over 4 MiB of output"},
       }) {
    SCOPED_TRACE(c.what);
    testing::TempDir bin;
    // Each case gets its own directory; owner_all makes the script runnable so findOnPath accepts
    // it.
    const auto program = bin.write("smartctl", std::string("#!/bin/sh\n") + c.script);
    fs::permissions(program, fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    // The system directories follow bin so that the script's sh, sleep, cat and head resolve.
    const SmartReading reading = readSmart("sdb", c.limit, bin.path().string() + ":/usr/bin:/bin");
    // A hang is ended at its limit; the others, well before theirs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(reading.figures.has_value(), c.figures);
    EXPECT_EQ(reading.unavailable, c.unavailable);
    if (c.figures) {
      EXPECT_EQ(reading.figures->reallocatedSectors, 8u);
    }
  }
}

TEST(Smart, FoundOnPathAsExecvpWould) {
  testing::TempDir a;
  testing::TempDir b;
  const auto program = b.write("tool", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  a.write("tool", "not executable");
  // The non-executable tool in a is passed over for the one in b.
  EXPECT_EQ(findOnPath("tool", a.path().string() + ":" + b.path().string()), program);
  EXPECT_FALSE(findOnPath("tool", a.path().string()));
  EXPECT_FALSE(findOnPath("tool", ""));
  // A name containing a slash is taken as given, with no search, even when the path is empty.
  EXPECT_EQ(findOnPath(program.string(), ""), program);
}

}  // namespace
}  // namespace tervik
