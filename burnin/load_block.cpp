// The block: the full disk, memory and math tests at once, their engines each on a worker
// thread of its own while the console thread draws, logs and polls keys for all of them.
#include "burnin/load_block.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "burnin/full_load.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "ui/box_chars.hpp"

namespace tervik {

namespace {

// A window of five rows for each test, one row between; below them the key's line and the
// health line; the elapsed line on row 24.
constexpr int kBoxLeft = 2;
constexpr int kBoxRight = 79;
constexpr int kTextColumn = kBoxLeft + 2;
constexpr std::size_t kTextWidth = kBoxRight - kTextColumn - 1;
constexpr int kBoxRows = 5;
constexpr int kKeyRow = 19;
constexpr int kHealthRow = 21;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

int boxTop(std::size_t place) {
  return 1 + static_cast<int>(place) * (kBoxRows + 1);
}

// What all the block's engines look at, and what wakes the console thread.
struct BlockState {
  std::atomic<bool> stop{false};  // a key, a signal or the run's end: every engine stops
  bool keyStopped = false;        // a key or a signal: each test ends with its abort record
  std::mutex mutex;
  std::condition_variable woken;  // an engine has ended
};

// Runs `body`, then `leave` however it ends.
template <typename Body, typename Leave>
void thenAlways(const Body& body, const Leave& leave) {
  try {
    body();
  } catch (...) {
    leave();
    throw;
  }
  leave();
}

// The errors and mismatches of one test of the block, or of one drive.
struct OwnCounts {
  Integer errorCount = 0;
  std::uint64_t mismatches = 0;
};

// Its own counts stand in RunState while `body` runs; what it adds is added outside too.
template <typename Body>
void countedAs(RunState& run, OwnCounts& own, const Body& body) {
  const OwnCounts outside{run.errorCount, run.mismatches};
  run.errorCount = own.errorCount;
  run.mismatches = own.mismatches;
  thenAlways(body, [&] {
    const OwnCounts added{static_cast<Integer>(run.errorCount - own.errorCount),
                          run.mismatches - own.mismatches};
    own = {run.errorCount, run.mismatches};
    run.errorCount = static_cast<Integer>(outside.errorCount + added.errorCount);
    run.mismatches = outside.mismatches + added.mismatches;
  });
}

LoadRound roundOf(const TestEntry& test, const TestRun& testRun) {
  switch (test.index) {
    case TestIndex::disk: return fullDiskRound(testRun);
    case TestIndex::memory: return fullMemoryRound(testRun);
    default: return fullMathRound(testRun);
  }
}

class Member {
 public:
  Member(const TestEntry& test, const TestRun& testRun, BlockState& block, bool loop)
      : test_(test), testRun_(testRun), block_(block), loop_(loop) {}
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  ~Member() { join(); }

  void start() {
    inside([&] { startRound(); });
  }

  // On each frame: the records due, and the next pass or round once the engine has ended.
  void step() {
    if (done_) return;
    inside([&] {
      if (engineDone_.load(std::memory_order_acquire)) {
        passEnded();
      } else if (pass_) {
        pass_->writeFindings();
      }
    });
  }

  bool engineDone() const { return engineDone_.load(std::memory_order_acquire); }
  // Its speed as last drawn, while its engine runs.
  std::optional<Throughput> speed() const { return pass_ && !done_ ? last_.speed : std::nullopt; }
  bool done() const { return done_; }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  // Once a failure or a signal unwinds the block: its report as far as it came.
  void endTally() {
    if (tally_) inside([&] { std::exchange(tally_, std::nullopt)->end(); });
  }

  void draw(Console& con, int top) {
    if (pass_ && logged_) last_ = pass_->window();
    const std::string state = done_         ? "  Done"
                              : block_.stop ? "  Stopping"
                              : pass_       ? ""
                                            : "  Waiting";
    const std::string lines[] = {
        last_.doing,
        last_.checked,
        "Pass" + countText(rounds_) + "  Errors" +
            countText(static_cast<std::uint64_t>(counts_.errorCount)) + "  Mismatches" +
            countText(counts_.mismatches) + state,
    };
    for (int i = 0; i < 3; ++i) {
      std::string line = lines[i].substr(0, kTextWidth);
      line.resize(kTextWidth, ' ');
      con.moveCursor(top + 1 + i, kTextColumn);
      con.writeText(line);
    }
  }

 private:
  // The console works for this test: its records, errors and figures are its own.
  template <typename Body>
  void inside(const Body& body) {
    RunState& run = testRun_.run;
    const std::string_view outsideTest = std::exchange(run.testInProgress, test_.commandName);
    const auto swapFigures = [&] { std::swap(static_cast<TestFigures&>(run), figures_); };
    swapFigures();
    thenAlways([&] { countedAs(run, counts_, body); },
               [&] {
                 swapFigures();
                 run.testInProgress = outsideTest;
               });
  }

  void startRound() {
    ++rounds_;
    ++testRun_.run.testsRun;
    engineRan_ = false;
    tally_.emplace(test_, testRun_);
    round_ = roundOf(test_, testRun_);
    nextPass();
  }

  void nextPass() {
    for (;;) {
      if (block_.stop.load()) return endRound();
      pass_ = round_();
      if (!pass_) return endRound();
      logged_.emplace(testRun_, pass_->frame());
      if (logged_->begin([&] { pass_->setUp(); })) return startEngine();
      // Refused at its start: its records are written; the round goes on as alone.
      const TestEnd end = logged_->ended();
      dropPass();
      if (end == TestEnd::aborted) return endRound();
    }
  }

  void startEngine() {
    engineRan_ = true;
    engineDone_.store(false);
    engineFailure_ = nullptr;
    LoadPass* pass = pass_.get();
    const auto body = [this, pass] {
      try {
        pass->engine([this] { return !block_.stop.load(std::memory_order_relaxed); });
      } catch (...) {
        engineFailure_ = std::current_exception();
      }
      {
        const std::lock_guard lock(block_.mutex);
        engineDone_.store(true, std::memory_order_release);
      }
      block_.woken.notify_all();
    };
    try {
      worker_ = std::thread(body);
    } catch (const std::system_error&) {
      // No thread to be had: the engine runs here, and the block waits for it.
      body();
    }
  }

  void passEnded() {
    join();
    engineDone_.store(false);
    last_ = pass_->window();
    const bool keyStopped = block_.keyStopped;
    const TestEnd end = logged_->finish([&] {
      if (engineFailure_) std::rethrow_exception(std::exchange(engineFailure_, nullptr));
      pass_->finish();
      if (keyStopped) throw UserAbort{};
      pass_->conclude();
    });
    dropPass();
    if (end == TestEnd::aborted) return endRound();
    nextPass();
  }

  void dropPass() {
    logged_.reset();
    pass_.reset();
  }

  void endRound() {
    std::exchange(tally_, std::nullopt)->end();
    // A round in which no engine ran would come round again at once.
    if (loop_ && engineRan_ && !block_.stop.load()) return startRound();
    done_ = true;
  }

  const TestEntry& test_;
  TestRun testRun_;
  BlockState& block_;
  bool loop_ = false;
  TestFigures figures_{};
  OwnCounts counts_{};  // over the block
  int rounds_ = 0;
  bool engineRan_ = false;  // in this round
  bool done_ = false;
  std::optional<TableTestTally> tally_;
  LoadRound round_{};
  std::unique_ptr<LoadPass> pass_;
  std::optional<LoggedTestRun> logged_;
  LoadWindowText last_{};
  std::atomic<bool> engineDone_{false};
  std::exception_ptr engineFailure_{};  // the worker's until engineDone_
  std::thread worker_;
};

void drawBox(Console& con, int top, std::string_view title) {
  const auto width = static_cast<std::size_t>(kBoxRight - kBoxLeft - 1);
  std::string edge(width, box::kHorizontal);
  const std::string caption =
      std::string(1, box::kCaptionOpen) + " " + std::string(title) + " " + box::kCaptionClose;
  edge.replace(1, caption.size(), caption);
  con.moveCursor(top, kBoxLeft);
  con.writeText(box::kTopLeft + edge + box::kTopRight);
  for (int row = top + 1; row < top + kBoxRows - 1; ++row) {
    con.moveCursor(row, kBoxLeft);
    con.writeText(std::string(1, box::kVertical) + std::string(width, ' ') + box::kVertical);
  }
  con.moveCursor(top + kBoxRows - 1, kBoxLeft);
  con.writeText(box::kBottomLeft + std::string(width, box::kHorizontal) + box::kBottomRight);
}

}  // namespace

bool joinsLoadBlock(const TestEntry& test, const LoadSettings& load) {
  if (load.load != Load::full || !load.together) return false;
  return test.index == TestIndex::disk || test.index == TestIndex::memory ||
         test.index == TestIndex::math;
}

void runLoadBlock(const TestRun& testRun, std::span<const TestEntry* const> tests, bool loop) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  con.setColors(s.foreground, s.background);
  con.setTextWindow(1, 25);
  con.clearScreen();
  for (std::size_t i = 0; i < tests.size(); ++i) drawBox(con, boxTop(i), tests[i]->switchText);
  con.moveCursor(kKeyRow, kTextColumn);
  con.writeText("Press Any Key to Abort.");
  run.elapsedRow = 24;
  run.healthLine = {kHealthRow, kTextColumn};
  run.healthText.clear();
  run.healthTail.clear();

  BlockState block;
  std::vector<std::unique_ptr<Member>> members;
  for (const TestEntry* test : tests) {
    members.push_back(std::make_unique<Member>(*test, testRun, block, loop));
  }
  const auto draw = [&] {
    run.blockThroughput.clear();
    for (std::size_t i = 0; i < members.size(); ++i) {
      members[i]->draw(con, boxTop(i));
      if (const auto speed = members[i]->speed()) run.blockThroughput.push_back(*speed);
    }
  };
  try {
    // Every test starts before any engine's end is looked at.
    for (auto& member : members) member->start();
    for (;;) {
      for (auto& member : members) member->step();
      if (std::ranges::all_of(members, [](const auto& m) { return m->done(); })) break;
      stepFrame(testRun);
      // The run's time ends every test with what it verified, as not a failure.
      if (loop && !timeLimitAllows(s, run)) block.stop = true;
      if (!block.keyStopped && keyPressedAtStep(testRun)) {
        block.keyStopped = true;
        block.stop = true;
      }
      draw();
      std::unique_lock lock(block.mutex);
      block.woken.wait_for(lock, kFrameInterval, [&] {
        return std::ranges::any_of(members, [](const auto& m) { return m->engineDone(); });
      });
    }
  } catch (...) {
    block.stop = true;
    for (auto& member : members) member->join();
    for (auto& member : members) member->endTally();
    run.healthLine = {};
    run.blockThroughput.clear();
    throw;
  }
  draw();
  run.healthLine = {};
  run.blockThroughput.clear();
}

}  // namespace tervik
