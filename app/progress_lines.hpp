#pragma once
// What a run without a terminal says between its records, so that a serial console or a
// journal shows it is alive.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "burnin/run_state.hpp"

namespace tervik {

inline constexpr Long kProgressEverySeconds = 10;

// "progress  math 217.3M values 21.8 Mvalues/s  CPU 71 C": each of `tests` that counts what
// it verified (RunState::fullLoad) with that amount and its rate in `rates`, then the CPU
// temperature the health watch last read; what is not known is left out.
std::string progressLine(const RunState& run, std::span<const std::string> tests,
                         std::span<const Throughput> rates);

// Without a terminal: each time the run clock passes ten seconds without a record or a progress
// line while a test runs, one progress line on `out`. With one: nothing.
void addProgressLines(RunState& run, bool terminal, std::FILE* out);

}  // namespace tervik
