// File numbers, modes, line ends, Ctrl-Z and item reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "test/support/console_fixture.hpp"
#include "test/support/odd_files.hpp"

namespace tervik::testing {
namespace {

using FilesTest = ConsoleTest;

// With 1 and 2 open the lowest free number is 3; once 1 closes it is the lowest free again.
TEST_F(FilesTest, FreeFileNumberIsTheLowestNotOpen) {
  EXPECT_EQ(console.freeFileNumber(), 1);
  console.openFile("A.TXT", OpenMode::output, 1);
  console.openFile("B.TXT", OpenMode::output, 2);
  EXPECT_EQ(console.freeFileNumber(), 3);
  console.closeFile(1);
  EXPECT_EQ(console.freeFileNumber(), 1);
  console.closeFile(2);
}

TEST_F(FilesTest, ValuesAreWrittenOneALineWithCrLfAndReadBackItemByItem) {
  console.openFile("MCOLOR.DAT", OpenMode::output, 4);
  // Numbers are written with a blank before and after, text as it is. fileWriteLine adds CR LF and
  // fileWrite adds nothing, which gives the expected bytes below.
  console.fileWriteLine(4, 14);
  console.fileWriteLine(4, Single{5.1f});
  console.fileWriteLine(4, "ON");
  console.fileWrite(4, "tail");
  console.closeFile(4);
  EXPECT_EQ(temp.read("MCOLOR.DAT"), " 14 \r\n 5.1 \r\nON\r\ntail");

  console.openFile("mcolor.dat", OpenMode::input, 1);  // names match in any case
  Integer color = 0;
  Single hours = 0;
  std::string sw;
  // Each item stops at its line end, so three items use three lines and leave "tail" unread.
  console.fileReadItem(1, color);
  console.fileReadItem(1, hours);
  console.fileReadItem(1, sw);
  EXPECT_EQ(color, 14);
  EXPECT_FLOAT_EQ(hours, 5.1f);
  EXPECT_EQ(sw, "ON");
  // The end is reached only after "tail", whose line ends at the end of the file.
  EXPECT_FALSE(console.endOfFile(1));
  EXPECT_EQ(console.fileReadLine(1), "tail");
  EXPECT_TRUE(console.endOfFile(1));
  // resumeNext runs the step and returns the error number it raised, or std::nullopt when none was
  // raised.
  EXPECT_EQ(resumeNext([&] { console.fileReadLine(1); }), ErrorNumber::inputPastEndOfFile);
  console.closeFile(1);
}

TEST_F(FilesTest, NotANumberReadsAsZeroButOutOfRangeOverflows) {
  temp.write("ITEMS.TXT", "abc\r\n40000\r\n");
  console.openFile("ITEMS.TXT", OpenMode::input, 1);
  Integer value = 9;
  // "abc" reads as 0 with no error, while 40000 lies outside Integer's range and raises overflow.
  console.fileReadItem(1, value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(resumeNext([&] { console.fileReadItem(1, value); }), ErrorNumber::overflow);
  console.closeFile(1);
}

TEST_F(FilesTest, CtrlZEndsTheData) {
  // Byte 0x1A marks the end of the data, so "hidden" is never reached and the end shows right
  // after "two".
  temp.write("LOG.TXT", "one\r\ntwo\r\n\x1Ahidden\r\n");
  console.openFile("LOG.TXT", OpenMode::input, 2);
  EXPECT_EQ(console.fileReadLine(2), "one");
  EXPECT_EQ(console.fileReadLine(2), "two");
  EXPECT_TRUE(console.endOfFile(2));
  std::string item;
  EXPECT_EQ(resumeNext([&] { console.fileReadItem(2, item); }), ErrorNumber::inputPastEndOfFile);
  console.closeFile(2);
}

TEST_F(FilesTest, AppendAddsAtTheEndAndCreatesAMissingFile) {
  console.openFile("tervik.log", OpenMode::append, 1);
  console.fileWriteLine(1, "first");
  console.closeFile(1);
  // A name in another case opens the same file, and append keeps what is there.
  console.openFile("TERVIK.LOG", OpenMode::append, 1);
  console.fileWriteLine(1, "second");
  console.closeFile(1);
  EXPECT_EQ(temp.read("tervik.log"), "first\r\nsecond\r\n");
}

TEST_F(FilesTest, BinaryModeReadsByteByByte) {
  temp.write("TEST.ALF", std::string(3, '\xF0'));
  // The C: prefix names the directory where TEST.ALF was written; each read returns one raw byte,
  // 0xF0, unchanged.
  console.openFile("C:TEST.ALF", OpenMode::binary, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(console.fileReadChars(1, 1), "\xF0");
  EXPECT_TRUE(console.endOfFile(1));
  EXPECT_EQ(resumeNext([&] { console.fileReadChars(1, 1); }), ErrorNumber::inputPastEndOfFile);
  console.closeFile(1);
}

TEST_F(FilesTest, FailuresCarryTheirNumbers) {
  // Number 3 stays open for the "number in use" and "reading an output file" cases.
  console.openFile("OPEN.TXT", OpenMode::output, 3);
  struct Case {
    const char* what;
    std::function<void()> step;
    ErrorNumber expected;
  };
  // An unmapped A: reports disk not ready, while other unmapped drives report device unavailable.
  const Case cases[] = {
      {"missing file for input", [&] { console.openFile("NONE.TXT", OpenMode::input, 1); },
       ErrorNumber::fileNotFound},
      {"missing directory", [&] { console.openFile("NODIR\\X.TXT", OpenMode::output, 1); },
       ErrorNumber::pathNotFound},
      {"number in use", [&] { console.openFile("X.TXT", OpenMode::output, 3); },
       ErrorNumber::fileAlreadyOpen},
      {"number out of range", [&] { console.openFile("X.TXT", OpenMode::output, 0); },
       ErrorNumber::badFileNameOrNumber},
      {"closed number", [&] { console.fileWrite(7, "x"); }, ErrorNumber::badFileNameOrNumber},
      {"reading an output file", [&] { console.fileReadLine(3); }, ErrorNumber::badFileMode},
      {"deleting a missing file", [&] { console.deleteFile("NONE.TXT"); },
       ErrorNumber::fileNotFound},
      {"unmapped floppy", [&] { console.openFile("A:X.TXT", OpenMode::output, 1); },
       ErrorNumber::diskNotReady},
      {"unmapped drive", [&] { console.openFile("D:X.TXT", OpenMode::output, 1); },
       ErrorNumber::deviceUnavailable},
  };
  for (const Case& c : cases) EXPECT_EQ(resumeNext(c.step), c.expected) << c.what;
  console.closeFile(3);
}

TEST_F(FilesTest, BlanksAloneAtTheEndHoldNoItem) {
  // Three blanks follow the line with 7, so bytes remain and endOfFile is false. Yet they hold no
  // item, so both a number read and a text read fail past the end.
  temp.write("TAIL.TXT", " 7 \r\n   ");
  console.openFile("TAIL.TXT", OpenMode::input, 1);
  Integer value = 0;
  console.fileReadItem(1, value);
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(console.endOfFile(1));
  EXPECT_EQ(resumeNext([&] { console.fileReadItem(1, value); }), ErrorNumber::inputPastEndOfFile);
  std::string text;
  EXPECT_EQ(resumeNext([&] { console.fileReadItem(1, text); }), ErrorNumber::inputPastEndOfFile);
  console.closeFile(1);
}

TEST_F(FilesTest, AReadOnlyFileIsNeitherWrittenNorDeleted) {
  const auto file = temp.write("LOCKED.RUN", "keep");
  // Read-only for everyone, so every writing mode and the delete must be refused.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  for (OpenMode mode : {OpenMode::output, OpenMode::append, OpenMode::binary}) {
    EXPECT_EQ(resumeNext([&] { console.openFile("LOCKED.RUN", mode, 1); }),
              ErrorNumber::permissionDenied);
  }
  EXPECT_EQ(resumeNext([&] { console.deleteFile("LOCKED.RUN"); }), ErrorNumber::permissionDenied);
  EXPECT_EQ(temp.read("LOCKED.RUN"), "keep");
  console.openFile("LOCKED.RUN", OpenMode::input, 1);  // reading is fine
  EXPECT_EQ(console.fileReadLine(1), "keep");
  console.closeFile(1);
}

TEST_F(FilesTest, DeleteFileRemovesIt) {
  temp.write("GONE.RUN", "x");
  console.deleteFile("gone.run");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "GONE.RUN"));
}

TEST_F(FilesTest, EndProgramClosesOpenFiles) {
  console.openFile("PENDING.TXT", OpenMode::output, 1);
  console.fileWrite(1, "kept");
  // Before throwing ProgramEnd, endProgram writes the pending bytes and frees every file number.
  EXPECT_THROW(console.endProgram(), ProgramEnd);
  EXPECT_EQ(temp.read("PENDING.TXT"), "kept");
  EXPECT_EQ(console.freeFileNumber(), 1);
}

// What a synced file holds is on the medium while it is still open; a full one fails with 61.
TEST_F(FilesTest, SyncFilePutsWrittenBytesOnTheMediumOrFailsWhenFull) {
  console.openFile("LOG.TXT", OpenMode::append, 1);
  console.fileWriteLine(1, "record");
  // The sync puts the line on the medium while the file is still open.
  console.syncFile(1);
  EXPECT_EQ(temp.read("LOG.TXT"), "record\r\n");
  console.closeFile(1);

  // /dev/full takes writes into the buffer, but flushing them fails for lack of space.
  std::filesystem::create_symlink("/dev/full", temp.path() / "FULL.TXT");
  console.openFile("FULL.TXT", OpenMode::output, 2);
  console.fileWrite(2, "x");
  try {
    console.syncFile(2);
    ADD_FAILURE() << "a full device took the bytes";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), ErrorNumber::diskFull);
  }
  // Closing flushes again and may raise; resumeNext absorbs that, and the number is freed either
  // way.
  resumeNext([&] { console.closeFile(2); });
  EXPECT_EQ(console.freeFileNumber(), 1);
}

// What is no data file is refused as a file that cannot be reached as asked, and no open waits
// for the other end of a FIFO; a file read by items is held whole only up to a megabyte.
TEST_F(FilesTest, OnlyRegularFilesAreDataAndItemsAreReadFromSmallOnes) {
  const auto openAs = [&](OpenMode mode) {
    return resumeNext([&] { console.openFile("ODD.DAT", mode, 1); });
  };
  for (const OddFileCase& c : kOddFiles) {
    makeOddFile(temp.path() / "ODD.DAT", c.kind, " 14 \r\n");
    // A huge file opens without error, but reading an item needs all of it in memory and raises
    // out of string space.
    if (c.kind == OddFile::huge) {
      ASSERT_EQ(openAs(OpenMode::input), std::nullopt) << c.what;
      Integer item = 0;
      EXPECT_EQ(resumeNext([&] { console.fileReadItem(1, item); }), ErrorNumber::outOfStringSpace)
          << c.what;
      console.closeFile(1);
      continue;
    }
    // Every other odd kind is refused for input. A FIFO is also refused for each writing mode, so
    // no open waits for the other end.
    EXPECT_EQ(openAs(OpenMode::input), ErrorNumber::pathFileAccessError) << c.what;
    if (c.kind == OddFile::fifo) {
      for (OpenMode mode : {OpenMode::output, OpenMode::append, OpenMode::binary}) {
        EXPECT_EQ(openAs(mode), ErrorNumber::pathFileAccessError) << c.what;
      }
    }
    EXPECT_EQ(console.freeFileNumber(), 1) << c.what;
  }
}

// Input is read as it is asked for: a line costs a piece of the file, never the whole of it.
TEST_F(FilesTest, InputIsReadAsItIsAskedForNotWhole) {
  // The first line end straddles the edge of the first piece read; a 256 MB hole follows.
  const std::string first(65535, 'a');
  // 65535 'a' come before the CR LF, so the line end crosses the piece edge. Then a lone CR and a
  // lone LF each end a line, and 256u << 20 adds 256 MiB of hole.
  makeOddFile(temp.path() / "BIG.LOG", OddFile::huge, first + "\r\nb\rc\n", 256u << 20);
  const long long before = bytesReadSoFar();
  // A negative count means /proc/self/io could not be read.
  ASSERT_GE(before, 0) << "no /proc/self/io";
  console.openFile("BIG.LOG", OpenMode::input, 1);
  EXPECT_EQ(console.fileReadLine(1), first);
  EXPECT_EQ(console.fileReadLine(1), "b");
  EXPECT_EQ(console.fileReadLine(1), "c");
  // The hole's bytes remain after "c", so the end is not reached.
  EXPECT_FALSE(console.endOfFile(1));
  console.closeFile(1);
  // Three lines cost under 1 MiB of reads from a 256 MiB file.
  EXPECT_LT(bytesReadSoFar() - before, 1 << 20);
}

}  // namespace
}  // namespace tervik::testing
