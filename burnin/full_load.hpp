#pragma once
// What the full-load tests share: their window, one line more than the designed one, and the
// texts of their counters.
#include <cstdint>
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"

namespace tervik {

// The designed message window, one row taller: rows 16 to 18 keep the designed texts, row 19
// holds what only the full load has to say.
void drawFullLoadWindow(const TestRun& testRun);
// Row 19 of that window, blanks after the text so that a shorter text leaves nothing behind.
void writeLoadLine(Console& con, std::string_view text);

// A count as the screen and the log write a number: a blank before it (no sign).
std::string countText(std::uint64_t count);
// Bytes over seconds as "1040 MB/s".
std::string rateText(std::uint64_t bytes, double seconds);
// The threads a full test runs on: the settings' own, or every processor this process may use.
unsigned fullLoadThreads(const LoadSettings& settings);

}  // namespace tervik
