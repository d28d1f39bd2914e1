/*
 * Gives each test a temporary directory of its own, mapped as drive C: and used as the start
 * directory of a DosSystem, with a Console built on top of it. TempDir creates the directory on
 * construction and deletes it with everything in it on destruction. HeadlessConsole and
 * ConsoleTest build the same stack in member order: the directory, then the machine, the drive
 * layer and the console. HeadlessConsole also raises the idle limits so long benchmark runs do not
 * stop.
 */
#include "test/support/console_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tervik::testing {

namespace {
std::filesystem::path freshTempPath() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path() /
              ("tervik-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Anything left over from an earlier process with the same id is cleared first.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

DriveRoots rootsFor(const std::filesystem::path& c) {
  DriveRoots roots;
  // Only slot 2, drive C:, is mapped.
  roots[2] = c;
  return roots;
}
}  // namespace

TempDir::TempDir() : path_(freshTempPath()) {}

TempDir::~TempDir() {
  // The error_code overload is used so a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view bytes) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (path_ / name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HeadlessConsole::HeadlessConsole()
    : dos(rootsFor(temp.path()), temp.path()), console(machine, dos, machine.host) {
  // A thousand hours and the largest poll count keep readKey from throwing ScriptExhausted during
  // a benchmark whose script is empty.
  machine.setIdleLimit(std::chrono::hours(1000), std::numeric_limits<long>::max());
}

// Members are initialised in declaration order: the DosSystem before the Console that uses it, and
// the reference only after consolePtr holds the console.
ConsoleTest::ConsoleTest()
    : dos(std::make_unique<DosSystem>(rootsFor(temp.path()), temp.path())),
      consolePtr(std::make_unique<Console>(machine, *dos, machine.host)),
      console(*consolePtr) {}

}  // namespace tervik::testing
