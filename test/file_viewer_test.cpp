// The file viewer: pages of twenty lines, the title and status rows, the end notice, Ctrl-Z and
// the not-found handling.
#include "config/file_viewer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/glyphs.hpp"
#include "test/support/odd_files.hpp"

namespace tervik::testing {
namespace {

constexpr int kStatus = 0x7F;  // 15 on the foreground colour 7
constexpr int kInverse = 0x70;
const std::string kEndNotice = "END OF FILE!  Press <Esc>...";

std::string numberedLines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\r\n";
  return text;
}

class FileViewerTest : public ProgramTest {
 protected:
  FileViewerTest() {
    program.foreground = 7;
    program.background = 0;
    program.backgroundChar = 177;
    program.listDirectory = "C:\\DATA";
    console.setTextWindow(1, 25);
    machine.setIdleLimit(std::chrono::seconds(2));
  }
  std::string fileToView = "C:\\DATA\\LOG.TXT";
  void view() {
    showFile(console, program, fileToView);
    EXPECT_TRUE(machine.scriptDone());
    EXPECT_EQ(console.windowTop(), 1);
    EXPECT_EQ(console.windowBottom(), 25);
    EXPECT_EQ(console.freeFileNumber(), 1);  // the file is closed
  }
  std::string shown(int row, int first = 1, int last = kColumns) {
    return glyphs(console.display(), row, first, last);
  }
  std::string trimmed(int row) {
    std::string text = shown(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool endNoticeShown() { return shown(24, 26, 53) == kEndNotice; }
};

TEST_F(FileViewerTest, FortyFiveLinesInPagesOf20_20_5) {
  temp.write("DATA/LOG.TXT", numberedLines(45));
  machine.then([&] {
    EXPECT_EQ(trimmed(5), "line 1");
    EXPECT_EQ(trimmed(24), "line 20");
    const std::string status = "Viewing C:\\DATA\\LOG.TXT.  Any key for more or <Esc> for menu.";
    EXPECT_EQ(shown(25), status + std::string(80 - status.size(), ' '));
    EXPECT_EQ(console.display().at(25, 80).attr, kStatus);
    EXPECT_TRUE(machine.tones.empty());
  });
  machine.key(" ").then([&] {
    EXPECT_EQ(trimmed(5), "line 21");
    EXPECT_EQ(trimmed(24), "line 40");
  });
  machine.key("x").then([&] {
    EXPECT_EQ(trimmed(5), "line 41");
    EXPECT_EQ(trimmed(9), "line 45");
    EXPECT_EQ(trimmed(10), "");
    EXPECT_TRUE(endNoticeShown());
    EXPECT_EQ(console.display().at(24, 26).attr, kInverse);
    EXPECT_EQ(machine.tones.size(), 1u);
  });
  machine.key("\x1b");
  view();
  EXPECT_EQ(trimmed(5), "");  // the window is cleared on the way out
}

TEST_F(FileViewerTest, TheEndNoticeComesOnThePageAfterTheData) {
  struct Case {
    int lines;
    bool noticeOnFirstPage;
  };
  for (const Case c : {Case{20, false}, Case{0, true}}) {
    temp.write("DATA/LOG.TXT", numberedLines(c.lines));
    machine.tones.clear();
    machine.then([&] { EXPECT_EQ(endNoticeShown(), c.noticeOnFirstPage) << c.lines; });
    machine.key(" ").then([&] {
      EXPECT_TRUE(endNoticeShown()) << c.lines;
      EXPECT_EQ(trimmed(5), "") << c.lines;
    });
    machine.key(" ").then([&] {  // and again on every further page, with its tone
      EXPECT_TRUE(endNoticeShown()) << c.lines;
      EXPECT_EQ(machine.tones.size(), c.noticeOnFirstPage ? 3u : 2u) << c.lines;
    });
    machine.key("\x1b");
    view();
  }
}

TEST_F(FileViewerTest, AnExtendedKeyTurnsTwoPages) {
  temp.write("DATA/LOG.TXT", numberedLines(45));
  machine.extendedKey(80).then([&] { EXPECT_EQ(trimmed(5), "line 41"); });
  machine.key("\x1b");
  view();
}

TEST_F(FileViewerTest, CtrlZEndsTheData) {
  temp.write("DATA/LOG.TXT", "first\r\nsecond\r\n\x1AHIDDEN\r\n");
  machine.then([&] {
    EXPECT_EQ(trimmed(5), "first");
    EXPECT_EQ(trimmed(6), "second");
    EXPECT_EQ(trimmed(7), "");
    EXPECT_TRUE(endNoticeShown());
  });
  machine.key("\x1b");
  view();
}

TEST_F(FileViewerTest, ALongLineContinuesOnTheNextRow) {
  temp.write("DATA/LOG.TXT", std::string(85, 'x') + "\r\nnext\r\n");
  machine.then([&] {
    EXPECT_EQ(shown(5), std::string(80, 'x'));
    EXPECT_EQ(trimmed(6), "xxxxx");
    EXPECT_EQ(trimmed(7), "next");
  });
  machine.key("\x1b");
  view();
}

TEST_F(FileViewerTest, AMissingFileSaysSoAndWaitsForAKey) {
  fileToView = "C:\\DATA\\tervik.log";
  machine.then([&] {
    EXPECT_EQ(shown(25, 20, 49), "FILE NOT FOUND --- Press a key");
    EXPECT_EQ(shown(25, 1, 19), std::string(19, ' '));
    EXPECT_EQ(console.display().at(25, 1).attr, kStatus);
    EXPECT_EQ(machine.tones.size(), 1u);
  });
  machine.key("q");
  view();  // the key is taken
}

// A device that never ends and a FIFO nobody writes to are no file to show: no endless read,
// no wait for a writer.
TEST_F(FileViewerTest, WhatIsNoDataFileIsNotFound) {
  std::filesystem::create_directories(temp.path() / "DATA");
  for (const OddFileCase& c : kOddFiles) {
    if (c.kind == OddFile::huge) continue;  // a file like any other here
    makeOddFile(temp.path() / "DATA" / "LOG.TXT", c.kind);
    fileToView = "C:\\DATA\\LOG.TXT";
    machine.then([&] { EXPECT_EQ(shown(25, 20, 49), "FILE NOT FOUND --- Press a key") << c.what; });
    machine.key(" ");
    view();
  }
}

// The file is read a page at a time, however long it is and however long its lines are; the
// screen is what writing each line whole shows, a line cut at the bound counting as its parts.
TEST_F(FileViewerTest, ALargeFileIsReadAsItIsShown) {
  constexpr std::size_t kLong = 150001;
  const int parts = static_cast<int>((kLong + kViewerLongestLine - 1) / kViewerLongestLine);
  std::string text = std::string(kLong, 'x') + "\r\n" + numberedLines(30);
  std::filesystem::create_directories(temp.path() / "DATA");
  makeOddFile(temp.path() / "DATA" / "LOG.TXT", OddFile::huge, text, 256u << 20);
  HeadlessConsole expected;
  expected.console.setTextWindow(5, 25);
  expected.console.clearScreen();
  expected.console.writeLine(std::string(kLong, 'x'));
  for (int n = 1; n <= 20 - parts; ++n) expected.console.writeLine("line " + std::to_string(n));
  const long long before = bytesReadSoFar();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  machine.then([&] {
    for (int row = 5; row <= 24; ++row) {
      EXPECT_EQ(shown(row), glyphs(expected.console.display(), row, 1, kColumns)) << row;
    }
  });
  machine.key("\x1b");
  view();
  EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
}

// A line longer than the bound is cut there and goes on as the next line of the page: on the
// screen it runs on as it would whole, and the page holds one line of the file fewer.
TEST_F(FileViewerTest, ALineOverTheBoundIsCutAndGoesOnAsTheNextLine) {
  const std::string longLine(kViewerLongestLine + 85, 'x');
  temp.write("DATA/LOG.TXT", longLine + "\r\n" + numberedLines(30));
  HeadlessConsole expected;
  expected.console.setTextWindow(5, 25);
  expected.console.clearScreen();
  expected.console.writeLine(longLine);
  for (int n = 1; n <= 18; ++n) expected.console.writeLine("line " + std::to_string(n));
  machine.then([&] {
    for (int row = 5; row <= 24; ++row) {
      EXPECT_EQ(shown(row), glyphs(expected.console.display(), row, 1, kColumns)) << row;
    }
    EXPECT_EQ(trimmed(6), "xxxxx");  // the last 85 of the line, the cut not to be seen
    EXPECT_EQ(trimmed(7), "line 1");
    EXPECT_EQ(trimmed(24), "line 18");
  });
  machine.key(" ").then([&] { EXPECT_EQ(trimmed(5), "line 19"); });
  machine.key("\x1b");
  view();
}

// A log whose unwritten tail is one run of NUL bytes without a line end (here 300 MB, all of it
// a hole): the first page shows at once and keys turn pages, each read as it is shown.
TEST_F(FileViewerTest, AnEndlessFirstLineShowsPageByPage) {
  std::filesystem::create_directories(temp.path() / "DATA");
  makeOddFile(temp.path() / "DATA" / "LOG.TXT", OddFile::huge, "first record\r\n", 300u << 20);
  const long long before = bytesReadSoFar();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  const long long pageBytes = 20 * static_cast<long long>(kViewerLongestLine);
  machine.then([&] {
    // Row 5 has scrolled off under the 20 cut parts that follow it; the status line is up.
    EXPECT_EQ(shown(25, 1, 24), "Viewing C:\\DATA\\LOG.TXT.");
    EXPECT_FALSE(endNoticeShown());
    EXPECT_LT(bytesReadSoFar() - before, pageBytes + (1 << 20));
  });
  machine.key(" ").then([&] {
    EXPECT_EQ(shown(25, 1, 24), "Viewing C:\\DATA\\LOG.TXT.");
    EXPECT_FALSE(endNoticeShown());
    EXPECT_LT(bytesReadSoFar() - before, 2 * pageBytes + (1 << 20));
  });
  machine.key("\x1b");
  view();
}

TEST_F(FileViewerTest, NothingToViewDrawsNothing) {
  fileToView = "";
  const std::string before = shown(4);
  showFile(console, program, fileToView);
  EXPECT_EQ(shown(4), before);
}

TEST_F(FileViewerTest, TitleRowAndItsColumn) {
  struct Case {
    std::string file;  // the title is "Viewing: " and this
    int column;
  };
  const Case cases[] = {
      {"C:\\TERVIK\\TERVIK.ERR", 26},              // 29 characters: (80 - 29) / 2 = 25.5, to 26
      {"C:\\TERVIK\\TERVIK.E", 26},                // 27 characters: 26.5 goes to the even 26
      {"C:\\" + std::string(66, 'D') + "\\A", 1},  // 80 characters: from column 1
      {"C:\\" + std::string(70, 'D') + "\\A", 1},  // 84: cut at column 80
  };
  for (const Case& c : cases) {
    fileToView = c.file;
    machine.key(" ");  // the not-found key
    showFile(console, program, fileToView);
    const std::string title = ("Viewing: " + c.file).substr(0, 80 - c.column + 1);
    EXPECT_EQ(shown(4, c.column, c.column + static_cast<int>(title.size()) - 1), title) << c.file;
    if (c.column > 1) {
      EXPECT_EQ(shown(4, 1, 1), "▒") << c.file;
    }
    EXPECT_EQ(console.display().at(4, c.column).attr, kInverse) << c.file;
  }
}

TEST_F(FileViewerTest, ARelativePathIsTakenBelowTheListingDirectory) {
  temp.write("DATA/NOTES.TXT", "hello\r\n");
  fileToView = "notes.txt";
  machine.then([&] {
    EXPECT_EQ(trimmed(5), "hello");
    EXPECT_EQ(shown(4, 30, 48), "▒Viewing: notes.txt");  // the title as it was on entry
    EXPECT_EQ(shown(25, 1, 26), "Viewing C:\\DATA\\NOTES.TXT.");
  });
  machine.key("\x1b");
  view();
}

TEST_F(FileViewerTest, AStatusLineTooLongStartsAtColumn1AndIsCut) {
  const std::string dirs = std::string(8, 'D') + "/" + std::string(8, 'E') + "/" +
                           std::string(8, 'F') + "/" + std::string(8, 'G');
  temp.write(dirs + "/LOG.TXT", "x\r\n");
  fileToView = "C:\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\LOG.TXT";
  machine.then([&] {
    const std::string status = "Viewing " + fileToView + ".  Any key for more or <Esc> for menu.";
    ASSERT_GT(status.size(), 80u);
    EXPECT_EQ(shown(25), status.substr(0, 80));
  });
  machine.key("\x1b");
  view();
}

}  // namespace
}  // namespace tervik::testing
