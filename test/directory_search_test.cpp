// The directory search: DOS wildcards and short names on host directories, and the
// first/next protocol and the NUL appended to the pattern.
#include "ui/directory_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

TEST(WildcardTest, MatchesDosPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"TEST.RUN", "*.RUN", true},    {"TEST.RUN", "*.run", true},
      {"TEST.RU", "*.RUN", false},    {"TEST.RUN", "*.RU", false},
      {"TEST", "*.RUN", false},       {"TEST.RUN", "*.*", true},
      {"TEST", "*.*", true},          {"TEST", "*", true},
      {"TEST.RUN", "*", false},       {"TEST.RUN", "T???.RUN", true},
      {"TE.RUN", "T???.RUN", true},   {"TESTS.RUN", "T???.RUN", false},
      {"TEST.RUN", "TE*X.RUN", true}, {"ABCDEFGH.RUN", "ABCDEFGH.R?N", true},
      {"A.RUN", "B*.RUN", false},     {"A.RUN", "A.RUN", true},
      {"A.RUN", "?.*", true},         {"AB.RUN", "?.*", false},
  };
  for (const Case& c : cases) {
    // Name and pattern go into the failure message so a failing row can be found among the others.
    EXPECT_EQ(matchesWildcards(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

// shortNameOf upper-cases a host name that fits 8.3 and gives "" for one that does not. The rows
// that give "" have a base over eight characters, an extension over three, a second dot, a blank
// or '+', or an empty base or extension.
TEST(ShortNameTest, HostNamesAsDosShowsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.txt", "REPORT.TXT"},
      {"ABCDEFGH.RUN", "ABCDEFGH.RUN"},
      {"Fast.Run", "FAST.RUN"},
      {"noext", "NOEXT"},
      {"a_b-c$.x", "A_B-C$.X"},
      {"abcdefghi.run", ""},
      {"name.runs", ""},
      {"two.dots.run", ""},
      {"with blank.run", ""},
      {"plus+.run", ""},
      {"name.", ""},
      {".run", ""},
  };
  for (const auto& [host, dos] : cases) EXPECT_EQ(shortNameOf(host), dos) << host;
}

// The fixture builds on ConsoleTest, whose `console` and `temp` members the tests below use.
class DirectorySearchTest : public ConsoleTest {
 protected:
  // Every name of one search, first then next until "".
  std::vector<std::string> search(std::string pattern) {
    // Collects names until the search reports that none are left.
    std::vector<std::string> names;
    // findFirst and findNext both return "" when there is no further name, so the first empty name
    // ends the loop. The pattern is taken by value because findFirst changes the string it is
    // given.
    for (std::string name = findFirst(console, pattern); !name.empty(); name = findNext(console)) {
      names.push_back(name);
    }
    return names;
  }
};

// Of the six files and one directory under DATA, only three are expected from "*.RUN". The
// dot-file, the name with no 8.3 form and the directory DIR.RUN are left out, and notes.txt does
// not match. The expected names are in byte order, not in the order they were written.
TEST_F(DirectorySearchTest, ListsOrdinaryFilesWithShortNamesInCapitals) {
  temp.write("DATA/alpha.run", "1");
  temp.write("DATA/ABCDEFGH.RUN", "1");
  temp.write("DATA/Beta.Run", "1");
  temp.write("DATA/toolongname.run", "1");  // no 8.3 name: never returned
  temp.write("DATA/.hidden.run", "1");      // a host dot-file stands for a hidden file
  temp.write("DATA/notes.txt", "1");
  std::filesystem::create_directories(temp.path() / "DATA" / "DIR.RUN");
  const std::vector<std::string> expected = {"ABCDEFGH.RUN", "ALPHA.RUN", "BETA.RUN"};
  EXPECT_EQ(search("C:\\DATA\\*.RUN"), expected);
  // A pattern in lower case finds the same files.
  EXPECT_EQ(search("c:\\data\\*.run"), expected);
  // Four names: the three .RUN files plus NOTES.TXT. The directory, the dot-file and the over-long
  // name still stay out.
  EXPECT_EQ(search("C:\\DATA\\*.*").size(), 4u);
  // Once the directory is changed, patterns with no directory part and with only a drive search
  // C:\DATA.
  console.changeDirectory("C:\\DATA");
  EXPECT_EQ(search("*.RUN"), expected);
  EXPECT_EQ(search("C:*.RUN"), expected);  // the drive's current directory
}

// Each pattern gives no names. The cases are an unmatched extension, a missing directory, an
// unmapped drive, a wildcard in the directory part, and a pattern that ends in a backslash with no
// name part.
TEST_F(DirectorySearchTest, NoMatchGivesAnEmptyName) {
  temp.write("DATA/A.RUN", "1");
  const char* patterns[] = {"C:\\DATA\\*.CFG", "C:\\MISSING\\*.RUN", "Q:\\*.RUN", "C:\\DA*A\\*.RUN",
                            "C:\\DATA\\"};
  for (const char* pattern : patterns) {
    EXPECT_TRUE(search(pattern).empty()) << pattern;
  }
}

// Once the names run out, each further findNext keeps returning "".
TEST_F(DirectorySearchTest, PastTheEndStaysEmpty) {
  temp.write("A.RUN", "1");
  std::string pattern = "C:\\*.RUN";
  EXPECT_EQ(findFirst(console, pattern), "A.RUN");
  EXPECT_EQ(findNext(console), "");
  EXPECT_EQ(findNext(console), "");
}

// The temp directory holds no file here, so nothing is found. Even so, findFirst leaves its
// by-reference pattern one byte longer, with a NUL at the end: "*.RUN" grows from 5 to 6 bytes.
TEST_F(DirectorySearchTest, FindFirstAppendsANulToThePattern) {
  std::string pattern = "*.RUN";
  EXPECT_EQ(findFirst(console, pattern), "");
  EXPECT_EQ(pattern, std::string("*.RUN\0", 6));
  EXPECT_EQ(pattern.size(), 6u);
}

TEST_F(DirectorySearchTest, AFullShortNameComesBackWhole) {
  temp.write("ABCDEFGH.RUN", std::string(300, 'x'));
  std::string pattern = "C:\\*.RUN";
  EXPECT_EQ(findFirst(console, pattern), "ABCDEFGH.RUN");  // all 12 characters, dot included
}

// findNext with no search begun finds nothing. A second findFirst that fails on Q: discards the
// earlier C: search, which still had B.RUN left to give.
TEST_F(DirectorySearchTest, FindNextWithoutASearchFindsNothing) {
  temp.write("A.RUN", "1");
  temp.write("B.RUN", "1");
  EXPECT_EQ(findNext(console), "");
  // A failed first find ends the search before it: nothing of it is left to continue.
  std::string pattern = "C:\\*.RUN";
  EXPECT_EQ(findFirst(console, pattern), "A.RUN");
  std::string missing = "Q:\\*.RUN";
  EXPECT_EQ(findFirst(console, missing), "");
  EXPECT_EQ(findNext(console), "");
}

}  // namespace
}  // namespace tervik::testing
