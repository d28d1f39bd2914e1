/*
 * Gathers the host's memory figures once into a MemoryReport and turns them into one byte count
 * that a load may still take. readMemoryReport reads proc/meminfo and each memory cgroup named in
 * proc/self/cgroup, together with its parent directories. It also reads the soft rlimits, the
 * statm sizes and the default thread stack. memoryRoom then keeps the smallest bound it can parse.
 * freeMemory and hostFreeMemory clamp that room, with no workers added, to an int32.
 */
#include "platform/memory_probe.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tervik {

namespace {

// 128 bits so that threads times stack size, plus the bytes in use, cannot wrap before being
// clamped to kMax.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text with no leading digits, or a value past 64 bits, gives nullopt; text after the digits is
  // ignored.
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// Saturating subtraction: limit 100 with usage 120 gives 0, not a wrapped huge value.
std::uint64_t less(std::uint64_t room, std::uint64_t used) {
  return room > used ? room - used : 0;
}

std::optional<std::string> readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> softLimit(int resource) {
  rlimit limit{};
  // A failed call and an unlimited soft limit both give nullopt, which memoryRoom takes as no
  // bound.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The group and its parents up to the mount point, each level's limit and usage, own group
// first: a parent's limit holds for all below it.
void readCgroupLevels(const std::filesystem::path& mount, std::string_view group,
                      std::string_view limitFile, std::string_view usageFile,
                      std::vector<CgroupMemory>& levels) {
  std::vector<std::filesystem::path> chain{mount};
  // For group "/a/b" the chain is mount, mount/a, mount/a/b; relative_path drops the leading slash
  // so the join stays under the mount.
  for (const auto& part : std::filesystem::path(group).relative_path()) {
    // Skipping "." and ".." keeps the chain from climbing above the mount.
    if (part.empty() || part == "." || part == "..") continue;
    chain.push_back(chain.back() / part);
  }
  // Walked in reverse, so the deepest group comes first and the mount's own files come last.
  for (auto dir = chain.rbegin(); dir != chain.rend(); ++dir) {
    levels.push_back({readText(*dir / limitFile), readText(*dir / usageFile)});
  }
}

}  // namespace

std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key) {
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    // The key must be followed directly by ':', so "MemFree" does not match a "MemFreeX:" line;
    // the first matching line decides.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const auto kib = parseNumber(line);
    // The figure is in kB; an unparsable count, or one whose byte size would pass 64 bits, gives
    // nullopt.
    if (!kib || *kib > kMax / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::uint64_t memoryRoom(const MemoryReport& report, unsigned threads) {
  std::optional<std::uint64_t> room;
  const auto bound = [&](std::uint64_t value) { room = std::min(room.value_or(kMax), value); };
  // MemFree is consulted only when MemAvailable is absent or unparsable.
  if (auto available = meminfoBytes(report.meminfo, "MemAvailable")) {
    bound(*available);
  } else if (auto free = meminfoBytes(report.meminfo, "MemFree")) {
    bound(*free);
  }
  for (const CgroupMemory& level : report.cgroups) {
    if (!level.limit) continue;
    // A limit text that does not parse gives this level no bound; a missing or unparsable usage
    // counts as 0.
    const auto limit = parseNumber(trim(*level.limit));  // "max": no limit
    if (!limit) continue;
    const auto usage = level.usage ? parseNumber(trim(*level.usage)) : std::nullopt;
    // Limit 1000 with usage 400 bounds the room at 600.
    bound(less(*limit, usage.value_or(0)));
  }
  // The stacks come on top of what is mapped now; the pages they touch are few, so only the
  // rlimits, which count address space, see them.
  const Wide stacks = static_cast<Wide>(threads) * report.threadStackBytes;
  const auto used = [&](std::uint64_t bytes) {
    const Wide sum = bytes + stacks;
    return sum > kMax ? kMax : static_cast<std::uint64_t>(sum);
  };
  // With 4 threads and a stack of 8 MiB plus a 4 KiB guard, about 32 MiB more is charged against
  // each rlimit.
  if (report.addressLimit) bound(less(*report.addressLimit, used(report.mappedBytes)));
  if (report.dataLimit) bound(less(*report.dataLimit, used(report.dataBytes)));
  // Zero when no source gave a bound.
  return room.value_or(0);
}

MemoryReport readMemoryReport(const HostView& host) {
  const std::filesystem::path& proc = host.proc;
  const std::filesystem::path& sys = host.sys;
  MemoryReport report;
  // Without meminfo the text is empty, so neither key is found.
  report.meminfo = readText(proc / "meminfo").value_or("");
  // "0::/path" for version 2; "N:memory:/path" (the controller maybe among others) for 1.
  std::istringstream groups(readText(proc / "self/cgroup").value_or(""));
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    // Lines without two colons are skipped.
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view group = std::string_view(line).substr(second + 1);
    // An empty controller list is the version 2 unified hierarchy.
    if (controllers.empty()) {
      readCgroupLevels(sys / "fs/cgroup", group, "memory.max", "memory.current", report.cgroups);
    } else if (("," + std::string(controllers) + ",").find(",memory,") != std::string::npos) {
      readCgroupLevels(sys / "fs/cgroup/memory", group, "memory.limit_in_bytes",
                       "memory.usage_in_bytes", report.cgroups);
    }
  }
  report.addressLimit = softLimit(RLIMIT_AS);
  report.dataLimit = softLimit(RLIMIT_DATA);
  // Under effective uid 0 lockLimit stays nullopt.
  if (::geteuid() != 0) report.lockLimit = softLimit(RLIMIT_MEMLOCK);
  // Pages: size resident shared text lib data(+stack) dirty.
  std::istringstream statm(readText(proc / "self/statm").value_or(""));
  std::array<std::uint64_t, 6> pages{};
  // Fields that a short or missing statm does not supply stay 0.
  for (std::uint64_t& field : pages) statm >> field;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  report.mappedBytes = pages[0] * page;
  report.dataBytes = pages[5] * page;
  // A thread started with the default attributes gets this stack and guard.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    std::size_t stack = 0;
    std::size_t guard = 0;
    if (::pthread_attr_getstacksize(&attributes, &stack) == 0 &&
        ::pthread_attr_getguardsize(&attributes, &guard) == 0) {
      // Set only when both queries succeed; otherwise the stacks add nothing.
      report.threadStackBytes = stack + guard;
    }
    ::pthread_attr_destroy(&attributes);
  }
  return report;
}

std::int32_t freeMemory(const MemoryReport& report) {
  // With no workers the room is clamped, so 8 GiB becomes the int32 maximum.
  return static_cast<std::int32_t>(std::min<std::uint64_t>(
      memoryRoom(report, 0), static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t hostFreeMemory(const HostView& host) {
  return freeMemory(readMemoryReport(host));
}

}  // namespace tervik
