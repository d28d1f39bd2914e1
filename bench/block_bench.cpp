// The block (the full disk, memory and math tests together) against the same three tests alone,
// measured in the same run: sizes set first so that each alone takes about as long, then each
// alone, the three one after another (--together off) and the three at once (--together on), one
// pass each, through the run as `--run memory,math,disk --load full` makes it, on the terminal
// machine over a drained pseudo-terminal with the health watch on. During the block, each
// processor's busy share from /proc/stat: user, nice, system, irq and softirq over all but steal.
// TERVIK_BENCH_BLOCK_SECONDS sets each test's time alone (default 3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "bench/support.hpp"
#include "burnin/health_watch.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "core/program_state.hpp"

namespace tervik {
namespace {

using namespace tervik::bench;

// The memory test's size is held to this, whatever the machine could verify in the time: the
// other engineers' builds share the machine. Each test's time follows the memory's then.
constexpr std::uint64_t kMemoryCap = std::uint64_t{4} << 30;
constexpr std::uint64_t kProbeBytes = std::uint64_t{512} << 20;
constexpr std::uint64_t kDiskUnit = std::uint64_t{4} << 20;  // the disk engine's block
constexpr double kLeastSeconds = 1;
constexpr double kTargetShare = 0.6;
constexpr double kTargetBusy = 0.95;

double targetSeconds() {
  const char* text = std::getenv("TERVIK_BENCH_BLOCK_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 3;
}

// One processor's ticks from /proc/stat.
struct CpuTicks {
  std::string name;  // "cpu0"
  std::uint64_t busy = 0;
  std::uint64_t total = 0;  // steal left out: time the host gave to others is no idle of ours
};

std::vector<CpuTicks> readCpuTicks() {
  std::ifstream in("/proc/stat");
  std::vector<CpuTicks> cpus;
  std::string line;
  while (std::getline(in, line)) {
    // The first line sums every processor; each then has its own.
    if (!line.starts_with("cpu") || line.size() < 4 ||
        std::isdigit(static_cast<unsigned char>(line[3])) == 0) {
      continue;
    }
    std::istringstream fields(line);
    CpuTicks cpu;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    fields >> cpu.name >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    cpu.busy = user + nice + system + irq + softirq;
    cpu.total = cpu.busy + idle + iowait;
    cpus.push_back(std::move(cpu));
  }
  return cpus;
}

// Each processor's busy share between two readings, by name; one that came or went is left out.
std::vector<std::pair<std::string, double>> busyShares(const std::vector<CpuTicks>& before,
                                                       const std::vector<CpuTicks>& after) {
  std::vector<std::pair<std::string, double>> shares;
  for (const CpuTicks& end : after) {
    const auto start = std::ranges::find(before, end.name, &CpuTicks::name);
    if (start == before.end() || end.total <= start->total) continue;
    shares.emplace_back(end.name, static_cast<double>(end.busy - start->busy) /
                                      static_cast<double>(end.total - start->total));
  }
  return shares;
}

// This process's processor time so far, every thread's.
double ownCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

unsigned onlineProcessors() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

struct Sizes {
  std::uint64_t memoryBytes = 0;
  std::uint64_t diskBytes = 0;
  double mathSeconds = 0;
};

// When each test started and ended, seconds from the run's call, and the processors then.
struct TestTimes {
  double start = 0;
  double end = 0;
};

struct RunFigures {
  double seconds = 0;
  double ownCpuSeconds = 0;  // what this process's threads took of the processors meanwhile
  bool clean = false;        // every test ran, verified something and found nothing wrong
  std::map<std::string, TestTimes, std::less<>> tests;
  std::vector<CpuTicks> before, after;
  // Read at the first test's end: the span in which every test of the run worked.
  std::vector<CpuTicks> firstEnd;
};

std::string figure(double value, const char* format = "%.2f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Runs on drive C: of a console on the terminal machine, as the program's run does.
class Runs {
 public:
  RunFigures run(std::initializer_list<TestIndex> tests, bool together, const Sizes& sizes) {
    AppState app;
    ProgramState& program = app.program;
    program.startDirectory = "C:\\";
    program.dataPath = "C:\\";
    restoreDefaults(program);
    program.foreground = 7;
    program.background = 0;
    program.textModeActive = true;
    program.testSwitch.fill(false);
    for (const TestIndex index : tests) program.test(index) = true;
    program.driveSwitch.fill(false);
    program.driveSwitch[2] = true;
    app.run.load = {.load = Load::full,
                    .memoryBytes = sizes.memoryBytes,
                    .diskBytes = sizes.diskBytes,
                    .mathSeconds = sizes.mathSeconds,
                    .together = together};
    addHealthWatch(app.run);
    RunFigures figures;
    Clock::time_point start;
    app.run.observers.push_back(RunObserver{
        .onTestStart =
            [&](const TestRun&, const TestEntry& test) {
              figures.tests[std::string(test.commandName)].start = secondsSince(start);
            },
        .onTestEnd =
            [&](const TestRun&, const TestEntry& test, TestReport&) {
              figures.tests[std::string(test.commandName)].end = secondsSince(start);
              if (figures.firstEnd.empty()) figures.firstEnd = readCpuTicks();
            },
    });
    std::filesystem::remove(terminal_.dir.path() / "tervik.log");
    clearErrorCount(app.run);
    figures.before = readCpuTicks();
    const double cpuBefore = ownCpuSeconds();
    start = Clock::now();
    runAllSelected(app.testRun(terminal_.con), true);
    figures.seconds = secondsSince(start);
    figures.ownCpuSeconds = ownCpuSeconds() - cpuBefore;
    figures.after = readCpuTicks();
    const RunState& run = app.run;
    figures.clean = run.errorCount == 0 && run.mismatches == 0 &&
                    run.reports.size() == tests.size() &&
                    std::ranges::all_of(run.reports, [](const TestReport& report) {
                      return report.bytesVerified + report.valuesVerified > 0;
                    });
    return figures;
  }

 private:
  TerminalConsole terminal_;
};

// The three alone, one after another, and together: measured once for both verdicts below.
struct BlockFigures {
  bool clean = false;
  std::string problem;
  Sizes sizes;
  double diskAlone = 0;
  double memoryAlone = 0;
  double mathAlone = 0;
  RunFigures oneAfterAnother;
  RunFigures block;
};

const BlockFigures& measure() {
  static const BlockFigures measured = [] {
    BlockFigures f;
    Runs runs;
    const double seconds = targetSeconds();
    // Each test's speed on a small size first, for the sizes at which each takes the time.
    const RunFigures memoryProbe =
        runs.run({TestIndex::memory}, false, {.memoryBytes = kProbeBytes});
    const RunFigures diskProbe = runs.run({TestIndex::disk}, false, {.diskBytes = kProbeBytes});
    if (!memoryProbe.clean || !diskProbe.clean) {
      f.problem = "a probe run was not clean";
      return f;
    }
    const double memoryRate = static_cast<double>(kProbeBytes) / memoryProbe.seconds;
    const double diskRate = static_cast<double>(kProbeBytes) / diskProbe.seconds;
    const double each =
        std::clamp(static_cast<double>(kMemoryCap) / memoryRate, kLeastSeconds, seconds);
    f.sizes.memoryBytes =
        std::min(kMemoryCap, static_cast<std::uint64_t>(memoryRate * each)) / kDiskUnit * kDiskUnit;
    f.sizes.diskBytes =
        std::max(kDiskUnit, static_cast<std::uint64_t>(diskRate * each) / kDiskUnit * kDiskUnit);
    f.sizes.mathSeconds = each;

    const RunFigures disk = runs.run({TestIndex::disk}, false, f.sizes);
    const RunFigures memory = runs.run({TestIndex::memory}, false, f.sizes);
    const RunFigures math = runs.run({TestIndex::math}, false, f.sizes);
    f.diskAlone = disk.seconds;
    f.memoryAlone = memory.seconds;
    f.mathAlone = math.seconds;
    f.oneAfterAnother =
        runs.run({TestIndex::disk, TestIndex::memory, TestIndex::math}, false, f.sizes);
    f.block = runs.run({TestIndex::disk, TestIndex::memory, TestIndex::math}, true, f.sizes);
    f.clean = disk.clean && memory.clean && math.clean && f.oneAfterAnother.clean && f.block.clean;
    if (!f.clean)
      f.problem = "a run was not clean (an error, a mismatch or a test that did not run)";
    return f;
  }();
  return measured;
}

void BM_BlockAgainstTheThreeAlone(benchmark::State& st) {
  const BlockFigures* f = nullptr;
  for (auto _ : st) f = &measure();
  if (!f->clean) {
    st.SkipWithError(f->problem.c_str());
    return;
  }
  const double alone = f->diskAlone + f->memoryAlone + f->mathAlone;
  const double share = f->block.seconds / alone;
  st.counters["memory_MiB"] = static_cast<double>(f->sizes.memoryBytes >> 20);
  st.counters["disk_MiB"] = static_cast<double>(f->sizes.diskBytes >> 20);
  st.counters["math_s"] = f->sizes.mathSeconds;
  st.counters["disk_alone_s"] = f->diskAlone;
  st.counters["memory_alone_s"] = f->memoryAlone;
  st.counters["math_alone_s"] = f->mathAlone;
  st.counters["off_s"] = f->oneAfterAnother.seconds;
  st.counters["block_s"] = f->block.seconds;
  st.counters["share"] = share;
  // Where each test of the block ended: which one stretches it.
  for (const auto& [name, times] : f->block.tests) st.counters[name + "_end_s"] = times.end;
  verdict(st, share <= kTargetShare,
          "target <= " + figure(kTargetShare, "%.1f") + "x the three alone: block " +
              figure(f->block.seconds) + " s against " + figure(f->diskAlone) + " + " +
              figure(f->memoryAlone) + " + " + figure(f->mathAlone) + " s alone, " +
              figure(f->oneAfterAnother.seconds) + " s one after another");
}
BENCHMARK(BM_BlockAgainstTheThreeAlone)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BlockProcessorsBusy(benchmark::State& st) {
  const BlockFigures* f = nullptr;
  for (auto _ : st) f = &measure();
  if (!f->clean) {
    st.SkipWithError(f->problem.c_str());
    return;
  }
  const auto whole = busyShares(f->block.before, f->block.after);
  const auto allThree = busyShares(f->block.before, f->block.firstEnd);
  if (whole.empty()) {
    st.SkipWithError("/proc/stat gave no processor's ticks");
    return;
  }
  double least = 1;
  std::string shares;
  for (const auto& [name, share] : whole) {
    least = std::min(least, share);
    st.counters[name + "_busy_%"] = share * 100;
    shares += " " + name + " " + figure(share * 100, "%.1f") + "%";
  }
  // The span in which all three worked, for telling a tail of one test from a block that idles.
  std::string whileAll;
  for (const auto& [name, share] : allThree) {
    st.counters[name + "_busy_all3_%"] = share * 100;
    whileAll += " " + name + " " + figure(share * 100, "%.1f") + "%";
  }
  // On a machine others load too, the processors are busy whatever the block does: its own
  // share tells how much of that was the block's.
  const double own =
      f->block.ownCpuSeconds / (f->block.seconds * static_cast<double>(onlineProcessors()));
  st.counters["own_busy_%"] = own * 100;
  verdict(st, least >= kTargetBusy,
          "target >= " + figure(kTargetBusy * 100, "%.0f") + "% each during the block:" + shares +
              "; while all three ran:" + whileAll + "; this process's own share of all " +
              figure(own * 100, "%.1f") + "%");
}
BENCHMARK(BM_BlockProcessorsBusy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
