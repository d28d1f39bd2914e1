#pragma once
// What the program knows and keeps between actions; main owns it and hands it down.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/numbers.hpp"

namespace tervik {

// An option that is on or off. A configuration file may put any text into one: a text other
// than ON and OFF counts as off, yet the menu shows it and a save writes it back as it was read,
// and a toggle leaves it.
class Switch {
 public:
  constexpr Switch() = default;
  // Implicit, so that `= true` switches on; a text must go through fromText, not become a bool.
  constexpr Switch(bool on) : state_(on ? State::on : State::off) {}
  Switch(const char*) = delete;
  // The switch a file's line stands for.
  static Switch fromText(std::string_view text);

  constexpr bool isOn() const { return state_ == State::on; }
  // ON, OFF, or the other text as read.
  std::string text() const;
  // On and off change places; another text stays.
  void toggle();

  friend bool operator==(const Switch&, const Switch&) = default;

 private:
  enum class State : unsigned char { off, on, other };
  State state_ = State::off;
  std::string other_{};
};

// Positions in `testSwitch`; a new test takes the next value before `count`, and its row in the
// test table.
enum class TestIndex { disk, textMonitor, math, printer, graphics, memory, count };
// The test table asserts that it has a row for each.
inline constexpr std::size_t kTestCount = static_cast<std::size_t>(TestIndex::count);

// The options a configuration file saves.
struct RunOptions {
  Switch spareSwitch;
  Switch showElapsed;
  Switch logSwitch;
  std::array<Switch, kTestCount> testSwitch;
  Switch& test(TestIndex index) { return testSwitch[static_cast<std::size_t>(index)]; }
  const Switch& test(TestIndex index) const { return testSwitch[static_cast<std::size_t>(index)]; }
  Switch continuousRun;
  Single runHours = 0;
  std::array<Switch, 8> driveSwitch;  // drives A to H
};

// The display adapter that start-up found by trying graphics modes; none before it looked.
enum class VideoAdapter { none, vga, mcga, ega, cga, mono };

struct ColorSet {
  Integer foreground = 0;
  Integer background = 0;
  Integer backgroundChar = 0;
};

struct ProgramState : RunOptions, ColorSet {
  std::array<std::string, 8> driveName;

  // Found at start-up.
  std::string dataPath;
  std::string startDirectory;
  std::string listDirectory;
  VideoAdapter adapterName = VideoAdapter::none;
  bool mouseState = false;  // a mouse driver answered (or the Options menu turned it on)

  // The configuration file last saved, loaded or chosen for deletion.
  std::string currentConfig;

  // While the text screen is in use; the graphics test clears it, every menu pass sets it.
  bool textModeActive = false;
};

// `directory` joined to `name` with a "\" between them unless the directory ends in one.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace tervik
