#include "burnin/full_load.hpp"

#include <algorithm>
#include <cmath>

#include "core/platform/load_limits.hpp"
#include "ui/box_chars.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

constexpr int kLoadRow = kMessageWindow.bottom();

}  // namespace

void drawFullLoadWindow(const TestRun& testRun) {
  Console& con = testRun.con;
  drawMessageWindow(con, testRun.program);
  const MessageWindow& w = kMessageWindow;
  con.moveCursor(kLoadRow, w.left);
  con.writeText(std::string(1, box::kVertical) + std::string(w.inner, ' ') + box::kVertical);
  con.moveCursor(kLoadRow + 1, w.left);
  con.writeText(std::string(1, box::kBottomLeft) + std::string(w.inner, box::kHorizontal) +
                box::kBottomRight);
}

void writeLoadLine(Console& con, std::string_view text) {
  const MessageWindow& w = kMessageWindow;
  const auto width = static_cast<std::size_t>(w.right() - w.textColumn);
  std::string line(text.substr(0, width));
  line.resize(width, ' ');
  con.moveCursor(kLoadRow, w.textColumn);
  con.writeText(line);
}

std::string countText(std::uint64_t count) {
  return " " + std::to_string(count);
}

std::string rateText(std::uint64_t bytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
  return std::to_string(static_cast<std::uint64_t>(std::llround(rate))) + " MB/s";
}

unsigned fullLoadThreads(const LoadSettings& settings) {
  return settings.threads != 0 ? settings.threads : readLoadThreads();
}

}  // namespace tervik
