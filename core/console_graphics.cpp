// The Console's drawing operations in the graphics modes.
#include <algorithm>

#include "core/console.hpp"
#include "core/raster.hpp"

namespace tervik {

using raster::toPixel;

// Fails with an illegal function call when the display mode has no graphics mode. Every drawing
// call reaches this through colourFor before touching the framebuffer.
GraphicsMode Console::graphics() const {
  const auto mode = graphicsMode(display_.mode);
  if (!mode) fail(ErrorNumber::illegalFunctionCall);
  return *mode;
}

// Out-of-range colours are clamped rather than rejected: with highest colour 3, colour 7 draws as
// 3 and -1 draws as 0.
std::uint8_t Console::colourFor(int colour) const {
  return static_cast<std::uint8_t>(std::clamp(colour, 0, graphics().highestColour()));
}

void Console::moveToCentre() {
  pointX_ = display_.framebuffer.width / 2;
  pointY_ = display_.framebuffer.height / 2;
}

// Always plots in the mode's highest colour.
void Console::setPoint(double x, double y) {
  const int px = toPixel(x);
  const int py = toPixel(y);
  raster::plot(display_.framebuffer, px, py, colourFor(graphics().highestColour()));
  // The plotted pixel goes to drewAt, as the end point does for lines and rectangles.
  drewAt(px, py);
}

void Console::drawLine(double x0, double y0, double x1, double y1, int colour) {
  const int ex = toPixel(x1);
  const int ey = toPixel(y1);
  raster::line(display_.framebuffer, toPixel(x0), toPixel(y0), ex, ey, colourFor(colour));
  drewAt(ex, ey);
}

// The stored point, already a pixel, goes back through toPixel as a double.
void Console::drawLineTo(double x, double y, int colour) {
  drawLine(pointX_, pointY_, x, y, colour);
}

void Console::rectangle(double x0, double y0, double x1, double y1, int colour, bool filled) {
  const int ex = toPixel(x1);
  const int ey = toPixel(y1);
  raster::rectangle(display_.framebuffer, toPixel(x0), toPixel(y0), ex, ey, colourFor(colour),
                    filled);
  drewAt(ex, ey);
}

void Console::drawRectangle(double x0, double y0, double x1, double y1, int colour) {
  rectangle(x0, y0, x1, y1, colour, false);
}

void Console::fillRectangle(double x0, double y0, double x1, double y1, int colour) {
  rectangle(x0, y0, x1, y1, colour, true);
}

void Console::fillRectangleTo(double x, double y, int colour) {
  fillRectangle(pointX_, pointY_, x, y, colour);
}

void Console::drawCircle(double x, double y, double radius, int colour) {
  const GraphicsMode mode = graphics();
  const int cx = toPixel(x);
  const int cy = toPixel(y);
  // The vertical radius is the horizontal one scaled by pixelAspect: radius 40 with aspect 0.5
  // gives toPixel(40) across and toPixel(20) down.
  raster::ellipse(display_.framebuffer, cx, cy, toPixel(radius),
                  toPixel(radius * mode.pixelAspect()), colourFor(colour));
  // Unlike lines, the centre and not a point on the rim goes to drewAt.
  drewAt(cx, cy);
}

void Console::floodFill(double x, double y, int paint, int border) {
  const int px = toPixel(x);
  const int py = toPixel(y);
  // The paint and border colours are each clamped on their own.
  raster::floodFill(display_.framebuffer, px, py, colourFor(paint), colourFor(border));
  drewAt(px, py);
}

int Console::pixelAt(int x, int y) const {
  const Framebuffer& fb = display_.framebuffer;
  // Returns -1 in mode 0 or outside the framebuffer instead of failing. Pixels are stored row by
  // row, so with width 320 the pixel (5, 2) is at index 645.
  if (display_.mode == 0 || x < 0 || y < 0 || x >= fb.width || y >= fb.height) return -1;
  return fb.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(fb.width) +
                   static_cast<std::size_t>(x)];
}

}  // namespace tervik
