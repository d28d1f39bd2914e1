// The file listing and chooser: pages of names, picks by pointer and by typed name, the
// closing question, and the screen positions of every question.
#include "config/file_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "ui/mouse.hpp"

namespace tervik::testing {
namespace {

// Text attribute bytes, foreground in the low four bits and background in the high four: with the
// fixture's colours 7 on 0 the plain cell is 0x07, and the highlight swaps them to 0x70.
constexpr int kNormal = 0x07;
constexpr int kInverse = 0x70;

// Zero-padded to three digits, so 7 gives "F007.RUN" and makeFiles' names compare as text in
// number order.
std::string fileName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "F%03d.RUN", n);
  return name;
}

class FileListingTest : public ProgramTest {
 protected:
  // The directory is made under temp because the listing's C:\DATA is the DATA directory the tests
  // write their files into.
  FileListingTest() {
    program.foreground = 7;
    program.background = 0;
    program.backgroundChar = 176;
    program.listDirectory = "C:\\DATA";
    program.mouseState = detectMouse(console);
    std::filesystem::create_directories(temp.path() / "DATA");
    machine.setIdleLimit(std::chrono::seconds(2));
  }

  // Writes F001.RUN to F<count>.RUN; the content does not matter to the listing.
  void makeFiles(int count) {
    for (int n = 1; n <= count; ++n) temp.write("DATA/" + fileName(n), "OFF\r\n");
  }
  // Lists "*.RUN" in the listing directory, then checks that every scripted step was used and that
  // the chooser left the full text window of rows 1 to 25.
  void run() {
    chosenFile = listFiles(console, program, program.listDirectory, "*.RUN", true);
    EXPECT_TRUE(machine.scriptDone());
    EXPECT_EQ(console.windowTop(), 1);
    EXPECT_EQ(console.windowBottom(), 25);
  }
  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
  std::optional<std::string> chosenFile;
  int attr(int row, int column) { return console.display().at(row, column).attr; }
  // The names of a page as the screen shows them, row by row from row 6.
  int namesOnPage() {
    int count = 0;
    for (int row = 6; row <= 20; ++row) {
      for (int column : {1, 15, 29, 43, 57}) {
        if (console.display().at(row, column).ch == 'F') ++count;
      }
    }
    return count;
  }
};

TEST_F(FileListingTest, ThreeFilesPickedWithThePointer) {
  temp.write("DATA/A.RUN", "x");
  temp.write("DATA/B.RUN", "x");
  temp.write("DATA/C.RUN", "x");
  // Column 17 lies in the second zone, columns 15 to 28, so the click picks B.RUN; the checks run
  // while the question is still open.
  machine.click(6, 17).then([&] {
    EXPECT_EQ(shown(4, 1, 3), "░░░");
    EXPECT_EQ(shown(4, 24, 56), " File Listing for C:\\DATA\\*.RUN  ");  // the NUL as a cell
    EXPECT_EQ(console.display().at(4, 55).ch, 0);
    EXPECT_EQ(attr(4, 30), kInverse);
    EXPECT_EQ(shown(6, 1, 40), "A.RUN         B.RUN         C.RUN       ");
    EXPECT_EQ(attr(6, 15), kInverse);  // the pick, highlighted
    EXPECT_EQ(attr(6, 1), kNormal);
    EXPECT_EQ(shown(21, 42, 66), " C:\\DATA\\B.RUN, Correct? ");
    EXPECT_EQ(shown(21, 41, 41), " ");
    EXPECT_EQ(attr(21, 50), kInverse);  // asked in the colours of the highlight
    EXPECT_EQ(shown(19, 75, 79), "║YES║");
    EXPECT_EQ(shown(23, 37, 44), " CANCEL ");
    // The bottom edge is 36 background cells, one glyph for each column from 1 to 36.
    EXPECT_EQ(shown(23, 1, 36), [] {
      std::string edge;
      for (int i = 0; i < 36; ++i) edge += "░";
      return edge;
    }());                                                 // the frame's bottom edge
    EXPECT_EQ(shown(5, 1, 1) + shown(22, 80, 80), "  ");  // its blank sides
    EXPECT_EQ(shown(25, 1, 59), "Click on your choice...Press any key to enter file manually");
    EXPECT_EQ(attr(25, 70), kInverse);
  });
  machine.key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\B.RUN");
  // Answering yes clears the question row again.
  EXPECT_EQ(shown(21, 30, 77), std::string(48, ' '));
}

// The click that opened the chooser, held a little long, picks nothing: the button counts
// again only once it has been released.
TEST_F(FileListingTest, AButtonHeldIntoTheChooserPicksNothing) {
  temp.write("DATA/A.RUN", "x");
  temp.write("DATA/B.RUN", "x");
  // The button goes down on B.RUN before the listing is drawn and is released only after three
  // polls, so this press picks nothing and the later click on A.RUN counts.
  machine.movePointerTo(6, 17, 1);  // down on B.RUN before the listing opens
  machine.pointer();
  machine.afterPolls(3).movePointerTo(6, 17, 0);
  machine.click(6, 3).key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\A.RUN");
}

TEST_F(FileListingTest, PointerMissesLeaveNoFile) {
  temp.write("DATA/A.RUN", "x");
  struct Case {
    const char* what;
    int row, column;
  };
  // Column 14 falls between the first and second zones, column 20 is in the second zone with only
  // one file listed, and row 23 column 40 is inside " CANCEL ", columns 37 to 44.
  const Case cases[] = {
      {"CANCEL", 23, 40},        {"an empty zone", 6, 20},     {"between zones", 6, 14},
      {"above the names", 5, 3}, {"the bar on row 25", 25, 3},
  };
  // Each case scripts its own click and answer, so a single fixture serves all of them.
  for (const Case& c : cases) {
    machine.click(c.row, c.column).then([&] {
      EXPECT_EQ(shown(21, 55, 73), " No File, Correct? ") << c.what;
    });
    machine.key("y");
    run();
    EXPECT_EQ(chosenFile, std::nullopt) << c.what;
  }
}

TEST_F(FileListingTest, NoToCorrectOffersTheChoiceAgain) {
  makeFiles(3);
  machine.click(6, 16).key("n").then([&] {
    EXPECT_EQ(attr(6, 15), kNormal);  // the highlight is gone
    EXPECT_EQ(shown(6, 15, 22), "F002.RUN");
    EXPECT_EQ(shown(21, 20, 77), std::string(58, ' '));
    const PointerState pointer = machine.pointerNow();
    // The pointer is kept in pixels, eight to a cell, so y / 8 + 1 == 6 means y is between 40 and
    // 47.
    EXPECT_EQ(pointer.y / 8 + 1, 6);  // back on the name
    EXPECT_EQ(pointer.x / 8 + 1, 15);
  });
  machine.click(6, 30).key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\F003.RUN");
}

TEST_F(FileListingTest, TypedEntryWithoutTheMouse) {
  makeFiles(3);
  program.mouseState = false;
  machine.then([&] { EXPECT_EQ(shown(22, 35, 54), "Enter the filename: "); });
  machine.type("x.run\r");  // missing: the message, two seconds, the prompt again
  const auto before = machine.time();
  machine.then([&] {
    EXPECT_EQ(machine.tones.size(), 1u);
    const auto now = machine.time();
    // Minutes are counted as 60 seconds to bridge a minute boundary; the wait must be at least two
    // seconds.
    EXPECT_GE((now.minute - before.minute) * 60 + now.second - before.second, 2);
    EXPECT_EQ(shown(22, 35, 54), "Enter the filename: ");
  });
  machine.type("f002.run\r").then([&] {
    // The name is typed in lower case but asked about as the upper-case path.
    EXPECT_EQ(shown(21, 39, 66), " C:\\DATA\\F002.RUN, Correct? ");
    // Unlike a pick made with the pointer, a typed name is asked about in the plain colours.
    EXPECT_EQ(attr(21, 50), kNormal);
    EXPECT_EQ(shown(22, 35, 74), std::string(40, ' '));  // the box covers the rest
  });
  machine.type("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\F002.RUN");

  // An empty reply is no file.
  machine.type("\r").then([&] { EXPECT_EQ(shown(21, 55, 73), " No File, Correct? "); });
  machine.type("y");
  run();
  EXPECT_EQ(chosenFile, std::nullopt);
}

TEST_F(FileListingTest, AKeySwitchesThePointerToTypedEntry) {
  makeFiles(2);
  // The q cell only leaves pointer mode; the name that follows is typed whole.
  machine.type("qf001.run\ry");  // q only switches; it is not part of the name
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\F001.RUN");
}

TEST_F(FileListingTest, EightyFilesInTwoPages) {
  makeFiles(80);
  // 80 names fill the first page of 75, F075 taking the last cell, at row 20, column 57.
  machine.then([&] {
    EXPECT_EQ(namesOnPage(), 75);
    EXPECT_EQ(shown(20, 57, 64), "F075.RUN");
    EXPECT_EQ(shown(21, 45, 71), "MORE -- Choose a file here?");
    EXPECT_EQ(attr(21, 45), kInverse);
  });
  machine.key("n").then([&] { EXPECT_EQ(shown(21, 55, 73), "Look at more files?"); });
  machine.key("y").then([&] {
    EXPECT_EQ(shown(6, 1, 64), "F076.RUN      F077.RUN      F078.RUN      F079.RUN      F080.RUN");
    EXPECT_EQ(shown(7), std::string(80, ' '));
  });
  // Column 44 is the fourth zone, and the fourth name on the second page is F079.
  machine.click(6, 44).key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\F079.RUN");
}

TEST_F(FileListingTest, PagesOf75Then74) {
  makeFiles(160);
  int page = 0;
  // 160 names fall on pages of 75, 74 and 11; the page counter shows both of the full pages were
  // looked at.
  const int expected[] = {75, 74};
  for (int i = 0; i < 2; ++i) {
    machine.then([&] { EXPECT_EQ(namesOnPage(), expected[page++]); });
    machine.type("ny");  // not here; more files
  }
  machine.then([&] {
    EXPECT_EQ(namesOnPage(), 11);
    EXPECT_EQ(shown(6, 1, 8), "F150.RUN");
    EXPECT_EQ(shown(8, 1, 8), "F160.RUN");
  });
  // Cancelling on the last page leaves no file.
  machine.click(23, 40).key("y");
  run();
  EXPECT_EQ(page, 2);
  EXPECT_EQ(chosenFile, std::nullopt);
}

TEST_F(FileListingTest, ChoosingOnAFullPageEndsTheListing) {
  makeFiles(80);
  // Yes to "Choose a file here?" keeps the first page, and row 20 column 58 is its 75th name.
  machine.key("y").click(20, 58).key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\DATA\\F075.RUN");
}

TEST_F(FileListingTest, DecliningEveryPageReturnsToTheMenu) {
  makeFiles(80);
  // No to choosing here, then no to more files, brings the notice that only returns to the menu.
  machine.type("nn").then([&] {
    EXPECT_EQ(shown(21, 54, 73), "Return to main menu.");
    EXPECT_EQ(attr(21, 54), kInverse);
    EXPECT_EQ(shown(21, 75, 80), "║ OK ║");
  });
  machine.key(" ");
  run();
  EXPECT_EQ(chosenFile, std::nullopt);
}

TEST_F(FileListingTest, NoMatchingFile) {
  temp.write("DATA/A.CFG", "x");
  machine.then([&] {
    EXPECT_EQ(shown(17, 12, 39), "No Configuration Files Found");
    EXPECT_EQ(shown(17, 69, 74), "║ OK ║");
  });
  machine.key(" ");
  // The result is preset so the check proves listFiles overwrites it with no file.
  chosenFile = "old";
  chosenFile = listFiles(console, program, program.listDirectory, "*.RUN", true);
  EXPECT_EQ(chosenFile, std::nullopt);
  EXPECT_EQ(machine.tones.size(), 1u);
}

TEST_F(FileListingTest, DirectoryPathsJoinWithOneBackslash) {
  temp.write("A.RUN", "x");
  // Joining the root "C:\" with A.RUN must not double the backslash.
  program.listDirectory = "C:\\";
  machine.click(6, 2).key("y");
  run();
  EXPECT_EQ(chosenFile, "C:\\A.RUN");
}

TEST_F(FileListingTest, ALongPathAsksFromColumn1) {
  const std::string dirs = "LONGDIR1/LONGDIR2/LONGDIR3/LONGDIR4/LONGDIR5/LONGDIR6";
  temp.write(dirs + "/A.RUN", "x");
  program.listDirectory = "C:\\LONGDIR1\\LONGDIR2\\LONGDIR3\\LONGDIR4\\LONGDIR5\\LONGDIR6";
  // 3 for "C:\", 48 for the six names, 5 for the backslashes between them and 6 for "\A.RUN" make
  // 62, so the question is 1 + 62 + 11 = 74 characters and starts at column 1.
  const std::string chosen = program.listDirectory + "\\A.RUN";  // 62 characters
  machine.click(6, 2).then([&] {
    EXPECT_EQ(shown(21, 1, 74), " " + chosen + ", Correct? ");
    std::string edge;
    for (int i = 0; i < kColumns; ++i) edge += "░";
    EXPECT_EQ(shown(4), edge);  // a title too long for the frame is left out
  });
  machine.key("y");
  run();
  EXPECT_EQ(chosenFile, chosen);
}

}  // namespace
}  // namespace tervik::testing
