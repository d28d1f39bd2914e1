#pragma once
// Turns a Display into VT/xterm output, sending only what the terminal does not show yet.
// Pure: no I/O, so it can be driven and checked in-process.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace tervik {

// The xterm colour index asked for colour number `colour`: 0-15 are the PC colours in ANSI order
// (PC 1 blue is ANSI 4), 16-255 the VGA default palette mapped to the nearest of xterm 16-255.
int terminalColour(int colour);

// The red, green and blue (0-255) that a pixel of graphics mode `mode` shows.
std::array<std::uint8_t, 3> pixelRgb(int mode, std::uint8_t pixel);
// The framebuffer as one sixel image at its own resolution, from DCS to ST.
std::string sixelImage(const Framebuffer& framebuffer, int mode);

class Renderer {
 public:
  Renderer() { resize(kRows, kColumns); }
  Renderer(int rows, int columns) { resize(rows, columns); }

  // The terminal's real size. The next render repaints everything.
  void resize(int rows, int columns);
  // Forgets what the terminal shows (after start-up or a command). The next render repaints.
  void invalidate() { fullRepaint_ = true; }
  // Graphics modes as a sixel image with the text grid over it, instead of half blocks.
  void setSixel(bool on) {
    sixel_ = on;
    fullRepaint_ = true;
  }
  bool sixel() const { return sixel_; }
  // The size of one terminal cell in pixels, 0 when the terminal does not say. With it, text
  // over a sixel image stands on the image's own text rows.
  void setCellSize(int width_px, int height_px) {
    cellWidth_px_ = width_px;
    cellHeight_px_ = height_px;
    fullRepaint_ = true;
  }
  // The mouse pointer in driver pixels, 8 per cell.
  void setPointer(int x, int y);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Text mode needs 80x25; a smaller terminal gets a message instead of the screen.
  bool tooSmall() const { return rows_ < kRows || columns_ < kColumns; }

  // Appends the bytes that bring the terminal from what it shows to `display`.
  void render(const Display& display, std::string& out);

 private:
  // One terminal cell as sent: a code page 437 byte, colour numbers 0-255.
  // ch 0 is never sent (0 shows as 32), so a cleared copy differs from every wanted cell.
  struct Shown {
    std::uint8_t ch = 0;
    std::uint8_t fg = 0;
    std::uint8_t bg = 0;
    bool operator==(const Shown&) const = default;
  };
  // A colour adapter in its power-on mode takes bit 7 for blinking, so only the low three
  // bits of the background show; the highlight (15 on the foreground colour) stays readable.
  static Shown shownCell(std::uint8_t ch, std::uint8_t attr) {
    return Shown{ch, static_cast<std::uint8_t>(attr & 0x0F),
                 static_cast<std::uint8_t>((attr >> 4) & 0x07)};
  }

  void startFullRepaint(int mode, std::string& out);
  void renderText(const Display& display, std::string& out);
  void renderGraphics(const Display& display, std::string& out);
  void renderTooSmall(std::string& out);
  void encodeGraphics(const Framebuffer& framebuffer, int mode);
  void overlayText(const Display& display);
  void renderSixel(const Display& display, std::string& out);
  // Calls `put(row, column, cell)` for each text cell laid over the picture, 0-based.
  template <class Put>
  void forEachOverlayCell(const Display& display, Put put) const;
  void placeCursor(const Display& display, std::string& out);
  void emitCell(int row, int column, Shown cell, std::string& out);
  void moveTo(int row, int column, std::string& out);
  void setColours(int fg, int bg, std::string& out);

  int rows_ = kRows;
  int columns_ = kColumns;
  std::vector<Shown> shown_;  // rows_ x columns_, what the terminal shows
  bool fullRepaint_ = true;
  bool sixel_ = false;
  int cellWidth_px_ = 0;
  int cellHeight_px_ = 0;
  bool cellsKnown_ = false;  // shown_ is what the terminal holds (false right after clearing)
  bool messageShown_ = false;
  int shownMode_ = -1;

  // Text mode: the display cells as last rendered, to skip unchanged rows with one compare.
  std::array<Cell, kRows * kColumns> lastCells_{};
  int pointerX_ = 0;
  int pointerY_ = 0;
  int shownPointerRow_ = -1;  // row whose cells carry the pointer overlay, -1 none

  // Graphics modes: the encoded terminal cells and what they were encoded from, then the same
  // with the text grid laid over them.
  std::vector<Shown> graphicsCells_;
  std::vector<Shown> composedCells_;
  bool graphicsValid_ = false;
  std::uint64_t encodedVersion_ = 0;
  std::uint64_t overlaidTextVersion_ = 0;

  // Terminal state as far as we know it; -1 unknown.
  int termRow_ = -1;
  int termColumn_ = -1;
  int sgrFg_ = -1;
  int sgrBg_ = -1;
  int cursorShown_ = -1;
};

}  // namespace tervik
