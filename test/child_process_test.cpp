// Starting outside programs: what reaches the child and how a failed start is told apart.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

using testing::TempDir;

// Whether the failure lies with the directory or the program decides which path the user is
// shown, so each start failure must come back with its errno and its place.
TEST(ChildProcessTest, AFailedStartSaysWhatFailedAndWhy) {
  TempDir dir;
  const std::filesystem::path locked = dir.write("LOCKED", "#!/bin/sh\n");
  ::chmod(locked.c_str(), 0600);
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string directory;
    int error;
    bool inProgram;
    int exitStatus;
  } cases[] = {
      {"started", {"/bin/sh", "-c", "exit 3"}, root, 0, false, 3},
      {"missing directory", {"/bin/sh", "-c", "exit 0"}, root + "/none", ENOENT, false, 127},
      {"missing program", {root + "/none"}, root, ENOENT, true, 127},
      {"program not executable", {locked.string()}, root, EACCES, true, 127},
  };
  for (const Case& c : cases) {
    ChildProcess child({.argv = c.argv, .directory = c.directory});
    ASSERT_TRUE(child.canReport()) << c.name;
    ASSERT_GT(child.start(), 0) << c.name;
    const StartFailure start = child.awaitStart();
    EXPECT_EQ(start.error, c.error) << c.name;
    EXPECT_EQ(start.inProgram, c.inProgram) << c.name;
    const int status = child.waitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << c.name;
  }
}

// A spooler's page is judged by how it ended, so its status must come back with the reaping.
TEST(ChildProcessTest, ReapingHandsBackHowItEnded) {
  struct Case {
    const char* script;
    bool exited;
    int number;  // the exit status, or the signal
  } cases[] = {
      {"exit 0", true, 0},
      {"exit 3", true, 3},
      {"kill -9 $$", false, SIGKILL},
      {"kill -TERM $$", false, SIGTERM},
  };
  for (const Case& c : cases) {
    ChildProcess child({.argv = {"/bin/sh", "-c", c.script}});
    const pid_t pid = child.start();
    ASSERT_GT(pid, 0) << c.script;
    int status = -1;
    ASSERT_TRUE(reapedBy(pid, std::chrono::steady_clock::now() + std::chrono::seconds(30), &status))
        << c.script;
    EXPECT_EQ(WIFEXITED(status), c.exited) << c.script;
    EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.number) << c.script;
  }
}

// The spooler reads the printout on its standard input and is ended by its process group; a
// command writes to the terminal given as its output.
TEST(ChildProcessTest, TheChildLeadsItsGroupWithTheGivenInputAndOutput) {
  TempDir dir;
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string outPath = (dir.path() / "out").string();
  const int output = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(output, 0);
  ChildProcess child(
      {.argv = {"/bin/sh", "-c", "read line; printf '%s|%s' \"$line\" \"$1\"", "sh", "two words"},
       .input = input[0],
       .output = output});
  pid_t group = -1;
  const pid_t pid = child.start([&group](pid_t started) { group = ::getpgid(started); });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(group, pid);
  ::close(input[0]);
  ::close(output);
  ASSERT_EQ(::write(input[1], "hello\n", 6), 6);
  ::close(input[1]);
  EXPECT_EQ(child.awaitStart().error, 0);
  const int status = child.waitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read("out"), "hello|two words");
}

}  // namespace
}  // namespace tervik
