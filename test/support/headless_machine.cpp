/*
 * Stands in for the real machine with a script: a test queues keys, pointer moves, checks and an
 * end request, each due after a delay and a number of input polls, and the program's own reads of
 * keys, pointer and waits release them once due. Time is a virtual microsecond clock that moves
 * only through now(), sleeps and waits, so runs are repeatable. A check runs only after every key
 * queued before it has been read. A program that keeps polling past the script, or never takes its
 * next event, gets ScriptExhausted. Printing, tones and commands are recorded for the test to
 * inspect.
 */
#include "test/support/headless_machine.hpp"

#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/errors.hpp"

namespace tervik::testing {

namespace chr = std::chrono;

HeadlessMachine::HeadlessMachine() {
  // A fixed start time keeps every run identical; the pointer starts mid-screen, measured at 8
  // pixels per cell.
  setTime(LocalTime{2026, 12, 12, 10, 0, 0, 0});
  pointer_ = PointerState{kColumns / 2 * 8, kRows / 2 * 8, 0};
  // A name missing from the environment map reads as an empty string.
  host.environment = [this](std::string_view name) { return environmentValue(name); };
}

// Delay and polls gathered by after and afterPolls attach to the next event and are then reset, so
// after(100ms).after(50ms).key("a") makes "a" due 150 ms after it becomes the head.
HeadlessMachine::Event& HeadlessMachine::pushEvent(Event::Kind kind) {
  Event& event = script_.emplace_back();
  event.kind = kind;
  event.delay = std::exchange(pendingDelay_, chr::milliseconds{0});
  event.polls = std::exchange(pendingPolls_, 0);
  return event;
}

HeadlessMachine& HeadlessMachine::type(std::string_view keys) {
  for (char c : keys) key(std::string(1, c));
  return *this;
}

HeadlessMachine& HeadlessMachine::key(std::string keyText) {
  pushEvent(Event::Kind::key).key = std::move(keyText);
  return *this;
}

HeadlessMachine& HeadlessMachine::extendedKey(int scanCode) {
  // An extended key is two characters: a NUL followed by the scan code.
  return key(std::string{'\0', static_cast<char>(scanCode)});
}

HeadlessMachine& HeadlessMachine::movePointerTo(int row, int column, std::uint16_t buttons) {
  // Cells are 1-based while pixels start at 0: row 3, column 5 becomes x 32, y 16.
  pushEvent(Event::Kind::pointer).pointer = PointerState{(column - 1) * 8, (row - 1) * 8, buttons};
  return *this;
}

// A click is two events, a press and then a release with no buttons at the same cell.
HeadlessMachine& HeadlessMachine::click(int row, int column, std::uint16_t buttons) {
  movePointerTo(row, column, buttons);
  return movePointerTo(row, column, 0);
}

HeadlessMachine& HeadlessMachine::after(chr::milliseconds delay) {
  pendingDelay_ += delay;
  return *this;
}

HeadlessMachine& HeadlessMachine::afterPolls(long polls) {
  pendingPolls_ += polls;
  return *this;
}

HeadlessMachine& HeadlessMachine::then(std::function<void()> check) {
  pushEvent(Event::Kind::call).check = std::move(check);
  return *this;
}

HeadlessMachine& HeadlessMachine::requestEnd(int status) {
  pushEvent(Event::Kind::end).status = status;
  return *this;
}

int HeadlessMachine::endRequested() {
  // Passing false makes delivery stop at a check, so an end queued after a check is reported only
  // once a key read has run that check.
  deliverKeys(false);  // checks wait for an input read
  return endStatus_;
}

void HeadlessMachine::setTime(const LocalTime& t) {
  const chr::sys_days day = chr::year{t.year} / t.month / t.day;
  // The clock counts microseconds since the epoch with no offset applied; the UTC offset is stored
  // beside it and returned unchanged by time().
  clock_ = chr::duration_cast<chr::microseconds>(day.time_since_epoch() + chr::hours{t.hour} +
                                                 chr::minutes{t.minute} + chr::seconds{t.second} +
                                                 chr::milliseconds{t.millisecond});
  utcOffsetMinutes_ = t.utcOffsetMinutes;
  // A value of -1 means the idle period has not started.
  idleSince_ = chr::microseconds{-1};
  // The head's delay and poll count are measured again starting from the new time.
  headTimed_ = false;  // a delayed event counts from the new time
}

LocalTime HeadlessMachine::time() const {
  const chr::sys_time<chr::microseconds> point{clock_};
  const chr::sys_days day = chr::floor<chr::days>(point);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss hms{chr::duration_cast<chr::milliseconds>(point - day)};
  return LocalTime{int(ymd.year()),
                   static_cast<int>(unsigned(ymd.month())),
                   static_cast<int>(unsigned(ymd.day())),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count()),
                   static_cast<int>(hms.subseconds().count()),
                   utcOffsetMinutes_};
}

void HeadlessMachine::advance(chr::microseconds step) {
  clock_ += step;
}

LocalTime HeadlessMachine::now() {
  // Every reading moves the clock forward by the set step, so a loop that only reads the time
  // still lets virtual time pass.
  advance(advancePerRead_);
  return time();
}

bool HeadlessMachine::headReady() {
  if (script_.empty()) return false;
  Event& head = script_.front();
  // The head's wait starts when it is first looked at, not when it was queued, and its poll count
  // starts from zero at that point.
  if (!headTimed_) {
    headTimed_ = true;
    headSince_ = clock_;
    headPolls_ = 0;
  }
  // An event is due only once both its delay and its poll count have passed.
  return clock_ - headSince_ >= head.delay && headPolls_ >= head.polls;
}

// A check waits until the program has read every key delivered before it.
void HeadlessMachine::runChecks() {
  // Checks run one after another while they are due and no delivered key is still unread.
  while (keys_.empty() && headReady() && script_.front().kind == Event::Kind::call) {
    // The check is taken off the script before it runs, so events it queues go to the end of the
    // script.
    const std::function<void()> check = std::move(script_.front().check);
    script_.pop_front();
    headTimed_ = false;
    check();
  }
}

void HeadlessMachine::deliverKeys(bool runningChecks) {
  // Pointer events block delivery here; only pointer() takes them off the script.
  while (headReady() && script_.front().kind != Event::Kind::pointer) {
    Event& head = script_.front();
    if (head.kind == Event::Kind::call) {
      // A check stops delivery unless checks were asked for and every earlier key has been read,
      // so keys queued after it wait until it has run.
      if (!runningChecks || !keys_.empty()) return;
      runChecks();
      continue;
    }
    if (head.kind == Event::Kind::end) {
      endStatus_ = head.status;
    } else {
      keys_.push(std::move(head.key));
    }
    script_.pop_front();
    headTimed_ = false;
  }
}

std::optional<std::string> HeadlessMachine::readKey() {
  // The hook runs on every read, before any delivery, with or without a key.
  if (onKeyRead) onKeyRead();
  deliverKeys();
  if (auto key = keys_.pop()) {
    idleSince_ = chr::microseconds{-1};
    idlePolls_ = 0;
    return key;
  }
  // A read that finds no key counts as a poll toward the head's required poll count.
  ++headPolls_;
  if (script_.empty()) {
    // Idleness counts from the end of the program's own work.
    if (idleSince_.count() < 0 || (working && working())) idleSince_ = clock_;
    if (clock_ - idleSince_ > idleLimit_ || ++idlePolls_ > maxIdlePolls_) {
      throw ScriptExhausted("the program keeps polling for keys but the script has run out");
    }
  } else if (++idlePolls_ > maxIdlePolls_ ||
             clock_ - headSince_ > idleLimit_ + script_.front().delay) {
    throw ScriptExhausted("the program polls for keys but never takes the script's next event");
  }
  return std::nullopt;
}

void HeadlessMachine::waitForInput(const Display&, chr::milliseconds limit) {
  deliverKeys();
  if (!keys_.empty()) return;
  if (script_.empty()) throw ScriptExhausted("the program waits for a key but the script is empty");
  Event& head = script_.front();
  if (head.kind == Event::Kind::pointer) {
    throw ScriptExhausted("the program waits for a key but the script's next event is the pointer");
  }
  // Jump the clock to when the head is due, at most by `limit`, as a real wait would.
  const auto due = headSince_ + chr::duration_cast<chr::microseconds>(head.delay);
  // Worked example: head due 500 ms after headSince, clock at 200 ms, limit 100 ms: the clock
  // moves 100 ms; an event already due moves it by 0.
  advance(std::min<chr::microseconds>(std::max(due - clock_, chr::microseconds{0}), limit));
  // After a wait the head's poll count is treated as met.
  headPolls_ = std::max(headPolls_, head.polls);
}

void HeadlessMachine::sleepFor(const Display&, chr::milliseconds duration) {
  advance(duration);
}

bool HeadlessMachine::waitForPoll(const Display&, chr::milliseconds limit) {
  deliverKeys();
  if (!keys_.empty() || headReady()) return true;
  // The wait ends when the script's next event is due, if that comes within the limit and no
  // number of polls has to pass first.
  if (!script_.empty() && headPolls_ >= script_.front().polls) {
    const auto due = headSince_ + chr::duration_cast<chr::microseconds>(script_.front().delay);
    if (due - clock_ <= limit) {
      // The clock moves exactly to the due time and the head is delivered, so the wait ends early
      // with true.
      advance(due - clock_);
      deliverKeys();
      return true;
    }
  }
  // Otherwise the full limit passes and the wait reports that no input came.
  advance(limit);
  return false;
}

PointerState HeadlessMachine::pointer() {
  // Checks queued before a pointer event run before that event is taken.
  runChecks();
  if (headReady() && script_.front().kind == Event::Kind::pointer) {
    pointer_ = script_.front().pointer;
    script_.pop_front();
    headTimed_ = false;
    // Taking a pointer event resets the idle poll count, just as reading a key does.
    idlePolls_ = 0;
  }
  return pointer_;
}

void HeadlessMachine::setPointer(int x, int y) {
  pointer_.x = x;
  pointer_.y = y;
}

void HeadlessMachine::present(const Display& display, bool waiting) {
  ++framesPresented;
  if (onPresent) onPresent(display, waiting);
}

int HeadlessMachine::runCommand(const std::string& hostDirectory, const HostCommand& command,
                                AfterCommand after) {
  CommandRun& run = commands.emplace_back(CommandRun{hostDirectory, command, after});
  std::error_code ec;
  // A command can start only in a host directory that exists; otherwise returnAtOnce raises
  // pathFileAccessError, and any other mode gets status 127 without calling onCommand.
  const bool startable = std::filesystem::is_directory(hostDirectory, ec);
  if (!startable) {
    if (after == AfterCommand::returnAtOnce) throw Failure(ErrorNumber::pathFileAccessError);
    run.status = 127;
  } else if (onCommand) {
    onCommand(run);
  }
  // keepOutput always takes one key, and keepFailure takes one only when the status is not 0; with
  // no key queued this throws.
  if ((after == AfterCommand::keepFailure && run.status != 0) ||
      after == AfterCommand::keepOutput) {
    // Any key returns; it is the command's, never the program's.
    deliverKeys();
    if (keys_.empty()) throw ScriptExhausted("a command's kept output waits for a key");
    keys_.pop();
    run.held = true;
  }
  return run.status;
}

void HeadlessMachine::print(std::string_view bytes) {
  if (onPrint) onPrint();
  // onPrint runs before the append, so it sees the printed text as it was before these bytes.
  printed.append(bytes);
}

void HeadlessMachine::tone(int frequency_hz, int duration_ticks) {
  tones.emplace_back(frequency_hz, duration_ticks);
}

std::string HeadlessMachine::environmentValue(std::string_view name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

}  // namespace tervik::testing
