#pragma once
// How much the full load may take from this machine: memory, disk room and threads. The rules
// are pure functions over what the host reports; thin readers fetch those reports.
//
// Sizes are binary: K = 1024, M = 1024 K, G, T, P likewise; "512M", "512MB", "512MiB" and
// "512m" are the same. A fraction is allowed with a unit ("1.5G"), whole bytes rounded down,
// because the messages name limits as "13.2G" and the user may type that back. Refused: empty
// text, signs, spaces, a fraction of a byte, an unknown unit, zero and anything above 2^64 - 1.
//
// Memory reserve: the larger of 256 MiB and 1/16 of the room. MemAvailable is the kernel's
// estimate, and the program, its screen, the page cache of the system and the other processes
// still need room while the test holds its memory; 256 MiB covers a small machine, 1/16 keeps a
// large one clear of swapping and the OOM killer as its other processes grow with it.
// Disk reserve: the larger of 256 MiB and 5% of the file system's size, the same share that a
// file system usually keeps back for its owner, so that filling it never starves the others.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_probe.hpp"

namespace tervik {

std::optional<std::uint64_t> parseSize(std::string_view text);

// "512M", "1.5G", "13.2G" or plain bytes below 1K: the largest unit that keeps a whole number
// part, one decimal when not exact, rounded down so that the text, read back, is never more.
std::string formatSize(std::uint64_t bytes);

// nullopt when `requested` fits under `limit`, otherwise the most that can be given (`limit`).
std::optional<std::uint64_t> sizeOverLimit(std::uint64_t requested, std::uint64_t limit);

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

// The memory report and its room are read in platform/memory_probe.hpp, which the DOS
// machine's free memory shares.
std::uint64_t memoryReserve(std::uint64_t room);
// The room less its reserve, zero when the reserve is larger: the most a memory load may take.
std::uint64_t memoryLimit(const MemoryReport& report, unsigned threads);

struct DiskReport {
  std::uint64_t room = 0;   // free blocks an unprivileged writer may use, in bytes
  std::uint64_t total = 0;  // the file system's size in bytes
  int error = 0;            // errno of statvfs; the sizes are zero then
};

struct DiskSize {
  std::uint64_t bytes = 0;
  bool reduced = false;  // less than the usual size, for want of room
};

inline constexpr std::uint64_t kDiskDefaultBytes = kGiB;

std::uint64_t diskReserve(std::uint64_t total);
// Room less its reserve, zero when the reserve is larger: the most a disk load may write.
std::uint64_t diskLimit(const DiskReport& report);
// 1 GiB, or as much as the limit allows when that is less (a drive with less room tests less).
DiskSize defaultDiskSize(const DiskReport& report);
DiskReport readDiskReport(const std::filesystem::path& directory);

// The threads for a load: the online processors, or the ones this process may run on when
// fewer (taskset, a cpuset); a value that is unknown (zero or less) is left out; at least 1.
unsigned loadThreads(long online, int allowed);
unsigned readLoadThreads();

}  // namespace tervik
