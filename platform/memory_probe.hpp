#pragma once
// How much memory the host would still give this process: one reading of meminfo, the memory
// cgroups and the rlimits, for the DOS machine's free memory and the full load's limits alike,
// so that the two never give different answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_view.hpp"

namespace tervik {

// One level of the process's memory cgroup, own group first, then its parents: the texts of
// memory.max and memory.current (version 2) or memory.limit_in_bytes and memory.usage_in_bytes
// (version 1); nullopt where the file is missing.
struct CgroupMemory {
  std::optional<std::string> limit{};
  std::optional<std::string> usage{};
};

struct MemoryReport {
  std::string meminfo{};  // the text of proc/meminfo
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
// The "Key:   12345 kB" line of proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key);
// Reads meminfo and the process's files below the view's proc, the cgroup levels below its sys.
MemoryReport readMemoryReport(const HostView& host = {});

// The room with no worker added, clamped to what an int32 holds: what the DOS machine reports
// free.
std::int32_t freeMemory(const MemoryReport& report);
std::int32_t hostFreeMemory(const HostView& host = {});

}  // namespace tervik
