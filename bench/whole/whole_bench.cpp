// Whole-program figures in a pseudo-terminal of 80x25, where tmux would blur a few milliseconds:
// time from start to the first drawn frame and key-to-screen latency of the built program, and
// the bytes the terminal machine sends while the screen is rewritten without pause.
//
//   tervik_whole_bench TERVIK [--runs N] [--keys N] [--flood-seconds S]
//   tervik_whole_bench --flood S     (the flood program itself, run by the above in a pty)
//   tervik_whole_bench --program     (the whole program, counting its frames, run likewise)
//
// A missed target is reported, not an error: the exit status is 0 unless the runs themselves
// could not be made.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "core/console.hpp"
#include "core/numbers.hpp"
#include "platform/dos.hpp"
#include "platform/renderer.hpp"
#include "platform/terminal_machine.hpp"

extern char** environ;

namespace tervik {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTitle = "Tervik, Version 4.2";
constexpr std::string_view kRightArrow = "\x1b[C";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* kFloodReportVariable = "TERVIK_FLOOD_REPORT";

// The first complete menu: the main loop's two designed pointer pauses of 0.15 s before it,
// plus at most 20 ms of our own.
constexpr double kMenuShownTargetMs = 2 * 150.0 + 20.0;
constexpr double kKeyMedianTargetMs = 10.0;
constexpr double kKeyP99TargetMs = 25.0;
constexpr double kFramesPerSecondTarget = 60.0;
constexpr double kWriteThroughShare = 1.0 / 100.0;
constexpr double kIdleAfterInputTargetMs = 3000.0;
constexpr const char* kProgramReportVariable = "TERVIK_PROGRAM_REPORT";

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

const char* verdict(bool met) {
  return met ? "met" : "NOT MET";
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string listOf(const std::vector<double>& values) {
  std::string text;
  for (double v : values) text += (text.empty() ? "" : " ") + fixed(v, 1);
  return text;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tervik-whole.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a terminal shows after the bytes received so far: the renderer skips cells the terminal
// already holds, so a text on screen need not appear as one run of bytes.
class VirtualScreen {
 public:
  VirtualScreen() : vt_(vterm_new(kRows, kColumns)) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }
  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  bool shows(std::string_view text) const {
    std::string row(kColumns * 4, '\0');
    for (int r = 0; r < kRows; ++r) {
      const VTermRect rect{r, r + 1, 0, kColumns};
      const std::size_t n = vterm_screen_get_text(screen_, row.data(), row.size(), rect);
      if (std::string_view(row.data(), n).find(text) != std::string_view::npos) return true;
    }
    return false;
  }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;  // owned by vt_
};

// A program on the far side of an 80x25 pseudo-terminal, ended and reaped on destruction.
// Everything it writes is kept, with the arrival time of the latest bytes.
class PtyChild {
 public:
  PtyChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
           const std::filesystem::path& directory) {
    // Prepared before the fork: the child only calls chdir, execve and _exit.
    std::vector<std::string> argStore = args;
    std::vector<std::string> envStore = environment;
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = directory.string();

    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    started_ = Clock::now();
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
      static constexpr char kMessage[] = "tervik_whole_bench: cannot start the program\n";
      [[maybe_unused]] ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(127);
    }
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGTERM);
      // Drained meanwhile, so that a child writing its last bytes cannot block on a full pty.
      const auto limit = Clock::now() + 2s;
      while (!reap() && Clock::now() < limit) readSome(10ms);
      if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  Clock::time_point started() const { return started_; }
  std::optional<Clock::time_point> firstArrival() const { return firstArrival_; }
  std::optional<Clock::time_point> firstFrame() const { return firstFrame_; }
  const std::string& output() const { return output_; }
  void clearOutput() { output_.clear(); }
  bool ended() const { return ended_; }

  // Waits up to `timeout` for output and reads all that is there. Returns the arrival time, or
  // nothing at the timeout or at the end of output.
  std::optional<Clock::time_point> readSome(Clock::duration timeout) {
    if (ended_) return std::nullopt;
    pollfd fd{master_, POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, ms)));
    if (ready <= 0) return std::nullopt;
    const auto arrived = Clock::now();
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      // EIO: every holder of the terminal's far side has closed it.
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
      return std::nullopt;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    // Answer the device-attributes question as a terminal without sixel graphics does.
    if (bytes.find("\x1b[c") != std::string_view::npos) {
      static constexpr std::string_view kAnswer = "\x1b[?62;22c";
      [[maybe_unused]] ssize_t w = ::write(master_, kAnswer.data(), kAnswer.size());
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    screen_.feed(bytes);
    if (!firstArrival_) firstArrival_ = arrived;
    // Every full repaint of the renderer starts by clearing the terminal.
    if (!firstFrame_ && output_.find("\x1b[2J") != std::string::npos) firstFrame_ = arrived;
    lastArrival_ = arrived;
    if (onBytes_) onBytes_(std::string_view(buffer, static_cast<std::size_t>(n)), arrived);
    return arrived;
  }

  // Reads until the screen shows `text`. False at `limit` or at the end of output.
  bool waitFor(std::string_view text, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!screen_.shows(text)) {
      const auto now = Clock::now();
      if (now >= end || ended_) return false;
      readSome(end - now);
    }
    return true;
  }

  // Reads until nothing arrives for `quiet` (or `limit` passes); returns the last arrival.
  Clock::time_point drainUntilQuiet(Clock::duration quiet, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && readSome(quiet)) {
    }
    return lastArrival_;
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Asks the child to end as a terminal closing would, and waits for it, reading meanwhile.
  bool terminate(Clock::duration limit) {
    if (!reaped_) ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + limit;
    while (!reap() && Clock::now() < end) {
      if (!readSome(10ms)) std::this_thread::sleep_for(5ms);
    }
    return reaped_;
  }

  // True once the child has ended; `status()` then holds its wait status.
  bool reap() {
    if (reaped_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  int status() const { return status_; }

  template <class F>
  void onBytes(F callback) {
    onBytes_ = std::move(callback);
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  int status_ = 0;
  Clock::time_point started_{};
  Clock::time_point lastArrival_{};
  std::optional<Clock::time_point> firstArrival_;
  std::optional<Clock::time_point> firstFrame_;
  std::string output_;
  VirtualScreen screen_;
  std::function<void(std::string_view, Clock::time_point)> onBytes_;
};

// The caller's environment without Tervik's own settings, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("TERVIK") || entry.starts_with("TERM=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct ProgramUnderTest {
  std::string binary;
  TempDir home;  // start directory; its data/ is the empty data directory (no colour file)

  std::unique_ptr<PtyChild> start() const {
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data);
    return std::make_unique<PtyChild>(std::vector<std::string>{binary},
                                      childEnvironment({"TERVIK=" + data.string()}), home.path());
  }
};

constexpr auto kFrameQuiet = 5ms;
constexpr auto kStartLimit = 10s;

struct StartFigures {
  double firstOutputMs = 0;     // the first bytes: the terminal taken over
  double firstFrameMs = 0;      // the first drawn frame: the screen start-up clears
  double completeScreenMs = 0;  // the last byte of the burst that completes the first screen
};

// From the fork to the screen showing the title, and no more output for a moment.
std::optional<StartFigures> startFigures(const ProgramUnderTest& program) {
  auto child = program.start();
  if (!child->waitFor(kTitle, kStartLimit)) return std::nullopt;
  const auto last = child->drainUntilQuiet(kFrameQuiet, 2s);
  return StartFigures{millis(*child->firstArrival() - child->started()),
                      millis(child->firstFrame().value_or(last) - child->started()),
                      millis(last - child->started())};
}

struct KeyFigures {
  std::vector<double> latencies;
  int redraws = 0;  // answered by redrawing the screen (the menu bar opens the next menu)
  int endings = 0;  // answered by the program ending (the start screen ends on any key)
  int starts = 0;
};

// A key typed after start-up, before the timed ones, and the text its answer must carry.
struct Preparation {
  std::string_view key;
  std::string_view shows;
};

// The menu bar's Options menu, item 1: the mouse switch goes from YES to NO, and the menu loop
// then polls the keyboard without the mouse poll's pause.
constexpr Preparation kMouseSwitchOff[] = {{"O", ""}, {"1", "Mouse Driver On? [NO]"}};

constexpr auto kIdle = 300ms;
constexpr auto kAnswerLimit = 3s;

bool prepare(PtyChild& child, std::span<const Preparation> steps) {
  for (const Preparation& step : steps) {
    child.drainUntilQuiet(kIdle, 5s);
    child.clearOutput();
    child.send(step.key);
    if (!step.shows.empty() && !child.waitFor(step.shows, kAnswerLimit)) return false;
  }
  return true;
}

// Right arrow, once the program has stood idle: the time to the first byte of its answer.
// A program that ends on the key is started again until enough keys were timed.
std::optional<KeyFigures> keyLatencies(const ProgramUnderTest& program, int keys,
                                       std::span<const Preparation> before = {}) {
  KeyFigures figures;
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> phase(0, 200'000);
  while (static_cast<int>(figures.latencies.size()) < keys) {
    auto child = program.start();
    ++figures.starts;
    if (!child->waitFor(kTitle, kStartLimit) || !prepare(*child, before)) return std::nullopt;
    while (static_cast<int>(figures.latencies.size()) < keys) {
      child->drainUntilQuiet(kIdle, 5s);
      // A key comes at any moment of the program's polling cycle; a fixed wait would always
      // hit the same phase of it.
      child->drainUntilQuiet(std::chrono::microseconds(phase(random)), 1s);
      child->clearOutput();
      const auto sent = Clock::now();
      child->send(kRightArrow);
      const auto answer = child->readSome(kAnswerLimit);
      if (!answer) return std::nullopt;
      figures.latencies.push_back(millis(*answer - sent));
      child->drainUntilQuiet(20ms, 2s);
      if (child->ended() || child->output().find(kLeaveAlternateScreen) != std::string::npos) {
        ++figures.endings;
        break;
      }
      ++figures.redraws;
    }
  }
  return figures;
}

struct FloodFigures {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::vector<std::uint64_t> bytesPerSecond;
  long long steps = 0;
  std::uint64_t writeThroughBytes = 0;
};

// Every frame moves the cursor to the counter's row once, with "ESC [ 17 ;" (or "ESC [ 17 H" in
// the full first frame), so counting those moves counts frames.
class FrameCounter {
 public:
  void feed(std::string_view bytes) {
    static constexpr std::string_view kMove = "\x1b[17";
    const std::string text = pending_ + std::string(bytes);
    for (std::size_t at = text.find(kMove); at != std::string::npos;
         at = text.find(kMove, at + 1)) {
      if (at + kMove.size() == text.size()) break;  // its last byte is still to come
      const char next = text[at + kMove.size()];
      if (next == ';' || next == 'H') ++frames_;
    }
    // A move split between reads is kept from its ESC and counted with the next read.
    const std::size_t escape = text.rfind('\x1b');
    pending_ = escape != std::string::npos && text.size() - escape <= kMove.size()
                   ? text.substr(escape)
                   : std::string();
  }
  std::uint64_t frames() const { return frames_; }

 private:
  std::string pending_;
  std::uint64_t frames_ = 0;
};

std::optional<FloodFigures> flood(const std::string& self, int seconds) {
  TempDir dir;
  const auto reportPath = dir.path() / "report";
  FloodFigures figures;
  FrameCounter frames;
  std::optional<Clock::time_point> firstByte;
  std::map<long long, std::uint64_t> perSecond;
  {
    PtyChild child(
        {self, "--flood", std::to_string(seconds)},
        childEnvironment({std::string(kFloodReportVariable) + "=" + reportPath.string()}),
        dir.path());
    child.onBytes([&](std::string_view bytes, Clock::time_point at) {
      if (!firstByte) firstByte = at;
      perSecond[std::chrono::duration_cast<std::chrono::seconds>(at - *firstByte).count()] +=
          bytes.size();
      figures.bytes += bytes.size();
      frames.feed(bytes);
    });
    const auto end = Clock::now() + std::chrono::seconds(seconds + 10);
    while (!child.ended() && Clock::now() < end) {
      child.readSome(100ms);
      child.clearOutput();
    }
    const auto reapEnd = Clock::now() + 2s;
    while (!child.reap() && Clock::now() < reapEnd) std::this_thread::sleep_for(5ms);
    if (!child.reap() || !WIFEXITED(child.status()) || WEXITSTATUS(child.status()) != 0) {
      return std::nullopt;
    }
  }
  std::ifstream report(reportPath);
  std::string name;
  while (report >> name) {
    if (name == "steps") report >> figures.steps;
    if (name == "write-through-bytes") report >> figures.writeThroughBytes;
    if (name == "seconds") report >> figures.seconds;
  }
  if (figures.steps == 0 || figures.seconds <= 0) return std::nullopt;
  figures.frames = frames.frames();
  for (const auto& [second, bytes] : perSecond) figures.bytesPerSecond.push_back(bytes);
  return figures;
}

// ---------------------------------------------------------------- the flood program

void writeFloodStep(Console& con, std::int64_t counter, long long elapsedSeconds) {
  con.moveCursor(16, 12);
  con.writeText("Writing ASCII character '\xF0' to disk file on ");
  con.writeLine("C:");
  con.moveCursor(17, 12);
  con.writeText("Currently writing character number:");
  con.writeLine(numberText(counter) + " ");
  con.moveCursor(18, 12);
  con.writeLine("Press Any Key to abort");
  con.moveCursor(24, 1);
  con.writeText("Elapsed: 0:0:" + std::to_string(elapsedSeconds));
}

// The disk-test step on the real terminal machine and console, as fast as it goes; a renderer
// that sends every step's changes counts what a write-through screen would have cost.
int runFlood(int seconds) {
  long long steps = 0;
  std::uint64_t writeThrough = 0;
  double ran = 0;
  {
    std::error_code ec;
    const auto start = std::filesystem::current_path(ec);
    DosSystem dos(DriveRoots{}, ec ? std::filesystem::path("/") : start);
    TerminalMachine machine;
    Console con(machine, dos);
    Renderer writeThroughRenderer;
    std::string scratch;
    con.clearScreen();
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    for (auto now = begin; now < end; now = Clock::now()) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - begin).count();
      writeFloodStep(con, steps + 1, static_cast<long long>(elapsed));
      const bool aborted = !con.pollKey().empty();
      ++steps;
      scratch.clear();
      writeThroughRenderer.render(con.display(), scratch);
      writeThrough += scratch.size();
      if (aborted) break;
    }
    ran = std::chrono::duration<double>(Clock::now() - begin).count();
  }  // the terminal is given back before the report
  const char* reportPath = std::getenv(kFloodReportVariable);
  if (reportPath == nullptr || *reportPath == '\0') return 0;
  std::ofstream report(reportPath);
  report << "steps " << steps << "\nwrite-through-bytes " << writeThrough << "\nseconds " << ran
         << "\n";
  return report ? 0 : 1;
}

// ---------------------------------------------------------------- the whole program, counted

// The whole program as main runs it; its frame count goes to the report at its end.
int runProgram() {
  std::uint64_t frames = 0;
  int status = 0;
  {
    std::error_code ec;
    const auto start = std::filesystem::current_path(ec);
    DosSystem dos(DriveRoots{}, ec ? std::filesystem::path("/") : start);
    TerminalMachine machine;
    Console con(machine, dos);
    AppState app;
    try {
      startUp(con, app);
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const Failure&) {
      status = 1;
    }
    frames = machine.framesDrawn();
  }
  const char* reportPath = std::getenv(kProgramReportVariable);
  if (reportPath == nullptr || *reportPath == '\0') return status;
  std::ofstream report(reportPath);
  report << "frames " << frames << "\nstatus " << status << "\n";
  return report ? 0 : 1;
}

struct InputFloodFigures {
  double seconds = 0;        // how long the input came
  std::uint64_t frames = 0;  // every frame of the session, start-up included
  double idleAfterMs = 0;    // from the last input to the last byte of output
  int exitStatus = -1;
};

// The whole program fed `perSecond` inputs a second for `seconds`, input i being `input(i)`;
// then how long it goes on drawing after the last one, and how many frames it drew.
std::optional<InputFloodFigures> inputFlood(const std::string& self, int seconds, int perSecond,
                                            const std::function<std::string(int)>& input) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  const auto reportPath = dir.path() / "report";
  InputFloodFigures figures;
  {
    PtyChild child(
        {self, "--program"},
        childEnvironment({"TERVIK=" + data.string(),
                          std::string(kProgramReportVariable) + "=" + reportPath.string()}),
        dir.path());
    if (!child.waitFor(kTitle, kStartLimit)) return std::nullopt;
    child.drainUntilQuiet(kIdle, 5s);
    const int total = seconds * perSecond;
    int sent = 0;
    const auto begin = Clock::now();
    while (sent < total) {
      const double elapsed_s = std::chrono::duration<double>(Clock::now() - begin).count();
      const int due = std::min(total, static_cast<int>(elapsed_s * perSecond) + 1);
      std::string batch;
      while (sent < due) batch += input(sent++);
      if (!batch.empty()) child.send(batch);
      child.readSome(2ms);  // the output keeps flowing, as a terminal would take it
      child.clearOutput();
    }
    const auto lastInput = Clock::now();
    figures.seconds = std::chrono::duration<double>(lastInput - begin).count();
    const auto lastOutput = child.drainUntilQuiet(500ms, 60s);
    figures.idleAfterMs = std::max(0.0, millis(lastOutput - lastInput));
    if (!child.terminate(5s)) return std::nullopt;
  }
  std::ifstream report(reportPath);
  std::string name;
  while (report >> name) {
    if (name == "frames") report >> figures.frames;
    if (name == "status") report >> figures.exitStatus;
  }
  if (figures.frames == 0) return std::nullopt;
  return figures;
}

void printInputFlood(const char* what, const std::optional<InputFloodFigures>& f) {
  std::printf("%s\n", what);
  if (!f) {
    std::printf("  the program did not start, answer or end\n");
    return;
  }
  const double framesPerSecond = static_cast<double>(f->frames) / f->seconds;
  std::printf(
      "  frames/s:      %.1f (%llu frames in %.1f s, start-up included)   target <= %.0f   %s\n",
      framesPerSecond, static_cast<unsigned long long>(f->frames), f->seconds,
      kFramesPerSecondTarget, verdict(framesPerSecond <= kFramesPerSecondTarget));
  std::printf(
      "  idle after:    %.0f ms from the last input to the last output   target <= %.0f ms   %s\n",
      f->idleAfterMs, kIdleAfterInputTargetMs, verdict(f->idleAfterMs <= kIdleAfterInputTargetMs));
}

// ---------------------------------------------------------------- the report

std::optional<int> countArgument(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string selfPath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find this program's own path");
  return path.string();
}

int usage() {
  std::fputs(
      "usage: tervik_whole_bench TERVIK [--runs N] [--keys N] [--flood-seconds S]\n"
      "                                 [--input-seconds S]\n"
      "       tervik_whole_bench --flood S\n"
      "       tervik_whole_bench --program\n",
      stderr);
  return 2;
}

void printKeyFigures(const char* name, const KeyFigures& k) {
  const double m = median(k.latencies);
  const double p99 = percentile(k.latencies, 0.99);
  std::printf("  %s: median %6.1f ms over %zu Right-arrow keys   target <= %.0f ms   %s\n", name, m,
              k.latencies.size(), kKeyMedianTargetMs, verdict(m <= kKeyMedianTargetMs));
  std::printf("                 99th percentile %6.1f ms   target <= %.0f ms   %s\n", p99,
              kKeyP99TargetMs, verdict(p99 <= kKeyP99TargetMs));
  std::printf("                 keys (ms): %s\n", listOf(k.latencies).c_str());
  std::printf("                 answered by a redraw: %d, by the program ending: %d (%d starts)\n",
              k.redraws, k.endings, k.starts);
}

int report(int argc, char** argv) {
  std::string binary;
  int runs = 10, keys = 60, floodSeconds = 5, inputSeconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" || arg == "--keys" || arg == "--flood-seconds" ||
        arg == "--input-seconds") {
      if (i + 1 >= argc) return usage();
      const auto value = countArgument(argv[++i]);
      if (!value) return usage();
      (arg == "--runs"            ? runs
       : arg == "--keys"          ? keys
       : arg == "--flood-seconds" ? floodSeconds
                                  : inputSeconds) = *value;
    } else if (binary.empty() && !arg.starts_with("-")) {
      binary = std::filesystem::absolute(std::string(arg)).string();
    } else {
      return usage();
    }
  }
  if (binary.empty()) return usage();
  if (::access(binary.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "tervik_whole_bench: %s is not an executable\n", binary.c_str());
    return 2;
  }
  bool madeAll = true;
  const ProgramUnderTest program{binary, {}};

  std::printf("Whole program in an 80x25 pseudo-terminal: %s\n", binary.c_str());
  std::vector<double> screens, frames, outputs;
  // The pauses before the menu end on ticks of the program's 18.2 Hz clock, so the figure
  // depends on where in a tick the program starts. A person starts it at any moment; runs one
  // right after the other would each start at the phase where the last one ended.
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> tickPhase_us(0, 55'000);
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(tickPhase_us(random)));
    if (const auto f = startFigures(program)) {
      screens.push_back(f->completeScreenMs);
      frames.push_back(f->firstFrameMs);
      outputs.push_back(f->firstOutputMs);
    }
  }
  if (static_cast<int>(screens.size()) < runs) {
    std::printf("  first frame:   %d of %d runs did not show \"%s\" within %lld s\n",
                runs - static_cast<int>(screens.size()), runs, kTitle.data(),
                static_cast<long long>(kStartLimit.count()));
    madeAll = false;
  }
  if (!screens.empty()) {
    const double m = median(screens);
    std::printf("  menu shown:    median %6.1f ms over %zu runs   target <= %.0f ms   %s\n", m,
                screens.size(), kMenuShownTargetMs, verdict(m <= kMenuShownTargetMs));
    std::printf(
        "                 (fork to the last byte of the complete first menu screen, then %lld ms\n"
        "                 without output; the target is the main loop's two designed 0.15 s\n"
        "                 pointer pauses before its first menu + 20 ms)\n",
        static_cast<long long>(kFrameQuiet.count()));
    std::printf("                 runs (ms): %s\n", listOf(screens).c_str());
    std::printf(
        "                 for reference: first output median %.1f ms, first cleared screen\n"
        "                 median %.1f ms\n",
        median(outputs), median(frames));
  }
  std::fflush(stdout);

  const auto withMouse = keyLatencies(program, keys);
  if (withMouse) {
    printKeyFigures("key-to-screen", *withMouse);
    std::printf(
        "                 (mouse switch on: the menu's pointer poll answers a key at once)\n");
  } else {
    std::printf("  key-to-screen: the program did not start or did not answer the Right arrow\n");
    madeAll = false;
  }
  // Only the menu bar can switch the mouse poll off; the start screen ends on the first key.
  if (withMouse && withMouse->redraws > 0) {
    std::printf(
        "  the same with the mouse switch off (Options, item 1), so no mouse poll pause:\n");
    if (const auto keyboardOnly = keyLatencies(program, keys, kMouseSwitchOff)) {
      printKeyFigures("key-to-screen", *keyboardOnly);
    } else {
      // An extra figure only; the menu may have changed under it.
      std::printf("  key-to-screen: skipped, the mouse switch did not show NO or no answer came\n");
    }
  }
  std::fflush(stdout);

  std::printf(
      "Terminal output under continuous rewriting: flood driver (the real TerminalMachine and "
      "Console\n  looping the disk-test step for %d s in an 80x25 pseudo-terminal; not the whole "
      "program)\n",
      floodSeconds);
  if (const auto f = flood(selfPath(), floodSeconds)) {
    const double bytesPerSecond = static_cast<double>(f->bytes) / f->seconds;
    const double framesPerSecond = static_cast<double>(f->frames) / f->seconds;
    const double share = f->writeThroughBytes ? static_cast<double>(f->bytes) /
                                                    static_cast<double>(f->writeThroughBytes)
                                              : 1.0;
    const bool throttled = framesPerSecond <= kFramesPerSecondTarget;
    const bool small = share <= kWriteThroughShare;
    std::printf("  sent:          %.0f bytes/s, about %.1f frames/s (%llu bytes, %llu frames)\n",
                bytesPerSecond, framesPerSecond, static_cast<unsigned long long>(f->bytes),
                static_cast<unsigned long long>(f->frames));
    std::string bins;
    for (auto b : f->bytesPerSecond) bins += (bins.empty() ? "" : " ") + std::to_string(b);
    std::printf("                 bytes in each second: %s\n", bins.c_str());
    std::printf("  write-through: %.0f bytes/s for %lld steps (%.0f steps/s)\n",
                static_cast<double>(f->writeThroughBytes) / f->seconds, f->steps,
                static_cast<double>(f->steps) / f->seconds);
    std::printf("  frames/s:      %.1f   target <= %.0f   %s\n", framesPerSecond,
                kFramesPerSecondTarget, verdict(throttled));
    std::printf("  share sent:    1/%.0f of write-through   target <= 1/%.0f   %s\n",
                share > 0 ? 1.0 / share : 0.0, 1.0 / kWriteThroughShare, verdict(small));
  } else {
    std::printf("  the flood driver did not run to its end\n");
    madeAll = false;
  }
  std::fflush(stdout);

  const std::string self = selfPath();
  const auto heldKey =
      inputFlood(self, inputSeconds, 30, [](int) { return std::string("\x1b[B"); });
  printInputFlood(("A held key: Down arrow at 30 keys/s for " + std::to_string(inputSeconds) +
                   " s in the menu (whole program, frames counted by its terminal machine)")
                      .c_str(),
                  heldKey);
  std::fflush(stdout);
  // Motion over the empty rows below the title box, where the shown pointer is redrawn.
  const auto motion = inputFlood(self, inputSeconds, 1000, [](int i) {
    return "\x1b[<35;" + std::to_string(1 + i % 80) + ";" + std::to_string(20 + i / 80 % 5) + "M";
  });
  printInputFlood(("A motion flood: 1,000 mouse reports/s for " + std::to_string(inputSeconds) +
                   " s with the pointer shown (whole program)")
                      .c_str(),
                  motion);
  madeAll = madeAll && heldKey && motion;
  return madeAll ? 0 : 1;
}

}  // namespace
}  // namespace tervik

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string_view(argv[1]) == "--program") return tervik::runProgram();
    if (argc == 3 && std::string_view(argv[1]) == "--flood") {
      const auto seconds = tervik::countArgument(argv[2]);
      return seconds ? tervik::runFlood(*seconds) : tervik::usage();
    }
    return tervik::report(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tervik_whole_bench: %s\n", error.what());
    return 1;
  }
}
