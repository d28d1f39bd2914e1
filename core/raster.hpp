#pragma once
// Drawing into a framebuffer: whole pixels, clipped at its edges, never failing.
#include <cstdint>

#include "platform/machine.hpp"

namespace tervik::raster {

// Real coordinates and radii become whole pixels this way: to the nearest, halves to even.
int toPixel(double value);

void plot(Framebuffer& fb, int x, int y, std::uint8_t colour);
// Both end points included.
void line(Framebuffer& fb, int x0, int y0, int x1, int y1, std::uint8_t colour);
void rectangle(Framebuffer& fb, int x0, int y0, int x1, int y1, std::uint8_t colour, bool filled);
// Outline of the ellipse with radii rx (along x) and ry (along y); closed for a fill inside it.
void ellipse(Framebuffer& fb, int cx, int cy, int rx, int ry, std::uint8_t colour);
// Paints every pixel reachable from (x, y) through its four neighbours without crossing the
// border colour. Iterative, so a fill of the whole screen needs no deep stack.
void floodFill(Framebuffer& fb, int x, int y, std::uint8_t paint, std::uint8_t border);

}  // namespace tervik::raster
