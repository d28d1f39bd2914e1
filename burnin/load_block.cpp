// The block: the full disk, memory and math tests at once, or one of them alone, their engines
// each on a worker thread of its own while the console thread draws, logs and polls keys for
// all of them.
#include "burnin/load_block.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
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
#include "load/thread_name.hpp"
#include "ui/box_chars.hpp"

namespace tervik {

namespace {

// A window for each test, one row between where there is room; below them the key's line and
// the health line; the elapsed line on row 24.
constexpr int kBoxLeft = 2;
constexpr int kBoxRight = 79;
constexpr int kTextColumn = kBoxLeft + 2;
constexpr std::size_t kTextWidth = kBoxRight - kTextColumn - 1;
// Two drives to a row: each its half, two blanks between.
constexpr std::size_t kHalfWidth = (kTextWidth - 2) / 2;
constexpr int kPassRows = 3;  // what it does, what it checked, its pass and errors
constexpr int kKeyRow = 19;
constexpr int kHealthRow = 21;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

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
  const OwnCounts outside{run.tally.errorCount, run.tally.mismatches};
  const std::int64_t errorsAside = run.tally.errorsAside;
  const std::uint64_t mismatchesAside = run.tally.mismatchesAside;
  run.tally.errorsAside += outside.errorCount - own.errorCount;
  run.tally.mismatchesAside += outside.mismatches - own.mismatches;
  run.tally.errorCount = own.errorCount;
  run.tally.mismatches = own.mismatches;
  thenAlways(body, [&] {
    run.tally.errorsAside = errorsAside;
    run.tally.mismatchesAside = mismatchesAside;
    const OwnCounts added{static_cast<Integer>(run.tally.errorCount - own.errorCount),
                          run.tally.mismatches - own.mismatches};
    own = {run.tally.errorCount, run.tally.mismatches};
    // Saturates as a fault's count does.
    run.tally.errorCount = static_cast<Integer>(
        std::min<int>(outside.errorCount + added.errorCount, std::numeric_limits<Integer>::max()));
    run.tally.mismatches = outside.mismatches + added.mismatches;
  });
}

LoadRound roundOf(const TestEntry& test, const TestRun& testRun) {
  return test.round(testRun);
}

// One pass of a test's round on an engine thread of its own. A round's passes run at once:
// the disk test's, one for each chosen drive.
struct Lane {
  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() { join(); }
  void join() {
    if (worker.joinable()) worker.join();
  }

  std::unique_ptr<LoadPass> pass;
  std::optional<LoggedTestRun> logged;
  LoadWindowText last{};
  OwnCounts counts{};    // its own: a drive's report holds its errors, not its neighbours'
  bool running = false;  // its engine started, its end not yet recorded
  bool ending = false;   // its engine ended before this frame: the frame is its last
  std::atomic<bool> engineDone{false};
  std::exception_ptr engineFailure{};  // the worker's until engineDone
  std::thread worker;
};

struct MemberOptions {
  bool loop = false;
  // The member keeps the test's report; else the caller's frame does, from RunState.
  bool ownTally = true;
  // The test's designed window (LoadPass's alone calls) in place of the block's box.
  bool alone = false;
};

class Member {
 public:
  Member(const TestEntry& test, const TestRun& testRun, BlockState& block, MemberOptions options)
      : test_(test), testRun_(testRun), block_(block), options_(options) {}
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  ~Member() { join(); }

  void start() {
    since_ = runSecondsNow(testRun_);
    inside([&] { startRound(); });
  }

  // Before each frame: the engines that have ended have this frame as their last; the others'
  // records that are due.
  void beginFrame() {
    if (done_) return;
    for (const auto& lane : lanes_) {
      if (lane->running && lane->engineDone.load(std::memory_order_acquire)) lane->ending = true;
    }
    inside([&] {
      for (const auto& lane : lanes_) {
        if (lane->running && !lane->ending) inLane(*lane, [&] { lane->pass->writeFindings(); });
      }
    });
  }
  // After the frame: the ends of those whose last frame it was, and the next round once every
  // engine has ended.
  void endFrame() {
    if (done_) return;
    inside([&] {
      bool ended = false;
      for (const auto& lane : lanes_) {
        if (!lane->ending) continue;
        passEnded(*lane);
        ended = true;
      }
      if (ended && !running()) endRound();
    });
  }

  // An engine has ended since the frame began.
  bool engineDone() const {
    return std::ranges::any_of(lanes_, [](const auto& lane) {
      return lane->running && !lane->ending && lane->engineDone.load(std::memory_order_acquire);
    });
  }
  // What it verified since it started in the block, round after round: its passes' that ended
  // and its running ones' so far, every drive's added up. None once it is done.
  std::optional<TestAmount> amount() const {
    if (done_) return std::nullopt;
    std::uint64_t verified = verifiedBefore_;
    for (const auto& lane : lanes_) {
      if (lane->running) verified += lane->pass->verified();
    }
    return TestAmount{.test = test_.commandName,
                      .verified = verified,
                      .since = since_,
                      .values = test_.countsValues};
  }
  bool done() const { return done_; }
  void join() {
    for (const auto& lane : lanes_) lane->join();
  }
  // Once a failure or a signal unwinds the block: its reports as far as they came.
  void endTally() {
    inside([&] {
      for (const auto& lane : lanes_) {
        if (lane->pass) inLane(*lane, [&] { dropPass(*lane); });
      }
      if (tally_) std::exchange(tally_, std::nullopt)->end();
    });
  }

  // `rows`: the box's rows of text; `perRow`: the passes shown on one row, each on one line,
  // or 0: the one pass as what it does and what it checked.
  void draw(Console& con, int top, int rows, int perRow) {
    if (options_.alone) {
      for (const auto& lane : lanes_) {
        if (lane->running) lane->pass->drawAlone();
      }
      return;
    }
    for (const auto& lane : lanes_) {
      if (lane->running) lane->last = lane->pass->window();
    }
    std::vector<std::string> lines;
    if (perRow == 0) {
      const LoadWindowText shown = lanes_.empty() ? LoadWindowText{} : lanes_.front()->last;
      lines = {shown.doing, shown.checked};
    } else {
      for (std::size_t i = 0; i < lanes_.size(); i += static_cast<std::size_t>(perRow)) {
        std::string line = lanes_[i]->last.brief;
        if (perRow == 2 && i + 1 < lanes_.size()) {
          line = line.substr(0, kHalfWidth);
          line.resize(kHalfWidth + 2, ' ');
          line += lanes_[i + 1]->last.brief.substr(0, kHalfWidth);
        }
        lines.push_back(std::move(line));
      }
    }
    lines.resize(static_cast<std::size_t>(rows - 1));
    const std::string state = done_ ? "  Done" : block_.stop ? "  Stopping" : "";
    lines.push_back("Pass" + countText(rounds_) + "  Errors" +
                    countText(static_cast<std::uint64_t>(counts_.errorCount)) + "  Mismatches" +
                    countText(counts_.mismatches) + state);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i].substr(0, kTextWidth);
      line.resize(kTextWidth, ' ');
      con.moveCursor(top + 1 + static_cast<int>(i), kTextColumn);
      con.writeText(line);
    }
  }

 private:
  // The console works for this test: its records, errors and figures are its own.
  template <typename Body>
  void inside(const Body& body) {
    RunState& run = testRun_.run;
    const std::string_view outsideTest =
        std::exchange(run.control.testInProgress, test_.commandName);
    const auto swapFigures = [&] {
      if (options_.ownTally) std::swap(static_cast<TestFigures&>(run), figures_);
    };
    swapFigures();
    thenAlways([&] { countedAs(run, counts_, body); },
               [&] {
                 swapFigures();
                 run.control.testInProgress = outsideTest;
               });
  }
  // ... and for this pass of it.
  template <typename Body>
  void inLane(Lane& lane, const Body& body) {
    countedAs(testRun_.run, lane.counts, body);
  }

  bool running() const {
    return std::ranges::any_of(lanes_, [](const auto& lane) { return lane->running; });
  }

  void startRound() {
    ++rounds_;
    engineRan_ = false;
    if (options_.ownTally) tally_.emplace(test_, testRun_);
    lanes_.clear();
    round_ = roundOf(test_, testRun_);
    startPasses();
    if (!running()) endRound();
  }

  // Every pass of the round, each on its engine as soon as it is set up.
  void startPasses() {
    for (bool more = true; more && !block_.stop.load();) {
      auto lane = std::make_unique<Lane>();
      inLane(*lane, [&] {
        lane->pass = round_();
        if (!lane->pass) {
          more = false;
          return;
        }
        lane->logged.emplace(testRun_, lane->pass->frame());
        const bool begun = lane->logged->begin([&] {
          lane->pass->setUp();
          if (options_.alone) lane->pass->openAlone();
        });
        if (begun) return;
        // Refused at its start: its records are written; the others go on as alone.
        if (lane->logged->ended() == TestEnd::aborted) more = false;
        dropPass(*lane);
      });
      if (!lane->pass) continue;
      startEngine(*lane);
      lanes_.push_back(std::move(lane));
    }
  }

  void startEngine(Lane& lane) {
    engineRan_ = true;
    lane.running = true;
    const auto body = [this, &lane] {
      try {
        lane.pass->engine([this] { return !block_.stop.load(std::memory_order_relaxed); });
      } catch (...) {
        lane.engineFailure = std::current_exception();
      }
      {
        const std::lock_guard lock(block_.mutex);
        lane.engineDone.store(true, std::memory_order_release);
      }
      block_.woken.notify_all();
    };
    try {
      lane.worker = std::thread([this, body] {
        nameThisThread(test_.commandName);
        body();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the engine runs here, and the block waits for it.
      body();
    }
  }

  void passEnded(Lane& lane) {
    lane.join();
    if (options_.alone) lane.pass->closeAlone();
    lane.last = lane.pass->window();
    verifiedBefore_ += lane.pass->verified();
    const bool keyStopped = block_.keyStopped;
    inLane(lane, [&] {
      lane.logged->finish([&] {
        if (lane.engineFailure) std::rethrow_exception(std::exchange(lane.engineFailure, nullptr));
        lane.pass->finish();
        if (keyStopped) throw UserAbort{};
        lane.pass->conclude();
      });
      dropPass(lane);
    });
    lane.running = false;
    lane.ending = false;
  }

  // Under its lane's counts: what the pass keeps of its own figures goes with it.
  static void dropPass(Lane& lane) {
    lane.logged.reset();
    lane.pass.reset();
  }

  void endRound() {
    if (tally_) std::exchange(tally_, std::nullopt)->end();
    // A round in which no engine ran would come round again at once.
    if (options_.loop && engineRan_ && !block_.stop.load()) return startRound();
    done_ = true;
  }

  const TestEntry& test_;
  TestRun testRun_;
  BlockState& block_;
  MemberOptions options_{};
  TestFigures figures_{};
  OwnCounts counts_{};  // over the block
  int rounds_ = 0;
  double since_ = 0;                  // its start on the run clock
  std::uint64_t verifiedBefore_ = 0;  // by its passes that ended
  bool engineRan_ = false;            // in this round
  bool done_ = false;
  std::optional<TableTestTally> tally_;
  LoadRound round_{};  // before the lanes: their passes may hold on to what it made
  std::vector<std::unique_ptr<Lane>> lanes_;
};

void drawBox(Console& con, int top, int rows, std::string_view title) {
  const auto width = static_cast<std::size_t>(kBoxRight - kBoxLeft - 1);
  std::string edge(width, box::kHorizontal);
  const std::string caption =
      std::string(1, box::kCaptionOpen) + " " + std::string(title) + " " + box::kCaptionClose;
  edge.replace(1, caption.size(), caption);
  con.moveCursor(top, kBoxLeft);
  con.writeText(box::kTopLeft + edge + box::kTopRight);
  for (int row = top + 1; row <= top + rows; ++row) {
    con.moveCursor(row, kBoxLeft);
    con.writeText(std::string(1, box::kVertical) + std::string(width, ' ') + box::kVertical);
  }
  con.moveCursor(top + rows + 1, kBoxLeft);
  con.writeText(box::kBottomLeft + std::string(width, box::kHorizontal) + box::kBottomRight);
}

// Where a test's window goes and what it holds.
struct BoxPlace {
  int top = 0;
  int rows = kPassRows;  // of text, between its borders
  int perRow = 0;        // see Member::draw
};

// The windows above the key's line: the disk test's a line for each chosen drive, then two
// drives to a line, the rows between given up first where eight drives need them.
std::vector<BoxPlace> placeBoxes(std::span<const TestEntry* const> tests,
                                 const ProgramState& program) {
  const int drives =
      std::max(1, static_cast<int>(std::ranges::count_if(program.driveSwitch, &Switch::isOn)));
  struct Choice {
    int perRow;
    int gap;
  };
  std::vector<BoxPlace> places;
  for (const Choice choice : {Choice{1, 1}, Choice{1, 0}, Choice{2, 1}, Choice{2, 0}}) {
    places.clear();
    int top = 1;
    for (const TestEntry* test : tests) {
      BoxPlace place{.top = top};
      if (test->testsDrives) {
        place.perRow = choice.perRow;
        place.rows = (drives + choice.perRow - 1) / choice.perRow + 1;
      }
      places.push_back(place);
      top += place.rows + 2 + choice.gap;
    }
    // A row left blank above the key's line.
    if (top - choice.gap < kKeyRow) break;
  }
  return places;
}

// The block's screen: a box for each test, the key's line and the health line.
std::vector<BoxPlace> openBlockScreen(const TestRun& testRun,
                                      std::span<const TestEntry* const> tests) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  con.setColors(s.foreground, s.background);
  con.setTextWindow(1, 25);
  con.clearScreen();
  std::vector<BoxPlace> places = placeBoxes(tests, s);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    drawBox(con, places[i].top, places[i].rows, tests[i]->switchText);
  }
  con.moveCursor(kKeyRow, kTextColumn);
  con.writeText("Press Any Key to Abort.");
  run.screen.elapsedRow = 24;
  run.screen.healthLine = {kHealthRow, kTextColumn};
  run.screen.healthText.clear();
  run.screen.healthTail.clear();
  return places;
}

// The block's health line and amounts go with its screen. Alone, the caller's frame takes the
// test's away once its report is made.
void leaveBlockScreen(RunState& run) {
  run.screen.healthLine = {};
  run.fullLoad.amounts.clear();
}

// Alone: a clear screen; the pass draws its window once it is set up.
void openAloneScreen(const TestRun& testRun) {
  const ProgramState& s = testRun.program;
  testRun.con.setColors(s.foreground, s.background);
  testRun.con.clearScreen();
  testRun.run.screen.elapsedRow = 24;
}

void runBlock(const TestRun& testRun, std::span<const TestEntry* const> tests,
              MemberOptions options) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const ProgramState& s = testRun.program;
  std::vector<BoxPlace> places;
  if (options.alone) {
    openAloneScreen(testRun);
    places.resize(tests.size());
  } else {
    places = openBlockScreen(testRun, tests);
  }

  BlockState block;
  std::vector<std::unique_ptr<Member>> members;
  for (const TestEntry* test : tests) {
    members.push_back(std::make_unique<Member>(*test, testRun, block, options));
  }
  const auto draw = [&] {
    for (std::size_t i = 0; i < members.size(); ++i) {
      members[i]->draw(con, places[i].top, places[i].rows, places[i].perRow);
    }
  };
  // Before each frame, for the samples and progress lines it brings.
  const auto noteAmounts = [&] {
    run.fullLoad.amounts.clear();
    for (const auto& member : members) {
      if (const auto amount = member->amount()) run.fullLoad.amounts.push_back(*amount);
    }
  };
  try {
    // Every test starts before any engine's end is looked at.
    for (auto& member : members) member->start();
    const auto allDone = [&] {
      return std::ranges::all_of(members, [](const auto& m) { return m->done(); });
    };
    while (!allDone()) {
      for (auto& member : members) member->beginFrame();
      noteAmounts();
      // The last counts of an engine that ended are drawn, and a key at that frame still comes
      // after what it found.
      draw();
      stepFrame(testRun);
      // The run's time ends every test with what it verified, as not a failure.
      if (options.loop && !timeLimitAllows(s, run)) block.stop = true;
      if (!block.keyStopped && keyPressedAtStep(testRun)) {
        block.keyStopped = true;
        block.stop = true;
      }
      for (auto& member : members) member->endFrame();
      if (allDone()) break;
      std::unique_lock lock(block.mutex);
      block.woken.wait_for(lock, kFrameInterval, [&] {
        return std::ranges::any_of(members, [](const auto& m) { return m->engineDone(); });
      });
    }
  } catch (...) {
    block.stop = true;
    for (auto& member : members) member->join();
    for (auto& member : members) member->endTally();
    if (!options.alone) leaveBlockScreen(run);
    throw;
  }
  if (options.alone) return;
  draw();
  leaveBlockScreen(run);
}

}  // namespace

bool joinsLoadBlock(const TestEntry& test, const LoadSettings& load) {
  if (load.load != Load::full || !load.together) return false;
  return test.joinsBlock;
}

void runLoadBlock(const TestRun& testRun, std::span<const TestEntry* const> tests, bool loop) {
  runBlock(testRun, tests, {.loop = loop});
}

void runLoadAlone(const TestRun& testRun, const TestEntry& test) {
  const TestEntry* const tests[] = {&test};
  // Several drives share the block's window, a line each.
  const bool drives =
      test.testsDrives && std::ranges::count_if(testRun.program.driveSwitch, &Switch::isOn) > 1;
  runBlock(testRun, tests, {.loop = false, .ownTally = false, .alone = !drives});
}

}  // namespace tervik
