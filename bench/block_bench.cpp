// The block (the full disk, memory and math tests together) against the same three tests alone,
// measured in the same run: sizes set first so that each alone takes about as long, then each
// alone, the three one after another (--together off) and the three at once (--together on), one
// pass each, through the run as `--run memory,math,disk --load full` makes it, on the terminal
// machine over a drained pseudo-terminal with the health watch on. During the block, each
// processor's busy share from /proc/stat (user, nice, system, irq and softirq over all but steal)
// and, since others' work fills the processors as well, the share of the time in which the
// block's own threads wanted each of them. Each alone and the block: the quicker of two turns.
// TERVIK_BENCH_BLOCK_SECONDS sets each test's time alone (default 3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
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
constexpr int kRounds = 2;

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

// The calling thread's processor time so far: the run's console thread.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The last minute's load average: above the processors' count, others share the machine.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

unsigned onlineProcessors() {
  return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// How many of this process's threads, the caller's aside, are running or waiting for a processor.
unsigned runnableThreads(pid_t except) {
  unsigned runnable = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    if (task.path().filename() == std::to_string(except)) continue;
    std::ifstream in(task.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The state follows the name, which may hold anything but ends at the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') {
      ++runnable;
    }
  }
  return runnable;
}

// Samples this process's runnable threads every few milliseconds while it lives: how many
// processors the run alone would keep busy, whatever else the machine runs.
class RunnableSampler {
 public:
  struct Sample {
    double at = 0;  // seconds from the run's start
    unsigned runnable = 0;
  };
  explicit RunnableSampler(Clock::time_point start) {
    thread_ = std::jthread([this, start](const std::stop_token& stop) {
      const pid_t self = ::gettid();
      while (!stop.stop_requested()) {
        samples_.push_back({secondsSince(start), runnableThreads(self)});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Ends the sampling; the samples taken.
  std::vector<Sample> stop() {
    thread_.request_stop();
    thread_.join();
    return std::move(samples_);
  }

 private:
  std::vector<Sample> samples_;
  std::jthread thread_;
};

// For each processor k, the share of samples in [from, to) with more than k threads runnable.
std::vector<double> wantedShares(const std::vector<RunnableSampler::Sample>& samples,
                                 unsigned processors, double from, double to) {
  std::vector<double> shares(processors, 0.0);
  std::size_t counted = 0;
  for (const auto& sample : samples) {
    if (sample.at < from || sample.at >= to) continue;
    ++counted;
    for (unsigned k = 0; k < processors && k < sample.runnable; ++k) shares[k] += 1;
  }
  for (double& share : shares) share = counted != 0 ? share / static_cast<double>(counted) : 0;
  return shares;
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
  double ownCpuSeconds = 0;      // what this process's threads took of the processors meanwhile
  double consoleCpuSeconds = 0;  // of which the console thread's
  bool clean = false;            // every test ran, verified something and found nothing wrong
  std::map<std::string, TestTimes, std::less<>> tests;
  std::vector<CpuTicks> before, after;
  // Read at the first test's end: the span in which every test of the run worked.
  std::vector<CpuTicks> firstEnd;
  double firstEndSeconds = 0;
  std::vector<RunnableSampler::Sample> runnable;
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
    app.run.control.observers.push_back(RunObserver{
        .onTestStart =
            [&](const TestRun&, const TestEntry& test) {
              figures.tests[std::string(test.commandName)].start = secondsSince(start);
            },
        .onTestEnd =
            [&](const TestRun&, const TestEntry& test, TestReport&) {
              figures.tests[std::string(test.commandName)].end = secondsSince(start);
              if (figures.firstEnd.empty()) {
                figures.firstEnd = readCpuTicks();
                figures.firstEndSeconds = secondsSince(start);
              }
            },
    });
    std::filesystem::remove(terminal_.dir.path() / "tervik.log");
    clearErrorCount(app.run);
    figures.before = readCpuTicks();
    const double cpuBefore = ownCpuSeconds();
    const double consoleBefore = threadCpuSeconds();
    start = Clock::now();
    RunnableSampler sampler(start);
    runAllSelected(app.testRun(terminal_.con), true);
    figures.seconds = secondsSince(start);
    figures.runnable = sampler.stop();
    figures.ownCpuSeconds = ownCpuSeconds() - cpuBefore;
    figures.consoleCpuSeconds = threadCpuSeconds() - consoleBefore;
    figures.after = readCpuTicks();
    const RunState& run = app.run;
    figures.clean = run.tally.errorCount == 0 && run.tally.mismatches == 0 &&
                    run.tally.reports.size() == tests.size() &&
                    std::ranges::all_of(run.tally.reports, [](const TestReport& report) {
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
  RunFigures diskAlone;
  RunFigures memoryAlone;
  RunFigures mathAlone;
  RunFigures oneAfterAnother;
  RunFigures block;
  double loadBefore = 0;  // the machine's load average as the measuring began
};

const BlockFigures& measure() {
  static const BlockFigures measured = [] {
    BlockFigures f;
    f.loadBefore = loadAverage();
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

    // Each the quicker of two, alone and together taking turns: a machine others load too
    // slows one run of a pair, seldom both.
    const auto quicker = [](RunFigures& best, RunFigures next) {
      if (best.seconds == 0 || (next.clean && next.seconds < best.seconds) || !best.clean) {
        best = std::move(next);
      }
    };
    for (int round = 0; round < kRounds; ++round) {
      quicker(f.diskAlone, runs.run({TestIndex::disk}, false, f.sizes));
      quicker(f.memoryAlone, runs.run({TestIndex::memory}, false, f.sizes));
      quicker(f.mathAlone, runs.run({TestIndex::math}, false, f.sizes));
      quicker(f.block,
              runs.run({TestIndex::disk, TestIndex::memory, TestIndex::math}, true, f.sizes));
    }
    f.oneAfterAnother =
        runs.run({TestIndex::disk, TestIndex::memory, TestIndex::math}, false, f.sizes);
    f.clean = f.diskAlone.clean && f.memoryAlone.clean && f.mathAlone.clean &&
              f.oneAfterAnother.clean && f.block.clean;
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
  const double alone = f->diskAlone.seconds + f->memoryAlone.seconds + f->mathAlone.seconds;
  const double share = f->block.seconds / alone;
  st.counters["memory_MiB"] = static_cast<double>(f->sizes.memoryBytes >> 20);
  st.counters["disk_MiB"] = static_cast<double>(f->sizes.diskBytes >> 20);
  st.counters["math_s"] = f->sizes.mathSeconds;
  st.counters["disk_alone_s"] = f->diskAlone.seconds;
  st.counters["memory_alone_s"] = f->memoryAlone.seconds;
  st.counters["math_alone_s"] = f->mathAlone.seconds;
  // How much of the processors each took alone: tests that fill them alone can gain little
  // from running together.
  const auto cpuShare = [](const RunFigures& run) {
    return run.ownCpuSeconds / (run.seconds * onlineProcessors()) * 100;
  };
  st.counters["disk_alone_cpu_%"] = cpuShare(f->diskAlone);
  st.counters["memory_alone_cpu_%"] = cpuShare(f->memoryAlone);
  st.counters["math_alone_cpu_%"] = cpuShare(f->mathAlone);
  st.counters["block_cpu_%"] = cpuShare(f->block);
  st.counters["block_console_cpu_%"] = f->block.consoleCpuSeconds / f->block.seconds * 100;
  st.counters["off_s"] = f->oneAfterAnother.seconds;
  st.counters["block_s"] = f->block.seconds;
  st.counters["share"] = share;
  st.counters["load_average"] = f->loadBefore;
  // Where each test of the block ended: which one stretches it.
  for (const auto& [name, times] : f->block.tests) st.counters[name + "_end_s"] = times.end;
  verdict(st, share <= kTargetShare,
          "target <= " + figure(kTargetShare, "%.1f") + "x the three alone: block " +
              figure(f->block.seconds) + " s against " + figure(f->diskAlone.seconds) + " + " +
              figure(f->memoryAlone.seconds) + " + " + figure(f->mathAlone.seconds) + " s alone, " +
              figure(f->oneAfterAnother.seconds) + " s one after another; load average " +
              figure(f->loadBefore) + " on " + std::to_string(onlineProcessors()) + " processors");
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
  // share tells how much of that was the block's, and its runnable threads how many processors
  // it alone would have kept busy (processor k: more than k of them runnable).
  const unsigned processors = onlineProcessors();
  const double own = f->block.ownCpuSeconds / (f->block.seconds * processors);
  st.counters["own_busy_%"] = own * 100;
  const auto wanted = wantedShares(f->block.runnable, processors, 0, f->block.seconds);
  const auto wantedAll = wantedShares(f->block.runnable, processors, 0, f->block.firstEndSeconds);
  std::string wants;
  for (unsigned k = 0; k < processors; ++k) {
    least = std::min(least, wanted[k]);
    st.counters["wanted" + std::to_string(k) + "_%"] = wanted[k] * 100;
    wants += " " + std::to_string(k + 1) + ": " + figure(wanted[k] * 100, "%.1f") + "% (" +
             figure(wantedAll[k] * 100, "%.1f") + "%)";
  }
  // The mean runnable threads by half second: where the block stops filling the processors.
  std::string timeline;
  for (double from = 0; from < f->block.seconds; from += 0.5) {
    double sum = 0;
    int count = 0;
    for (const auto& sample : f->block.runnable) {
      if (sample.at >= from && sample.at < from + 0.5) {
        sum += sample.runnable;
        ++count;
      }
    }
    timeline += " " + figure(count != 0 ? sum / count : 0, "%.1f");
  }
  verdict(st, least >= kTargetBusy,
          "target >= " + figure(kTargetBusy * 100, "%.0f") +
              "% each during the block, on /proc/stat and by the block's own threads:" + shares +
              "; while all three ran:" + whileAll + "; this process's own share of all " +
              figure(own * 100, "%.1f") +
              "%; share of time with at least N of its threads runnable (while all three ran):" +
              wants + "; mean runnable by half second:" + timeline);
}
BENCHMARK(BM_BlockProcessorsBusy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervik
