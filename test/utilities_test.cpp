// The data directory dialog and Shell to DOS.
#include "osutil/utilities.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// Fixture with two drives under a temporary directory: C holds DATA and D holds WORK, and DOS
// starts on C's root, the dialogs' default reply.
class UtilitiesTest : public ProgramTest {
 protected:
  UtilitiesTest() {
    std::filesystem::create_directories(temp.path() / "C" / "DATA");
    std::filesystem::create_directories(temp.path() / "D" / "WORK");
    DriveRoots roots;
    roots[2] = temp.path() / "C";
    roots[3] = temp.path() / "D";
    *dos = DosSystem(roots, temp.path() / "C");
    program.foreground = 7;
    program.background = 0;
    program.startDirectory = "C:\\";
    program.mouseState = detectMouse(console);
    machine.setIdleLimit(std::chrono::seconds(2));
  }
  // Text of screen row `row` from column `first` to `last` inclusive; by default the whole row.
  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
};

TEST_F(UtilitiesTest, DataPathReplies) {
  struct Case {
    const char* typed;
    const char* directory;
    int invalid;  // replies refused with the message before the one accepted
  };
  // A case's expected tone count equals `invalid`. For example, "c:\missing\rq:\\\rc:\data\r" is
  // refused twice, for a missing directory and then a missing drive, before C:\DATA is accepted.
  const Case cases[] = {
      {"\r", "C:\\", 0},     {"c:\\data\\\r", "C:\\DATA", 0},
      {"c:\\\r", "C:\\", 0}, {"\\\r\r", "C:\\", 1},  // cut to "", which no directory is
      {"data\r", "DATA", 0}, {"c:\\missing\rq:\\\rc:\\data\r", "C:\\DATA", 2},
  };
  for (const Case& c : cases) {
    machine.tones.clear();
    std::string keys = c.typed;
    // Each refusal waits for a key: put one after every refused reply.
    std::string script;
    int refused = 0;
    // A space goes after each of the first `invalid` carriage returns. For the two-refusal case
    // the script becomes "c:\missing\r q:\\\r c:\data\r".
    for (char ch : keys) {
      script += ch;
      if (ch == '\r' && refused < c.invalid) {
        script += ' ';
        ++refused;
      }
    }
    machine.type(script);
    setDataPath(console, program);
    EXPECT_EQ(program.listDirectory, c.directory) << c.typed;
    EXPECT_EQ(machine.tones.size(), static_cast<std::size_t>(c.invalid)) << c.typed;
    EXPECT_EQ(console.dos().currentDirectory('C'), "C:\\") << c.typed;  // set back
    // No typed key is left over. The dialog read exactly the replies and the keys that dismiss the
    // refusals.
    EXPECT_TRUE(machine.scriptDone()) << c.typed;
  }
}

TEST_F(UtilitiesTest, DataPathDialogTexts) {
  program.startDirectory = "C:\\DATA";
  // The check runs at this point of the scripted input, before any key of the reply is typed.
  machine.then([&] {
    EXPECT_EQ(shown(16, 12, 32), "Enter new directory: ");
    EXPECT_EQ(shown(17, 12, 36), "Press <Enter> for C:\\DATA");
    EXPECT_EQ(shown(18, 12, 49), "Include drive information if needed...");
  });
  machine.type("nowhere\r").then([&] {
    EXPECT_EQ(shown(17, 12, 43), "Invalid directory....press a key");
  });
  // The refused reply is blanked after the label: 21 label characters and 8 spaces fill columns 12
  // to 40.
  machine.type("k").then([&] { EXPECT_EQ(shown(16, 12, 40), "Enter new directory:         "); });
  machine.type("\r");
  setDataPath(console, program);
  EXPECT_EQ(program.listDirectory, "C:\\DATA");
  EXPECT_EQ(console.dos().currentDirectory('C'), "C:\\");
}

// Only C is set back. A directory chosen on D stays current on D.
TEST_F(UtilitiesTest, AnotherDriveKeepsItsNewDirectory) {
  machine.type("d:\\work\r");
  setDataPath(console, program);
  EXPECT_EQ(program.listDirectory, "D:\\WORK");
  EXPECT_EQ(console.dos().currentDirectory('D'), "D:\\WORK");
  EXPECT_EQ(console.dos().currentDirectory('C'), "C:\\");
}

TEST_F(UtilitiesTest, ExitInAnyCaseRunsNothing) {
  // EXIT is recognised regardless of case and surrounding spaces, and each time no command is run.
  for (const char* reply : {"exit\r", "Exit\r", "EXIT\r", "  eXiT  \r"}) {
    machine.type(reply);
    runShellCommand(console, program);
    EXPECT_TRUE(machine.commands.empty()) << reply;
    EXPECT_TRUE(machine.scriptDone()) << reply;
  }
}

TEST_F(UtilitiesTest, ACommandRunsBelowTheNoticeThenWaitsForOk) {
  machine.then([&] {
    EXPECT_EQ(shown(16, 12, 31), "Command to Execute: ");
    EXPECT_EQ(shown(17, 12, 61), "Enter a DOS command or press Enter for DOS prompt.");
    EXPECT_EQ(shown(18, 12, 43), "Enter EXIT to return to program.");
  });
  std::vector<std::string> screens;
  // Captured when the command runs: the notice on row 1, the dialog's row 16 already cleared, and
  // the cursor on the line below the notice.
  machine.onCommand = [&](const HeadlessMachine::CommandRun&) {
    screens.push_back(shown(1));
    screens.push_back(shown(16));
    EXPECT_EQ(console.cursorRow(), 2);
  };
  // The first key after the command leaves its output, the second answers the OK.
  machine.type("ls -l\rx").then([&] { EXPECT_EQ(shown(22, 75, 80), "║ OK ║"); });
  machine.key(" ");
  runShellCommand(console, program);
  ASSERT_EQ(machine.commands.size(), 1u);
  EXPECT_EQ(machine.commands[0].command, HostCommand::shell("ls -l"));
  EXPECT_TRUE(machine.commands[0].held);
  // The command runs in the host directory behind C:\, the current DOS directory.
  EXPECT_EQ(machine.commands[0].directory, (temp.path() / "C").string());
  ASSERT_EQ(screens.size(), 2u);
  // The notice, 30 characters, padded with 50 spaces to the full 80-column row.
  EXPECT_EQ(screens[0], "Enter Exit to return to Tervik" + std::string(50, ' '));
  EXPECT_EQ(screens[1], std::string(80, ' '));
  EXPECT_TRUE(machine.scriptDone());
}

TEST_F(UtilitiesTest, AnEmptyReplyStartsTheInteractiveShell) {
  machine.type("\r ");
  runShellCommand(console, program);
  ASSERT_EQ(machine.commands.size(), 1u);
  // Only the presence of SHELL in the shell line is checked, not the whole line.
  EXPECT_NE(machine.commands[0].command.shellLine().find("SHELL"), std::string::npos);
  EXPECT_TRUE(machine.scriptDone());
}

TEST_F(UtilitiesTest, ACommaNeedsQuotes) {
  // The unquoted reply runs nothing and the dialog asks again. The quoted reply runs with its
  // quotes removed.
  machine.type("echo a,b\r\"echo a,b\"\rx ");
  runShellCommand(console, program);
  ASSERT_EQ(machine.commands.size(), 1u);
  EXPECT_EQ(machine.commands[0].command, HostCommand::shell("echo a,b"));
}

}  // namespace
}  // namespace tervik::testing
