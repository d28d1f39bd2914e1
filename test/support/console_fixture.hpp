#pragma once
// A Console on the headless machine, with drive C: mapped to a fresh temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/startup.hpp"
#include "core/console.hpp"
#include "test/support/headless_machine.hpp"
#include "test/support/screen.hpp"

namespace tervik::testing {

// A temporary directory that removes itself.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to a file below the directory and returns its host path.
  std::filesystem::path write(const std::string& name, std::string_view bytes) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The same outside a test fixture, for benchmarks; the script never runs out.
struct HeadlessConsole {
  HeadlessConsole();
  TempDir temp;
  HeadlessMachine machine;
  DosSystem dos;
  Console console;
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest();

  std::string row(int r) { return rowText(console.display(), r); }

  TempDir temp;
  HeadlessMachine machine;
  std::unique_ptr<DosSystem> dos;
  std::unique_ptr<Console> consolePtr;
  Console& console;
};

// The adapter as the tables name it: VGA, MCGA, EGA, CGA or MONO; anything else is none.
inline VideoAdapter adapterNamed(std::string_view name) {
  if (name == "VGA") return VideoAdapter::vga;
  if (name == "MCGA") return VideoAdapter::mcga;
  if (name == "EGA") return VideoAdapter::ega;
  if (name == "CGA") return VideoAdapter::cga;
  if (name == "MONO") return VideoAdapter::mono;
  return VideoAdapter::none;
}

// A ConsoleTest with program, menu and run state of its own, as main hands them down.
class ProgramTest : public ConsoleTest {
 protected:
  AppState app;
  ProgramState& program = app.program;
  RunState& runState = app.run;
  MenuState& menu = app.menu;
};

}  // namespace tervik::testing
