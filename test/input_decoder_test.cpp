#include "platform/input_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervik {
namespace {

using namespace std::chrono_literals;
using Time = InputDecoder::Time;

const Time t0{};

std::string ext(int scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}

std::vector<std::string> allKeys(InputDecoder& decoder) {
  std::vector<std::string> keys;
  while (auto k = decoder.takeKey()) keys.push_back(*k);
  return keys;
}

std::string printable(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& k : keys) {
    text += '[';
    for (unsigned char c : k)
      text += (c < 32 || c > 126) ? "\\" + std::to_string(c) : std::string(1, static_cast<char>(c));
    text += ']';
  }
  return text;
}

struct KeyCase {
  const char* name;
  std::vector<std::string> feeds;  // each fed 1 ms after the one before
  std::vector<std::string> keys;   // after everything pending has expired
};

TEST(InputDecoderTest, KeyTable) {
  const std::vector<KeyCase> cases = {
      {"csi arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {ext(72), ext(80), ext(77), ext(75)}},
      {"ss3 arrows", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {ext(72), ext(80), ext(77), ext(75)}},
      {"modified arrow is still an arrow", {"\x1b[1;5A"}, {ext(72)}},
      {"enter as CR", {"\r"}, {"\r"}},
      {"enter as LF", {"\n"}, {"\r"}},
      {"both backspaces", {"\x7f\x08"}, {"\b", "\b"}},
      {"printable ascii", {"aZ 9~"}, {"a", "Z", " ", "9", "~"}},
      {"tab and ctrl keys pass", {"\t\x01"}, {"\t", "\x01"}},
      {"utf8 box glyph to cp437", {"\xe2\x94\x8c"}, {"\xda"}},
      {"utf8 e-acute to cp437", {"\xc3\xa9"}, {"\x82"}},
      {"utf8 smiley to cp437 1", {"\xe2\x98\xba"}, {"\x01"}},
      {"utf8 outside cp437 dropped",
       {"\xe2\x82\xac"
        "a"},
       {"a"}},
      {"broken utf8 dropped",
       {"\xc3"
        "a"},
       {"a"}},
      {"stray continuation dropped",
       {"\x80\xbf"
        "b"},
       {"b"}},
      {"utf8 split across feeds", {"\xe2\x96", "\x88"}, {"\xdb"}},
      {"csi split across feeds", {"\x1b[", "A"}, {ext(72)}},
      {"csi split inside parameters", {"\x1b[1;", "5B"}, {ext(80)}},
      {"unknown csi swallowed whole", {"\x1b[?25;1$yx"}, {"x"}},
      {"unknown csi with final swallowed", {"\x1b[5;7zq"}, {"q"}},
      {"home end insert delete pages",
       {"\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~"},
       {ext(71), ext(79), ext(82), ext(83), ext(73), ext(81)}},
      {"function keys", {"\x1bOP\x1b[15~\x1b[17~\x1b[24~"}, {ext(59), ext(63), ext(64), ext(134)}},
      {"esc esc", {"\x1b\x1b"}, {"\x1b", "\x1b"}},
      {"esc then letter (alt)", {"\x1bx"}, {"\x1b", "x"}},
      {"esc [ alone becomes two keys", {"\x1b["}, {"\x1b", "["}},
      {"control byte cuts a csi short", {"\x1b[1\r"}, {"\r"}},
      {"over-long csi dropped", {"\x1b[" + std::string(100, '1') + "Ab"}, {"b"}},
  };
  for (const auto& c : cases) {
    InputDecoder decoder;
    Time now = t0;
    for (const auto& f : c.feeds) {
      decoder.feed(f, now);
      now += 1ms;
    }
    decoder.expire(now + 1s);
    EXPECT_EQ(printable(allKeys(decoder)), printable(c.keys)) << c.name;
    EXPECT_FALSE(decoder.deadline()) << c.name;
  }
}

TEST(InputDecoderTest, LoneEscapeWaitsForTheRestOfASequence) {
  // Esc at 0 ms, "[A" at 24 ms: one arrow. At 26 ms: Esc, then the two plain keys.
  {
    InputDecoder decoder;
    decoder.feed("\x1b", t0);
    ASSERT_TRUE(decoder.deadline());
    EXPECT_EQ(*decoder.deadline(), t0 + InputDecoder::kEscapeWait);
    decoder.expire(t0 + 24ms);
    EXPECT_FALSE(decoder.hasKey());
    decoder.feed("[A", t0 + 24ms);
    EXPECT_EQ(printable(allKeys(decoder)), printable({ext(72)}));
  }
  {
    InputDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.feed("[A", t0 + 26ms);
    EXPECT_EQ(printable(allKeys(decoder)), printable({"\x1b", "[", "A"}));
  }
  {
    InputDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.expire(t0 + 24ms);
    EXPECT_FALSE(decoder.hasKey());
    decoder.expire(t0 + 25ms);
    EXPECT_EQ(printable(allKeys(decoder)), printable({"\x1b"}));
    EXPECT_FALSE(decoder.deadline());
  }
}

TEST(InputDecoderTest, HalfASequenceIsDroppedAfterItsWait) {
  InputDecoder decoder;
  decoder.feed("\x1b[<0;10", t0);
  ASSERT_TRUE(decoder.deadline());
  decoder.expire(*decoder.deadline());
  EXPECT_FALSE(decoder.deadline());
  decoder.feed("k", t0 + 1s);
  EXPECT_EQ(printable(allKeys(decoder)), "[k]");
}

struct MouseStep {
  const char* report;
  int x, y;
  std::uint16_t buttons;
};

TEST(InputDecoderTest, SgrMouseReportsDriveTheDriverState) {
  // Driver bits: 1 left, 2 right, 4 middle. Cells are 1-based in reports, 8 pixels per cell.
  const std::vector<MouseStep> steps = {
      {"\x1b[<35;1;1M", 0, 0, 0},         // motion, no button
      {"\x1b[<35;11;6M", 80, 40, 0},      // motion to column 11, row 6
      {"\x1b[<0;11;6M", 80, 40, 1},       // left press
      {"\x1b[<32;12;6M", 88, 40, 1},      // drag with left held
      {"\x1b[<2;12;6M", 88, 40, 3},       // right press too
      {"\x1b[<0;12;6m", 88, 40, 2},       // left release
      {"\x1b[<1;12;6M", 88, 40, 6},       // middle press
      {"\x1b[<2;12;6m", 88, 40, 4},       // right release
      {"\x1b[<1;12;6m", 88, 40, 0},       // middle release
      {"\x1b[<64;40;20M", 88, 40, 0},     // wheel: ignored entirely
      {"\x1b[<0;80;25M", 632, 192, 1},    // bottom-right cell
      {"\x1b[<35;80;25M", 632, 192, 0},   // motion with none held repairs the lost release
      {"\x1b[<35;200;90M", 632, 192, 0},  // beyond the 80x25 screen: clamped
      // Cells whose pixels would not fit an int: clamped all the same.
      {"\x1b[<35;310000000;2000000000M", 632, 192, 0},
      {"\x1b[<35;-310000000;3M", 0, 16, 0},
      {"\x1b[<16;3;4M", 16, 24, 1},  // ctrl+left press still a left press
  };
  InputDecoder decoder;
  for (const auto& s : steps) {
    decoder.feed(s.report, t0);
    EXPECT_EQ(decoder.pointer().x, s.x) << s.report + 1;
    EXPECT_EQ(decoder.pointer().y, s.y) << s.report + 1;
    EXPECT_EQ(decoder.pointer().buttons, s.buttons) << s.report + 1;
  }
  EXPECT_FALSE(decoder.hasKey());
}

TEST(InputDecoderTest, PointerVersionGrowsOnlyWhenThePointerChanges) {
  InputDecoder decoder;
  decoder.feed("\x1b[<35;5;5M", t0);
  const auto version = decoder.pointerVersion();
  decoder.feed("\x1b[<35;5;5M", t0);
  EXPECT_EQ(decoder.pointerVersion(), version);
  decoder.feed("\x1b[<35;6;5M", t0);
  EXPECT_GT(decoder.pointerVersion(), version);
}

TEST(InputDecoderTest, MouseReportSplitAcrossReadsAndMixedWithKeys) {
  InputDecoder decoder;
  decoder.feed("a\x1b[<0;3", t0);
  decoder.feed(";4Mb", t0 + 1ms);
  EXPECT_EQ(printable(allKeys(decoder)), "[a][b]");
  EXPECT_EQ(decoder.pointer().x, 16);
  EXPECT_EQ(decoder.pointer().y, 24);
  EXPECT_EQ(decoder.pointer().buttons, 1);
}

TEST(InputDecoderTest, LegacyMouseReportIsUnderstoodNotTyped) {
  InputDecoder decoder;
  // Press left at column 5, row 3, then release: CSI M, then button+32, column+32, row+32.
  decoder.feed("\x1b[M\x20\x25\x23", t0);
  EXPECT_EQ(decoder.pointer().buttons, 1);
  EXPECT_EQ(decoder.pointer().x, 32);
  EXPECT_EQ(decoder.pointer().y, 16);
  decoder.feed("\x1b[M\x23\x25\x23", t0);
  EXPECT_EQ(decoder.pointer().buttons, 0);
  EXPECT_FALSE(decoder.hasKey());
}

TEST(InputDecoderTest, SetPointerPlacesThePointerUntilTheMouseMoves) {
  InputDecoder decoder;
  decoder.setPointer(312, 96);
  EXPECT_EQ(decoder.pointer().x, 312);
  EXPECT_EQ(decoder.pointer().y, 96);
  decoder.feed("\x1b[<35;2;2M", t0);
  EXPECT_EQ(decoder.pointer().x, 8);
  EXPECT_EQ(decoder.pointer().y, 8);
}

}  // namespace
}  // namespace tervik

namespace tervik {
namespace {

// A paste or a held key cannot grow the queue past its bound; what fits arrives in order, and
// once read the queue takes keys again.
TEST(InputDecoderTest, WaitingKeysAreBounded) {
  InputDecoder decoder;
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += static_cast<char>('a' + i % 26);
  decoder.feed(flood, t0);
  const std::vector<std::string> keys = allKeys(decoder);
  ASSERT_EQ(keys.size(), KeyQueue::kCapacity);
  EXPECT_EQ(decoder.droppedKeys(), 5000 - KeyQueue::kCapacity);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(keys[i], std::string(1, flood[i])) << i;
  }
  decoder.feed("\x1b[A", t0);
  EXPECT_EQ(allKeys(decoder), std::vector<std::string>{ext(72)});
}

// The driver sees a button down on the read after its press, even when the release came with
// it; a button held stays down read after read; a read with nothing new is up.
TEST(InputDecoderTest, APressIsReadOnceEvenWhenItsReleaseCameWithIt) {
  InputDecoder decoder;
  EXPECT_FALSE(decoder.buttonsUnread());
  decoder.feed("\x1b[<0;5;3M\x1b[<0;5;3m", t0);
  EXPECT_TRUE(decoder.buttonsUnread());
  EXPECT_EQ(decoder.pointer().buttons, 0);  // as it is now
  EXPECT_EQ(decoder.readPointer().buttons, 1);
  EXPECT_FALSE(decoder.buttonsUnread());
  EXPECT_EQ(decoder.readPointer().buttons, 0);

  decoder.feed("\x1b[<2;5;3M", t0);  // right button, held
  EXPECT_EQ(decoder.readPointer().buttons, 2);
  EXPECT_EQ(decoder.readPointer().buttons, 2);
  decoder.feed("\x1b[<34;6;3M", t0);  // moved while held: no new press
  EXPECT_FALSE(decoder.buttonsUnread());
  decoder.feed("\x1b[<2;6;3m", t0);
  EXPECT_TRUE(decoder.buttonsUnread());
  EXPECT_EQ(decoder.readPointer().buttons, 0);
}

TEST(InputDecoderTest, DiscardedInputLeavesNoKeyAndNoHalfSequence) {
  InputDecoder decoder;
  decoder.feed("abc\x1b[1", t0);
  decoder.discardInput();
  decoder.feed("~x", t0 + 1ms);
  decoder.expire(t0 + 1s);
  EXPECT_EQ(allKeys(decoder), (std::vector<std::string>{"~", "x"}));
}

}  // namespace
}  // namespace tervik
