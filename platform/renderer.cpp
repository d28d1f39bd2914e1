#include "platform/renderer.hpp"

#include <sixel.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/cp437.hpp"

// Control sequences: https://invisible-island.net/xterm/ctlseqs/ctlseqs.html
namespace tervik {
namespace {

constexpr std::uint8_t kUpperHalfBlock = 223;
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The VGA default palette from 16 up, in 6-bit DAC levels: 16 greys, then three intensities,
// each with three saturations of a 24-step hue circle (blue, magenta, red, yellow, green, cyan),
// then 8 blacks.
constexpr Rgb vgaColour(int index) {
  constexpr std::array<int, 16> greys = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
  constexpr int levels[3][3][5] = {
      {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
      {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
      {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}},
  };
  if (index < 32) return {greys[index - 16], greys[index - 16], greys[index - 16]};
  if (index >= 248) return {};
  const int group = (index - 32) / 24;
  const int hue = (index - 32) % 24;
  const int* l = levels[group / 3][group % 3];
  const int lo = l[0], hi = l[4];
  if (hue < 4) return {l[hue], lo, hi};
  if (hue < 8) return {hi, lo, l[8 - hue]};
  if (hue < 12) return {hi, l[hue - 8], lo};
  if (hue < 16) return {l[16 - hue], hi, lo};
  if (hue < 20) return {lo, hi, l[hue - 16]};
  return {lo, l[24 - hue], hi};
}

// xterm 16-255: a 6x6x6 cube and a 24-step grey ramp. 0-15 are left out: themes change them.
constexpr Rgb xtermColour(int index) {
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  constexpr std::array<int, 6> cube = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return {cube[i / 36], cube[(i / 6) % 6], cube[i % 6]};
}

constexpr int nearestXterm(Rgb want) {
  int best = 16;
  long bestDistance = -1;
  for (int i = 16; i < 256; ++i) {
    const Rgb c = xtermColour(i);
    const long dr = c.r - want.r, dg = c.g - want.g, db = c.b - want.b;
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

constexpr std::array<std::uint8_t, 256> kTerminalColour = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 16; ++c) table[c] = static_cast<std::uint8_t>(kPcToAnsi[c & 7] + (c & 8));
  for (int c = 16; c < 256; ++c) {
    const Rgb v = vgaColour(c);
    table[c] =
        static_cast<std::uint8_t>(nearestXterm({v.r * 255 / 63, v.g * 255 / 63, v.b * 255 / 63}));
  }
  return table;
}();

// SGR parameters per colour number, built once: "31", "91", "38;5;196" and the background kin.
struct SgrParams {
  std::array<std::string, 256> fg;
  std::array<std::string, 256> bg;
  SgrParams() {
    for (int c = 0; c < 256; ++c) {
      const int ansi = kTerminalColour[c];
      if (c < 8) {
        fg[c] = std::to_string(30 + ansi);
        bg[c] = std::to_string(40 + ansi);
      } else if (c < 16) {
        fg[c] = std::to_string(90 + ansi - 8);
        bg[c] = std::to_string(100 + ansi - 8);
      } else {
        fg[c] = "38;5;" + std::to_string(ansi);
        bg[c] = "48;5;" + std::to_string(ansi);
      }
    }
  }
};

const SgrParams& sgrParams() {
  static const SgrParams params;
  return params;
}

void appendNumber(std::string& out, int n) {
  char buffer[12];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, end);
}

}  // namespace

int terminalColour(int colour) {
  return kTerminalColour[static_cast<std::uint8_t>(colour)];
}

void Renderer::resize(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  shown_.assign(static_cast<std::size_t>(rows_) * columns_, Shown{});
  graphicsCells_.clear();
  graphicsValid_ = false;
  messageShown_ = false;
  fullRepaint_ = true;
}

void Renderer::setPointer(int x, int y) {
  pointerX_ = x;
  pointerY_ = y;
}

void Renderer::render(const Display& display, std::string& out) {
  if (tooSmall()) {
    renderTooSmall(out);
    return;
  }
  if (display.mode != shownMode_) {
    shownMode_ = display.mode;
    graphicsValid_ = false;
    fullRepaint_ = true;
  }
  if (fullRepaint_) startFullRepaint(display.mode, out);
  if (display.mode == 0) {
    renderText(display, out);
  } else {
    renderGraphics(display, out);
  }
  placeCursor(display, out);
}

void Renderer::startFullRepaint(int mode, std::string& out) {
  // Default colours for whatever lies outside the 80x25 grid on a larger terminal; around a
  // sixel image, colour 0 of the mode (black in every mode), as a monitor shows its border.
  out += sixel_ && mode != 0 ? "\x1b[0;40m\x1b[2J" : "\x1b[0m\x1b[2J";
  std::fill(shown_.begin(), shown_.end(), Shown{});
  termRow_ = termColumn_ = -1;
  sgrFg_ = sgrBg_ = -1;
  cursorShown_ = -1;
  shownPointerRow_ = -1;
  messageShown_ = false;
  cellsKnown_ = false;
  fullRepaint_ = false;
}

void Renderer::renderText(const Display& display, std::string& out) {
  int pointerRow = -1, pointerColumn = -1;
  if (display.pointerVisible) {
    pointerRow = std::clamp(pointerY_ / 8, 0, kRows - 1);
    pointerColumn = std::clamp(pointerX_ / 8, 0, kColumns - 1);
  }
  for (int row = 0; row < kRows; ++row) {
    const Cell* cells = &display.cells[static_cast<std::size_t>(row) * kColumns];
    Cell* last = &lastCells_[static_cast<std::size_t>(row) * kColumns];
    // Rows untouched since the last frame are skipped unless the pointer enters or leaves them.
    const bool pointerHere = row == pointerRow || row == shownPointerRow_;
    if (cellsKnown_ && !pointerHere && std::memcmp(cells, last, sizeof(Cell) * kColumns) == 0) {
      continue;
    }
    std::memcpy(last, cells, sizeof(Cell) * kColumns);
    Shown* shown = &shown_[static_cast<std::size_t>(row) * columns_];
    for (int column = 0; column < kColumns; ++column) {
      std::uint8_t attr = cells[column].attr;
      if (row == pointerRow && column == pointerColumn) attr ^= 0x77;
      const Shown want =
          shownCell(cells[column].ch == 0 ? std::uint8_t{32} : cells[column].ch, attr);
      if (want == shown[column]) continue;
      emitCell(row, column, want, out);
      shown[column] = want;
    }
  }
  shownPointerRow_ = pointerRow;
  cellsKnown_ = true;
}

void Renderer::renderGraphics(const Display& display, std::string& out) {
  const bool reencode = !graphicsValid_ || encodedVersion_ != display.graphicsVersion;
  const bool recompose = reencode || overlaidTextVersion_ != display.textVersion;
  if (sixel_) {
    if (!recompose && graphicsValid_) return;
    encodedVersion_ = display.graphicsVersion;
    overlaidTextVersion_ = display.textVersion;
    graphicsValid_ = true;
    renderSixel(display, out);
    return;
  }
  if (!recompose && cellsKnown_) return;
  if (reencode) {
    encodeGraphics(display.framebuffer, display.mode);
    encodedVersion_ = display.graphicsVersion;
    graphicsValid_ = true;
  }
  if (recompose) {
    overlayText(display);
    overlaidTextVersion_ = display.textVersion;
  }
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const std::size_t i = static_cast<std::size_t>(row) * columns_ + column;
      if (composedCells_[i] == shown_[i]) continue;
      emitCell(row, column, composedCells_[i], out);
      shown_[i] = composedCells_[i];
    }
  }
  cellsKnown_ = true;
}

// Text written in a graphics mode is drawn as characters on the terminal rows that cover its
// grid row. Each run of text starts where its first cell falls and stays together, so that
// it reads as written at any terminal width.
template <class Put>
void Renderer::forEachOverlayCell(const Display& display, Put put) const {
  const int gridRows = std::clamp(display.textRows, 1, kMaxTextRows);
  const int gridColumns = std::clamp(display.textColumns, 1, kColumns);
  // Half blocks stretch the picture over the terminal; a sixel image keeps its own pixels from
  // the top left corner, so a grid cell falls on the terminal cell under its centre.
  const bool byPixels = sixel_ && cellWidth_px_ > 0 && cellHeight_px_ > 0;
  const auto terminalRow = [&](int row) {
    return byPixels ? (2 * row + 1) * display.framebuffer.height / (2 * gridRows) / cellHeight_px_
                    : row * rows_ / gridRows;
  };
  const auto terminalColumn = [&](int column) {
    return byPixels
               ? (2 * column + 1) * display.framebuffer.width / (2 * gridColumns) / cellWidth_px_
               : column * columns_ / gridColumns;
  };
  for (int row = 0; row < gridRows; ++row) {
    const Cell* cells = &display.cells[static_cast<std::size_t>(row) * kColumns];
    const int onTerminal = terminalRow(row);
    if (onTerminal >= rows_) break;
    int column = 0;
    while (column < gridColumns) {
      if (cells[column].ch == 0) {
        ++column;
        continue;
      }
      const int start = column;
      const int first = terminalColumn(start);
      for (; column < gridColumns && cells[column].ch != 0; ++column) {
        const int at = first + column - start;
        if (at >= columns_) continue;
        put(onTerminal, at, shownCell(cells[column].ch, cells[column].attr));
      }
    }
  }
}

void Renderer::overlayText(const Display& display) {
  composedCells_ = graphicsCells_;
  forEachOverlayCell(display, [&](int row, int column, Shown cell) {
    composedCells_[static_cast<std::size_t>(row) * columns_ + column] = cell;
  });
}

// The whole picture again whenever it or the text over it changed: text taken away must show
// the picture under it, and the terminal keeps no copy to restore it from.
void Renderer::renderSixel(const Display& display, std::string& out) {
  out += "\x1b[H";
  out += sixelImage(display.framebuffer, display.mode);
  termRow_ = termColumn_ = -1;
  forEachOverlayCell(display,
                     [&](int row, int column, Shown cell) { emitCell(row, column, cell, out); });
  cellsKnown_ = false;  // the cells under the image are the terminal's own now
}

namespace {

// The colour number a pixel of `mode` shows as: CGA's 320x200 mode has cyan, magenta and white
// over black, its 640x200 mode white over black; the others show their numbers as they are
// (the 16 EGA colours, the VGA default palette).
std::uint8_t pixelColour(int mode, std::uint8_t pixel) {
  constexpr std::array<std::uint8_t, 4> kCga = {0, 11, 13, 15};
  switch (mode) {
    case 1: return kCga[pixel & 3];
    case 2: return pixel != 0 ? 15 : 0;
    default: return pixel;
  }
}

}  // namespace

std::array<std::uint8_t, 3> pixelRgb(int mode, std::uint8_t pixel) {
  // The 16 colours of the PC adapters.
  constexpr std::array<std::array<std::uint8_t, 3>, 16> kPc = {{{0, 0, 0},
                                                                {0, 0, 170},
                                                                {0, 170, 0},
                                                                {0, 170, 170},
                                                                {170, 0, 0},
                                                                {170, 0, 170},
                                                                {170, 85, 0},
                                                                {170, 170, 170},
                                                                {85, 85, 85},
                                                                {85, 85, 255},
                                                                {85, 255, 85},
                                                                {85, 255, 255},
                                                                {255, 85, 85},
                                                                {255, 85, 255},
                                                                {255, 255, 85},
                                                                {255, 255, 255}}};
  const std::uint8_t colour = pixelColour(mode, pixel);
  if (colour < 16) return kPc[colour];
  const Rgb v = vgaColour(colour);
  return {static_cast<std::uint8_t>(v.r * 255 / 63), static_cast<std::uint8_t>(v.g * 255 / 63),
          static_cast<std::uint8_t>(v.b * 255 / 63)};
}

std::string sixelImage(const Framebuffer& fb, int mode) {
  std::string image;
  if (fb.width <= 0 || fb.height <= 0) return image;
  std::array<unsigned char, 256 * 3> palette{};
  for (int i = 0; i < 256; ++i) {
    const auto rgb = pixelRgb(mode, static_cast<std::uint8_t>(i));
    std::copy(rgb.begin(), rgb.end(), palette.begin() + i * 3);
  }
  sixel_output_t* output = nullptr;
  sixel_dither_t* dither = nullptr;
  auto write = [](char* data, int size, void* target) {
    static_cast<std::string*>(target)->append(data, static_cast<std::size_t>(size));
    return 0;
  };
  if (SIXEL_SUCCEEDED(sixel_output_new(&output, write, &image, nullptr)) &&
      SIXEL_SUCCEEDED(sixel_dither_new(&dither, 256, nullptr))) {
    sixel_dither_set_palette(dither, palette.data());
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    // The encoder takes its pixels as writable; it gets a copy.
    std::vector<unsigned char> pixels(fb.pixels.begin(), fb.pixels.end());
    if (SIXEL_FAILED(sixel_encode(pixels.data(), fb.width, fb.height, 8, dither, output))) {
      image.clear();
    }
  }
  if (dither) sixel_dither_unref(dither);
  if (output) sixel_output_unref(output);
  return image;
}

// Each terminal cell shows two pixel rows (upper half block: foreground on top, background
// below); each of those takes the most frequent colour of the framebuffer block it covers.
void Renderer::encodeGraphics(const Framebuffer& fb, int mode) {
  graphicsCells_.assign(static_cast<std::size_t>(rows_) * columns_, Shown{kUpperHalfBlock, 0, 0});
  const int width = fb.width, height = fb.height;
  if (width <= 0 || height <= 0 ||
      fb.pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return;
  }
  const int pixelRows = rows_ * 2;
  std::array<std::uint16_t, 256> counts{};
  std::vector<std::uint8_t> touched;
  touched.reserve(256);
  for (int py = 0; py < pixelRows; ++py) {
    const int y0 = std::min(py * height / pixelRows, height - 1);
    const int y1 = std::max(y0 + 1, (py + 1) * height / pixelRows);
    for (int column = 0; column < columns_; ++column) {
      const int x0 = std::min(column * width / columns_, width - 1);
      const int x1 = std::max(x0 + 1, (column + 1) * width / columns_);
      const std::uint8_t first = fb.pixels[static_cast<std::size_t>(y0) * width + x0];
      std::uint8_t best = first;
      // Most blocks are one colour; count only when one is not.
      bool uniform = true;
      for (int y = y0; y < y1 && uniform; ++y) {
        const std::uint8_t* line = &fb.pixels[static_cast<std::size_t>(y) * width];
        for (int x = x0; x < x1; ++x) uniform &= line[x] == first;
      }
      int bestCount = 0;
      for (int y = y0; y < y1 && !uniform; ++y) {
        const std::uint8_t* line = &fb.pixels[static_cast<std::size_t>(y) * width];
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t c = line[x];
          if (counts[c]++ == 0) touched.push_back(c);
          if (counts[c] > bestCount) {
            bestCount = counts[c];
            best = c;
          }
        }
      }
      for (std::uint8_t c : touched) counts[c] = 0;
      touched.clear();
      Shown& cell = graphicsCells_[static_cast<std::size_t>(py / 2) * columns_ + column];
      if (py % 2 == 0) {
        cell.fg = pixelColour(mode, best);
      } else {
        cell.bg = pixelColour(mode, best);
      }
    }
  }
}

void Renderer::renderTooSmall(std::string& out) {
  if (messageShown_) return;
  out += "\x1b[0m\x1b[2J\x1b[?25l";
  const std::string text = "Tervik needs a terminal of at least 80x25; this one is " +
                           std::to_string(columns_) + "x" + std::to_string(rows_) +
                           ". Please enlarge it.";
  // Word-wrapped to the width, since autowrap is off.
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns_)) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  const int first = std::max(0, (rows_ - static_cast<int>(lines.size())) / 2);
  for (int i = 0; i < static_cast<int>(lines.size()) && first + i < rows_; ++i) {
    std::string_view shown = lines[i];
    if (shown.size() > static_cast<std::size_t>(columns_)) shown = shown.substr(0, columns_);
    const int column = (columns_ - static_cast<int>(shown.size())) / 2;
    out += "\x1b[";
    appendNumber(out, first + i + 1);
    out += ';';
    appendNumber(out, column + 1);
    out += 'H';
    out += shown;
  }
  messageShown_ = true;
  // Whatever follows once the terminal has grown starts from scratch.
  fullRepaint_ = true;
}

void Renderer::placeCursor(const Display& display, std::string& out) {
  const bool visible = display.mode == 0 && display.cursorVisible;
  if (visible) {
    // Column 81 is the DOS "resting beyond the edge" state; the terminal has no such cell.
    const int row = std::clamp(display.cursorRow, 1, kRows) - 1;
    const int column = std::clamp(display.cursorColumn, 1, kColumns) - 1;
    if (termRow_ != row || termColumn_ != column) moveTo(row, column, out);
    if (cursorShown_ != 1) out += "\x1b[?25h";
    cursorShown_ = 1;
  } else {
    if (cursorShown_ != 0) out += "\x1b[?25l";
    cursorShown_ = 0;
  }
}

void Renderer::emitCell(int row, int column, Shown cell, std::string& out) {
  if (termRow_ != row || termColumn_ != column) moveTo(row, column, out);
  if (cell.fg != sgrFg_ || cell.bg != sgrBg_) setColours(cell.fg, cell.bg, out);
  out += cp437::utf8(cell.ch);
  // With autowrap off the cursor stays on the last column after writing there.
  termColumn_ = column + 1 < columns_ ? column + 1 : -1;
}

void Renderer::moveTo(int row, int column, std::string& out) {
  out += "\x1b[";
  if (termRow_ == row && termColumn_ >= 0 && column > termColumn_) {
    if (column - termColumn_ > 1) appendNumber(out, column - termColumn_);
    out += 'C';
  } else {
    if (row > 0 || column > 0) appendNumber(out, row + 1);
    if (column > 0) {
      out += ';';
      appendNumber(out, column + 1);
    }
    out += 'H';
  }
  termRow_ = row;
  termColumn_ = column;
}

void Renderer::setColours(int fg, int bg, std::string& out) {
  const SgrParams& params = sgrParams();
  out += "\x1b[";
  const bool fgChanged = fg != sgrFg_;
  if (fgChanged) out += params.fg[fg];
  if (bg != sgrBg_) {
    if (fgChanged) out += ';';
    out += params.bg[bg];
  }
  out += 'm';
  sgrFg_ = fg;
  sgrBg_ = bg;
}

}  // namespace tervik
