#pragma once
// The one global record that the whole program reads and writes.
#include <array>
#include <string>

#include "core/numbers.hpp"

namespace tervik {

inline constexpr const char* kOn = "ON";
inline constexpr const char* kOff = "OFF";

// Positions in `testSwitch`.
enum class TestIndex { disk, textMonitor, math, printer, graphics, memory };

// The options a configuration file saves.
struct RunOptions {
  std::string spareSwitch;
  std::string showElapsed;
  std::string logSwitch;
  std::array<std::string, 6> testSwitch;
  std::string& test(TestIndex index) { return testSwitch[static_cast<std::size_t>(index)]; }
  const std::string& test(TestIndex index) const {
    return testSwitch[static_cast<std::size_t>(index)];
  }
  std::string continuousRun;
  Single runHours = 0;
  std::array<std::string, 8> driveSwitch;  // drives A to H
};

struct ColorSet {
  Integer foreground = 0;
  Integer background = 0;
  Integer backgroundChar = 0;
};

// Menu bar: 9 menus (the ninth ends the titles) by 11 slots (title, 9 items, help line).
using MenuBar = std::array<std::array<std::string, 11>, 9>;

struct ProgramState : RunOptions, ColorSet {
  std::array<std::string, 8> driveName;

  // Found at start-up.
  std::string dataPath;
  std::string startDirectory;
  std::string listDirectory;
  std::string adapterName;
  std::string mouseState;

  // Menu state.
  MenuBar menuBar;
  std::string menuCaption;
  Integer menuNumber = 0;
  Integer menuItem = 0;
  Integer menuRow = 0;
  Integer menuColumn = 0;
  Integer menuChoice = 0;
  std::string currentConfig;

  // Dialog exchange.
  std::string dialogAnswer;
  std::string lastKey;
  std::string buttonState;
  Integer mouseColumn = 0;
  Integer mouseRow = 0;
  std::string fileMask;
  std::string selectMode;
  std::string chosenFile;
  std::string fileToView;

  // 1 while the text screen is in use; the graphics test clears it, every menu pass sets it.
  Integer textModeActive = 0;
};

// The program's state; tests reset it with `state() = ProgramState{}`.
ProgramState& state();

// `directory` joined to `name` with a "\" between them unless the directory ends in one.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace tervik
