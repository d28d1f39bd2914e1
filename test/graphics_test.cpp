// Drawing in the graphics modes: exact pixels on small framebuffers, then the Console's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/raster.hpp"
#include "test/support/console_fixture.hpp"

namespace tervik::testing {
namespace {

// Value-initialising the vector leaves every pixel at colour 0. The size is multiplied as int
// before the cast, so both sides must be non-negative.
Framebuffer blank(int width, int height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
}

// One text row per pixel row: '.' for colour 0, else the colour's digit.
std::string picture(const Framebuffer& fb) {
  // Pixels are row-major at y * width + x, the same indexing lit() and the raster code use. Only
  // the last digit of a colour is kept, so colour 12 shows as '2'. The expected pictures in these
  // tests use colours below 10 only.
  std::string text;
  for (int y = 0; y < fb.height; ++y) {
    for (int x = 0; x < fb.width; ++x) {
      const int c = fb.pixels[static_cast<std::size_t>(y * fb.width + x)];
      text += c == 0 ? '.' : static_cast<char>('0' + c % 10);
    }
    text += '\n';
  }
  return text;
}

// An ordered set of the lit (x, y) pairs, so tests can ask whether a point is lit and count pixels
// without caring about colour.
std::set<std::pair<int, int>> lit(const Framebuffer& fb) {
  std::set<std::pair<int, int>> pixels;
  for (int y = 0; y < fb.height; ++y) {
    for (int x = 0; x < fb.width; ++x) {
      if (fb.pixels[static_cast<std::size_t>(y * fb.width + x)] != 0) pixels.emplace(x, y);
    }
  }
  return pixels;
}

TEST(RasterTest, CoordinatesRoundToTheNearestPixelHalvesToEven) {
  // Exact halves go to the even neighbour: 87.5 gives 88, 262.5 gives 262, -1.5 gives -2. Values
  // past the 16-bit range are held at plus or minus 32767.
  const std::pair<double, int> cases[] = {{87.5, 88},   {262.5, 262},  {0.5, 0},  {1.5, 2},
                                          {-0.5, 0},    {-1.5, -2},    {2.49, 2}, {2.51, 3},
                                          {1e9, 32767}, {-1e9, -32767}};
  for (const auto& [value, pixel] : cases) EXPECT_EQ(raster::toPixel(value), pixel) << value;
}

TEST(RasterTest, ShortLinesHaveTheirExactPixels) {
  struct Case {
    int x0, y0, x1, y1;
    const char* expected;
  };
  // The first two cases join the same ends in opposite directions and light different pixels. A
  // line depends on which end it starts from, so swapping the arguments changes the expected
  // picture. A line whose ends coincide lights its one pixel.
  const Case cases[] = {
      {0, 0, 4, 2, "1....\n.11..\n...11\n"}, {4, 2, 0, 0, "11...\n..11.\n....1\n"},
      {0, 0, 4, 0, "11111\n.....\n.....\n"}, {2, 2, 2, 0, "..1..\n..1..\n..1..\n"},
      {0, 2, 2, 0, "..1..\n.1...\n1....\n"}, {1, 1, 1, 1, ".....\n.1...\n.....\n"},
  };
  for (const Case& c : cases) {
    Framebuffer fb = blank(5, 3);
    raster::line(fb, c.x0, c.y0, c.x1, c.y1, 1);
    EXPECT_EQ(picture(fb), c.expected) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
}

TEST(RasterTest, LinesInEveryOctantJoinTheirEndsWithOnePixelPerStep) {
  // From the centre (5, 5), one end in each of the eight octants, so every combination of major
  // axis and step signs is exercised.
  const std::pair<int, int> ends[] = {{9, 7}, {7, 9}, {3, 9}, {1, 7},
                                      {1, 3}, {3, 1}, {7, 1}, {9, 3}};
  for (const auto& [ex, ey] : ends) {
    Framebuffer fb = blank(11, 11);
    raster::line(fb, 5, 5, ex, ey, 1);
    const auto pixels = lit(fb);
    EXPECT_TRUE(pixels.contains({5, 5}) && pixels.contains({ex, ey})) << ex << "," << ey;
    // A one-pixel line has one pixel per step along its longer axis.
    EXPECT_EQ(pixels.size(),
              static_cast<std::size_t>(std::max(std::abs(ex - 5), std::abs(ey - 5)) + 1))
        << ex << "," << ey;
  }
}

TEST(RasterTest, RectanglesAreClippedAtEachEdge) {
  struct Case {
    int x0, y0, x1, y1;
    bool filled;
    const char* expected;
  };
  // Corners may come in either order. An outline clipped on one side keeps its visible edges: from
  // -2 to 2 over rows 1 and 2, the top and bottom edges are adjacent rows and fill x 0 to 2. An
  // outline wholly outside the screen draws nothing, while the same rectangle filled covers every
  // pixel.
  const Case cases[] = {
      {1, 1, 4, 3, false, "......\n.1111.\n.1..1.\n.1111.\n"},
      {4, 3, 1, 1, true, "......\n.1111.\n.1111.\n.1111.\n"},
      {-2, 1, 2, 2, false, "......\n111...\n111...\n......\n"},
      {3, -1, 9, 2, false, "...1..\n...1..\n...111\n......\n"},
      {-3, -3, 9, 9, false, "......\n......\n......\n......\n"},
      {-3, -3, 9, 9, true, "111111\n111111\n111111\n111111\n"},
  };
  for (const Case& c : cases) {
    Framebuffer fb = blank(6, 4);
    raster::rectangle(fb, c.x0, c.y0, c.x1, c.y1, 1, c.filled);
    EXPECT_EQ(picture(fb), c.expected) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST(RasterTest, EllipsesAreSymmetricReachTheirRadiiAndHoldAFill) {
  // rx runs 1, 8, ..., 57, so the widest ellipse fits the 141-pixel square around its centre at
  // 70.
  for (int rx = 1; rx <= 60; rx += 7) {
    for (double aspect : {1.0, 0.7292, 0.8333, 0.4167}) {
      const int ry = raster::toPixel(rx * aspect);
      Framebuffer fb = blank(141, 141);
      raster::ellipse(fb, 70, 70, rx, ry, 1);
      const auto outline = lit(fb);
      int left = 70, right = 70, top = 70, bottom = 70;
      for (const auto& [x, y] : outline) {
        // With the centre at 70 on a 141-wide buffer, the mirror of x is 140 - x, and likewise for
        // y.
        EXPECT_TRUE(outline.contains({140 - x, y}) && outline.contains({x, 140 - y}))
            << "rx " << rx << " ry " << ry << " at " << x << "," << y;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
      EXPECT_EQ(std::make_pair(left, right), std::make_pair(70 - rx, 70 + rx)) << rx << "/" << ry;
      EXPECT_EQ(std::make_pair(top, bottom), std::make_pair(70 - ry, 70 + ry)) << rx << "/" << ry;
      // A fill from the centre stays inside the outline's box.
      raster::floodFill(fb, 70, 70, 1, 1);
      for (const auto& [x, y] : lit(fb)) {
        ASSERT_TRUE(x >= left && x <= right && y >= top && y <= bottom)
            << "fill leaked at " << x << "," << y << " for rx " << rx << " ry " << ry;
      }
    }
  }
}

TEST(RasterTest, FloodFillStopsAtTheBorderColourOnly) {
  Framebuffer fb = blank(7, 5);
  // The framebuffer fills take the paint colour, then the border colour.
  raster::rectangle(fb, 1, 1, 5, 3, 2, false);
  raster::plot(fb, 3, 2, 4);  // a pixel of another colour inside does not stop the fill
  raster::floodFill(fb, 2, 2, 4, 2);
  // The colour-4 pixel inside the box was painted over like any other pixel that is not the border
  // colour.
  EXPECT_EQ(picture(fb), ".......\n.22222.\n.24442.\n.22222.\n.......\n");

  // Each of these three calls must change nothing: one starts on a border pixel, and two start off
  // the screen on different sides.
  Framebuffer unchanged = fb;
  raster::floodFill(unchanged, 1, 1, 5, 2);   // on the border colour
  raster::floodFill(unchanged, -1, 2, 5, 2);  // outside the screen
  raster::floodFill(unchanged, 7, 0, 5, 2);
  EXPECT_EQ(picture(unchanged), picture(fb));

  // Starting outside the box, the fill paints the whole ring round it and leaves the box's border
  // and interior untouched.
  raster::floodFill(fb, 0, 0, 3, 2);  // around the box, not into it
  EXPECT_EQ(picture(fb), "3333333\n3222223\n3244423\n3222223\n3333333\n");
}

TEST(RasterTest, FloodFillCoversAWholeVgaScreenWithoutRecursion) {
  Framebuffer fb = blank(640, 480);
  // A comb of walls makes the fill turn at every row, the worst case for a recursive fill.
  for (int x = 2; x < 640; x += 4) raster::line(fb, x, x % 8 == 2 ? 0 : 1, x, 478 + x % 8 / 4, 9);
  raster::floodFill(fb, 0, 0, 5, 9);
  // Every pixel ends as either wall colour 9 or paint colour 5, so any zero is a pixel the fill
  // never reached.
  for (std::size_t i = 0; i < fb.pixels.size(); ++i) {
    ASSERT_NE(fb.pixels[i], 0) << "pixel " << i % 640 << "," << i / 640 << " not reached";
  }
}

using GraphicsTest = ConsoleTest;

TEST_F(GraphicsTest, DrawingNeedsAGraphicsMode) {
  // The fixture's console starts outside a graphics mode. Drawing raises illegalFunctionCall,
  // which resumeNext catches and returns, and pixelAt reports -1 instead of a colour.
  EXPECT_EQ(resumeNext([&] { console.drawLine(0, 0, 5, 5, 1); }), ErrorNumber::illegalFunctionCall);
  EXPECT_EQ(resumeNext([&] { console.setPoint(1, 1); }), ErrorNumber::illegalFunctionCall);
  EXPECT_EQ(console.pixelAt(0, 0), -1);
}

TEST_F(GraphicsTest, ColoursAboveTheHighestAreDrawnInTheHighest) {
  struct Case {
    int mode, colour, shown;
  };
  // Colours are held at the mode's highest: 3 in mode 1, 15 in modes 9 and 12, 255 in mode 13, 1
  // in mode 2. A negative colour becomes 0.
  for (const Case& c : {Case{1, 4, 3},
                        {1, 3, 3},
                        {12, 16, 15},
                        {9, 17, 15},
                        {13, 300, 255},
                        {2, 5, 1},
                        {12, -3, 0}}) {
    console.setVideoMode(c.mode);
    console.drawLine(0, 0, 3, 0, c.colour);
    EXPECT_EQ(console.pixelAt(2, 0), c.shown) << "mode " << c.mode << " colour " << c.colour;
    console.setPoint(5, 5);
    // setPoint without a colour draws in the mode's highest colour.
    EXPECT_EQ(console.pixelAt(5, 5), graphicsMode(c.mode)->highestColour()) << c.mode;
  }
}

TEST_F(GraphicsTest, TheCurrentPointChainsFiguresAndStartsAtTheCentre) {
  console.setVideoMode(12);
  // In mode 12 the current point starts at the screen's centre, (320, 240).
  EXPECT_EQ(std::make_pair(console.pointX(), console.pointY()), std::make_pair(320, 240));
  console.drawLineTo(330.5, 240, 2);  // 330.5 rounds to 330
  EXPECT_EQ(console.pixelAt(330, 240), 2);
  EXPECT_EQ(console.pixelAt(331, 240), 0);
  // The fill runs from the current point (330, 240), left there by the previous line, to (332,
  // 242). It therefore covers (331, 241), and the point moves to the far corner.
  console.fillRectangleTo(332, 242, 3);
  EXPECT_EQ(console.pixelAt(331, 241), 3);
  EXPECT_EQ(std::make_pair(console.pointX(), console.pointY()), std::make_pair(332, 242));
  console.drawCircle(100, 100, 10, 4);
  EXPECT_EQ(std::make_pair(console.pointX(), console.pointY()), std::make_pair(100, 100));
  console.drawRectangle(0, 0, 10, 10, 5);
  console.floodFill(50, 60, 6, 6);
  EXPECT_EQ(std::make_pair(console.pointX(), console.pointY()), std::make_pair(50, 60));
  // Clearing erases the picture and puts the current point back at the centre.
  console.clearScreen();
  EXPECT_EQ(console.pixelAt(331, 241), 0);
  EXPECT_EQ(std::make_pair(console.pointX(), console.pointY()), std::make_pair(320, 240));
}

TEST_F(GraphicsTest, CirclesLookRoundOnTheModesAspect) {
  struct Case {
    int mode, verticalRadius;
  };
  // 40 pixels across; down, 40 times 4/3 x height/width, rounded.
  for (const Case& c : {Case{12, 40}, {9, 29}, {13, 33}, {1, 33}}) {
    console.setVideoMode(c.mode);
    console.clearScreen();
    console.drawCircle(100, 100, 40, 1);
    EXPECT_EQ(console.pixelAt(140, 100), 1) << c.mode;
    EXPECT_EQ(console.pixelAt(100, 100 - c.verticalRadius), 1) << c.mode;
    EXPECT_EQ(console.pixelAt(100, 100 + c.verticalRadius), 1) << c.mode;
    // One pixel beyond the vertical radius stays clear, so the radius is not overshot.
    EXPECT_EQ(console.pixelAt(100, 99 - c.verticalRadius), 0) << c.mode;
  }
}

TEST_F(GraphicsTest, TextInAGraphicsModeUsesTheModesGrid) {
  struct Case {
    int mode, columns, rows;
  };
  for (const Case& c : {Case{1, 40, 25}, {13, 40, 25}, {2, 80, 25}, {9, 80, 25}, {12, 80, 30}}) {
    console.setVideoMode(c.mode);
    // A cell never written in a graphics mode holds 0 in the display, so the picture shows
    // through. charAt still reads it as a space.
    EXPECT_EQ(console.charAt(24, 1), 32) << c.mode;  // nothing written: the picture shows
    EXPECT_EQ(console.display().at(24, 1).ch, 0) << c.mode;
    EXPECT_EQ(resumeNext([&] { console.moveCursor(1, c.columns + 1); }),
              ErrorNumber::illegalFunctionCall)
        << c.mode;
    EXPECT_EQ(resumeNext([&] { console.setTextWindow(1, c.rows + 1); }),
              ErrorNumber::illegalFunctionCall)
        << c.mode;
    EXPECT_FALSE(resumeNext([&] { console.setTextWindow(1, c.rows); })) << c.mode;
    console.setTextWindow(1, 24);
    // A full row wraps at the grid's last column.
    console.moveCursor(3, c.columns - 1);
    console.writeText("abc");
    EXPECT_EQ(console.charAt(3, c.columns), 'b') << c.mode;
    EXPECT_EQ(console.charAt(4, 1), 'c') << c.mode;
    console.clearScreen();
    EXPECT_EQ(console.display().at(4, 1).ch, 0) << c.mode;
  }
  // Back in mode 0, the cells are spaces again and the grid is 80 by 25.
  console.setVideoMode(0);
  EXPECT_EQ(console.display().at(1, 1).ch, 32);
  EXPECT_EQ(console.display().textColumns, 80);
  EXPECT_EQ(console.display().textRows, 25);
}

TEST_F(GraphicsTest, EveryDrawingTellsTheMachineTheFramebufferChanged) {
  console.setVideoMode(9);
  auto version = console.display().graphicsVersion;
  // Each drawing call must raise graphicsVersion strictly, so the machine can tell that the
  // framebuffer changed since it last looked.
  const std::function<void()> drawings[] = {
      [&] { console.setPoint(1, 1); },
      [&] { console.drawLine(0, 0, 9, 9, 2); },
      [&] { console.drawRectangle(0, 0, 9, 9, 2); },
      [&] { console.fillRectangle(0, 0, 9, 9, 2); },
      [&] { console.drawCircle(50, 50, 5, 2); },
      [&] { console.floodFill(50, 50, 3, 3); },
  };
  for (const auto& draw : drawings) {
    draw();
    EXPECT_GT(console.display().graphicsVersion, version);
    version = console.display().graphicsVersion;
  }
}

}  // namespace
}  // namespace tervik::testing
