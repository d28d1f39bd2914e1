// libFuzzer target: DOS paths and directory changes on scratch drives C: and D: never lead out
// of the drive they name through "..". Each input line is a path to resolve, or "> PATH" to
// make current first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "test/support/console_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tervik::DosSystem;

// c/Work/Sub/Note.txt, c/Work/Data.TXT, c/LOGS, c/Logs, d/Inner, and a sibling the drives
// must not reach.
struct ScratchDrives {
  tervik::testing::TempDir temp;
  tervik::DriveRoots roots;
  ScratchDrives() {
    for (const char* dir : {"c/Work/Sub", "c/LOGS", "c/Logs", "d/Inner", "outside/Work"}) {
      fs::create_directories(temp.path() / dir);
    }
    std::ofstream(temp.path() / "c/Work/Data.TXT") << "data";
    std::ofstream(temp.path() / "c/Work/Sub/Note.txt") << "note";
    roots[2] = temp.path() / "c";
    roots[3] = temp.path() / "d";
  }
};

// The drive a DOS path names, by its letter or the current one.
const fs::path& rootFor(const ScratchDrives& drives, const DosSystem& dos, std::string_view path) {
  char letter = path.size() >= 2 && path[1] == ':' ? path[0] : dos.currentDrive();
  if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
  return *drives.roots[static_cast<std::size_t>(letter - 'A')];
}

// Below the root, and no ".." on the way: on the host a ".." after a symlink leads elsewhere.
void checkInside(const fs::path& root, const fs::path& host) {
  auto at = host.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++at) {
    if (at == host.end() || *at != *r) std::abort();
  }
  for (; at != host.end(); ++at) {
    if (*at == "..") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDrives drives;
  DosSystem dos(drives.roots, drives.roots[2]->string() + "/Work");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    const bool change = line.starts_with("> ");
    if (change) line.remove_prefix(2);
    try {
      // Resolving first refuses the drives that are not mapped.
      const fs::path host = dos.resolve(line);
      checkInside(rootFor(drives, dos, line), host);
      if (change) dos.changeDirectory(line);
      for (const char drive : {'C', 'D'}) {
        const fs::path current = dos.resolve(dos.currentDirectory(drive));
        checkInside(*drives.roots[static_cast<std::size_t>(drive - 'A')], current);
      }
    } catch (const tervik::Failure&) {
      // A refused path is an answer, not a fault.
    }
  }
  return 0;
}
