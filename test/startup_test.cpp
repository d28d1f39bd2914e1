// Start-up: data directory, start directory, colours, adapter, mouse; and the exit.
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/odd_files.hpp"

namespace tervik::testing {
namespace {

// Adds a way to rebuild the drive layer and console so that prepareProgram sees a chosen start
// directory; tests that skip startIn use the fixture's console, whose start directory is the
// temporary C: root itself.
class StartupTest : public ProgramTest {
 protected:
  // A fresh drive layer whose start directory is `relative` below the temporary C: root.
  Console& startIn(const std::string& relative) {
    // The directory is made before the DosSystem is built on it; with an empty `relative` it is
    // the root itself, as StartedInADriveRoot uses it.
    const auto dir = temp.path() / relative;
    std::filesystem::create_directories(dir);
    DriveRoots roots;
    roots[2] = temp.path();
    // Tests that call startIn use the returned Console from then on, since it is the one built on
    // this new drive layer.
    dos = std::make_unique<DosSystem>(roots, dir);
    consolePtr = std::make_unique<Console>(machine, *dos);
    return *consolePtr;
  }
};

TEST_F(StartupTest, DataPathFromTervikGetsOneFinalBackslash) {
  struct Case {
    const char* value;
    const char* dataPath;
  };
  // With or without a final backslash the result has exactly one, and a drive root such as "D:\\"
  // that already ends in one keeps it as it is.
  for (const Case& c : {Case{"C:\\TERVIK", "C:\\TERVIK\\"}, Case{"C:\\TERVIK\\", "C:\\TERVIK\\"},
                        Case{"D:\\", "D:\\"}}) {
    // Each case starts from a fresh ProgramState so a data path set by the case before cannot
    // carry over.
    program = ProgramState{};
    machine.environment["TERVIK"] = c.value;
    prepareProgram(console, program);
    EXPECT_EQ(program.dataPath, c.dataPath) << c.value;
  }
}

TEST_F(StartupTest, WithoutTervikTheStartDirectoryInCapitalsIsTheDataPath) {
  Console& con = startIn("Work");
  prepareProgram(con, program);
  // The start and list directories keep the case they were created with; only the data path is put
  // in capitals, with no final backslash, and joinPath supplies the separator.
  EXPECT_EQ(program.startDirectory, "C:\\Work");
  EXPECT_EQ(program.listDirectory, "C:\\Work");
  EXPECT_EQ(program.dataPath, "C:\\WORK");
  EXPECT_EQ(joinPath(program.dataPath, "MCOLOR.DAT"), "C:\\WORK\\MCOLOR.DAT");
}

TEST_F(StartupTest, StartedInADriveRoot) {
  Console& con = startIn("");
  prepareProgram(con, program);
  EXPECT_EQ(program.startDirectory, "C:\\");
  EXPECT_EQ(program.dataPath, "C:\\");
  // Here the data path already ends in a backslash, and joinPath does not double it.
  EXPECT_EQ(joinPath(program.dataPath, "MCOLOR.DAT"), "C:\\MCOLOR.DAT");
}

TEST_F(StartupTest, AHostPathInTervikIsTakenInItsDriveForm) {
  std::filesystem::create_directories(temp.path() / "share" / "tervik");
  machine.environment["TERVIK"] = (temp.path() / "share" / "tervik").string();
  prepareProgram(console, program);
  // A host path below the temporary directory is mapped through the C: root to its drive form and
  // given a final backslash.
  EXPECT_EQ(program.dataPath, "C:\\share\\tervik\\");
}

// Without TERVIK the machine's environment names the user's own directory; a machine without
// HOME (every other scenario here) keeps the start directory.
TEST_F(StartupTest, WithoutTervikTheUsersOwnDirectoryIsTheDataPath) {
  const std::string home = (temp.path() / "home" / "me").string();
  const std::string xdg = (temp.path() / "xdg").string();
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    const char* dataPath;
  };
  // Traced: an absolute XDG_DATA_HOME gives its own "tervik" below it; a relative ("xdg") or empty
  // one is ignored and HOME's .local/share/tervik is used; TERVIK wins over HOME; a relative HOME
  // ("me") counts as none, leaving the start directory, which is the C: root here.
  const Case cases[] = {
      {{{"HOME", home}}, "C:\\home\\me\\.local\\share\\tervik\\"},
      {{{"HOME", home}, {"XDG_DATA_HOME", xdg}}, "C:\\xdg\\tervik\\"},
      {{{"HOME", home}, {"XDG_DATA_HOME", "xdg"}}, "C:\\home\\me\\.local\\share\\tervik\\"},
      {{{"HOME", home}, {"XDG_DATA_HOME", ""}}, "C:\\home\\me\\.local\\share\\tervik\\"},
      {{{"HOME", home}, {"TERVIK", "C:\\TERVIK"}}, "C:\\TERVIK\\"},
      {{{"HOME", "me"}}, "C:\\"},
  };
  for (const Case& c : cases) {
    program = ProgramState{};
    // The whole map is replaced, so a key set by an earlier case does not remain.
    machine.environment = c.environment;
    prepareProgram(console, program);
    EXPECT_EQ(program.dataPath, c.dataPath);
  }
}

TEST_F(StartupTest, AHostPathOutsideEveryDriveCountsAsNoSetting) {
  machine.environment["TERVIK"] = "/no/drive/holds/this";  // C: is the temporary directory
  prepareProgram(console, program);
  // With the setting ignored, the data path falls back to the start directory, the C: root.
  EXPECT_EQ(program.dataPath, "C:\\");
}

TEST_F(StartupTest, ColourFileSetsColoursAndBackgroundCharacter) {
  struct Case {
    const char* file;
    Integer foreground, background, backgroundChar;
  };
  // The file's lines are read in order as foreground, background and background character; reading
  // stops at the first short or out-of-range value, so 12 is kept, 99 is rejected, and the later
  // fields keep their defaults of 0.
  const Case cases[] = {
      {" 14 \r\n 1 \r\n 177 \r\n", 14, 1, 177},
      {nullptr, 7, 0, 0},                       // no colour file
      {" 14 \r\n", 14, 0, 0},                   // short: what was read stays
      {" 12 \r\n 99 \r\n 176 \r\n", 12, 0, 0},  // out of range: stops there
  };
  for (const Case& c : cases) {
    program = ProgramState{};
    // The file is removed first so the nullptr case really runs with no colour file.
    std::filesystem::remove(temp.path() / "MCOLOR.DAT");
    if (c.file) temp.write("MCOLOR.DAT", c.file);
    machine.environment["TERVIK"] = "C:\\";
    Console con(machine, *dos);
    prepareProgram(con, program);
    EXPECT_EQ(program.foreground, c.foreground) << (c.file ? c.file : "none");
    EXPECT_EQ(program.background, c.background) << (c.file ? c.file : "none");
    EXPECT_EQ(program.backgroundChar, c.backgroundChar) << (c.file ? c.file : "none");
  }
}

// The colour file is read under file number 4; a read that stops early must not keep it.
TEST_F(StartupTest, AColourFileThatStopsEarlyLeavesItsFileNumberFree) {
  // An empty file, a short one, an out-of-range value and a quoted string where a number belongs
  // each make the read stop early.
  for (const char* file : {"", " 14 \r\n", " 12 \r\n 99 \r\n 176 \r\n", "\"x\",3"}) {
    program = ProgramState{};
    program.dataPath = "C:\\";
    temp.write("MCOLOR.DAT", file);
    loadColorSet(console, program);
    // No error when number 4 is opened again shows that loadColorSet closed it.
    EXPECT_FALSE(resumeNext([&] { console.openFile("C:\\MCOLOR.DAT", OpenMode::input, 4); }))
        << file;
    // Number 4 is closed again so the next case starts with it free.
    resumeNext([&] { console.closeFile(4); });
  }
}

// A colour file that is no data file, or far longer than one, is not read: start-up goes on
// in the colours it had, as without a colour file.
TEST_F(StartupTest, AColourFileThatIsNoDataFileIsPassedOver) {
  for (const OddFileCase& c : kOddFiles) {
    program = ProgramState{};
    program.dataPath = "C:\\";
    // A preset value of 32 shows the background character is left as it was.
    program.backgroundChar = 32;
    // The odd file is given valid colour content, so it is passed over because of its kind, not
    // because of what it holds.
    makeOddFile(temp.path() / "MCOLOR.DAT", c.kind, " 14 \r\n 1 \r\n 177 \r\n");
    loadColorSet(console, program);
    EXPECT_EQ(program.foreground, 7) << c.what;
    EXPECT_EQ(program.background, 0) << c.what;
    EXPECT_EQ(program.backgroundChar, 32) << c.what;
    // A free number of 1 means the loader holds no file number at all.
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
    EXPECT_FALSE(resumeNext([&] { console.openFile("C:\\FREE.DAT", OpenMode::output, 4); }))
        << c.what << ": file number 4 kept";
    console.closeFile(4);
  }
}

TEST_F(StartupTest, AdapterIsTheBestModeThatCanBeSet) {
  struct Case {
    std::set<int> modes;
    const char* name;
  };
  // Mode 12 or 9 together with 13 gives VGA, 13 alone MCGA, 9 alone EGA, only 1 and 2 CGA, and no
  // modes MONO.
  const Case cases[] = {{{1, 2, 9, 12, 13}, "VGA"},
                        {{1, 2, 13}, "MCGA"},
                        {{1, 2, 9}, "EGA"},
                        {{1, 2}, "CGA"},
                        {{}, "MONO"}};
  for (const Case& c : cases) {
    program = ProgramState{};
    console.setAvailableModes(c.modes);
    prepareProgram(console, program);
    EXPECT_EQ(program.adapterName, adapterNamed(c.name)) << c.name;
    // Whatever the adapter, start-up ends in mode 0 with the window's bottom row at 24.
    EXPECT_EQ(console.videoMode(), 0);
    EXPECT_EQ(console.windowBottom(), 24);
  }
}

TEST_F(StartupTest, DefaultsAndMouse) {
  prepareProgram(console, program);
  const ProgramState& s = program;
  EXPECT_TRUE(s.mouseState);
  std::vector<std::string> tests(s.testSwitch.size());
  std::ranges::transform(s.testSwitch, tests.begin(), &Switch::text);
  // One text per test switch, in order; only the fourth test is off by default.
  EXPECT_EQ(tests, (std::vector<std::string>{"ON", "ON", "ON", "OFF", "ON", "ON"}));
  EXPECT_EQ(s.driveSwitch[2].text(), "ON");
  EXPECT_EQ(s.driveSwitch[0].text(), "OFF");
  EXPECT_EQ(s.driveName[7], "H:");
  EXPECT_EQ(s.spareSwitch.text(), "OFF");
  EXPECT_EQ(s.showElapsed.text(), "ON");
  EXPECT_EQ(s.continuousRun.text(), "ON");
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(menu.menuNumber, 0);

  program = ProgramState{};
  machine.pointerPresent = false;
  // The console is built after pointerPresent is cleared, so this console is the one that finds no
  // mouse.
  Console noMouse(machine, *dos);
  prepareProgram(noMouse, program);
  EXPECT_FALSE(program.mouseState);
}

TEST_F(StartupTest, RestoreDefaultsKeepsANonEmptyDataPathAndTheColours) {
  program.dataPath = "D:\\DATA\\";
  program.foreground = 14;
  program.runHours = 5.1f;
  program.testSwitch[0] = false;
  // restoreDefaults resets run hours and switches but leaves a non-empty data path and the
  // foreground colour as they were.
  restoreDefaults(program);
  EXPECT_EQ(program.dataPath, "D:\\DATA\\");
  EXPECT_EQ(program.foreground, 14);
  EXPECT_EQ(program.runHours, 0.0f);
  EXPECT_EQ(program.testSwitch[0].text(), "ON");
}

TEST_F(StartupTest, ExitRestoresTheStartDirectoryAndClearsInTheUsersColours) {
  std::filesystem::create_directories(temp.path() / "elsewhere");
  Console& con = startIn("Work");
  prepareProgram(con, program);
  program.foreground = 14;
  program.background = 1;
  con.changeDirectory("C:\\elsewhere");
  EXPECT_THROW(exitProgram(con, program), ProgramEnd);
  EXPECT_EQ(dos->currentDirectory(), "C:\\Work");
  // The screen is cleared in the user's colours: background 1 in the high nibble and foreground 14
  // in the low one give 0x1E.
  EXPECT_EQ(con.attrAt(1, 1), 0x1E);
  EXPECT_FALSE(con.display().pointerVisible);
}

TEST_F(StartupTest, ExitEndsEvenWhenTheStartDirectoryIsGone) {
  Console& con = startIn("Gone");
  prepareProgram(con, program);
  con.changeDirectory("C:\\");
  // The start directory is removed after the change away from it, so exit has nowhere to return to
  // and must still throw ProgramEnd.
  std::filesystem::remove(temp.path() / "Gone");
  EXPECT_THROW(exitProgram(con, program), ProgramEnd);
}

}  // namespace
}  // namespace tervik::testing
