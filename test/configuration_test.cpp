// Configuration files: the bytes a save writes, the name rules, the item rules of a load, the
// error boxes and the delete question.
#include "config/configuration.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "test/support/odd_files.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// The file a save writes for the defaults: one switch text per line ended by CR LF, then the run
// time between blanks. Nine OFF lines of 5 bytes, nine ON lines of 4 and " 0 \r\n" make 45 + 36 +
// 5 = 86 bytes.
const char* const kDefaultFile =
    "OFF\r\nON\r\nON\r\nON\r\nON\r\nON\r\nOFF\r\nON\r\nON\r\nON\r\n"
    "OFF\r\nOFF\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\nOFF\r\n 0 \r\n";

// The 18 switch texts in file order.
std::vector<std::string> switches(const ProgramState& s) {
  // Drive A: sits at index 10 of the 18 values. That puts the tests at 3 to 8, continuous run at 9
  // and the drives at 10 to 17, which is the order the expected vectors below use.
  std::vector<std::string> values = {s.spareSwitch.text(), s.showElapsed.text(),
                                     s.logSwitch.text()};
  for (const Switch& test : s.testSwitch) values.push_back(test.text());
  values.push_back(s.continuousRun.text());
  for (const Switch& drive : s.driveSwitch) values.push_back(drive.text());
  return values;
}

// Every value becomes a whole line with its CR LF, the last one included, so {"ON", "OFF"} gives
// "ON\r\nOFF\r\n"; cases that need a last line without its end add it by hand.
std::string lines(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += value + "\r\n";
  return text;
}

class ConfigurationTest : public ProgramTest {
 protected:
  // The data path C:\DATA is found as the DATA folder of the temporary directory, so that folder
  // is made here; a save into it can then succeed.
  ConfigurationTest() {
    program.startDirectory = "C:\\";
    program.dataPath = "C:\\DATA";
    restoreDefaults(program);
    program.foreground = 7;
    program.background = 0;
    program.mouseState = detectMouse(console);
    std::filesystem::create_directories(temp.path() / "DATA");
    // With a two-second idle limit, a step that waits for a key the script never gives fails the
    // test instead of hanging it.
    machine.setIdleLimit(std::chrono::seconds(2));
  }
  // Both ends are inclusive: row 16 from column 12 to 31 is 20 cells, the length of "Configuration
  // Name: ".
  std::string shown(int row, int first, int last) {
    return glyphs(console.display(), row, first, last);
  }
  bool exists(const std::string& name) { return std::filesystem::exists(temp.path() / name); }
  // std::nullopt stands for no choice made, which NoChoiceReadsNothing passes to load and delete.
  std::optional<std::string> chosenFile;  // as the file listing returns it
};

TEST_F(ConfigurationTest, SavingTheDefaultsWritesThe86ByteFile) {
  // This check is queued ahead of the typed name, so it sees the prompt and its two help lines
  // before the name is taken.
  machine.then([&] {
    EXPECT_EQ(shown(16, 12, 31), "Configuration Name: ");
    EXPECT_EQ(shown(17, 12, 67), "Enter a name for this configuration file (8 chars. max.)");
    EXPECT_EQ(shown(18, 12, 64), "Do NOT enter a file extension. Extension will be .RUN");
  });
  machine.type("test\r");
  saveConfiguration(console, program);
  // The typed name is upper-cased, given .RUN and joined to the data path with one backslash.
  EXPECT_EQ(program.currentConfig, "C:\\DATA\\TEST.RUN");
  const std::string bytes = temp.read("DATA/TEST.RUN");
  EXPECT_EQ(bytes, kDefaultFile);
  EXPECT_EQ(bytes.size(), 86u);
  EXPECT_TRUE(machine.scriptDone());

  // Loading it back restores every field.
  const std::vector<std::string> saved = switches(program);
  // Each field is spoiled first so that the equality below can come only from the load; runHours 7
  // must go back to the file's 0.
  program.spareSwitch = true;
  program.driveSwitch.fill(Switch::fromText("X"));
  program.runHours = 7;
  chosenFile = program.currentConfig;
  loadConfiguration(console, program, chosenFile);
  EXPECT_EQ(switches(program), saved);
  EXPECT_EQ(program.runHours, 0.0f);
}

TEST_F(ConfigurationTest, NameRules) {
  struct Case {
    const char* dataPath;
    const char* typed;
    const char* path;
    const char* file;
  };
  // A name with a dot is refused and asked for again, so "a.b" is dropped and "fast" saved. A data
  // path already ending in a backslash gets no second one, a name past eight letters is kept
  // whole, and an empty name leaves just ".RUN".
  const Case cases[] = {
      {"C:\\DATA", "a.b\rfast\r", "C:\\DATA\\FAST.RUN", "DATA/FAST.RUN"},  // asked again
      {"C:\\DATA\\", "test\r", "C:\\DATA\\TEST.RUN", "DATA/TEST.RUN"},
      {"C:\\DATA", "fifteenletterss\r", "C:\\DATA\\FIFTEENLETTERSS.RUN",
       "DATA/FIFTEENLETTERSS.RUN"},
      {"C:\\DATA", "\r", "C:\\DATA\\.RUN", "DATA/.RUN"},
  };
  for (const Case& c : cases) {
    program.dataPath = c.dataPath;
    // Set each round so the last line shows how a run time is written: 1.5 becomes " 1.5 ", with a
    // blank on both sides.
    program.runHours = 1.5f;
    machine.type(c.typed);
    saveConfiguration(console, program);
    EXPECT_EQ(program.currentConfig, c.path) << c.typed;
    EXPECT_TRUE(exists(c.file)) << c.typed;
    EXPECT_TRUE(temp.read(c.file).ends_with("\r\n 1.5 \r\n")) << c.typed;
    EXPECT_TRUE(machine.scriptDone()) << c.typed;
  }
}

TEST_F(ConfigurationTest, ASaveThatCannotWriteShowsTheErrorBox) {
  // This folder does not exist, so opening the file for output fails and the error box follows.
  program.dataPath = "C:\\MISSING";
  machine.type("test\r").then([&] {
    EXPECT_EQ(shown(16, 12, 44), "Error Writing Configuration File!");
    EXPECT_EQ(shown(17, 12, 67), "Check drive and path specifications. If for floppy disk,");
    EXPECT_EQ(shown(18, 12, 63), "make sure formatted, non-protected disk is in drive.");
    EXPECT_EQ(shown(17, 69, 74), "║ OK ║");
  });
  // The space answers the box's OK button.
  machine.key(" ");
  saveConfiguration(console, program);
  // The path is recorded before the write, so it stays set even though nothing was written.
  EXPECT_EQ(program.currentConfig, "C:\\MISSING\\TEST.RUN");
  EXPECT_EQ(machine.tones.size(), 1u);
  EXPECT_TRUE(machine.scriptDone());
  // File number 1 being free again shows the failed save left no file open.
  EXPECT_EQ(console.freeFileNumber(), 1);
}

TEST_F(ConfigurationTest, LoadReadsItemByItem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> switches;
    Single runHours;
  };
  std::vector<std::string> allOff(18, "OFF");
  std::vector<std::string> mixed = allOff;
  // Index 0 is the spare switch; whatever text a line holds is stored as read.
  mixed[0] = "maybe";  // loaded unchecked
  mixed[17] = "ON";
  // Blanks around a number are skipped, a last line may end at the end of the file, 1.5E+07 reads
  // as 15000000 and "-0" reads as zero.
  const std::vector<Case> cases = {
      {"2.5 between blanks", lines(allOff) + " 2.5 \r\n", allOff, 2.5f},
      {"any switch text, last line without its end", lines(mixed) + "12", mixed, 12.0f},
      {"an exponent, as a large run time is written", lines(allOff) + " 1.5E+07 \r\n", allOff,
       1.5e7f},
      {"zero written as negative", lines(allOff) + "-0\r\n", allOff, 0.0f},
  };
  for (const Case& c : cases) {
    temp.write("DATA/X.RUN", c.bytes);
    // 99 is set before each load so the expected value can only come from the file.
    program.runHours = 99;
    chosenFile = "C:\\DATA\\X.RUN";
    loadConfiguration(console, program, chosenFile);
    EXPECT_EQ(switches(program), c.switches) << c.what;
    EXPECT_EQ(program.runHours, c.runHours) << c.what;
    EXPECT_EQ(program.currentConfig, "C:\\DATA\\X.RUN") << c.what;
    // No tone means no error box was shown.
    EXPECT_TRUE(machine.tones.empty()) << c.what;
  }
}

// A switch text other than ON and OFF counts as off, and a save writes it back as it was read.
TEST_F(ConfigurationTest, AnOddSwitchTextCountsAsOffAndSavesAsItWasRead) {
  std::vector<std::string> values(18, "OFF");
  values[1] = "on";     // showElapsed: the case counts
  values[2] = "MAYBE";  // logSwitch
  values[3] = "";       // the disk test
  values[10] = "On";    // drive A:
  values[12] = "ON";    // drive C:
  const std::string bytes = lines(values) + " 0 \r\n";
  temp.write("DATA/ODD.RUN", bytes);
  // A plain path works as the chosen file; true reports the load succeeded.
  ASSERT_TRUE(loadConfiguration(console, program, "C:\\DATA\\ODD.RUN"));
  EXPECT_FALSE(program.showElapsed.isOn());
  EXPECT_FALSE(program.logSwitch.isOn());
  EXPECT_FALSE(program.test(TestIndex::disk).isOn());
  EXPECT_FALSE(program.driveSwitch[0].isOn());
  EXPECT_TRUE(program.driveSwitch[2].isOn());
  // The raw texts are kept, so the save below can reproduce them.
  EXPECT_EQ(switches(program), values);
  machine.type("again\r");
  saveConfiguration(console, program);
  // The whole file comes back byte for byte, odd texts and all.
  EXPECT_EQ(temp.read("DATA/AGAIN.RUN"), bytes);
}

// A run time that is no number, or a negative one, would make a run end at once or never: the
// file is refused as a corrupt one is, with the switches read before it kept.
TEST_F(ConfigurationTest, ARunTimeThatIsNoNumberOrNegativeIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> switches;
  };
  std::vector<std::string> allOff(18, "OFF");
  // The disk test is turned on so that the one-line shift below shows in the result.
  allOff[3] = "ON";
  std::vector<std::string> commaFile = allOff;
  commaFile[1] = "ON,OFF";
  std::vector<std::string> shifted = allOff;  // line 2 holds ON,OFF: every field one late
  shifted[1] = "ON";
  shifted[2] = "OFF";
  shifted[4] = "ON";
  shifted[3] = "OFF";
  // The whole run time line must be one non-negative number: trailing letters, a second number or
  // an empty line are each refused.
  const std::vector<Case> cases = {
      {"letters", lines(allOff) + "abc\r\n", allOff},
      {"a number and letters", lines(allOff) + " 2.5h \r\n", allOff},
      {"two numbers", lines(allOff) + " 2 5 \r\n", allOff},
      {"negative", lines(allOff) + " -1.5 \r\n", allOff},
      {"empty", lines(allOff) + "\r\n", allOff},
      // Line 18's switch text becomes the run time.
      {"a comma inside a line", lines(commaFile) + " 9 \r\n", shifted},
  };
  // machine.tones is never cleared, so each refusal must add exactly one tone to the running
  // count.
  int tones = 0;
  for (const Case& c : cases) {
    temp.write("DATA/X.RUN", c.bytes);
    program.runHours = 99;
    chosenFile = "C:\\DATA\\X.RUN";
    machine.then(
        [&] { EXPECT_EQ(shown(16, 12, 44), "Error reading configuration file!") << c.what; });
    machine.key(" ");
    loadConfiguration(console, program, chosenFile);
    EXPECT_EQ(switches(program), c.switches) << c.what;
    // The run time is stored only when it is valid, so 99 survives every refusal.
    EXPECT_EQ(program.runHours, 99.0f) << c.what;
    EXPECT_EQ(machine.tones.size(), static_cast<std::size_t>(++tones)) << c.what;
    EXPECT_TRUE(machine.scriptDone()) << c.what;
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
  }
}

TEST_F(ConfigurationTest, AShortFileLoadsWhatItHasThenShowsTheErrorBox) {
  std::vector<std::string> values(18, "OFF");
  values[17] = "ON";
  // Eighteen switch lines and no run time line, so reading stops at the end of the file.
  temp.write("DATA/SHORT.RUN", lines(values));
  program.runHours = 3;
  chosenFile = "C:\\DATA\\SHORT.RUN";
  machine.then([&] {
    EXPECT_EQ(shown(16, 12, 44), "Error reading configuration file!");
    EXPECT_EQ(shown(17, 12, 62), "File may be corrupt.  Be sure to save configuration");
    EXPECT_EQ(shown(18, 12, 59), "only from within program, after setting choices.");
  });
  machine.key(" ");
  // The caller reopens the bar on Save Configuration (MainMenuTest).
  EXPECT_FALSE(loadConfiguration(console, program, chosenFile));
  // The switches read before the file ran out are kept, and the run time keeps its 3.
  EXPECT_EQ(switches(program), values);
  EXPECT_EQ(program.runHours, 3.0f);
  EXPECT_EQ(machine.tones.size(), 1u);
  EXPECT_EQ(console.freeFileNumber(), 1);

  // A missing file the same way, with nothing changed.
  chosenFile = "C:\\DATA\\GONE.RUN";
  // A missing file shows the same box and adds a second tone.
  machine.key(" ");
  loadConfiguration(console, program, chosenFile);
  EXPECT_EQ(machine.tones.size(), 2u);
  EXPECT_EQ(switches(program), values);
}

// A configuration that is no data file, or far longer than one, is refused as an unreadable
// one, and the run options stay as they were.
TEST_F(ConfigurationTest, AFileThatIsNoDataFileIsRefused) {
  // The defaults set by the fixture are what every refusal must leave.
  const std::vector<std::string> before = switches(program);
  for (const OddFileCase& c : kOddFiles) {
    // Each odd kind is built holding otherwise valid contents: 18 X switches and run time 5. A
    // refusal therefore comes from the kind of file, not from its bytes.
    makeOddFile(temp.path() / "DATA" / "ODD.RUN", c.kind,
                lines(std::vector<std::string>(18, "X")) + " 5 \r\n");
    program.runHours = 3;
    chosenFile = "C:\\DATA\\ODD.RUN";
    machine.then(
        [&] { EXPECT_EQ(shown(16, 12, 44), "Error reading configuration file!") << c.what; });
    machine.key(" ");
    loadConfiguration(console, program, chosenFile);
    EXPECT_TRUE(machine.scriptDone()) << c.what;
    // Not even the X texts are taken, unlike a short file, whose switches are kept.
    EXPECT_EQ(switches(program), before) << c.what;
    EXPECT_EQ(program.runHours, 3.0f) << c.what;
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
  }
}

// A file as this program has always written it, every kind of value in it: read and written back
// unchanged, each line in its field.
TEST_F(ConfigurationTest, TodaysFileIsReadAndWrittenByteForByte) {
  // Index 8, read by the memory test below, holds "maybe", and the run time 2.5 is written between
  // blanks.
  const std::string today =
      "ON\r\nOFF\r\nON\r\nOFF\r\nON\r\nOFF\r\nON\r\nOFF\r\nmaybe\r\nOFF\r\n"
      "ON\r\nOFF\r\nOFF\r\nON\r\nOFF\r\nOFF\r\nOFF\r\nON\r\n 2.5 \r\n";
  temp.write("DATA/TODAY.RUN", today);
  ASSERT_TRUE(loadConfiguration(console, program, "C:\\DATA\\TODAY.RUN"));
  EXPECT_EQ(switches(program),
            (std::vector<std::string>{"ON", "OFF", "ON", "OFF", "ON", "OFF", "ON", "OFF", "maybe",
                                      "OFF", "ON", "OFF", "OFF", "ON", "OFF", "OFF", "OFF", "ON"}));
  EXPECT_TRUE(program.test(TestIndex::textMonitor).isOn());
  EXPECT_FALSE(program.test(TestIndex::memory).isOn());  // "maybe"
  EXPECT_EQ(program.runHours, 2.5f);
  machine.type("today2\r");
  saveConfiguration(console, program);
  // Written back, every line including "maybe" matches byte for byte.
  EXPECT_EQ(temp.read("DATA/TODAY2.RUN"), today);
  EXPECT_TRUE(machine.tones.empty());
}

// Lines after the run time hold the switches of tests added later: a file from a newer version
// is refused whole and said to be one; blank lines after the run time are no switches.
TEST_F(ConfigurationTest, AFileWithASwitchThisVersionDoesNotKnowIsRefused) {
  struct Case {
    const char* what;
    std::string tail;  // after the 18 switches
    bool newer;
  };
  // All switches are ON, so a file that is taken differs from the defaults.
  const std::string body = lines(std::vector<std::string>(18, "ON"));
  // An extra item after the run time counts as an unknown switch, whether it sits on later lines,
  // after blank lines, or after a comma on the run time's own line; only blank lines are ignored.
  const std::vector<Case> cases = {
      {"one switch more", " 3 \r\nON\r\n", true},
      {"one switch more, no line end", " 3 \r\nOFF", true},
      {"the switch after blank lines", " 3 \r\n\r\n  \r\nON\r\n", true},
      {"an item after the run time on its line", " 3 ,ON\r\n", true},
      {"blank lines", " 3 \r\n\r\n   \r\n", false},
  };
  int tones = 0;
  for (const Case& c : cases) {
    temp.write("DATA/NEW.RUN", body + c.tail);
    // Defaults are restored each round, because an accepted file sets every switch ON.
    restoreDefaults(program);
    const std::vector<std::string> before = switches(program);
    program.runHours = 1;
    if (c.newer) {
      machine.then([&] {
        EXPECT_EQ(shown(16, 12, 61), "Configuration file from a newer version of Tervik!")
            << c.what;
        EXPECT_EQ(shown(17, 12, 27), "C:\\DATA\\NEW.RUN ") << c.what;
        EXPECT_EQ(shown(18, 12, 65), "It holds tests this version does not know: not loaded.")
            << c.what;
      });
      machine.key(" ");
      ++tones;
    }
    // A newer file makes the load return false; an accepted one returns true.
    EXPECT_EQ(loadConfiguration(console, program, "C:\\DATA\\NEW.RUN"), !c.newer) << c.what;
    EXPECT_EQ(switches(program), c.newer ? before : std::vector<std::string>(18, "ON")) << c.what;
    // A refused newer file keeps runHours at 1, and an accepted one sets it to the file's 3.
    EXPECT_EQ(program.runHours, c.newer ? 1.0f : 3.0f) << c.what;
    EXPECT_EQ(machine.tones.size(), static_cast<std::size_t>(tones)) << c.what;
    EXPECT_TRUE(machine.scriptDone()) << c.what;
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
  }
}

// A version with a seventh test reads today's files with that test off, and its own files with
// the seventh switch after the run time; one more line is from a still newer version.
TEST_F(ConfigurationTest, ASwitchAddedAfterTheRunTimeIsOffInAnOlderFile) {
  struct Case {
    const char* what;
    std::string tail;
    ConfigurationRead read;
    const char* seventh;
  };
  const std::string body = lines(std::vector<std::string>(18, "ON"));
  const std::vector<Case> cases = {
      {"today's file", " 4 \r\n", ConfigurationRead::read, "OFF"},
      {"today's file, last line without its end", " 4 ", ConfigurationRead::read, "OFF"},
      {"its own file", " 4 \r\nON\r\n", ConfigurationRead::read, "ON"},
      {"its own file, an odd text", " 4 \r\nmaybe\r\n", ConfigurationRead::read, "maybe"},
      {"a newer file", " 4 \r\nON\r\nON\r\n", ConfigurationRead::newer, "ON"},
  };
  for (const Case& c : cases) {
    temp.write("DATA/SEVEN.RUN", body + c.tail);
    RunOptions options;
    // The added switch starts on. An "OFF" result then shows that a file without a seventh line
    // sets it off, while a newer file leaves it untouched.
    Switch seventh = true;
    RunFileSwitches layout;
    // designed holds the 18 switches in file order; added holds those that come after the run
    // time.
    layout.designed = {&options.spareSwitch, &options.showElapsed, &options.logSwitch};
    for (Switch& test : options.testSwitch) layout.designed.push_back(&test);
    layout.designed.push_back(&options.continuousRun);
    for (Switch& drive : options.driveSwitch) layout.designed.push_back(&drive);
    layout.added = {&seventh};
    // readRunFile reports whether it read the file or found it newer, storing the run time in
    // options.runHours.
    EXPECT_EQ(readRunFile(console, "C:\\DATA\\SEVEN.RUN", layout, options.runHours), c.read)
        << c.what;
    EXPECT_EQ(seventh.text(), c.seventh) << c.what;
    const bool read = c.read == ConfigurationRead::read;
    // A newer file stores nothing, so runHours stays at RunOptions' starting value, which this
    // test expects to be 0.
    EXPECT_EQ(options.runHours, read ? 4.0f : 0.0f) << c.what;
    // Every body line is ON, so the first test is on only when the file was read.
    EXPECT_EQ(options.testSwitch[0].isOn(), read) << c.what;
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
  }
}

TEST_F(ConfigurationTest, NoChoiceReadsNothing) {
  program.currentConfig = "C:\\DATA\\OLD.RUN";
  // With no file chosen, both load and delete clear the current configuration name.
  chosenFile = std::nullopt;
  loadConfiguration(console, program, chosenFile);
  EXPECT_EQ(program.currentConfig, "");
  program.currentConfig = "C:\\DATA\\OLD.RUN";
  deleteConfiguration(console, program, chosenFile);
  EXPECT_EQ(program.currentConfig, "");
}

TEST_F(ConfigurationTest, DeleteAsksFirst) {
  temp.write("DATA/A.RUN", "x");
  chosenFile = "C:\\DATA\\A.RUN";
  // Both "n" and Esc decline, and the file stays.
  for (const char* answer : {"n", "\x1b"}) {
    machine.then([&] {
      EXPECT_EQ(shown(16, 12, 47), "Delete C:\\DATA\\A.RUN?  Are you sure?");
      EXPECT_EQ(shown(16, 69, 73), "║YES║");
    });
    machine.key(answer);
    deleteConfiguration(console, program, chosenFile);
    EXPECT_TRUE(exists("DATA/A.RUN")) << answer;
    // The chosen path is recorded even when the delete is declined.
    EXPECT_EQ(program.currentConfig, "C:\\DATA\\A.RUN");
  }
  machine.key("y");
  deleteConfiguration(console, program, chosenFile);
  EXPECT_FALSE(exists("DATA/A.RUN"));
  EXPECT_EQ(program.currentConfig, "C:\\DATA\\A.RUN");
  // Already gone: no message, no failure.
  machine.after(std::chrono::seconds(1)).click(16, 71);
  deleteConfiguration(console, program, chosenFile);
  // Deleting a file that is already gone raises no error box, so there is no tone.
  EXPECT_TRUE(machine.tones.empty());
}

}  // namespace
}  // namespace tervik::testing
