// The terminal machine over a pseudo-terminal: what it sends, what it restores, what it reads.
#include "platform/terminal_machine.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "load/host_facts.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/dos.hpp"
#include "platform/errors.hpp"

namespace tervik {
namespace {

using namespace std::chrono_literals;

const std::string kSetup = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1003h\x1b[?1006h";
const std::string kRestore = "\x1b[?1006l\x1b[?1003l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
  }
  ~Pty() {
    closeMaster();
    ::close(slave_);
  }
  // The terminal goes away: the other side reads the end of its input.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything the machine has written so far (waits briefly for the first byte).
  std::string drain(std::chrono::milliseconds wait = 200ms) {
    std::string text;
    pollfd fd{master_, POLLIN, 0};
    int timeout = static_cast<int>(wait.count());
    while (::poll(&fd, 1, timeout) > 0) {
      char buffer[8192];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      timeout = 2;  // the rest of a burst is already on its way
    }
    return text;
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Waits (up to a bound, never hanging) until `count` keys have come in.
std::vector<std::string> readKeys(TerminalMachine& machine, const Display& display,
                                  std::size_t count) {
  std::vector<std::string> keys;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (keys.size() < count && std::chrono::steady_clock::now() < end) {
    machine.waitForInput(display, 100ms);
    while (auto k = machine.readKey()) keys.push_back(*k);
  }
  return keys;
}

constexpr auto kAtOnce = Machine::AfterCommand::returnAtOnce;

TerminalOptions overPty(const Pty& pty) {
  TerminalOptions options;
  options.inputFd = pty.slave();
  options.outputFd = pty.slave();
  options.printer = "/dev/null";
  options.graphics = GraphicsOutput::blocks;  // no question to the terminal, which answers none
  return options;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tervik-term-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TerminalMachineTest, TakesTheTerminalOverAndGivesItBack) {
  Pty pty;
  termios before{};
  ::tcgetattr(pty.slave(), &before);
  {
    TerminalMachine machine(overPty(pty));
    EXPECT_TRUE(machine.hasPointer());
    EXPECT_EQ(machine.setupSequence(), kSetup);
    EXPECT_EQ(machine.restoreSequence(), kRestore);
    EXPECT_EQ(pty.drain(), kSetup);
    termios raw{};
    ::tcgetattr(pty.slave(), &raw);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl+C must still end the program";
  }
  EXPECT_EQ(pty.drain(), kRestore);
  termios after{};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(TerminalMachineTest, WithoutMouseNoMouseReports) {
  Pty pty;
  TerminalOptions options = overPty(pty);
  options.useMouse = false;
  {
    TerminalMachine machine(options);
    EXPECT_FALSE(machine.hasPointer());
    EXPECT_EQ(pty.drain(), "\x1b[?1049h\x1b[?7l\x1b[?25l");
  }
  EXPECT_EQ(pty.drain(), "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l");
}

TEST(TerminalMachineTest, KeysAndMouseFromTheTerminal) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  display.at(1, 1) = {'H', 0x1E};
  display.textVersion = 1;
  machine.present(display, true);
  const std::string frame = pty.drain();
  EXPECT_NE(frame.find("\x1b[0m\x1b[2J"), std::string::npos);
  EXPECT_NE(frame.find("\x1b[93;44mH"), std::string::npos);

  EXPECT_FALSE(machine.readKey());
  pty.type("a\x1b[A\r");
  EXPECT_EQ(readKeys(machine, display, 3),
            (std::vector<std::string>{"a", std::string("\0H", 2), "\r"}));
  EXPECT_FALSE(machine.readKey());

  pty.type("\x1b[<0;11;6M");
  machine.waitForInput(display, 2000ms);  // a button change ends the wait
  const PointerState p = machine.pointer();
  EXPECT_EQ(p.x, 80);
  EXPECT_EQ(p.y, 40);
  EXPECT_EQ(p.buttons, 1);
  machine.setPointer(8, 16);
  EXPECT_EQ(machine.pointer().x, 8);
  EXPECT_EQ(machine.pointer().y, 16);
}

TEST(TerminalMachineTest, LoneEscapeArrivesAfterItsWait) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  pty.type("\x1b");
  // The wait ends at the Esc deadline, well before the limit, with the key ready.
  const auto start = std::chrono::steady_clock::now();
  machine.waitForInput(display, 5000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(machine.readKey(), "\x1b");
}

TEST(TerminalMachineTest, SleepKeepsKeysAndRedrawsAMovingPointer) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  display.pointerVisible = true;
  display.textVersion = 1;
  machine.present(display, true);
  pty.drain();
  pty.type("x\x1b[<35;41;13M");
  machine.sleepFor(display, 30ms);
  // The pointer cell (row 13, column 41) was redrawn inverted: 0x07 ^ 0x77 = 0x70.
  EXPECT_NE(pty.drain().find("\x1b[13;41H\x1b[30;47m "), std::string::npos);
  EXPECT_EQ(machine.readKey(), "x");
}

// Runs `body` with a machine over the pty in a child process; returns its wait status.
template <class Body>
int inChild(const Pty& pty, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 0;
    {
      TerminalMachine machine(overPty(pty));
      status = body(machine);
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A machine that waits (in its own waits, never spinning) until it is asked to end, then
// leaves with the status it was asked for.
int waitForTheEnd(TerminalMachine& machine) {
  Display display;
  for (int i = 0; i < 200 && !machine.endRequested(); ++i) machine.sleepFor(display, 50ms);
  return machine.endRequested();
}

TEST(TerminalMachineTest, EndSignalsAskTheProgramToEnd) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    Pty pty;
    const int status = inChild(pty, [&](TerminalMachine& machine) {
      ::raise(c.signal);
      return waitForTheEnd(machine);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.signal << ": " << status;
    EXPECT_EQ(pty.drain(), kSetup + kRestore) << c.signal;
  }
}

TEST(TerminalMachineTest, ASecondSignalRestoresTheTerminalAndEndsAtOnce) {
  Pty pty;
  termios before{};
  ::tcgetattr(pty.slave(), &before);
  const int status = inChild(pty, [](TerminalMachine&) {
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    return 0;  // reached only when the second signal did not end the program
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(pty.drain(), kSetup + kRestore);
  termios after{};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(TerminalMachineTest, EndOfInputIsAHangUp) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  pty.closeMaster();
  Display display;
  machine.waitForInput(display, 2000ms);
  EXPECT_EQ(machine.endRequested(), 129);
}

TEST(TerminalMachineTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  Pty pty;
  termios before{};
  ::tcgetattr(pty.slave(), &before);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own with its parent in the session: never orphaned, so it can be stopped
    // whoever started the tests.
    ::setpgid(0, 0);
    TerminalMachine machine(overPty(pty));
    Display display;
    display.at(1, 1) = {'Q', 0x07};
    display.textVersion = 1;
    machine.present(display, true);
    for (int i = 0; i < 200 && !machine.endRequested(); ++i) machine.sleepFor(display, 50ms);
    ::_exit(machine.endRequested());
  }
  const std::string started = pty.drain();
  EXPECT_EQ(started.rfind(kSetup, 0), 0u);
  ::kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(pty.drain(), kRestore);
  termios stopped{};
  ::tcgetattr(pty.slave(), &stopped);
  EXPECT_EQ(stopped.c_lflag, before.c_lflag) << "stopped with the terminal as it was";

  ::kill(child, SIGCONT);
  std::string resumed = pty.drain();
  for (int i = 0; i < 20 && resumed.find('Q') == std::string::npos; ++i) resumed += pty.drain(50ms);
  EXPECT_EQ(resumed.rfind(kSetup, 0), 0u) << resumed;
  // The whole screen is drawn again.
  EXPECT_NE(resumed.find("\x1b[0m\x1b[2J"), std::string::npos);
  EXPECT_NE(resumed.find('Q'), std::string::npos);
  termios raw{};
  ::tcgetattr(pty.slave(), &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);

  ::kill(child, SIGTERM);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
}

TEST(TerminalMachineTest, RunCommandHandsTheTerminalOverAndBack) {
  Pty pty;
  TempDir dir;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  EXPECT_EQ(
      machine.runCommand(dir.path().string(), HostCommand::shell("echo hi > out.txt"), kAtOnce), 0);
  EXPECT_EQ(readFile(dir.path() / "out.txt"), "hi\n");
  const std::string cleared = "\x1b[H\x1b[2J";
  EXPECT_EQ(pty.drain(), kRestore + cleared + kSetup);

  // A directory that is not there: the interpreter cannot start; the terminal is ours again.
  try {
    machine.runCommand((dir.path() / "missing").string(), HostCommand::shell("true"), kAtOnce);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), ErrorNumber::pathFileAccessError);
  }
  EXPECT_EQ(pty.drain(), kRestore + cleared + kSetup);

  // The next frame repaints everything.
  Display display;
  display.textVersion = 1;
  machine.present(display, true);
  EXPECT_EQ(pty.drain().rfind("\x1b[0m\x1b[2J", 0), 0u);
}

// A command starts on a cleared screen below the text the program left there, as on DOS.
TEST(TerminalMachineTest, ACommandStartsBelowTheProgramsText) {
  Pty pty;
  TempDir dir;
  TerminalMachine machine(overPty(pty));
  Display notice;
  for (Cell& cell : notice.cells) cell = Cell{32, 0x07};
  const std::string text = "Enter Exit to return to Tervik";
  for (std::size_t i = 0; i < text.size(); ++i) {
    notice.at(1, static_cast<int>(i) + 1).ch = static_cast<std::uint8_t>(text[i]);
  }
  notice.at(2, 1).ch = 0xC4;  // ─, as UTF-8 on the handed-over screen
  ++notice.textVersion;
  machine.present(notice, true);
  pty.drain();
  machine.runCommand(dir.path().string(), HostCommand::shell("true"), kAtOnce);
  EXPECT_EQ(pty.drain(), kRestore + "\x1b[H\x1b[2J" + text + "\r\n\u2500\r\n" + kSetup);
}

// The terminal is asked once what it can show: sixel graphics when its answer lists them, half
// blocks otherwise or when it does not answer; a key typed meanwhile stays a key.
TEST(TerminalMachineTest, GraphicsFollowTheTerminalsAnswer) {
  struct Case {
    const char* answer;
    bool sixel;
  };
  for (const Case& c : {Case{"\x1b[?62;4;22cx", true}, Case{"\x1b[?1;2cx", false},
                        Case{"\x1b[?64;1;2;6;9;15;18;21;22;4cx", true}, Case{"x", false}}) {
    Pty pty;
    pty.type(c.answer);
    TerminalOptions options = overPty(pty);
    options.graphics = GraphicsOutput::automatic;
    options.answerTimeout = 50ms;
    TerminalMachine machine(options);
    EXPECT_NE(pty.drain().find("\x1b[c"), std::string::npos) << c.answer;
    EXPECT_EQ(machine.sixelGraphics(), c.sixel) << c.answer;
    EXPECT_EQ(readKeys(machine, Display{}, 1), std::vector<std::string>{"x"}) << c.answer;
  }
}

// Motion is reported only while the pointer is shown; with the switch off the terminal still
// reports presses and releases, and a stop and continue keep the mode chosen.
TEST(TerminalMachineTest, MouseModesFollowTheSwitch) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  machine.setPointerMotion(false);
  EXPECT_EQ(pty.drain(), "\x1b[?1003l\x1b[?1000h");
  machine.setPointerMotion(false);
  EXPECT_EQ(pty.drain(50ms), "");
  EXPECT_EQ(machine.setupSequence(), "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(machine.restoreSequence(), kRestore);  // every mode is undone
  machine.setPointerMotion(true);
  EXPECT_EQ(pty.drain(), "\x1b[?1003h\x1b[?1006h");
  EXPECT_EQ(machine.setupSequence(), kSetup);
}

// Showing or hiding the pointer is a change of its own, drawn although no cell changed.
TEST(TerminalMachineTest, ThePointerShownOrHiddenIsDrawn) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  display.textVersion = 1;
  machine.setPointer(40 * 8, 12 * 8);
  machine.present(display, true);
  pty.drain();
  display.pointerVisible = true;
  machine.sleepFor(display, 20ms);
  EXPECT_NE(pty.drain().find("\x1b[13;41H\x1b[30;47m "), std::string::npos);
  display.pointerVisible = false;
  machine.sleepFor(display, 20ms);
  EXPECT_NE(pty.drain().find("\x1b[13;41H\x1b[37;40m "), std::string::npos);
}

// A flood of motion with the pointer shown: at most one frame per 1/60 s, whatever the rate of
// reports, and the pointer ends where the last report put it.
TEST(TerminalMachineTest, AMotionFloodDrawsAtMostSixtyFramesASecond) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  display.pointerVisible = true;
  display.textVersion = 1;
  machine.present(display, true);
  pty.drain();
  std::atomic<bool> done{false};
  std::atomic<bool> stopped{false};
  std::thread mouse([&] {
    for (int i = 0; !done; ++i) {
      const std::string report =
          "\x1b[<35;" + std::to_string(1 + i % 80) + ";" + std::to_string(1 + i / 80 % 25) + "M";
      pty.type(report);
      pty.drain(0ms);
    }
    stopped = true;
  });
  const std::uint64_t before = machine.framesDrawn();
  const auto start = std::chrono::steady_clock::now();
  machine.sleepFor(display, 300ms);
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t frames = machine.framesDrawn() - before;
  done = true;
  // A report may be blocked in a full terminal buffer: keep reading until the writer is out.
  while (!stopped) machine.sleepFor(display, 5ms);
  mouse.join();
  EXPECT_GE(frames, 2u) << "the pointer was not drawn as it moved";
  EXPECT_LE(static_cast<double>(frames), elapsed_s * 60.0 + 1.0) << frames << " in " << elapsed_s;
}

// A paste or a flood keeps at most the bound of keys, rings the bell once for what it drops,
// and keeps the keys that fit in order.
TEST(TerminalMachineTest, AFloodOfKeysIsBoundedWithOneBell) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    const std::string line(1000, 'z');
    for (int i = 0; i < 5; ++i) pty.type(line);  // blocks while the terminal's buffer is full
    typed = true;
  });
  Display display;
  // Busy, no reads; the machine still takes the bytes in, so the typist gets them all out.
  for (int i = 0; i < 1000 && !typed; ++i) machine.sleepFor(display, 20ms);
  typist.join();
  machine.sleepFor(display, 20ms);
  std::size_t keys = 0;
  while (machine.readKey()) ++keys;
  EXPECT_EQ(keys, KeyQueue::kCapacity);
  const std::string sent = pty.drain();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 1) << "one bell for the dropped keys";
}

// A press and its release that arrive together are one click: the poll that follows sees the
// button down once, then up.
TEST(TerminalMachineTest, APressAndReleaseTogetherAreOneClick) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  Display display;
  pty.type("\x1b[<0;7;4M\x1b[<0;7;4m");
  EXPECT_TRUE(machine.waitForPoll(display, 5000ms));
  const PointerState first = machine.pointer();
  EXPECT_EQ(first.buttons, 1);
  EXPECT_EQ(first.x, 48);
  EXPECT_EQ(first.y, 24);
  EXPECT_FALSE(machine.buttonDown());
  EXPECT_EQ(machine.pointer().buttons, 0);
}

// Plays the user at the terminal: once `prompt` shows, types `keys`. Collects what was shown.
class User {
 public:
  User(Pty& pty, std::string prompt, std::string keys)
      : thread_([this, &pty, prompt = std::move(prompt), keys = std::move(keys)] {
          const auto end = std::chrono::steady_clock::now() + 5s;
          while (seen_.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < end)
            seen_ += pty.drain(20ms);
          pty.type(keys);
          seen_ += pty.drain(100ms);
        }) {}
  std::string seen() {
    thread_.join();
    return seen_;
  }

 private:
  std::string seen_;
  std::thread thread_;
};

constexpr auto kKeep = Machine::AfterCommand::keepFailure;
const std::string kPressAnyKey = "Press any key to return to Tervik.";

// From the menus: the program runs on a cleared screen; a failure, or a program that cannot
// start, stays on the screen until any key, which is not typed anywhere; success returns.
TEST(TerminalMachineTest, AFailedOutsideProgramStaysOnScreenUntilAKey) {
  Pty pty;
  TempDir dir;
  TerminalMachine machine(overPty(pty));
  pty.drain();

  User user(pty, kPressAnyKey, "x");
  EXPECT_EQ(
      machine.runCommand(dir.path().string(), HostCommand::shell("echo broken; exit 3"), kKeep), 3);
  const std::string failed = user.seen();
  EXPECT_EQ(failed.rfind(kRestore + "\x1b[H\x1b[2J", 0), 0u) << failed;
  const auto report = failed.find("broken");
  ASSERT_NE(report, std::string::npos) << failed;
  EXPECT_NE(failed.find(kPressAnyKey, report), std::string::npos) << failed;
  EXPECT_FALSE(machine.readKey()) << "the key that returned is nobody's key";

  User again(pty, kPressAnyKey, "\r");
  EXPECT_EQ(
      machine.runCommand((dir.path() / "missing").string(), HostCommand::shell("true"), kKeep),
      127);
  const std::string cannot = again.seen();
  EXPECT_NE(cannot.find((dir.path() / "missing").string() + ": No such file or directory"),
            std::string::npos)
      << cannot;
  EXPECT_NE(cannot.find(kPressAnyKey), std::string::npos) << cannot;

  EXPECT_EQ(machine.runCommand(dir.path().string(), HostCommand::shell("true"), kKeep), 0);
  EXPECT_EQ(pty.drain(), kRestore + "\x1b[H\x1b[2J" + kSetup) << "success returns at once";
}

// The emergency path while a failure waits for its key: the terminal is not left raw.
TEST(TerminalMachineTest, AnEmergencyWhileAFailureIsShownRestoresTheTerminal) {
  Pty pty;
  TempDir dir;
  termios before{};
  ::tcgetattr(pty.slave(), &before);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    TerminalMachine machine(overPty(pty));
    machine.runCommand(dir.path().string(), HostCommand::shell("exit 1"), kKeep);
    ::_exit(0);  // reached only when the signal did not end the program
  }
  std::string seen;
  for (int i = 0; i < 100 && seen.find(kPressAnyKey) == std::string::npos; ++i) {
    seen += pty.drain(50ms);
  }
  ASSERT_NE(seen.find(kPressAnyKey), std::string::npos) << seen;
  ::kill(child, SIGABRT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  termios after{};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// Keys typed while an outside program runs are its own: what it leaves unread is not replayed
// to the menus afterwards.
TEST(TerminalMachineTest, KeysTypedForAnOutsideProgramAreNotReplayed) {
  Pty pty;
  TempDir dir;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  User user(pty, "ready", "ab\ncd");
  EXPECT_EQ(machine.runCommand(dir.path().string(),
                               HostCommand::shell("echo ready; read line; echo \"$line\" > got"),
                               kAtOnce),
            0);
  user.seen();
  EXPECT_EQ(readFile(dir.path() / "got"), "ab\n");
  Display display;
  machine.sleepFor(display, 20ms);
  EXPECT_FALSE(machine.readKey());
}

void writeProgram(const std::filesystem::path& path, std::string_view text,
                  std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, perms);
}

// The names below `directory` that a command injected there would have made.
std::string injected(const std::filesystem::path& directory) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("PWNED", 0) == 0) names += name + " ";
  }
  return names;
}

// Programs start with execv on their host path: a data directory whose name is shell syntax,
// and the words after a typed program path, never reach a shell.
TEST(TerminalMachineTest, ProgramsStartWithoutAShell) {
  Pty pty;
  TempDir dir;
  const std::filesystem::path& root = dir.path();
  // Records its arguments, one a line.
  writeProgram(root / "X", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/x-args\"\n");
  std::filesystem::create_directories(root / "X ;touch PWNED; :");
  std::filesystem::create_directories(root / "Z ;touch PWNED2 #");
  DriveRoots roots;
  roots[2] = root;
  const DosSystem dos(roots, root);
  TerminalMachine machine(overPty(pty));
  pty.drain();

  // The viewer's path as Read Manual builds it from such a data directory.
  for (const std::string dataPath : {"C:\\X ;touch PWNED; :", "Z ;touch PWNED2 #"}) {
    User user(pty, kPressAnyKey, "x");
    EXPECT_EQ(
        machine.runCommand(root.string(), programCommand(dos, dataPath + "\\TKDOCS.COM"), kKeep), 1)
        << dataPath;
    EXPECT_NE(user.seen().find("Bad command or file name"), std::string::npos) << dataPath;
  }
  EXPECT_FALSE(std::filesystem::exists(root / "x-args")) << "the program beside it was started";

  // A typed line: each word after the program is one argument of it.
  EXPECT_EQ(
      machine.runCommand(
          root.string(),
          hostCommandFor(dos, "C:\\X ;touch PWNED3 $(touch PWNED4) `touch PWNED5` |", ""), kAtOnce),
      0);
  EXPECT_EQ(readFile(root / "x-args"), ";touch\nPWNED3\n$(touch\nPWNED4)\n`touch\nPWNED5`\n|\n");
  EXPECT_EQ(injected(root), "");

  // A program file without #! runs as a shell script, as execvp would run it; its path stays one
  // argument.
  std::filesystem::create_directories(root / "MY ;DIR");
  writeProgram(root / "MY ;DIR" / "P.COM", "printf '%s\\n' \"$0\" \"$@\" > got\n");
  EXPECT_EQ(machine.runCommand(root.string(),
                               HostCommand::program((root / "MY ;DIR" / "P.COM").string(), {"a b"}),
                               kAtOnce),
            0);
  EXPECT_EQ(readFile(root / "got"), (root / "MY ;DIR" / "P.COM").string() + "\na b\n");

  // One that may not be run says so, by its own path, until a key.
  const auto locked = root / "LOCKED.COM";
  writeProgram(locked, "#!/bin/sh\n", std::filesystem::perms::owner_read);
  User user(pty, kPressAnyKey, "x");
  EXPECT_EQ(machine.runCommand(root.string(), HostCommand::program(locked.string()), kKeep), 127);
  EXPECT_NE(user.seen().find(locked.string() + ": Permission denied"), std::string::npos);
  EXPECT_EQ(injected(root), "");
}

TEST(TerminalMachineTest, PrinterTargets) {
  Pty pty;
  TempDir dir;
  const auto file = dir.path() / "printer.txt";
  {
    std::ofstream(file) << "old ";
    TerminalOptions options = overPty(pty);
    options.printer = file.string();
    TerminalMachine machine(options);
    machine.print("AB");
    machine.print("CD\r\n");
  }
  EXPECT_EQ(readFile(file), "old ABCD\r\n");

  // Each page is a job of its own: the spooler gets the page, its input ends, it finishes.
  const auto piped = dir.path() / "piped.txt";
  {
    TerminalOptions options = overPty(pty);
    options.printer = "|{ cat; echo end of job; } >> '" + piped.string() + "'";
    TerminalMachine machine(options);
    machine.print("page one\r\n");
    machine.print("\f\r\n");
    EXPECT_EQ(readFile(piped), "page one\r\n\f\r\nend of job\n");
    machine.print("page two\f");
    machine.print("no form feed yet");
  }  // the pipe is closed and the spooler waited for here
  EXPECT_EQ(readFile(piped),
            "page one\r\n\f\r\nend of job\npage two\fend of job\nno form feed yetend of job\n");

  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string target;
    ErrorNumber number;
  };
  const Case cases[] = {
      {"/dev/tervik-no-such-printer", ErrorNumber::deviceTimeout},
      {(dir.path() / "no-dir" / "file").string(), ErrorNumber::deviceTimeout},
      {dir.path().string(), ErrorNumber::deviceIoError},  // a directory cannot be written
      {"|exit 0", ErrorNumber::deviceIoError},            // the spooler is gone before the page
      // Nobody reads: a FIFO without a reader, a spooler that stops reading. Never blocks.
      {fifo.string(), ErrorNumber::deviceTimeout},
      {"|sleep 30", ErrorNumber::deviceTimeout},
  };
  for (const auto& c : cases) {
    TerminalOptions options = overPty(pty);
    options.printer = c.target;
    options.printerTimeout = 100ms;
    TerminalMachine machine(options);
    try {
      // Large enough that a vanished spooler cannot swallow it into the pipe's buffer.
      machine.print(std::string(1 << 20, 'x'));
      ADD_FAILURE() << c.target << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), c.number) << c.target;
    }
  }
}

// The processes of a process group that are not yet zombies.
int runningInGroup(pid_t group) {
  int running = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    // "pid (name) state ppid pgrp ...": the name may hold blanks, so read after its ")".
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z' && state != 'X') {
      ++running;
    }
  }
  return running;
}

// A spooler that takes the page but never finishes its job holds nothing: after the page it has
// the printer timeout, then it goes with everything it started, and the page fails with 24.
TEST(TerminalMachineTest, ASpoolerThatNeverFinishesTimesOut) {
  Pty pty;
  TempDir dir;
  const auto group = dir.path() / "group";
  const std::string cases[] = {
      "cat >/dev/null; sleep 30", "sleep 30",
      "trap '' TERM; cat >/dev/null; sleep 30",  // deaf to the polite request
  };
  for (const std::string& command : cases) {
    std::filesystem::remove(group);
    TerminalOptions options = overPty(pty);
    // The spooler leads its own process group; it says which.
    options.printer = "|echo $$ > '" + group.string() + "'; " + command;
    options.printerTimeout = 200ms;
    const auto begin = std::chrono::steady_clock::now();
    {
      TerminalMachine machine(options);
      try {
        machine.print("a page\r\n\f\r\n");
        ADD_FAILURE() << command << ": no failure";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), ErrorNumber::deviceTimeout) << command;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << command;
    // A spooler ended before it could say is gone with its group too.
    if (const std::string leader = readFile(group); !leader.empty()) {
      // A signal takes a moment to land; a zombie waits for init, which may take its time.
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (runningInGroup(std::stoi(leader)) > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(runningInGroup(std::stoi(leader)), 0) << command << ": a spooler process is left";
    }
  }
}

TEST(TerminalMachineTest, SmallTerminalWaitsUntilItGrows) {
  Pty pty;
  winsize small{};
  small.ws_row = 20;
  small.ws_col = 60;
  ::ioctl(pty.master(), TIOCSWINSZ, &small);
  TerminalMachine machine(overPty(pty));
  pty.drain();
  Display display;
  display.at(1, 1) = {'Z', 0x07};
  display.textVersion = 1;
  // Grows the terminal once the message is up; present() returns only after that.
  std::string seen;
  std::thread user([&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (seen.find("Please enlarge it.") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      seen += pty.drain(50ms);
    }
    winsize large{};
    large.ws_row = 25;
    large.ws_col = 80;
    ::ioctl(pty.master(), TIOCSWINSZ, &large);
    ::kill(::getpid(), SIGWINCH);  // the pty is not our controlling terminal, so say it ourselves
  });
  machine.present(display, false);
  user.join();
  EXPECT_NE(seen.find("60x20. Please enlarge it."), std::string::npos) << seen;
  const std::string after = pty.drain();
  EXPECT_NE(after.find("\x1b[0m\x1b[2J"), std::string::npos);
  EXPECT_NE(after.find('Z'), std::string::npos);
}

TEST(TerminalMachineTest, HostServices) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  pty.drain();
  machine.beep();
  machine.tone(1000, 1);
  EXPECT_EQ(pty.drain(), "\a\a");
  EXPECT_GT(machine.freeMemory(), 0);
  ::setenv("TERVIK_TEST_VALUE", "C:\\TK", 1);
  EXPECT_EQ(machine.environmentValue("TERVIK_TEST_VALUE"), "C:\\TK");
  EXPECT_EQ(machine.environmentValue("TERVIK_TEST_UNSET_VALUE"), "");
  const LocalTime t = machine.now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.millisecond >= 0 && t.millisecond < 1000);
}

// The memory test must be able to take what freeMemory reports: the process's own data limit
// bounds it.
TEST(TerminalMachineTest, FreeMemoryStaysUnderTheDataLimit) {
  Pty pty;
  TerminalMachine machine(overPty(pty));
  long long pages[6] = {};
  {
    std::ifstream statm("/proc/self/statm");
    for (long long& value : pages) statm >> value;
  }
  const long long used = pages[5] * ::sysconf(_SC_PAGESIZE);
  constexpr long long kHeadroom = 64LL << 20;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(used + kHeadroom);
  ASSERT_EQ(::setrlimit(RLIMIT_DATA, &lowered), 0);
  const std::int32_t free = machine.freeMemory();
  ::setrlimit(RLIMIT_DATA, &saved);
  EXPECT_GT(free, 0);
  // The heap may give back a page or two between the two readings.
  EXPECT_LE(free, kHeadroom + (1LL << 20));
}

// The DOS machine's free memory and the full load's room are one reading of the same view: a
// fixture tree's meminfo and cgroup levels give both the same answer.
TEST(TerminalMachineTest, FreeMemoryIsTheLoadsRoomThroughTheSameView) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below the tree's root
    std::int32_t free;
  };
  constexpr std::int32_t kMiB = 1 << 20;
  const Case cases[] = {
      {"MemAvailable alone",
       {{"proc/meminfo", "MemFree: 1024 kB\nMemAvailable: 8192 kB\n"}},
       8 * kMiB},
      {"MemFree on a kernel without MemAvailable",
       {{"proc/meminfo", "MemFree: 6144 kB\n"}},
       6 * kMiB},
      {"a parent group's limit less its usage",
       {{"proc/meminfo", "MemAvailable: 8192 kB\n"},
        {"proc/self/cgroup", "0::/job/step\n"},
        {"sys/fs/cgroup/job/memory.max", "4194304\n"},
        {"sys/fs/cgroup/job/memory.current", "1048576\n"},
        {"sys/fs/cgroup/job/step/memory.max", "max\n"}},
       3 * kMiB},
      {"a version 1 memory controller",
       {{"proc/meminfo", "MemAvailable: 8192 kB\n"},
        {"proc/self/cgroup", "5:cpu,memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2097152\n"},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1048576\n"}},
       kMiB},
      {"more than an int32 holds",
       {{"proc/meminfo", "MemAvailable: 8388608 kB\n"}},
       std::numeric_limits<std::int32_t>::max()},
  };
  Pty pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    for (const auto& [name, text] : c.files) {
      std::filesystem::create_directories((tree.path() / name).parent_path());
      std::ofstream(tree.path() / name) << text;
    }
    // No pages in use, so only the tree's limits bound the room.
    std::filesystem::create_directories(tree.path() / "proc/self");
    std::ofstream(tree.path() / "proc/self/statm") << "0 0 0 0 0 0 0\n";
    const HostView view{.sys = tree.path() / "sys", .proc = tree.path() / "proc"};
    TerminalOptions options = overPty(pty);
    options.host = view;
    TerminalMachine machine(options);
    EXPECT_EQ(machine.freeMemory(), c.free);
    const std::uint64_t room = memoryRoom(HostReader(view).memoryReport(), 0);
    EXPECT_EQ(std::min<std::uint64_t>(room, std::numeric_limits<std::int32_t>::max()),
              static_cast<std::uint64_t>(machine.freeMemory()));
  }
}

}  // namespace
}  // namespace tervik
