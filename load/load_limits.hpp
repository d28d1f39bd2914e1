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

namespace tervik {

std::optional<std::uint64_t> parseSize(std::string_view text);

// "512M", "1.5G", "13.2G" or plain bytes below 1K: the largest unit that keeps a whole number
// part, one decimal when not exact, rounded down so that the text, read back, is never more.
std::string formatSize(std::uint64_t bytes);

// nullopt when `requested` fits under `limit`, otherwise the most that can be given (`limit`).
std::optional<std::uint64_t> sizeOverLimit(std::uint64_t requested, std::uint64_t limit);

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

// One level of the process's memory cgroup, own group first, then its parents: the texts of
// memory.max and memory.current (version 2) or memory.limit_in_bytes and memory.usage_in_bytes
// (version 1); nullopt where the file is missing.
struct CgroupMemory {
  std::optional<std::string> limit{};
  std::optional<std::string> usage{};
};

struct MemoryReport {
  std::string meminfo{};  // the text of /proc/meminfo
  std::vector<CgroupMemory> cgroups{};
  std::optional<std::uint64_t> addressLimit{};  // RLIMIT_AS; nullopt = unlimited
  std::optional<std::uint64_t> dataLimit{};     // RLIMIT_DATA; nullopt = unlimited
  std::uint64_t mappedBytes = 0;  // the process's address space, which RLIMIT_AS counts
  std::uint64_t dataBytes = 0;    // its data and stack, near enough what RLIMIT_DATA counts
  // The address space a new thread's stack takes, its guard page included; both rlimits count
  // it.
  std::uint64_t threadStackBytes = 0;
  // What the process may hold in RAM (RLIMIT_MEMLOCK); nullopt = no limit (or root, whom the
  // limit does not bind).
  std::optional<std::uint64_t> lockLimit{};
};

// What the machine can give a load on `threads` workers without swapping: the smallest of
// MemAvailable (MemFree on a kernel without it), each cgroup level's limit less its usage
// ("max" = none) and each rlimit less what the process already uses and the workers' stacks
// will. Zero when nothing is known.
std::uint64_t memoryRoom(const MemoryReport& report, unsigned threads);
// The "Key:   12345 kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key);
std::uint64_t memoryReserve(std::uint64_t room);
// The room less its reserve, zero when the reserve is larger: the most a memory load may take.
std::uint64_t memoryLimit(const MemoryReport& report, unsigned threads);
// Reads meminfo and the process's files below `proc`, the cgroup levels below `sys`.
MemoryReport readMemoryReport(const std::filesystem::path& proc = "/proc",
                              const std::filesystem::path& sys = "/sys");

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
