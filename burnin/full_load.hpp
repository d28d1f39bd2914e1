#pragma once
// What the full-load tests share: their window, one line more than the designed one, and the
// texts of their counters.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "burnin/run_state.hpp"

namespace tervik {

// The designed message window, one row taller: rows 16 to 18 keep the designed texts, row 19
// holds what only the full load has to say.
void drawFullLoadWindow(const TestRun& testRun);
// Row 19 of that window, blanks after the text so that a shorter text leaves nothing behind.
void writeLoadLine(Console& con, std::string_view text);
// The health line where the test on the screen left room for it (RunState::screen),
// blanks to the row's end after it, in the program's colours; the cursor and colours stay as
// they were. Left of the elapsed line's reach on the same row, it starts after it. "" erases
// the line, the test's tail with it.
void writeHealthLine(const TestRun& testRun, std::string_view text);
// What the test on the screen adds after the health line (the math test's vector speed), shown
// when both fit; the health comes first.
void writeHealthTail(const TestRun& testRun, std::string tail);
// Erases the row that window has below the designed one, if it is still on the screen: the
// designed summary box that follows a test is as tall as the designed window.
void closeFullLoadWindow(const TestRun& testRun);

// A count as the screen and the log write a number: a blank before it (no sign).
std::string countText(std::uint64_t count);
// A word of test data as the fault records write it: sixteen hex digits.
std::string wordText(std::uint64_t word);
// What a fault record says of the word: " Expected: ... Found: ...".
std::string expectedFoundText(std::uint64_t expected, std::uint64_t found);
// Bytes over seconds as "1040 MB/s".
std::string rateText(std::uint64_t bytes, double seconds);
// The run clock to the tick now, for a test's amount to count from.
double runSecondsNow(const TestRun& testRun);
// The unit of the test's rate, as its row names it: "MB/s", "Mvalues/s".
std::string_view rateUnit(const TestAmount& amount);

// The rates of the tests that publish their amounts, each over the stretch between two looks:
// since the look before, or since the test began to count when that look did not see it.
class AmountRates {
 public:
  std::vector<Throughput> next(std::span<const TestAmount> amounts, double runSeconds);

 private:
  struct Seen {
    std::string_view test;
    std::uint64_t verified = 0;
    double since = 0;
    double at = 0;
  };
  std::vector<Seen> seen_;
};
// The threads a full test runs on: the settings' own, or every processor this process may use.
unsigned fullLoadThreads(const LoadSettings& settings, const HostFacts& host);

}  // namespace tervik
