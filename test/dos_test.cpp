/*
 * These tests cover DosSystem, which maps drive letters to host directories, resolves DOS paths to
 * host paths name by name without regard to case, and keeps a current directory for each drive.
 * They also cover the way back from host paths to DOS paths, parseDriveMapping and checkDriveRoots
 * for drive lists, and hostError's errno mapping. DosTest builds a real directory tree in a fresh
 * temporary directory and maps C:, D: and E: onto it. A test may change roots_ before startIn
 * builds a DosSystem from it. failureOf turns a step into the ErrorNumber it fails with, so
 * refusals can be compared row by row.
 */
#include "platform/dos.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

namespace fs = std::filesystem;

// The tests compare this with the ErrorNumber a step should fail with, or with an empty optional
// for a step that succeeds.
std::optional<ErrorNumber> failureOf(auto&& step) {
  return resumeNext(step);
}

// A real directory tree in a fresh temporary directory:
//   c/Work/Data.TXT, c/Work/Sub/Note.txt, c/LOGS, c/Logs, c/lOgs, c/Link -> c/Work/Sub
//   d/Inner/Deep, d/e, outside/
// C: is c, D: is d (given with a trailing slash), E: is d/e; the program starts in c/Work.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable. canonical then
    // resolves any link in the temp path, so paths built from base_ compare equal to resolved
    // ones.
    std::string pattern = (fs::temp_directory_path() / "tervik-dos-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "errno " << errno;
    base_ = fs::canonical(pattern);
    c_ = base_ / "c";
    d_ = base_ / "d";
    for (const char* dir :
         {"c/Work/Sub", "c/LOGS", "c/Logs", "c/lOgs", "d/Inner/Deep", "d/e", "outside"}) {
      fs::create_directories(base_ / dir);
    }
    std::ofstream(c_ / "Work" / "Data.TXT") << "data";
    std::ofstream(c_ / "Work" / "Sub" / "Note.txt") << "note";
    fs::create_directory_symlink(c_ / "Work" / "Sub", c_ / "Link");
    // A root's index is the letter minus 'A': 2 is C:, 3 is D:, 4 is E:. D: is given with a
    // trailing slash to show a root may carry one.
    roots_[2] = c_;
    roots_[3] = fs::path(d_.string() + "/");
    roots_[4] = d_ / "e";
  }

  void TearDown() override {
    // The error_code overload keeps cleanup from throwing. base_ is empty when SetUp failed before
    // creating the directory.
    std::error_code error;
    if (!base_.empty()) fs::remove_all(base_, error);
  }

  DosSystem startIn(const fs::path& start) const { return DosSystem(roots_, start); }

  fs::path base_;
  fs::path c_;
  fs::path d_;
  DriveRoots roots_;
};

// Each row is a DOS path and the host path it should resolve to, given as a path below c/.
TEST_F(DosTest, ResolvesEachComponentCaseInsensitively) {
  const DosSystem dos = startIn(c_ / "Work");
  struct Case {
    const char* dosPath;
    const char* underC;  // expected host path below c/
  };
  const Case cases[] = {
      {"C:\\WORK\\DATA.TXT", "Work/Data.TXT"},
      {"c:/work/data.txt", "Work/Data.TXT"},
      {"data.txt", "Work/Data.TXT"},
      {"C:sub\\NOTE.TXT", "Work/Sub/Note.txt"},
      // Exact names win; otherwise the first folded match in byte order ("LOGS" < "Logs" < "lOgs").
      {"\\Logs", "Logs"},
      {"\\lOgs", "lOgs"},
      {"\\LOGS", "LOGS"},
      {"\\logs", "LOGS"},
      {"\\lOGS\\x", "LOGS/x"},
      // A missing last component keeps the case it was given.
      {"\\logs\\New.Log", "LOGS/New.Log"},
      {"\\WORK\\sub\\NewFile.Txt", "Work/Sub/NewFile.Txt"},
      {"\\NewDir\\", "NewDir"},
      {"\\WORK\\.\\SUB\\..\\DATA.TXT", "Work/Data.TXT"},
      {"C:\\WORK\\SUB\\", "Work/Sub"},
      {"C:\\..\\..\\WORK", "Work"},
      {"..\\..\\..", ""},
      {"..\\..\\logs", "LOGS"},
      {"C:\\", ""},
      {"\\", ""},
      {"C:", "Work"},
      {"c:.", "Work"},
  };
  // An empty underC stands for c itself. ".." above a drive's root stays at the root, so
  // "C:\\..\\..\\WORK" reaches Work.
  for (const Case& test : cases) {
    const std::string underC = test.underC;
    const fs::path expected = underC.empty() ? c_ : c_ / underC;
    EXPECT_EQ(dos.resolve(test.dosPath), expected) << test.dosPath;
  }
}

// Unmapped A: and B: report diskNotReady, while any other unmapped letter, even "1:", reports
// deviceUnavailable. A missing directory before the last name reports pathNotFound, even when ".."
// follows it or when the parent is a file. A forbidden character reports badFileName, which wins
// over a missing directory ("\\NOPE\\A*B").
TEST_F(DosTest, ResolveRefusesUnmappedDrivesBadNamesAndMissingDirectories) {
  const DosSystem dos = startIn(c_ / "Work");
  struct Case {
    std::string dosPath;
    ErrorNumber expected;
  };
  // The "A\x01" "B" entry is split because a \x escape would otherwise take the B as one more hex
  // digit.
  const Case cases[] = {
      {"", ErrorNumber::badFileName},
      {"A:\\X", ErrorNumber::diskNotReady},
      {"b:", ErrorNumber::diskNotReady},
      {"a:FILE", ErrorNumber::diskNotReady},
      {"F:\\X", ErrorNumber::deviceUnavailable},
      {"h:", ErrorNumber::deviceUnavailable},
      {"I:\\X", ErrorNumber::deviceUnavailable},
      {"Z:X", ErrorNumber::deviceUnavailable},
      {"1:X", ErrorNumber::deviceUnavailable},
      {"\\NOPE\\FILE", ErrorNumber::pathNotFound},
      {"NOPE\\FILE", ErrorNumber::pathNotFound},
      {"\\WORK\\NOPE\\DEEP\\F", ErrorNumber::pathNotFound},
      {"\\WORK\\DATA.TXT\\X", ErrorNumber::pathNotFound},
      {"\\NOPE\\..\\WORK", ErrorNumber::pathNotFound},
      {"DATA.TXT\\..", ErrorNumber::pathNotFound},
      {"D:\\INNER\\NOPE\\X", ErrorNumber::pathNotFound},
      {"A*B", ErrorNumber::badFileName},
      {"A?B", ErrorNumber::badFileName},
      {"A<B", ErrorNumber::badFileName},
      {"A>B", ErrorNumber::badFileName},
      {"A|B", ErrorNumber::badFileName},
      {"A\"B", ErrorNumber::badFileName},
      {std::string("A\x01"
                   "B"),
       ErrorNumber::badFileName},
      {"C:\\WO\x1fRK", ErrorNumber::badFileName},
      {"\\WORK\\A:B", ErrorNumber::badFileName},
      {"\\NOPE\\A*B", ErrorNumber::badFileName},
  };
  for (const Case& test : cases) {
    // resolve's result is discarded, since only the failure is compared.
    EXPECT_EQ(failureOf([&] { (void)dos.resolve(test.dosPath); }), test.expected)
        << '"' << test.dosPath << '"';
  }
}

// Changing the directory of another drive changes only that drive's directory, not the current
// drive or the host directory.
TEST_F(DosTest, EachDriveKeepsItsOwnCurrentDirectory) {
  DosSystem dos = startIn(c_ / "Work");
  EXPECT_EQ(dos.currentDrive(), 'C');
  EXPECT_EQ(dos.currentDirectory(), "C:\\Work");
  EXPECT_EQ(dos.currentDirectory('d'), "D:\\");
  EXPECT_EQ(dos.hostCurrentDirectory(), c_ / "Work");

  dos.changeDirectory("d:\\inner");
  EXPECT_EQ(dos.currentDrive(), 'C');
  EXPECT_EQ(dos.currentDirectory(), "C:\\Work");
  EXPECT_EQ(dos.currentDirectory('D'), "D:\\Inner");
  EXPECT_EQ(dos.hostCurrentDirectory(), c_ / "Work");
  EXPECT_EQ(dos.resolve("D:FILE.TXT"), d_ / "Inner" / "FILE.TXT");
  EXPECT_EQ(dos.resolve("D:..\\X"), d_ / "X");
  // From D:\Inner, "deep\\..\\..\\.." climbs to D:'s root and no further, so Y lands in d.
  EXPECT_EQ(dos.resolve("D:deep\\..\\..\\..\\Y"), d_ / "Y");
  EXPECT_EQ(dos.resolve("FILE.TXT"), c_ / "Work" / "FILE.TXT");

  dos.changeDirectory("D:DEEP");
  EXPECT_EQ(dos.currentDirectory('D'), "D:\\Inner\\Deep");

  // A relative path changes the current drive's directory, and the host directory follows.
  dos.changeDirectory("sub");
  EXPECT_EQ(dos.currentDirectory(), "C:\\Work\\Sub");
  EXPECT_EQ(dos.hostCurrentDirectory(), c_ / "Work" / "Sub");
  dos.changeDirectory("\\");
  EXPECT_EQ(dos.currentDirectory(), "C:\\");
  // ".." at the root leaves it there.
  dos.changeDirectory("..");
  EXPECT_EQ(dos.currentDirectory(), "C:\\");
  EXPECT_EQ(dos.hostCurrentDirectory(), c_);
  EXPECT_EQ(dos.currentDirectory('D'), "D:\\Inner\\Deep");
  EXPECT_EQ(dos.currentDirectory('E'), "E:\\");

  // Asking for an unmapped drive's directory fails the same way resolve does.
  EXPECT_EQ(failureOf([&] { (void)dos.currentDirectory('A'); }), ErrorNumber::diskNotReady);
  EXPECT_EQ(failureOf([&] { (void)dos.currentDirectory('F'); }), ErrorNumber::deviceUnavailable);
}

// D:'s directory is moved first so that a failure on either drive can be shown to leave both
// directories as they were.
TEST_F(DosTest, ChangeDirectoryRefusesWhatIsNoDirectoryAndKeepsTheOldOne) {
  DosSystem dos = startIn(c_ / "Work");
  dos.changeDirectory("D:\\INNER");
  struct Case {
    const char* dosPath;
    ErrorNumber expected;
  };
  const Case cases[] = {
      {"\\WORK\\DATA.TXT", ErrorNumber::pathNotFound},
      {"\\NOPE", ErrorNumber::pathNotFound},
      {"\\NOPE\\X", ErrorNumber::pathNotFound},
      {"D:MISSING", ErrorNumber::pathNotFound},
      {"D:\\INNER\\DEEP\\..\\..\\NOPE", ErrorNumber::pathNotFound},
      {"A:\\", ErrorNumber::diskNotReady},
      {"G:\\", ErrorNumber::deviceUnavailable},
      {"\\W*", ErrorNumber::badFileName},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(failureOf([&] { dos.changeDirectory(test.dosPath); }), test.expected) << test.dosPath;
    EXPECT_EQ(dos.currentDirectory(), "C:\\Work");
    EXPECT_EQ(dos.currentDirectory('D'), "D:\\Inner");
  }
}

// Link points at Work/Sub, yet ".." from C:\Link drops the last DOS name and lands at C:'s root.
TEST_F(DosTest, DotDotClimbsTheDosPathNotTheSymlinkTarget) {
  DosSystem dos = startIn(c_ / "Work");
  dos.changeDirectory("\\link");
  EXPECT_EQ(dos.currentDirectory(), "C:\\Link");
  EXPECT_EQ(dos.hostCurrentDirectory(), c_ / "Link");
  EXPECT_EQ(dos.resolve("NOTE.TXT"), c_ / "Link" / "Note.txt");
  // On the host, Link/.. is c/Work; in DOS it is the root of C:.
  EXPECT_EQ(dos.resolve("..\\X"), c_ / "X");
  EXPECT_EQ(dos.resolve("\\LINK\\..\\logs"), c_ / "LOGS");
  dos.changeDirectory("..");
  EXPECT_EQ(dos.currentDirectory(), "C:\\");
}

// The start directory picks the drive whose root holds it most deeply: d/e lies under both D: and
// E:, and E: wins. A start outside every root puts the program at C:'s root.
TEST_F(DosTest, StartsOnTheDeepestDriveHoldingTheStartDirectory) {
  struct Case {
    fs::path start;
    char drive;
    const char* directory;
  };
  const Case cases[] = {
      {c_ / "Work", 'C', "C:\\Work"},
      {c_, 'C', "C:\\"},
      {d_ / "Inner" / "Deep", 'D', "D:\\Inner\\Deep"},
      {d_ / "Inner" / "Deep" / "", 'D', "D:\\Inner\\Deep"},
      {d_ / "e", 'E', "E:\\"},
      {base_ / "outside", 'C', "C:\\"},
  };
  for (const Case& test : cases) {
    const DosSystem dos = startIn(test.start);
    EXPECT_EQ(dos.currentDrive(), test.drive) << test.start;
    EXPECT_EQ(dos.currentDirectory(), test.directory) << test.start;
    if (test.drive != 'C') {
      // The drives the program does not start on begin at their roots.
      EXPECT_EQ(dos.currentDirectory('C'), "C:\\") << test.start;
    }
  }
}

TEST_F(DosTest, CDefaultsToTheHostRoot) {
  // With no roots mapped, C: stands for the host root "/", and the start directory is shown as a
  // DOS path under it.
  const DosSystem dos(DriveRoots{}, base_ / "outside");
  std::string expected = "C:" + (base_ / "outside").string();
  // Host slashes become backslashes to build the expected DOS path.
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(dos.currentDrive(), 'C');
  EXPECT_EQ(dos.currentDirectory(), expected);
  EXPECT_EQ(dos.hostCurrentDirectory(), base_ / "outside");
  EXPECT_EQ(dos.resolve("C:\\"), fs::path("/"));
  EXPECT_EQ(dos.dosPathOf("/home/me"), "C:\\home\\me");
  EXPECT_EQ(dos.dosPathOf("/"), "C:\\");
  EXPECT_EQ(failureOf([&] { (void)dos.resolve("D:\\X"); }), ErrorNumber::deviceUnavailable);
}

// The deepest root holding the path wins whatever its letter. "Workshop" is not inside "Work", nor
// "ex" inside "e", because names are compared whole. A path under no root gives "".
TEST_F(DosTest, DosPathOfPrefersTheDeepestMappedRoot) {
  // B: sits inside C: under an earlier letter, E: inside D: under a later one.
  roots_[1] = c_ / "Work";
  fs::create_directory_symlink(d_ / "Inner", base_ / "outside" / "ilink");
  const DosSystem dos = startIn(c_);
  struct Case {
    fs::path host;
    const char* expected;
  };
  const Case cases[] = {
      {c_, "C:\\"},
      {c_ / "Logs" / "x.log", "C:\\Logs\\x.log"},
      {c_ / "Work", "B:\\"},
      {c_ / "Work" / "Data.TXT", "B:\\Data.TXT"},
      {c_ / "Workshop" / "x", "C:\\Workshop\\x"},
      {d_, "D:\\"},
      {d_ / "", "D:\\"},
      {d_ / "Inner" / "x", "D:\\Inner\\x"},
      {d_ / "e" / "f", "E:\\f"},
      {d_ / "e" / ".." / "Inner", "D:\\Inner"},
      {d_ / "ex", "D:\\ex"},
      {base_ / "outside", ""},
      {base_ / "dx", ""},
      // Reached only through a link: the link is followed to find the drive.
      {base_ / "outside" / "ilink" / "Deep", "D:\\Inner\\Deep"},
      // A relative host path is taken from the current directory of the current drive.
      {"LOGS", "C:\\LOGS"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(dos.dosPathOf(test.host), test.expected) << test.host;
  }
}

// A list maps each letter once; a later list (--drive after TERVIK_DRIVES) maps over an earlier.
TEST(DriveMapping, ReadsEntriesInAnyCaseOverTheListBefore) {
  // C: and D: hold earlier values. The list replaces D:, keeps C:, skips empty entries, keeps
  // blanks inside a path and accepts either case of letter.
  DriveRoots roots;
  roots[2] = fs::path("/home");
  roots[3] = fs::path("/mnt/old");
  std::string error;
  ASSERT_TRUE(parseDriveMapping("d=/media/stick;e=/srv/scratch;;H=/with space/x;", roots, error))
      << error;
  EXPECT_EQ(roots[2], fs::path("/home"));
  EXPECT_EQ(roots[3], fs::path("/media/stick"));
  EXPECT_EQ(roots[4], fs::path("/srv/scratch"));
  EXPECT_EQ(roots[7], fs::path("/with space/x"));
  // Letters the lists never named stay unmapped.
  for (int drive : {0, 1, 5, 6}) EXPECT_FALSE(roots[drive].has_value()) << drive;

  // An empty list is accepted and changes no letter.
  ASSERT_TRUE(parseDriveMapping("", roots, error));
  EXPECT_EQ(roots[4], fs::path("/srv/scratch"));
}

// Each text holds one bad entry: a letter past H (as the rows show), ':' in place of '=', an empty
// or relative path, '~', two letters, no letter, no '=', or a letter given twice in any case. The
// error quotes that entry on one line, and the roots stay as they were, even when entries before
// it were good.
TEST(DriveMapping, RefusesABadEntryByNameAndChangesNothing) {
  struct Case {
    const char* text;
    const char* badEntry;
  };
  const Case cases[] = {
      {"I=/x", "I=/x"},
      {"D:/x", "D:/x"},
      {"D=", "D="},
      {"D=relative/dir", "D=relative/dir"},
      {"DD=/x", "DD=/x"},
      {"=/x", "=/x"},
      {"D", "D"},
      {"D=/ok;Q=/x", "Q=/x"},
      {"E=/ok;E=~/home", "E=~/home"},
      {"D=/a;E=/b;d=/c", "d=/c"},
  };
  for (const Case& test : cases) {
    DriveRoots roots;
    roots[2] = fs::path("/");
    const DriveRoots before = roots;
    std::string error;
    EXPECT_FALSE(parseDriveMapping(test.text, roots, error)) << test.text;
    EXPECT_NE(error.find(std::string("\"") + test.badEntry + "\""), std::string::npos)
        << test.text << " -> " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(roots, before) << test.text;
  }
  DriveRoots roots;
  std::string error;
  EXPECT_FALSE(parseDriveMapping("D=/a;d=/a", roots, error));
  // The duplicate check ignores case, so "D" and "d" count as the same drive.
  EXPECT_EQ(error, "drive mapping \"d=/a\": drive D: is mapped twice");
}

// A mapping must name a directory that is there; a list joined with ':' reads as one odd path.
TEST(DriveMapping, EveryMappedRootMustBeADirectory) {
  // parseDriveMapping accepts every row, and only checkDriveRoots looks at the disk.
  // "D=/tmp:E=/var" parses as one path for D:, and the check's message points at ';' as the
  // separator.
  tervik::testing::TempDir temp;
  const auto file = temp.write("file.txt", "x");
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // "" when accepted
  };
  const Case cases[] = {
      {"a directory", "D=" + temp.path().string(), ""},
      {"missing", "D=/nonexistent-tervik", "drive D: \"/nonexistent-tervik\" does not exist"},
      {"a file", "E=" + file.string(), "drive E: \"" + file.string() + "\" is not a directory"},
      {"joined with a colon", "D=/tmp:E=/var", "separate mappings with ';'"},
  };
  for (const Case& c : cases) {
    DriveRoots roots;
    std::string error;
    ASSERT_TRUE(parseDriveMapping(c.text, roots, error)) << c.what;
    // checkDriveRoots returns true only for the row whose message is empty.
    EXPECT_EQ(checkDriveRoots(roots, error), c.message.empty()) << c.what;
    if (!c.message.empty()) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// hostError turns an errno and the operation that failed into a DOS error number. The same errno
// can give different numbers for different operations: ENOENT is fileNotFound when opening input
// but pathNotFound when opening output. Opening the printer maps its errors onto device errors.
TEST(HostError, MapsEachErrnoThroughOneTable) {
  using Op = HostOperation;
  using E = ErrorNumber;
  struct Case {
    int errnum;
    Op operation;
    E expected;
  };
  // Where the operation picks the number, every operation; elsewhere one errno per class.
  const Case cases[] = {
      {ENOENT, Op::openInput, E::fileNotFound},
      {ENOENT, Op::deleteFile, E::fileNotFound},
      {ENOENT, Op::changeDirectory, E::pathNotFound},
      {ENOENT, Op::openOutput, E::pathNotFound},
      {ENOTDIR, Op::openInput, E::pathNotFound},
      {EROFS, Op::write, E::permissionDenied},
      {ENOSPC, Op::write, E::diskFull},
      {ENAMETOOLONG, Op::openOutput, E::badFileName},
      {EMFILE, Op::openInput, E::tooManyFiles},
      {EIO, Op::read, E::diskMediaError},
      {EIO, Op::write, E::diskMediaError},
      {EIO, Op::openOutput, E::deviceIoError},
      {EEXIST, Op::openOutput, E::fileAlreadyExists},
      {ENXIO, Op::openOutput, E::deviceUnavailable},
      {EISDIR, Op::openInput, E::pathFileAccessError},
      {0, Op::other, E::pathFileAccessError},
      {ENOENT, Op::openPrinter, E::deviceTimeout},
      {ENXIO, Op::openPrinter, E::deviceTimeout},
      {EAGAIN, Op::openPrinter, E::deviceTimeout},
      {EACCES, Op::openPrinter, E::deviceFault},
      {EISDIR, Op::openPrinter, E::deviceIoError},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(hostError(test.errnum, test.operation), test.expected)
        << "errno " << test.errnum << " operation " << static_cast<int>(test.operation);
  }
}

}  // namespace
}  // namespace tervik
