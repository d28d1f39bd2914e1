// The renderer's output fed into libvterm, a real terminal emulator, cell by cell.
#include "platform/renderer.hpp"

#include <gtest/gtest.h>
#include <sixel.h>
#include <vterm.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "platform/cp437.hpp"
#include "platform/video_modes.hpp"
#include "test/support/screen.hpp"
#include "test/support/virtual_terminal.hpp"

namespace tervik {
namespace {

using tervik::testing::randomDisplay;
using tervik::testing::VirtualTerminal;

// PC colour order to ANSI order, written out here rather than taken from the code under test.
constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
int expectedFg(std::uint8_t attr) {
  return (attr & 8) + kAnsi[attr & 7];
}
// Bit 7 is the blink bit of a colour adapter in its power-on mode: never shown as brightness.
int expectedBg(std::uint8_t attr) {
  return kAnsi[(attr >> 4) & 7];
}

// Every text cell as the terminal shows it, with `pointerCell` (row, column; 0-based) XORed.
void expectScreenMatches(const VirtualTerminal& term, const Display& display, int pointerRow = -1,
                         int pointerColumn = -1) {
  int mismatches = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell& cell = display.at(row + 1, column + 1);
      std::uint8_t attr = cell.attr;
      if (row == pointerRow && column == pointerColumn) attr ^= 0x77;
      const auto seen = term.at(row, column);
      const bool ok = seen.ch == cp437::codePoint(cell.ch) && seen.fg == expectedFg(attr) &&
                      seen.bg == expectedBg(attr) && !seen.blink;
      if (!ok && ++mismatches <= 5) {
        ADD_FAILURE() << "cell " << row + 1 << "," << column + 1 << ": ch " << int(cell.ch)
                      << " attr " << int(attr) << " shows U+" << std::hex << seen.ch << std::dec
                      << " fg " << seen.fg << " bg " << seen.bg << " blink " << seen.blink;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct Fixture {
  Renderer renderer;
  VirtualTerminal term{kRows, kColumns};
  std::string out;
  // Renders and feeds the terminal; returns the bytes this frame cost.
  std::size_t render(const Display& display) {
    out.clear();
    renderer.render(display, out);
    term.feed(out);
    return out.size();
  }
};

TEST(RendererTest, FullRepaintShowsEveryCellWithRandomAttributes) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    Fixture f;
    const Display display = randomDisplay(seed);
    f.render(display);
    expectScreenMatches(f.term, display);
  }
}

TEST(RendererTest, AttributeTableWithBackgroundsAboveSeven) {
  struct Case {
    std::uint8_t attr;
    int fg, bg;  // xterm indices
  };
  // PC yellow (14) is ANSI bright yellow (11); PC blue (1) is ANSI blue (4); a background above
  // 7 shows its low three bits, without blinking: 15 on 15 is 15 on 7, 15 on 14 is 15 on 6.
  const Case cases[] = {{0x07, 7, 0}, {0x1E, 11, 4}, {0x70, 0, 7}, {0x4F, 15, 1}, {0x9F, 15, 4},
                        {0xF0, 0, 7}, {0x8C, 9, 0},  {0x25, 5, 2}, {0xFF, 15, 7}, {0xEF, 15, 3}};
  Fixture f;
  Display display;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
    display.at(1, i + 1) = {'X', cases[i].attr};
  f.render(display);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const auto seen = f.term.at(0, i);
    EXPECT_EQ(seen.fg, cases[i].fg) << "attr " << int(cases[i].attr);
    EXPECT_EQ(seen.bg, cases[i].bg) << "attr " << int(cases[i].attr);
    EXPECT_FALSE(seen.blink);
  }
}

TEST(RendererTest, SmallChangesSendFewBytesAndRepeatsSendNothing) {
  Fixture f;
  Display display = randomDisplay(7);
  f.render(display);

  // Nothing changed: nothing sent, even with the version bumped.
  ++display.textVersion;
  EXPECT_EQ(f.render(display), 0u);

  // One cell.
  display.at(12, 40) = {'Q', 0x1E};
  ++display.textVersion;
  EXPECT_LE(f.render(display), 20u);
  expectScreenMatches(f.term, display);

  // The same cell written again with the same content.
  display.at(12, 40) = {'Q', 0x1E};
  ++display.textVersion;
  EXPECT_EQ(f.render(display), 0u);

  // 0 and 32 look the same: no bytes for turning one into the other.
  display.at(3, 3) = {32, 0x07};
  ++display.textVersion;
  f.render(display);
  display.at(3, 3) = {0, 0x07};
  ++display.textVersion;
  EXPECT_EQ(f.render(display), 0u);

  // A run of ten cells in one colour: one colour change, one cursor move.
  for (int c = 10; c < 20; ++c) display.at(5, c) = {'=', 0x4F};
  ++display.textVersion;
  EXPECT_LE(f.render(display), 10u + 20u);
  expectScreenMatches(f.term, display);

  // Two cells far apart in one row and a change on the last column.
  display.at(20, 2) = {'a', 0x07};
  display.at(20, 70) = {'b', 0x07};
  display.at(21, 80) = {'c', 0x07};
  ++display.textVersion;
  f.render(display);
  expectScreenMatches(f.term, display);
}

TEST(RendererTest, RandomEditsStayInStepWithTheTerminal) {
  Fixture f;
  Display display = randomDisplay(11);
  std::mt19937 random(99);
  f.render(display);
  for (int frame = 0; frame < 50; ++frame) {
    const int edits = static_cast<int>(random() % 40);
    for (int e = 0; e < edits; ++e) {
      auto& cell = display.cells[random() % display.cells.size()];
      cell = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    ++display.textVersion;
    f.render(display);
  }
  expectScreenMatches(f.term, display);
}

TEST(RendererTest, CursorFollowsTheDisplay) {
  Fixture f;
  Display display;
  display.cursorVisible = true;
  display.cursorRow = 5;
  display.cursorColumn = 10;
  f.render(display);
  EXPECT_TRUE(f.term.cursorVisible());
  EXPECT_EQ(f.term.cursor().row, 4);
  EXPECT_EQ(f.term.cursor().col, 9);

  // A cell drawn elsewhere leaves the cursor where the program put it.
  display.at(20, 30) = {'x', 0x07};
  display.cursorColumn = 11;
  ++display.textVersion;
  f.render(display);
  EXPECT_EQ(f.term.cursor().row, 4);
  EXPECT_EQ(f.term.cursor().col, 10);

  // Resting beyond column 80 shows on column 80.
  display.cursorRow = 25;
  display.cursorColumn = 81;
  f.render(display);
  EXPECT_EQ(f.term.cursor().row, 24);
  EXPECT_EQ(f.term.cursor().col, 79);

  display.cursorVisible = false;
  f.render(display);
  EXPECT_FALSE(f.term.cursorVisible());
  EXPECT_EQ(f.render(display), 0u);
}

TEST(RendererTest, PointerIsAnXorOverlayThatMovesCleanly) {
  Fixture f;
  Display display = randomDisplay(5);
  display.pointerVisible = true;
  f.renderer.setPointer(8 * 9, 8 * 2);  // column 10, row 3 (1-based)
  f.render(display);
  expectScreenMatches(f.term, display, 2, 9);

  // Moving the pointer repaints the old and the new cell only.
  f.renderer.setPointer(8 * 79 + 7, 8 * 24 + 7);  // any pixel of the bottom-right cell
  EXPECT_LE(f.render(display), 2u * 20u);
  expectScreenMatches(f.term, display, 24, 79);

  // A pixel beyond the screen is kept on it.
  f.renderer.setPointer(5000, 5000);
  EXPECT_EQ(f.render(display), 0u);

  display.pointerVisible = false;
  f.render(display);
  expectScreenMatches(f.term, display);
}

// A blank shows its background, so a blank that changes only its colours must be sent: the
// first cell of a button in inverse colours, under the pointer and after it.
TEST(RendererTest, BlanksThatChangeOnlyTheirColoursReachTheTerminal) {
  struct Change {
    Cell before, after;
  };
  const Change changes[] = {{{32, 0x07}, {32, 0x70}}, {{32, 0x70}, {32, 0x07}},
                            {{0, 0x07}, {32, 0x70}},  {{32, 0x1F}, {0, 0x4F}},
                            {{0, 0x70}, {0, 0x07}},   {{32, 0x07}, {32, 0x0F}}};
  Fixture f;
  Display display;
  for (int i = 0; i < static_cast<int>(std::size(changes)); ++i)
    display.at(3, 2 * i + 1) = changes[i].before;
  f.render(display);
  for (int i = 0; i < static_cast<int>(std::size(changes)); ++i)
    display.at(3, 2 * i + 1) = changes[i].after;
  ++display.textVersion;
  f.render(display);
  expectScreenMatches(f.term, display);

  // An OK button, "║" in normal colours and " OK " in inverse, with the pointer put on its
  // first blank, which therefore shows normal colours until the pointer leaves it.
  display.at(22, 75) = {186, 0x07};
  for (int c = 0; c < 4; ++c) display.at(22, 76 + c) = {static_cast<std::uint8_t>(" OK "[c]), 0x70};
  display.at(22, 80) = {186, 0x07};
  ++display.textVersion;
  display.pointerVisible = true;
  f.renderer.setPointer(8 * 75, 8 * 21);
  f.render(display);
  expectScreenMatches(f.term, display, 21, 75);
  f.renderer.setPointer(8 * 4, 8 * 4);
  f.render(display);
  expectScreenMatches(f.term, display, 4, 4);
}

// Graphics: a framebuffer where each terminal half-cell is one solid block of colour.
// A graphics screen with no text over it, as the console leaves it on entering the mode.
Display graphicsDisplay(int mode) {
  Display display;
  display.mode = mode;
  display.cells.fill(Cell{0, 0x07});
  display.textColumns = graphicsMode(mode)->textColumns;
  display.textRows = graphicsMode(mode)->textRows;
  return display;
}

Display blockFramebuffer(int width, int height, int cellsWide, int pixelRows, int salt) {
  Display display = graphicsDisplay(13);
  display.framebuffer.width = width;
  display.framebuffer.height = height;
  display.framebuffer.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int bx = x * cellsWide / width, by = y * pixelRows / height;
      display.framebuffer.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>((bx * 7 + by * 13 + salt) % 256);
    }
  }
  display.graphicsVersion = 1;
  return display;
}

void expectBlocks(const VirtualTerminal& term, int rows, int columns, int salt) {
  int mismatches = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const auto seen = term.at(row, column);
      const int upper = (column * 7 + (2 * row) * 13 + salt) % 256;
      const int lower = (column * 7 + (2 * row + 1) * 13 + salt) % 256;
      const bool ok = seen.ch == U'\u2580' && seen.fg == terminalColour(upper) &&
                      seen.bg == terminalColour(lower);
      if (!ok && ++mismatches <= 5) {
        ADD_FAILURE() << "cell " << row << "," << column << " shows U+" << std::hex << seen.ch
                      << std::dec << " fg " << seen.fg << " bg " << seen.bg << "; want " << upper
                      << "/" << lower;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RendererTest, TerminalColoursOfTheGraphicsPalette) {
  // The 16 PC colours in ANSI order, then anchors of the VGA palette on the xterm cube.
  for (int c = 0; c < 16; ++c) EXPECT_EQ(terminalColour(c), (c & 8) + kAnsi[c & 7]) << c;
  EXPECT_EQ(terminalColour(16), 16);   // black
  EXPECT_EQ(terminalColour(31), 231);  // white
  EXPECT_EQ(terminalColour(32), 21);   // bright blue
  EXPECT_EQ(terminalColour(40), 196);  // bright red
  EXPECT_EQ(terminalColour(44), 226);  // bright yellow
  EXPECT_EQ(terminalColour(48), 46);   // bright green
  EXPECT_EQ(terminalColour(255), 16);  // the black tail
}

TEST(RendererTest, TextToGraphicsToTextRepaintsFully) {
  for (auto [rows, columns] : {std::pair{25, 80}, std::pair{40, 132}}) {
    Renderer renderer(rows, columns);
    VirtualTerminal term(rows, columns);
    std::string out;
    auto render = [&](const Display& d) {
      out.clear();
      renderer.render(d, out);
      term.feed(out);
      return out.size();
    };
    const Display text = randomDisplay(21);
    render(text);
    expectScreenMatches(term, text);

    // Sizes that divide evenly, so each half cell is exactly one block.
    const int width = columns * 4, height = rows * 8;
    Display graphics = blockFramebuffer(width, height, columns, rows * 2, 3);
    render(graphics);
    expectBlocks(term, rows, columns, 3);
    // Unchanged framebuffer version: nothing is encoded or sent.
    EXPECT_EQ(render(graphics), 0u);

    // A new frame sends only what differs.
    graphics = blockFramebuffer(width, height, columns, rows * 2, 3);
    graphics.graphicsVersion = 2;
    EXPECT_EQ(render(graphics), 0u);

    Display text2 = randomDisplay(22);
    text2.cursorVisible = true;
    render(text2);
    expectScreenMatches(term, text2);
    EXPECT_TRUE(term.cursorVisible());
    // Beyond the 80x25 grid the larger terminal is blank in its default colours.
    if (columns > kColumns) {
      const auto seen = term.at(rows - 1, columns - 1);
      EXPECT_EQ(seen.ch, U' ');
      EXPECT_EQ(seen.bg, -1);
    }
  }
}

TEST(RendererTest, GraphicsTakeTheMajorityColourOfEachBlock) {
  // 640x480 on 80x25: each half cell covers 8 x 9.6 pixels; sprinkle a minority colour.
  Display display = graphicsDisplay(12);
  display.framebuffer = {640, 480, std::vector<std::uint8_t>(640 * 480, 1)};
  std::mt19937 random(4);
  for (int i = 0; i < 640 * 480 / 5; ++i) display.framebuffer.pixels[random() % (640 * 480)] = 14;
  // The lower half of cell (0, 0) mostly yellow.
  for (int y = 10; y < 19; ++y)
    for (int x = 0; x < 8; ++x) display.framebuffer.pixels[y * 640 + x] = 14;
  display.graphicsVersion = 1;
  Fixture f;
  f.render(display);
  int blue = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const auto seen = f.term.at(row, column);
      blue += (seen.fg == 4) + (seen.bg == 4);
    }
  }
  EXPECT_GT(blue, 2 * kRows * kColumns - 10);
  EXPECT_EQ(f.term.at(0, 0).fg, 4);
  EXPECT_EQ(f.term.at(0, 0).bg, 11);

  // One pixel changed: a new version, and at most that cell is sent again.
  display.framebuffer.pixels[479 * 640 + 639] = 2;
  ++display.graphicsVersion;
  EXPECT_LE(f.render(display), 20u);
}

TEST(RendererTest, EachModeShowsItsOwnPalette) {
  struct Case {
    int mode, width, height;
    std::uint8_t pixel;
    int terminal;  // xterm index
  };
  const Case cases[] = {
      {1, 320, 200, 1, 14},  // CGA: light cyan, light magenta, white over black
      {1, 320, 200, 2, 13},  {1, 320, 200, 3, 15},
      {1, 320, 200, 0, 0},   {2, 640, 200, 1, 15},  // black and white
      {12, 640, 480, 1, 4},                         // the 16 EGA colours in PC order
      {9, 640, 350, 14, 11}, {13, 320, 200, 9, 12},
  };
  for (const Case& c : cases) {
    Display display = graphicsDisplay(c.mode);
    display.framebuffer = {
        c.width, c.height,
        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.height), c.pixel)};
    display.graphicsVersion = 1;
    Fixture f;
    f.render(display);
    EXPECT_EQ(f.term.at(12, 40).fg, c.terminal) << "mode " << c.mode << " pixel " << int(c.pixel);
    EXPECT_EQ(f.term.at(12, 40).bg, c.terminal) << "mode " << c.mode << " pixel " << int(c.pixel);
  }
}

TEST(RendererTest, PictureRegionsLandOnTheirCellsAtAnySize) {
  // Quarters of 640x480: blue and red above, green and yellow below.
  Display display = graphicsDisplay(12);
  display.framebuffer = {640, 480, std::vector<std::uint8_t>(640 * 480)};
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      display.framebuffer.pixels[static_cast<std::size_t>(y * 640 + x)] =
          static_cast<std::uint8_t>(y < 240 ? (x < 320 ? 1 : 4) : (x < 320 ? 2 : 14));
    }
  }
  display.graphicsVersion = 1;
  for (auto [rows, columns] : {std::pair{25, 80}, {60, 200}}) {
    Renderer renderer(rows, columns);
    VirtualTerminal term(rows, columns);
    std::string out;
    renderer.render(display, out);
    term.feed(out);
    struct Probe {
      int row, column, fg, bg;
    };
    const int half = columns / 2;
    // An odd number of rows puts the seam inside the middle cell: blue over green there.
    const int seam = rows / 2;
    for (const Probe& p : {Probe{0, 0, 4, 4},
                           {0, half - 1, 4, 4},
                           {0, half, 1, 1},
                           {rows - 1, 0, 2, 2},
                           {rows - 1, columns - 1, 11, 11},
                           {seam, 0, rows % 2 ? 4 : 2, 2}}) {
      const auto seen = term.at(p.row, p.column);
      EXPECT_EQ(seen.ch, 0x2580u) << rows << "x" << columns << " at " << p.row << "," << p.column;
      EXPECT_EQ(std::make_pair(seen.fg, seen.bg), std::make_pair(p.fg, p.bg))
          << rows << "x" << columns << " at " << p.row << "," << p.column;
    }
  }
}

TEST(RendererTest, TextOverThePictureStaysReadableAtAnySize) {
  struct Case {
    int mode, width, height, gridRow, gridColumn;    // 0-based grid cell where the text starts
    int terminalRows, terminalColumns, row, column;  // where it must show
  };
  const Case cases[] = {
      {12, 640, 480, 23, 0, 25, 80, 19, 0},   // 80x30 grid on 25 rows
      {12, 640, 480, 23, 0, 60, 200, 46, 0},  // and on a large terminal
      {1, 320, 200, 23, 10, 25, 80, 23, 20},  // 40 columns: the text keeps together
      {9, 640, 350, 23, 5, 30, 100, 27, 6},
  };
  const std::string text = "Elapsed: 0:0:5 Any Key Exits";
  for (const Case& c : cases) {
    Display display = graphicsDisplay(c.mode);
    display.framebuffer = {
        c.width, c.height,
        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.height), 2)};
    display.graphicsVersion = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
      display.cells[static_cast<std::size_t>(c.gridRow * kColumns + c.gridColumn) + i] =
          Cell{static_cast<std::uint8_t>(text[i]), 0x0F};
    }
    ++display.textVersion;
    Renderer renderer(c.terminalRows, c.terminalColumns);
    VirtualTerminal term(c.terminalRows, c.terminalColumns);
    std::string out;
    renderer.render(display, out);
    term.feed(out);
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
      shown += static_cast<char>(term.at(c.row, c.column + static_cast<int>(i)).ch);
    }
    EXPECT_EQ(shown, text) << "mode " << c.mode << " at " << c.terminalColumns << "x"
                           << c.terminalRows;
    EXPECT_EQ(term.at(c.row, c.column).fg, 15);
    EXPECT_EQ(term.at(c.row, c.column).bg, 0);
    // The picture around it is untouched.
    EXPECT_EQ(term.at(c.row - 1, c.column).ch, 0x2580u) << "mode " << c.mode;

    // Text alone changing is sent again, without the picture.
    display.cells[static_cast<std::size_t>(c.gridRow * kColumns + c.gridColumn) + 13] =
        Cell{'6', 0x0F};
    ++display.textVersion;
    out.clear();
    renderer.render(display, out);
    term.feed(out);
    EXPECT_EQ(term.at(c.row, c.column + 13).ch, static_cast<std::uint32_t>('6'));
    EXPECT_LT(out.size(), 40u);
  }
}

// The sixel image decodes (with the library's own decoder) to the framebuffer's colours.
TEST(RendererTest, SixelImageDecodesToThePixels) {
  struct Case {
    int mode, width, height;
  };
  for (const Case& c : {Case{12, 640, 480}, Case{13, 320, 200}, Case{1, 320, 200}}) {
    Framebuffer fb{c.width, c.height,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.height))};
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        fb.pixels[static_cast<std::size_t>(y * c.width + x)] =
            static_cast<std::uint8_t>((x / 16 + y / 10 * 7) % (c.mode == 13 ? 256 : 16));
      }
    }
    std::string image = sixelImage(fb, c.mode);
    ASSERT_EQ(image.rfind("\x1bP", 0), 0u) << c.mode;
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    int width = 0, height = 0, colours = 0;
    ASSERT_TRUE(SIXEL_SUCCEEDED(sixel_decode_raw(reinterpret_cast<unsigned char*>(image.data()),
                                                 static_cast<int>(image.size()), &pixels, &width,
                                                 &height, &palette, &colours, nullptr)));
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.width, c.height)) << c.mode;
    int wrong = 0;
    for (int i = 0; i < width * height && i < c.width * c.height; ++i) {
      const auto want = pixelRgb(c.mode, fb.pixels[static_cast<std::size_t>(i)]);
      const unsigned char* got = &palette[pixels[i] * 3];
      // The image's colour registers are in percent, so a level may move by a step.
      for (int k = 0; k < 3; ++k) wrong += std::abs(int(got[k]) - int(want[k])) > 3;
    }
    EXPECT_EQ(wrong, 0) << c.mode;
    std::free(pixels);
    std::free(palette);
  }
}

TEST(RendererTest, SixelFramesCarryTheTextAndComeOnlyOnAChange) {
  Renderer renderer;
  renderer.setSixel(true);
  Display display = graphicsDisplay(12);
  display.framebuffer = {640, 480, std::vector<std::uint8_t>(640 * 480, 1)};
  display.graphicsVersion = 1;
  const std::string text = "Elapsed: 0:0:5";
  for (std::size_t i = 0; i < text.size(); ++i) {
    display.cells[23 * kColumns + i] = Cell{static_cast<std::uint8_t>(text[i]), 0x0F};
  }
  ++display.textVersion;
  std::string out;
  renderer.render(display, out);
  const auto image = out.find("\x1bP");
  const auto words = out.find("Elapsed:");
  ASSERT_NE(image, std::string::npos);
  ASSERT_NE(words, std::string::npos);
  EXPECT_LT(image, words);                           // the text goes over the picture
  EXPECT_EQ(out.find("\u2580"), std::string::npos);  // no half blocks
  out.clear();
  renderer.render(display, out);
  EXPECT_EQ(out.find("\x1bP"), std::string::npos);  // nothing changed, no image
  display.cells[23 * kColumns + 13] = Cell{'6', 0x0F};
  ++display.textVersion;
  out.clear();
  renderer.render(display, out);
  EXPECT_NE(out.find("\x1bP"), std::string::npos);
}

// A sixel image keeps its own pixels: the terminal around it is black, colour 0, and the text
// grid lies over the image by its pixels, whatever the terminal's size and cell size.
TEST(RendererTest, SixelFrameOwnsItsAreaAndItsTextStandsOnTheImage) {
  struct Case {
    int mode, width, height, gridRows, cellWidth, cellHeight;
    int row, column;  // 0-based terminal cell of grid row 23, column 40
  };
  for (const Case& c :
       {Case{12, 640, 480, 30, 10, 20, 18, 32}, Case{9, 640, 350, 25, 6, 13, 25, 54},
        Case{13, 320, 200, 25, 8, 16, 11, 20}}) {
    Renderer renderer(50, 150);
    renderer.setSixel(true);
    renderer.setCellSize(c.cellWidth, c.cellHeight);
    VirtualTerminal term(50, 150);
    Display display = graphicsDisplay(c.mode);
    display.framebuffer = {
        c.width, c.height,
        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.height), 1)};
    display.graphicsVersion = 1;
    const int gridColumns = c.width / 8;
    const int column = gridColumns / 2;
    display.cells[23 * kColumns + column] = Cell{'E', 0x0F};
    display.cells[23 * kColumns + column + 1] = Cell{'L', 0x0F};
    ++display.textVersion;
    std::string out;
    renderer.render(display, out);
    term.feed(out);
    ASSERT_LT(out.find("\x1b[0;40m\x1b[2J"), out.find("\x1bP")) << c.mode;
    EXPECT_EQ(term.at(c.row, c.column).ch, U'E') << c.mode;
    EXPECT_EQ(term.at(c.row, c.column + 1).ch, U'L') << c.mode;
    EXPECT_EQ(term.at(49, 149).bg, 0) << c.mode << ": beyond the image";
  }
}

TEST(RendererTest, TooSmallTerminalGetsAMessageUntilItGrows) {
  Renderer renderer(20, 60);
  VirtualTerminal term(20, 60);
  std::string out;
  Display display = randomDisplay(8);
  renderer.render(display, out);
  term.feed(out);
  EXPECT_TRUE(renderer.tooSmall());
  std::string shown;
  for (int row = 0; row < 20; ++row) {
    for (int column = 0; column < 60; ++column) shown += static_cast<char>(term.at(row, column).ch);
    shown += '\n';
  }
  const std::string& ascii = shown;
  // Word-wrapped and centred, since the text is wider than the terminal.
  EXPECT_NE(ascii.find("   Tervik needs a terminal of at least 80x25; this one is   \n"
                       "                 60x20. Please enlarge it.                  \n"),
            std::string::npos)
      << ascii;
  // Waiting sends nothing more.
  out.clear();
  renderer.render(display, out);
  EXPECT_TRUE(out.empty());

  renderer.resize(25, 80);
  VirtualTerminal grown(25, 80);
  out.clear();
  renderer.render(display, out);
  grown.feed(out);
  expectScreenMatches(grown, display);
}

TEST(RendererTest, InvalidateRepaintsEverything) {
  Fixture f;
  const Display display = randomDisplay(31);
  f.render(display);
  VirtualTerminal fresh(kRows, kColumns);  // as after a command scribbled over the screen
  f.renderer.invalidate();
  f.out.clear();
  f.renderer.render(display, f.out);
  fresh.feed(f.out);
  expectScreenMatches(fresh, display);
}

}  // namespace
}  // namespace tervik
