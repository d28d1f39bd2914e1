/*
 * Draws pixels, lines, rectangles, ellipse outlines and flood fills into a framebuffer whose
 * pixels are stored row by row. Every write is clipped at the edges. Shapes reduce to plot for
 * single pixels or span for horizontal runs. toPixel clamps real coordinates so that the integer
 * shape arithmetic stays in range.
 */
#include "core/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tervik::raster {

namespace {

// Far beyond any screen, near enough that a clipped line costs little.
constexpr double kCoordinateLimit = 32767;

bool inside(const Framebuffer& fb, int x, int y) {
  return x >= 0 && y >= 0 && x < fb.width && y < fb.height;
}

// Computed in size_t so that y times width cannot overflow int. Callers must already know the
// point is inside.
std::size_t indexOf(const Framebuffer& fb, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(fb.width) +
         static_cast<std::size_t>(x);
}

// The run is clipped to the row. A run lying wholly off one side leaves x0 > x1 and draws nothing.
void span(Framebuffer& fb, int x0, int x1, int y, std::uint8_t colour) {
  if (y < 0 || y >= fb.height) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, fb.width - 1);
  if (x0 > x1) return;
  std::fill_n(fb.pixels.begin() + static_cast<std::ptrdiff_t>(indexOf(fb, x0, y)), x1 - x0 + 1,
              colour);
}

}  // namespace

// NaN becomes 0, and values are clamped to ±32767 before rounding. For example, 1e9 gives 32767
// and 2.5 gives 2.
int toPixel(double value) {
  if (std::isnan(value)) return 0;
  // The default rounding mode rounds halves to even.
  return static_cast<int>(std::nearbyint(std::clamp(value, -kCoordinateLimit, kCoordinateLimit)));
}

void plot(Framebuffer& fb, int x, int y, std::uint8_t colour) {
  if (inside(fb, x, y)) fb.pixels[indexOf(fb, x, y)] = colour;
}

// Bresenham for all octants: error carries dx plus a negative dy, and each step moves x, y or
// both. For example, (0,0)–(3,1) plots (0,0), (1,0), (2,1) and (3,1).
void line(Framebuffer& fb, int x0, int y0, int x1, int y1, std::uint8_t colour) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    plot(fb, x0, y0, colour);
    if (x0 == x1 && y0 == y1) return;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

// Corners are normalised first, so any two opposite corners work. The filled form loops only over
// visible rows.
void rectangle(Framebuffer& fb, int x0, int y0, int x1, int y1, std::uint8_t colour, bool filled) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (filled) {
    for (int y = std::max(y0, 0); y <= std::min(y1, fb.height - 1); ++y)
      span(fb, x0, x1, y, colour);
    return;
  }
  span(fb, x0, x1, y0, colour);
  span(fb, x0, x1, y1, colour);
  line(fb, x0, y0, x0, y1, colour);
  line(fb, x1, y0, x1, y1, colour);
}

void ellipse(Framebuffer& fb, int cx, int cy, int rx, int ry, std::uint8_t colour) {
  if (rx < 0 || ry < 0) return;
  // A zero radius degenerates to a line. For example, rx 0 and ry 3 draws the vertical segment
  // from cy−3 to cy+3.
  if (rx == 0 || ry == 0) {
    line(fb, cx - rx, cy - ry, cx + rx, cy + ry, colour);
    return;
  }
  auto plot4 = [&](long long x, long long y) {
    const int px = static_cast<int>(x);
    const int py = static_cast<int>(y);
    plot(fb, cx + px, cy + py, colour);
    plot(fb, cx - px, cy + py, colour);
    plot(fb, cx + px, cy - py, colour);
    plot(fb, cx - px, cy - py, colour);
  };
  // Midpoint algorithm: each step moves one pixel, so the outline has no gap that a fill
  // through four neighbours could leak through.
  const double rx2 = double(rx) * rx;
  const double ry2 = double(ry) * ry;
  long long x = 0;
  long long y = ry;
  double dx = 0;
  // Region 1 steps x while the slope is shallower than −1 (dx < dy). d is the midpoint decision
  // value, starting at ry² − rx²·ry + rx²/4.
  double dy = 2 * rx2 * double(y);
  double d = ry2 - rx2 * ry + 0.25 * rx2;
  while (dx < dy) {
    plot4(x, y);
    ++x;
    dx += 2 * ry2;
    if (d < 0) {
      d += dx + ry2;
    } else {
      --y;
      dy -= 2 * rx2;
      d += dx - dy + ry2;
    }
  }
  // Region 2 restarts d at the midpoint (x+0.5, y−1) and steps y down, moving x only when that
  // midpoint falls inside.
  d = ry2 * (double(x) + 0.5) * (double(x) + 0.5) + rx2 * double(y - 1) * double(y - 1) - rx2 * ry2;
  // y runs down to 0 inclusive, so the points on the x axis are plotted too.
  while (y >= 0) {
    plot4(x, y);
    --y;
    dy -= 2 * rx2;
    if (d > 0) {
      d += rx2 - dy;
    } else {
      ++x;
      dx += 2 * ry2;
      d += dx - dy + rx2;
    }
  }
}

// Scanline fill with an explicit seed stack. Each seed widens to its whole open run on its row and
// paints it, then pushes seeds for the open runs just above and below.
void floodFill(Framebuffer& fb, int x, int y, std::uint8_t paint, std::uint8_t border) {
  if (!inside(fb, x, y) || fb.pixels[indexOf(fb, x, y)] == border) return;
  // Painted pixels stop the fill by their colour when paint and border agree; otherwise they
  // may still lead on, and a map of the pixels done keeps the fill from going round.
  const bool track = paint != border;
  // Left empty when not tracking; open then never reads it, because track is false.
  std::vector<bool> done(track ? fb.pixels.size() : 0);
  auto open = [&](int px, int py) {
    const std::size_t i = indexOf(fb, px, py);
    return fb.pixels[i] != border && !(track && done[i]);
  };
  std::vector<std::pair<int, int>> seeds{{x, y}};
  while (!seeds.empty()) {
    const auto [sx, sy] = seeds.back();
    seeds.pop_back();
    // Another run may have painted this seed since it was pushed, so it is checked again.
    if (!open(sx, sy)) continue;
    int left = sx;
    int right = sx;
    while (left > 0 && open(left - 1, sy)) --left;
    while (right < fb.width - 1 && open(right + 1, sy)) ++right;
    if (track) {
      for (int px = left; px <= right; ++px) done[indexOf(fb, px, sy)] = true;
    }
    span(fb, left, right, sy, paint);
    for (const int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= fb.height) continue;
      bool inRun = false;
      for (int px = left; px <= right; ++px) {
        const bool here = open(px, ny);
        // Only the first pixel of each open run becomes a seed. For example, open pixels at 2–4
        // and 7 push seeds at 2 and 7.
        if (here && !inRun) seeds.emplace_back(px, ny);
        inRun = here;
      }
    }
  }
}

}  // namespace tervik::raster
