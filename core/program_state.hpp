#pragma once
// What the program knows and keeps between actions; main owns it and hands it down.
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

struct ProgramState : RunOptions, ColorSet {
  std::array<std::string, 8> driveName;

  // Found at start-up.
  std::string dataPath;
  std::string startDirectory;
  std::string listDirectory;
  std::string adapterName;
  std::string mouseState;

  // The configuration file last saved, loaded or chosen for deletion.
  std::string currentConfig;

  // 1 while the text screen is in use; the graphics test clears it, every menu pass sets it.
  Integer textModeActive = 0;
};

// `directory` joined to `name` with a "\" between them unless the directory ends in one.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace tervik
