// DOS command lines as the host shell runs them.
#include "core/platform/command_interpreter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
const std::string kBadCommand = "printf '%s\\n' 'Bad command or file name'; exit 1";

TEST_F(CommandInterpreterTest, TranslatesCommandLines) {
  const std::string docs = shellQuote((temp.path() / "TERVIK" / "TKDOCS.COM").string());
  struct Case {
    const char* command;
    const char* format;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\TERVIK\\TKDOCS.COM", "", docs},
      {"c:\\tervik\\tkdocs.com page 2", "", docs + " page 2"},
      {"C:\\TERVIK\\MISSING.COM", "", kBadCommand},
      {"Q:\\X.COM", "", kBadCommand},
      {"ls -l", "", "ls -l"},
      {"FORMAT A:", "mformat %1: && echo %1", "mformat A: && echo A"},
      {"format b:", "mformat %1:", "mformat B:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostCommandFor(*dos, c.command, c.format), c.expected) << c.command;
  }
}

TEST_F(CommandInterpreterTest, FormatWithoutACommandOnlySaysSo) {
  const std::string host = hostCommandFor(*dos, "FORMAT A:", "");
  EXPECT_NE(host.find("FORMAT A: nothing was formatted: no format command is set (TERVIK_FORMAT)."),
            std::string::npos);
  EXPECT_EQ(host.find("mformat"), std::string::npos);
  EXPECT_EQ(host.find("read"), std::string::npos) << "the program waits for the key, not the shell";
  EXPECT_TRUE(host.ends_with("; exit 1"));
}

// A program in a directory whose name holds blanks or shell syntax is one quoted word; the
// shell never sees the name as anything but text.
TEST_F(CommandInterpreterTest, AProgramPathIsOneQuotedWordWhateverItHolds) {
  for (const std::string directory : {"MY DOCS", "x ;touch PWNED;", "it's $(here)", "a  b"}) {
    temp.write(directory + "/TKDOCS.COM", "#!/bin/sh\n");
    const std::string dosPath = "C:\\" + directory + "\\TKDOCS.COM";
    EXPECT_EQ(hostCommandFor(*dos, dosPath, ""),
              shellQuote((temp.path() / directory / "TKDOCS.COM").string()))
        << directory;
  }
  // A typed command keeps its arguments after the program.
  EXPECT_EQ(hostCommandFor(*dos, "C:\\TERVIK\\TKDOCS.COM 2", ""),
            shellQuote((temp.path() / "TERVIK" / "TKDOCS.COM").string()) + " 2");
}

// The empty command is the user's shell: run it here with bash and with dash as $SHELL, fed
// through a pipe, to see EXIT in any case leave it before the next line.
TEST_F(CommandInterpreterTest, TheInteractiveShellLeavesOnExitInAnyCase) {
  const std::string shell = hostCommandFor(*dos, "", "");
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
