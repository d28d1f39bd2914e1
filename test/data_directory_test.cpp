// The user's own data directory: where it is without TERVIK, and its filling with the shipped
// files on real directories.
#include "app/data_directory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/version.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME counts only when it is absolute; trailing slashes are dropped and "tervik" is
// appended. Otherwise an absolute HOME gets ".local/share/tervik". When neither is absolute the
// result is empty.
TEST(DataDirectory, TheUsersOwnFollowsXdgThenHome) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    const char* own;
  };
  const Case cases[] = {
      {"/srv/data", "/home/me", "/srv/data/tervik"},
      {"/srv/data/", "/home/me", "/srv/data/tervik"},
      {"", "/home/me", "/home/me/.local/share/tervik"},
      {"", "/home/me//", "/home/me/.local/share/tervik"},
      {"data", "/home/me", "/home/me/.local/share/tervik"},  // relative: ignored
      {"./data", "/home/me", "/home/me/.local/share/tervik"},
      {"/", "/home/me", "/tervik"},
      {"", "/", "/.local/share/tervik"},
      {"", "", ""},  // nothing to go by: the start directory, as before
      {"data", "home/me", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(userDataDirectory(c.xdgDataHome, c.home), c.own)
        << "XDG_DATA_HOME=" << c.xdgDataHome << " HOME=" << c.home;
  }
}

// A non-empty TERVIK is used as given, even a DOS-style path, and is never counted as the user's
// own directory. An empty TERVIK falls through to HOME. With nothing set, the path is empty and
// userOwn is false.
TEST(DataDirectory, TervikWinsAndIsNeverTheUsersOwn) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    const char* path;
    bool userOwn;
  };
  const Case cases[] = {
      {{{"TERVIK", "C:\\TERVIK"}, {"HOME", "/home/me"}}, "C:\\TERVIK", false},
      {{{"TERVIK", "/srv/tervik"}, {"XDG_DATA_HOME", "/x"}}, "/srv/tervik", false},
      {{{"TERVIK", ""}, {"HOME", "/home/me"}}, "/home/me/.local/share/tervik", true},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/home/me"}}, "/x/tervik", true},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    // The lookup returns an empty string for a missing name, so unset and empty variables look the
    // same.
    const DataDirectorySetting setting = dataDirectorySetting([&](std::string_view name) {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? std::string() : it->second;
    });
    EXPECT_EQ(setting.path, c.path);
    EXPECT_EQ(setting.userOwn, c.userOwn) << c.path;
  }
}

// With the program at <prefix>/bin/tervik, <prefix>/share/tervik is chosen once it exists. Before
// that, and for an empty program path, kShippedDataDirectory is used.
TEST(DataDirectory, ShippedFilesBesideTheProgramComeFirst) {
  TempDir prefix;
  const fs::path program = prefix.path() / "bin" / "tervik";
  EXPECT_EQ(shippedDataDirectory(program), fs::path(kShippedDataDirectory));
  fs::create_directories(prefix.path() / "share" / "tervik");
  EXPECT_EQ(shippedDataDirectory(program), prefix.path() / "share" / "tervik");
  EXPECT_EQ(shippedDataDirectory(""), fs::path(kShippedDataDirectory));
}

// Sets up a shipped directory with three files. The viewer is made executable by its owner, so the
// seeded copy's mode can be checked.
class SeedingTest : public ::testing::Test {
 protected:
  SeedingTest() {
    fs::create_directories(temp.path() / "shipped");
    temp.write("shipped/TERVIK.DOC", "the manual\n");
    temp.write("shipped/TERVIK.ERR", "the errors\n");
    const fs::path viewer = temp.write("shipped/TKDOCS.COM", "#!/bin/sh\n");
    fs::permissions(viewer, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  fs::path shipped() const { return temp.path() / "shipped"; }
  // This path lies under a home directory that does not exist yet, so seeding must also make the
  // parent directories.
  fs::path own() const { return temp.path() / "home" / ".local" / "share" / "tervik"; }

  TempDir temp;
};

// A first seeding copies every shipped file byte for byte, keeps the viewer executable and adds
// nothing else.
TEST_F(SeedingTest, AFirstStartMakesTheDirectoryWithEveryShippedFile) {
  const Seeding seeding = seedDataDirectory(own(), shipped());
  EXPECT_TRUE(seeding.ready);
  EXPECT_TRUE(seeding.problems.empty()) << seeding.problems.front();
  for (const char* name : {"TERVIK.DOC", "TERVIK.ERR", "TKDOCS.COM"}) {
    EXPECT_EQ(temp.read(std::string("home/.local/share/tervik/") + name),
              temp.read(std::string("shipped/") + name))
        << name;
  }
  EXPECT_EQ(::access((own() / "TKDOCS.COM").c_str(), X_OK), 0) << "the viewer must stay runnable";
  EXPECT_EQ(std::distance(fs::directory_iterator(own()), fs::directory_iterator()), 3)
      << "nothing but the shipped files";
}

TEST_F(SeedingTest, TheUsersFilesAreNeverReplacedAndWhatIsMissingComesBack) {
  fs::create_directories(own());
  temp.write("home/.local/share/tervik/TERVIK.ERR", "my own notes\n");
  fs::create_symlink("gone", own() / "TKDOCS.COM");  // broken, but the user's
  const Seeding seeding = seedDataDirectory(own(), shipped());
  EXPECT_TRUE(seeding.ready);
  EXPECT_TRUE(seeding.problems.empty()) << seeding.problems.front();
  EXPECT_EQ(temp.read("home/.local/share/tervik/TERVIK.ERR"), "my own notes\n");
  EXPECT_TRUE(fs::is_symlink(own() / "TKDOCS.COM"));
  EXPECT_EQ(fs::read_symlink(own() / "TKDOCS.COM"), "gone");
  EXPECT_EQ(temp.read("home/.local/share/tervik/TERVIK.DOC"), "the manual\n");
}

// A dangling symlink in the shipped files fails with the system's reason in the message. No entry
// and no temporary .part file are left for it, and the other files are still copied.
TEST_F(SeedingTest, AFileThatCannotBeCopiedIsSaidAndTheOthersStillCome) {
  fs::remove(shipped() / "TERVIK.ERR");
  fs::create_symlink("nowhere", shipped() / "TERVIK.ERR");
  const Seeding seeding = seedDataDirectory(own(), shipped());
  EXPECT_TRUE(seeding.ready);
  ASSERT_EQ(seeding.problems.size(), 1U);
  EXPECT_EQ(seeding.problems[0], "cannot copy " + (shipped() / "TERVIK.ERR").string() + " into " +
                                     own().string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(fs::symlink_status(own() / "TERVIK.ERR")));
  EXPECT_FALSE(fs::exists(own() / ".TERVIK.ERR.part")) << "no half copy left behind";
  EXPECT_EQ(temp.read("home/.local/share/tervik/TERVIK.DOC"), "the manual\n");
}

// A missing shipped directory still leaves the data directory made and ready, with one problem
// reported.
TEST_F(SeedingTest, NoShippedFilesLeavesADirectoryToWorkIn) {
  const Seeding seeding = seedDataDirectory(own(), temp.path() / "none");
  EXPECT_TRUE(seeding.ready);
  EXPECT_TRUE(fs::is_directory(own()));
  ASSERT_EQ(seeding.problems.size(), 1U);
  EXPECT_EQ(seeding.problems[0], "no shipped files to copy into " + own().string() +
                                     ": cannot read " + (temp.path() / "none").string() +
                                     ": No such file or directory");
}

// A regular file where "home" should be stops the directory from being made. Seeding is then not
// ready, and the message points to TERVIK.
TEST_F(SeedingTest, ADirectoryThatCannotBeMadeEndsTheStart) {
  temp.write("home", "a file where the home directory should be");
  const Seeding seeding = seedDataDirectory(own(), shipped());
  EXPECT_FALSE(seeding.ready);
  ASSERT_EQ(seeding.problems.size(), 1U);
  EXPECT_EQ(seeding.problems[0], "cannot make the data directory " + own().string() +
                                     ": Not a directory; name one that can be written in TERVIK");
}

}  // namespace
}  // namespace tervik::testing
