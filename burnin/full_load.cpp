/*
 * Draws the full-load tests' taller message window and keeps its extra rows: the load line, the
 * health line below it, and the erasure of the lowered border once the test ends.
 * drawFullLoadWindow stores in RunState::screen that the window is shown and where the health line
 * sits. writeHealthLine and writeHealthTail store their text there and redraw through
 * drawHealthRow, which skips the drawing when the screen cannot take it. The rest formats counts,
 * words and rates for the screen and the log, and AmountRates keeps one snapshot per test between
 * calls.
 */
#include "burnin/full_load.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "burnin/health_watch.hpp"
#include "burnin/run_clock.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "ui/box_chars.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

// The designed window's bottom border row becomes the load line; drawFullLoadWindow draws the new
// border one row lower.
constexpr int kLoadRow = kMessageWindow.bottom();
// Below the window, a blank row between: the elapsed line is on row 24.
constexpr int kHealthRow = kLoadRow + 3;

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
  testRun.run.screen.fullLoadWindowShown = true;
  // drawHealthRow reads this place; a row of 0 means no test has left room for a health line.
  testRun.run.screen.healthLine = {kHealthRow, w.textColumn};
}

namespace {

void drawHealthRow(const TestRun& testRun) {
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  const RunState& run = testRun.run;
  const ScreenPlace place = run.screen.healthLine;
  // The screen itself says whether it is text: a run from the command line has no menu to.
  if (place.row == 0 || con.videoMode() != 0) return;
  const int last = con.display().textColumns;
  const int cursorRow = con.cursorRow();
  const int cursorColumn = con.cursorColumn();
  // A cursor resting past the edge could not be put back; the next sample draws.
  if (cursorColumn > last) return;
  // Outside the console's window only the last screen row, kRows, may still be drawn.
  if (place.row != kRows && (place.row < con.windowTop() || place.row > con.windowBottom())) return;
  int column = place.column;
  // On the elapsed line's row the health text starts just past it: an elapsed line ending at
  // column 40 moves the start to 41.
  if (const ElapsedLinePlace elapsed = elapsedLinePlace(testRun); elapsed.row == place.row) {
    column = std::max(column, elapsed.lastColumn + 1);
  }
  if (column > last) return;
  const int foreground = con.foreground();
  const int background = con.background();
  const auto width = static_cast<std::size_t>(last - column + 1);
  std::string line = run.screen.healthText;
  if (!run.screen.healthTail.empty()) {
    // The live figures first: a lead saying what cannot be read gives way to the tail.
    std::string_view rest = line;
    if (rest.starts_with(kSensorsNotAvailable)) {
      rest.remove_prefix(kSensorsNotAvailable.size());
      while (rest.starts_with(' ')) rest.remove_prefix(1);
    }
    const std::string shorter(rest);
    // The full text with the tail is tried first, then the text without the lead. With width 30, a
    // 20-character health and a 12-character tail need 34, so the shorter form is tried. If
    // neither fits, the health alone stays and is cut below.
    for (const std::string& health : {line, shorter}) {
      std::string both =
          health.empty() ? run.screen.healthTail : health + "  " + run.screen.healthTail;
      if (both.size() <= width) {
        line = std::move(both);
        break;
      }
    }
  }
  // Cuts a long line and pads a short one, so that an earlier, longer text leaves nothing behind.
  line.resize(width, ' ');
  con.setColors(s.foreground, s.background);
  con.moveCursor(place.row, column);
  con.writeText(line);
  con.setColors(foreground, background);
  // The restored cursor and colours let a test keep writing as if nothing had been drawn.
  con.moveCursor(cursorRow, cursorColumn);
}

}  // namespace

void writeHealthLine(const TestRun& testRun, std::string_view text) {
  testRun.run.screen.healthText = text;
  if (text.empty()) testRun.run.screen.healthTail.clear();
  drawHealthRow(testRun);
}

void writeHealthTail(const TestRun& testRun, std::string tail) {
  testRun.run.screen.healthTail = std::move(tail);
  drawHealthRow(testRun);
}

void closeFullLoadWindow(const TestRun& testRun) {
  // Clears the flag as it reads it, so a second call does nothing.
  if (!std::exchange(testRun.run.screen.fullLoadWindowShown, false)) return;
  Console& con = testRun.con;
  const ProgramState& s = testRun.program;
  const MessageWindow& w = kMessageWindow;
  // A later test may have drawn over it since: then that test's screen stays as it is.
  const Display& screen = con.display();
  for (int column = w.left; column <= w.right(); ++column) {
    const auto want = column == w.left      ? box::kBottomLeft
                      : column == w.right() ? box::kBottomRight
                                            : box::kHorizontal;
    // Any cell of the lowered border that differs shows that something else was drawn there, and
    // the row is left alone.
    if (screen.at(kLoadRow + 1, column).ch != static_cast<std::uint8_t>(want)) return;
  }
  con.setColors(s.foreground, s.background);
  con.moveCursor(kLoadRow + 1, w.left);
  con.writeText(std::string(static_cast<std::size_t>(w.right() - w.left + 1), ' '));
}

void writeLoadLine(Console& con, std::string_view text) {
  const MessageWindow& w = kMessageWindow;
  // Stops one column short of right(), so the window's right border survives.
  const auto width = static_cast<std::size_t>(w.right() - w.textColumn);
  std::string line(text.substr(0, width));
  line.resize(width, ' ');
  con.moveCursor(kLoadRow, w.textColumn);
  con.writeText(line);
}

std::string countText(std::uint64_t count) {
  return " " + std::to_string(count);
}

std::string wordText(std::uint64_t word) {
  char text[17];
  // Seventeen bytes hold sixteen zero-padded upper-case hex digits and the terminator.
  std::snprintf(text, sizeof text, "%016" PRIX64, word);
  return text;
}

std::string expectedFoundText(std::uint64_t expected, std::uint64_t found) {
  return " Expected: " + wordText(expected) + " Found: " + wordText(found);
}

std::string rateText(std::uint64_t bytes, double seconds) {
  // Zero or negative seconds give "0 MB/s"; 2,080,000,000 bytes over 2 s round to "1040 MB/s".
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
  return std::to_string(static_cast<std::uint64_t>(std::llround(rate))) + " MB/s";
}

double runSecondsNow(const TestRun& testRun) {
  updateRunClock(testRun);
  return testRun.run.runSeconds;
}

std::string_view rateUnit(const TestAmount& amount) {
  const TestEntry* const test = testNamed(amount.test);
  return test != nullptr ? test->rateUnit : std::string_view();
}

std::vector<Throughput> AmountRates::next(std::span<const TestAmount> amounts, double runSeconds) {
  std::vector<Throughput> rates;
  std::vector<Seen> seen;
  for (const TestAmount& amount : amounts) {
    Seen from{amount.test, 0, amount.since, amount.since};
    // A test started again counts from its new start.
    const auto before = std::ranges::find(seen_, amount.test, &Seen::test);
    // The earlier snapshot is reused only for the same start and a count that has not gone back;
    // otherwise counting restarts at zero from `since`.
    if (before != seen_.end() && before->since == amount.since &&
        before->verified <= amount.verified) {
      from = *before;
    }
    const double seconds = runSeconds - from.at;
    // With no time passed no rate is given, and the snapshot is carried over unchanged.
    if (seconds > 0) {
      rates.push_back({amount.test,
                       static_cast<double>(amount.verified - from.verified) / seconds / 1e6,
                       rateUnit(amount)});
      from = {amount.test, amount.verified, amount.since, runSeconds};
    }
    seen.push_back(from);
  }
  // Tests missing from this call are forgotten; a test that reappears counts from its start again.
  seen_ = std::move(seen);
  return rates;
}

unsigned fullLoadThreads(const LoadSettings& settings, const HostFacts& host) {
  // A setting of 0 means every processor the host reports as usable.
  return settings.threads != 0 ? settings.threads : host.usableProcessors();
}

}  // namespace tervik
