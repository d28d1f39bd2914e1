#include "burnin/run_clock.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/program_state.hpp"

namespace tervik {

namespace {

constexpr std::string_view kAnyKeyExits = " Any Key Exits    ";  // blanks erase a longer text

// The hour field of timeOfDay ("hh:mm:ss"), as the midnight logic reads it.
// The hour of timeOfDay, with `clock` the secondsSinceMidnight read just before it. timeOfDay
// rounds to the nearest second, so in the last half second of a day it already reads 00 while
// the clock has not wrapped: that moment still belongs to hour 23, or a day would count early.
int currentHour(Console& con, Single clock) {
  const int hour = con.hourOfDay();  // read at every step: no text is built
  return hour == 0 && clock >= 43200 ? 23 : hour;
}

void checkMidnight(RunState& run, int hour) {
  if (hour != 0) return;
  run.midnightSeen = true;
  ++run.dayCount;
  run.dayOffsetSeconds = static_cast<Single>(Long{86400} * run.dayCount);
}

std::string withoutLeadingBlank(std::string text) {
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

void startRunClock(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  run.runStartSeconds = con.secondsSinceMidnight();
  run.dayCount = 0;
  run.midnightSeen = currentHour(con, run.runStartSeconds) == 0;
  run.dayOffsetSeconds = 0;
  run.elapsedSeconds = 0;
  run.runSeconds = 0;
  run.elapsedHours = 0;
  run.hours = run.minutes = run.seconds = 0;
  run.elapsedText = "0:0:0";
}

void updateRunClock(const TestRun& testRun) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  // The clock first: a midnight passing between the two reads is then counted at the next
  // update rather than leaving this one a day short. One hour reading serves both the midnight
  // check and the hour-1 release below.
  const Single clock = con.secondsSinceMidnight();
  const int hour = currentHour(con, clock);
  if (!run.midnightSeen) checkMidnight(run, hour);
  const Single now = clock + run.dayOffsetSeconds;
  const auto elapsed = static_cast<Long>(std::floor(now - run.runStartSeconds));
  // In double: a single past a few days keeps no tick.
  run.runSeconds = std::max(0.0, static_cast<double>(clock) + run.dayOffsetSeconds -
                                     static_cast<double>(run.runStartSeconds));
  // The text only changes with the whole second; most steps keep it.
  if (elapsed != run.elapsedSeconds || run.elapsedText.empty()) {
    run.elapsedSeconds = elapsed;
    run.elapsedHours = run.elapsedSeconds / 3600.0;
    run.hours = static_cast<Integer>(run.elapsedSeconds / 3600);
    run.minutes = static_cast<Integer>(run.elapsedSeconds / 60 % 60);
    run.seconds = static_cast<Integer>(run.elapsedSeconds % 60);
    run.elapsedText = withoutLeadingBlank(numberText(run.hours)) + ":" +
                      withoutLeadingBlank(numberText(run.minutes)) + ":" +
                      withoutLeadingBlank(numberText(run.seconds));
  }
  if (hour == 1) run.midnightSeen = false;
}

void updateElapsed(const TestRun& testRun) {
  Console& con = testRun.con;
  const RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  updateRunClock(testRun);
  if (!s.showElapsed.isOn()) return;
  if (run.screen.elapsedRow != 24) {
    con.moveCursor(25, 1);
    if (s.textModeActive) con.setColors(s.foreground, s.background);
    con.writeText("Elapsed: ");
    con.writeText(run.elapsedText);
    con.writeLine(kAnyKeyExits);
  } else {
    if (s.textModeActive) con.setColors(s.foreground, s.background);
    con.moveCursor(24, 1);
    con.writeText("Elapsed: ");
    con.writeText(run.elapsedText);
    con.writeText(kAnyKeyExits);
  }
}

ElapsedLinePlace elapsedLinePlace(const TestRun& testRun) {
  if (!testRun.program.showElapsed.isOn()) return {};
  constexpr int kLead = 9;  // "Elapsed: "
  return {testRun.run.screen.elapsedRow != 24 ? 25 : 24,
          kLead + static_cast<int>(testRun.run.elapsedText.size() + kAnyKeyExits.size())};
}

}  // namespace tervik
