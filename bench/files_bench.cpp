// The file chooser's first page over a directory of 10,000 files, and one page turn of the viewer
// in a 10 MB log, each beside the bare work it cannot avoid (reading the directory, copying the
// page's bytes); the viewer's first page of a 300 MB log whose first line never ends beside that
// of a 300 MB log of records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/file_listing.hpp"
#include "config/file_viewer.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"
#include "test/support/odd_files.hpp"

namespace tervik::testing {
namespace {

constexpr int kFiles = 10'000;
constexpr int kPageTurns = 200;

using Clock = std::chrono::steady_clock;

// Files F00000.RUN ... in LIST below the console's C: root, made once.
void makeListingDirectory(const TempDir& temp) {
  const auto dir = temp.path() / "LIST";
  if (std::filesystem::exists(dir)) return;
  std::filesystem::create_directories(dir);
  for (int n = 0; n < kFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.RUN", n);
    std::ofstream(dir / name) << "OFF\r\n";
  }
}

void BM_ListingFirstPage(benchmark::State& st) {
  HeadlessConsole headless;
  makeListingDirectory(headless.temp);
  ProgramState s;
  s.foreground = 7;
  s.listDirectory = "C:\\LIST";
  s.mouseState = false;
  for (auto _ : st) {
    // Listing only: the first page, "Look at more files?" answered N, then OK.
    Clock::time_point shown;
    headless.machine.then([&] { shown = Clock::now(); }).type("n ");
    const auto start = Clock::now();
    listFiles(headless.console, s, s.listDirectory, "*.RUN", false);
    st.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    if (headless.console.display().at(20, 57).ch != 'F') st.SkipWithError("no full first page");
  }
  st.SetLabel(std::to_string(kFiles) + " files, time to the first page on screen");
}
BENCHMARK(BM_ListingFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: reading the same directory's names, and nothing else.
void BM_ListingFirstPageBaseline(benchmark::State& st) {
  HeadlessConsole headless;
  makeListingDirectory(headless.temp);
  for (auto _ : st) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(headless.temp.path() / "LIST")) {
      names.push_back(entry.path().filename().string());
    }
    benchmark::DoNotOptimize(names.data());
  }
  st.SetLabel("directory read alone");
}
BENCHMARK(BM_ListingFirstPageBaseline)->Unit(benchmark::kMillisecond);

std::string tenMegabyteLog() {
  std::string log;
  for (int n = 0; log.size() < 10'000'000; ++n) {
    log += "12-12-2026 10:00:" + std::to_string(n % 60) + " Disk Test on C: record " +
           std::to_string(n) + " Test Aborted by Error Number: 61\r\n";
  }
  return log;
}

void BM_ViewerPageTurn(benchmark::State& st) {
  HeadlessConsole headless;
  headless.temp.write("BIG.LOG", tenMegabyteLog());
  ProgramState s;
  s.foreground = 7;
  s.listDirectory = "C:\\";
  for (auto _ : st) {
    Clock::time_point first, last;
    headless.machine.then([&] { first = Clock::now(); });
    for (int i = 0; i < kPageTurns; ++i) headless.machine.key(" ");
    headless.machine.then([&] { last = Clock::now(); }).key("\x1b");
    showFile(headless.console, s, "C:\\BIG.LOG");
    st.SetIterationTime(std::chrono::duration<double>(last - first).count() / kPageTurns);
  }
  st.SetLabel("one page of 20 lines in a 10 MB log");
}
// Each run opens the 10 MB file afresh, which the page time leaves out: a fixed count of runs.
BENCHMARK(BM_ViewerPageTurn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// Baseline: the next 20 lines of the same log found and copied into a cell grid.
void BM_ViewerPageTurnBaseline(benchmark::State& st) {
  const std::string log = tenMegabyteLog();
  Display display;
  std::size_t position = 0;
  for (auto _ : st) {
    for (int row = 5; row < 25; ++row) {
      if (position >= log.size()) position = 0;
      const std::size_t end = log.find('\r', position);
      for (std::size_t i = position, column = 1; i < end && column <= 80; ++i, ++column) {
        display.at(row, static_cast<int>(column)) = Cell{static_cast<std::uint8_t>(log[i]), 7};
      }
      position = end + 2;
    }
    benchmark::DoNotOptimize(display.cells.data());
  }
  st.SetLabel("20 lines copied alone");
}
BENCHMARK(BM_ViewerPageTurnBaseline)->Unit(benchmark::kMicrosecond);

constexpr std::uintmax_t kFirstPageLogSize = 300u << 20;

// A log of records to the size, written a megabyte at a time.
void writeRecordLog(const std::filesystem::path& path) {
  std::string records;
  for (int n = 0; records.size() < (1u << 20); ++n) {
    records +=
        "12-12-2026  10:00:" + std::to_string(10 + n % 50) +
        "\r\nTest Aborted by Error Number: 61\r\nElapsed Time: 0:0:" + std::to_string(n % 60) +
        "\r\n\r\n";
  }
  std::ofstream out(path, std::ios::binary);
  for (std::uintmax_t size = 0; size < kFirstPageLogSize; size += records.size()) out << records;
}

// Time from the viewer's start to its first page on screen. Arg 0: a log of records; arg 1: one
// record, then NUL bytes to the same size without a line end, as a power loss leaves the blocks
// it allocated and never wrote (a hole: no disk).
void BM_ViewerFirstPage(benchmark::State& st) {
  const bool endless = st.range(0) != 0;
  HeadlessConsole headless;
  const auto path = headless.temp.path() / "TERVIK.LOG";
  if (endless) {
    makeOddFile(path, OddFile::huge, "12-12-2026  10:00:00\r\n", kFirstPageLogSize);
  } else {
    writeRecordLog(path);
  }
  ProgramState s;
  s.foreground = 7;
  s.listDirectory = "C:\\";
  double worst = 0;
  for (auto _ : st) {
    Clock::time_point shown;
    headless.machine.then([&] { shown = Clock::now(); }).key("\x1b");
    const auto start = Clock::now();
    showFile(headless.console, s, "C:\\TERVIK.LOG");
    const double seconds = std::chrono::duration<double>(shown - start).count();
    worst = std::max(worst, seconds);
    st.SetIterationTime(seconds);
  }
  const bool met = worst <= 0.1;
  st.SetLabel(std::string(met ? "met" : "NOT MET") + " (first page within 0.1 s): 300 MB, " +
              (endless ? "its first line all NUL bytes" : "records"));
}
BENCHMARK(BM_ViewerFirstPage)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervik::testing
