// DOS command lines as the host starts them.
#include "platform/command_interpreter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

class CommandInterpreterTest : public ::testing::Test {
 protected:
  CommandInterpreterTest() {
    temp.write("TERVIK/TKDOCS.COM", "#!/bin/sh\n");
    DriveRoots roots;
    roots[2] = temp.path();
    dos = std::make_unique<DosSystem>(roots, temp.path());
  }
  TempDir temp;
  std::unique_ptr<DosSystem> dos;
};

// Said as the interpreter says it, with a failure status so that it stays on the screen.
const HostCommand kBadCommand =
    HostCommand::shell("printf '%s\\n' 'Bad command or file name'; exit 1");

// A typed line: a DOS path to a program starts it with the other words, split at blanks, as its
// arguments, none of them read by a shell; any other line is the shell's.
TEST_F(CommandInterpreterTest, TranslatesCommandLines) {
  const std::string docs = (temp.path() / "TERVIK" / "TKDOCS.COM").string();
  struct Case {
    const char* command;
    const char* format;
    HostCommand expected;
  };
  const Case cases[] = {
      {"C:\\TERVIK\\TKDOCS.COM", "", HostCommand::program(docs)},
      {"  c:\\tervik\\tkdocs.com page 2  ", "", HostCommand::program(docs, {"page", "2"})},
      {"C:\\TERVIK\\TKDOCS.COM ;touch PWNED3", "",
       HostCommand::program(docs, {";touch", "PWNED3"})},
      {"C:\\TERVIK\\TKDOCS.COM   $(touch X)  'a  b' && |", "",
       HostCommand::program(docs, {"$(touch", "X)", "'a", "b'", "&&", "|"})},
      {"\\TERVIK\\TKDOCS.COM `id`", "", HostCommand::program(docs, {"`id`"})},
      {"C:\\TERVIK\\TKDOCS.COM;touch PWNED3", "", kBadCommand},
      {"C:\\TERVIK\\MISSING.COM", "", kBadCommand},
      {"C:\\TERVIK", "", kBadCommand},
      {"Q:\\X.COM", "", kBadCommand},
      {"ls -l", "", HostCommand::shell("ls -l")},
      {"FORMAT A:", "mformat %1: && echo %1", HostCommand::shell("mformat A: && echo A")},
      {"format b:", "mformat %1:", HostCommand::shell("mformat B:")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostCommandFor(*dos, c.command, c.format), c.expected) << c.command;
  }
}

TEST_F(CommandInterpreterTest, FormatWithoutACommandOnlySaysSo) {
  const std::string host = hostCommandFor(*dos, "FORMAT A:", "").shellLine();
  EXPECT_NE(host.find("FORMAT A: nothing was formatted: no format command is set (TERVIK_FORMAT)."),
            std::string::npos);
  EXPECT_EQ(host.find("mformat"), std::string::npos);
  EXPECT_EQ(host.find("read"), std::string::npos) << "the program waits for the key, not the shell";
  EXPECT_TRUE(host.ends_with("; exit 1"));
}

// A path Tervik builds is the program as a whole, whatever its directories are called; a name
// that holds shell syntax, a blank, or a program's name before a blank is only a name.
TEST_F(CommandInterpreterTest, ABuiltPathIsTheWholeProgramWhateverItHolds) {
  temp.write("X", "#!/bin/sh\n");  // a program beside the directories below
  temp.write("Z", "#!/bin/sh\n");
  struct Case {
    std::string directory;  // below C:\, holding TKDOCS.COM when `viewer`
    bool viewer;
    bool startable;
  };
  const Case cases[] = {
      {"X ;touch PWNED; :", false, false}, {"Z ;touch PWNED2 #", false, false},
      {"Z ;touch PWNED2 #", true, true},   {"MY DOCS", true, true},
      {"it's $(here)", true, true},        {"a  b", true, true},
      {"X ;touch PWNED; :", true, false},  // ':' is no DOS name, so nothing there is a program
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(temp.path() / c.directory);
    if (c.viewer) temp.write(c.directory + "/TKDOCS.COM", "#!/bin/sh\n");
    const HostCommand expected =
        c.startable ? HostCommand::program((temp.path() / c.directory / "TKDOCS.COM").string())
                    : kBadCommand;
    // As C:\ + a data path, and as a data path relative to the current directory.
    for (const std::string& dosPath :
         {"C:\\" + c.directory + "\\TKDOCS.COM", c.directory + "\\TKDOCS.COM"}) {
      EXPECT_EQ(programCommand(*dos, dosPath), expected) << dosPath << " viewer " << c.viewer;
    }
    std::filesystem::remove_all(temp.path() / c.directory);
  }
}

// The empty command is the user's shell: run it here with bash and with dash as $SHELL, fed
// through a pipe, to see EXIT in any case leave it before the next line.
TEST_F(CommandInterpreterTest, TheInteractiveShellLeavesOnExitInAnyCase) {
  const std::string shell = hostCommandFor(*dos, "", "").shellLine();
  temp.write("home/.bashrc", "echo FROM-BASHRC\n");
  temp.write("script.sh", shell);
  for (const char* userShell : {"/bin/bash", "/bin/dash"}) {
    for (const char* exitWord : {"exit", "EXIT", "Exit", "eXiT"}) {
      temp.write("input", std::string("echo BEFORE\n") + exitWord + "\necho AFTER\n");
      const std::string run = "cd '" + temp.path().string() + "' && HOME='" +
                              (temp.path() / "home").string() + "' SHELL=" + userShell +
                              " sh script.sh < input > output 2>&1";
      ASSERT_EQ(std::system(run.c_str()), 0) << userShell << " " << exitWord;
      const std::string output = temp.read("output");
      EXPECT_NE(output.find("BEFORE"), std::string::npos) << userShell << " " << exitWord;
      EXPECT_EQ(output.find("AFTER"), std::string::npos) << userShell << " " << exitWord;
      // bash still reads the user's own start-up file.
      EXPECT_EQ(output.find("FROM-BASHRC") != std::string::npos,
                std::string(userShell) == "/bin/bash")
          << userShell;
    }
  }
}

TEST(ShellQuoteTest, QuotesEveryCharacterLiterally) {
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$(rm -rf /)"), "'$(rm -rf /)'");
}

}  // namespace
}  // namespace tervik::testing
