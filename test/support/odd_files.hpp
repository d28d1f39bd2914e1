#pragma once
// Files that are no data file: a device that never ends, a FIFO nobody writes to, a regular file
// far longer than any the program writes; and how many bytes this process has read.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tervik::testing {

enum class OddFile { devZero, fifo, huge };

struct OddFileCase {
  OddFile kind;
  const char* what;
};

inline constexpr OddFileCase kOddFiles[] = {
    {OddFile::devZero, "a link to /dev/zero"},
    {OddFile::fifo, "a FIFO"},
    {OddFile::huge, "a 4 MB file"},
};

// A huge file starts with `start`; the rest is a hole, so it costs no disk space.
inline void makeOddFile(const std::filesystem::path& path, OddFile kind,
                        std::string_view start = "", std::uintmax_t hugeSize = 4u << 20) {
  std::filesystem::remove(path);
  switch (kind) {
    case OddFile::devZero: std::filesystem::create_symlink("/dev/zero", path); break;
    case OddFile::fifo: ::mkfifo(path.c_str(), 0600); break;
    case OddFile::huge:
      std::ofstream(path, std::ios::binary) << start;
      std::filesystem::resize_file(path, hugeSize);
      break;
  }
}

// The bytes this process has had from read calls so far (Linux task I/O accounting).
inline long long bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string field;
  long long value = -1;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

}  // namespace tervik::testing
