#pragma once
// A machine for tests: virtual clock, scripted keys and pointer, captured printer and speaker.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "load/host_facts.hpp"
#include "platform/host_view.hpp"
#include "platform/key_queue.hpp"
#include "platform/machine.hpp"

namespace tervik::testing {

// The program waited for input that the script does not hold: the test fails instead of hanging.
struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Host facts a test sets. A fact left unset is the host's own: the disk tests write real files,
// whose room only the host knows.
class SetHostFacts final : public HostFacts {
 public:
  std::optional<MemoryReport> memory;
  std::map<std::filesystem::path, DiskReport> drives;  // by the drive's host directory
  std::optional<unsigned> processors;
  HostRoots hostRoots;
  // Where the view's TERVIK_SYSFS, TERVIK_PROCFS and TERVIK_KMSG come from, as the program's
  // start takes them from its own: the machine's environment, asked at each question so that a
  // test may set them at any time.
  EnvironmentLookup environment;

  MemoryReport memoryReport() const override { return memory ? *memory : host_.memoryReport(); }
  DiskReport driveRoom(const std::filesystem::path& directory) const override {
    const auto set = drives.find(directory);
    return set != drives.end() ? set->second : host_.driveRoom(directory);
  }
  unsigned usableProcessors() const override {
    return processors ? *processors : host_.usableProcessors();
  }
  HostRoots roots() const override {
    return environment ? hostViewFrom(environment, hostRoots) : hostRoots;
  }

 private:
  HostReader host_;
};

class HeadlessMachine : public Machine {
 public:
  HeadlessMachine();
  // Its host facts ask it for the environment.
  HeadlessMachine(const HeadlessMachine&) = delete;
  HeadlessMachine& operator=(const HeadlessMachine&) = delete;

  // ---- script: events are delivered in order as the program reads its input
  // Each character is one key ("\r" Enter, "\x1b" Esc).
  HeadlessMachine& type(std::string_view keys);
  // One key text, e.g. extendedKey(72) for cursor up.
  HeadlessMachine& key(std::string keyText);
  HeadlessMachine& extendedKey(int scanCode);
  // The pointer moves to a 1-based cell; a click is a poll with the left button down, then up.
  HeadlessMachine& movePointerTo(int row, int column, std::uint16_t buttons = 0);
  HeadlessMachine& click(int row, int column, std::uint16_t buttons = 1);
  // The next event comes only after this much virtual time, or this many empty key polls.
  HeadlessMachine& after(std::chrono::milliseconds delay);
  HeadlessMachine& afterPolls(long polls);
  // Runs `check` when the program reaches this point of the script: at its first input read
  // after it has taken every earlier event, so a test can look at the screen it waits on.
  HeadlessMachine& then(std::function<void()> check);
  // A signal arrives: from then on the machine asks the program to end with `status`.
  HeadlessMachine& requestEnd(int status);
  bool scriptDone() const { return script_.empty() && keys_.empty(); }
  // Where the pointer is now, without taking the script's next pointer event.
  PointerState pointerNow() const { return pointer_; }

  // ---- virtual clock
  void setTime(const LocalTime& time);
  LocalTime time() const;
  // Every clock reading moves time on by this much (0 by default: time moves only on waits).
  void setAdvancePerRead(std::chrono::microseconds step) { advancePerRead_ = step; }
  // Time moves on at once, as in a wait the program did not see.
  void advance(std::chrono::microseconds step);
  // How long, and for how many empty key polls, the program may poll after the script has run
  // out before the test fails.
  void setIdleLimit(std::chrono::milliseconds limit, long polls = 2'000'000) {
    idleLimit_ = limit;
    maxIdlePolls_ = polls;
  }

  // ---- captured and settable machine parts
  std::string printed;
  int beeps = 0;
  std::vector<std::pair<int, int>> tones;  // frequency, ticks
  struct CommandRun {
    std::string directory;
    HostCommand command;
    AfterCommand after = AfterCommand::returnAtOnce;
    int status = 0;     // what the command ended with; onCommand may set it
    bool held = false;  // its failure was kept on the screen until a key
  };
  std::vector<CommandRun> commands;
  // Stands in for what the command does. A directory that is not there cannot be started in,
  // as on the terminal.
  std::function<void(CommandRun&)> onCommand;
  std::function<void()> onPrint;  // may throw a Failure, as a printer would
  std::string printerFaultText;   // what printerFault() tells
  // Called at the start of every key read: what happens on the host while the program runs.
  std::function<void()> onKeyRead;
  // While this holds, the program waits on work of its own (engine threads at work): its key
  // polls after the script has run out, and the time its clock readings move on meanwhile, are
  // no sign that it waits for nothing, however long that work takes on this machine. Only the
  // idle limit's count of polls still bounds it.
  std::function<bool()> working;
  std::int32_t freeBytes = 300000;
  // What the load engines are told of the host; the fixtures hand it to their Console.
  SetHostFacts host;
  std::map<std::string, std::string, std::less<>> environment;
  bool pointerPresent = true;
  int framesPresented = 0;
  // Sees every frame the program presents; `waiting` as the program passed it.
  std::function<void(const Display&, bool waiting)> onPresent;
  bool pointerMotion = true;
  // Keys delivered to the machine and not read yet.
  std::size_t keysWaiting() const { return keys_.size(); }

  // ---- Machine
  void present(const Display& display, bool waiting) override;
  std::optional<std::string> readKey() override;
  void waitForInput(const Display& display, std::chrono::milliseconds limit) override;
  void sleepFor(const Display& display, std::chrono::milliseconds duration) override;
  bool waitForPoll(const Display& display, std::chrono::milliseconds limit) override;
  bool hasPointer() override { return pointerPresent; }
  PointerState pointer() override;
  bool buttonDown() override { return (pointer_.buttons & 3) != 0; }
  void setPointer(int x, int y) override;
  LocalTime now() override;
  int runCommand(const std::string& hostDirectory, const HostCommand& command,
                 AfterCommand after) override;
  void setPointerMotion(bool on) override { pointerMotion = on; }
  void print(std::string_view bytes) override;
  std::string printerFault() override { return printerFaultText; }
  void beep() override { ++beeps; }
  void tone(int frequency_hz, int duration_ticks) override;
  int endRequested() override;
  std::int32_t freeMemory() override { return freeBytes; }
  std::string environmentValue(std::string_view name) override;

 private:
  struct Event {
    enum class Kind { key, pointer, end, call } kind = Kind::key;
    std::string key;
    int status = 0;
    PointerState pointer;
    std::function<void()> check;
    std::chrono::milliseconds delay{0};
    long polls = 0;
  };
  Event& pushEvent(Event::Kind kind);
  bool headReady();
  void deliverKeys(bool runningChecks = true);
  void runChecks();

  std::deque<Event> script_;
  KeyQueue keys_;  // delivered, waiting to be read
  PointerState pointer_;
  int endStatus_ = 0;
  std::chrono::microseconds clock_{0};  // since 2000-01-01 00:00 local
  int utcOffsetMinutes_ = 0;            // the zone setTime gave
  std::chrono::microseconds advancePerRead_{0};
  std::chrono::milliseconds pendingDelay_{0};
  long pendingPolls_ = 0;
  std::chrono::microseconds headSince_{0};  // when the script's head became the head
  long headPolls_ = 0;
  bool headTimed_ = false;
  std::chrono::milliseconds idleLimit_{60'000};
  std::chrono::microseconds idleSince_{-1};
  long idlePolls_ = 0;
  long maxIdlePolls_ = 2'000'000;  // for when even the clock stands still
};

}  // namespace tervik::testing
