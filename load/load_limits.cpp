#include "load/load_limits.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace tervik {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kUnits = "kmgtp";  // K = 2^10 ... P = 2^50

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The unit's shift for a suffix such as "", "b", "m", "mb", "mib"; nullopt when unknown.
std::optional<int> unitShift(std::string_view suffix) {
  std::string s;
  for (const char c : suffix) s += lower(c);
  if (s.empty() || s == "b") return 0;
  const auto unit = kUnits.find(s.front());
  if (unit == std::string_view::npos) return std::nullopt;
  const std::string_view rest = std::string_view(s).substr(1);
  if (!rest.empty() && rest != "b" && rest != "ib") return std::nullopt;
  return 10 * static_cast<int>(unit + 1);
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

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
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The group and its parents up to the mount point, each level's limit and usage, own group
// first: a parent's limit holds for all below it.
void readCgroupLevels(const std::filesystem::path& mount, std::string_view group,
                      std::string_view limitFile, std::string_view usageFile,
                      std::vector<CgroupMemory>& levels) {
  std::vector<std::filesystem::path> chain{mount};
  for (const auto& part : std::filesystem::path(group).relative_path()) {
    if (part.empty() || part == "." || part == "..") continue;
    chain.push_back(chain.back() / part);
  }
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
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const auto kib = parseNumber(line);
    if (!kib || *kib > kMax / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at == 0) return std::nullopt;
  const auto whole = parseNumber(text.substr(0, at));
  if (!whole) return std::nullopt;  // too large
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t from = ++at;
    while (at < text.size() && isDigit(text[at])) ++at;
    fraction = text.substr(from, at - from);
    // Past 18 digits no unit has anything left to give, and 10^n would not fit.
    if (fraction.empty() || fraction.size() > 18) return std::nullopt;
  }
  const auto shift = unitShift(text.substr(at));
  if (!shift || (*shift == 0 && !fraction.empty())) return std::nullopt;
  Wide bytes = static_cast<Wide>(*whole) << *shift;
  if (!fraction.empty()) {
    Wide scale = 1;
    for (std::size_t n = 0; n < fraction.size(); ++n) scale *= 10;
    bytes += (static_cast<Wide>(*parseNumber(fraction)) << *shift) / scale;
  }
  if (bytes == 0 || bytes > kMax) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

std::string formatSize(std::uint64_t bytes) {
  int shift = 0;
  while (shift < 50 && (bytes >> (shift + 10)) != 0) shift += 10;
  if (shift == 0) return std::to_string(bytes);
  const std::uint64_t unit = std::uint64_t{1} << shift;
  const std::uint64_t tenths = (bytes % unit) * 10 / unit;
  std::string text = std::to_string(bytes >> shift);
  if (tenths != 0) text += "." + std::to_string(tenths);
  return text + static_cast<char>(kUnits[shift / 10 - 1] - 'a' + 'A');
}

std::optional<std::uint64_t> sizeOverLimit(std::uint64_t requested, std::uint64_t limit) {
  if (requested <= limit) return std::nullopt;
  return limit;
}

std::uint64_t memoryRoom(const MemoryReport& report, unsigned threads) {
  std::optional<std::uint64_t> room;
  const auto bound = [&](std::uint64_t value) { room = std::min(room.value_or(kMax), value); };
  if (auto available = meminfoBytes(report.meminfo, "MemAvailable")) {
    bound(*available);
  } else if (auto free = meminfoBytes(report.meminfo, "MemFree")) {
    bound(*free);
  }
  for (const CgroupMemory& level : report.cgroups) {
    if (!level.limit) continue;
    const auto limit = parseNumber(trim(*level.limit));  // "max": no limit
    if (!limit) continue;
    const auto usage = level.usage ? parseNumber(trim(*level.usage)) : std::nullopt;
    bound(less(*limit, usage.value_or(0)));
  }
  // The stacks come on top of what is mapped now; the pages they touch are few, so only the
  // rlimits, which count address space, see them.
  const Wide stacks = static_cast<Wide>(threads) * report.threadStackBytes;
  const auto used = [&](std::uint64_t bytes) {
    const Wide sum = bytes + stacks;
    return sum > kMax ? kMax : static_cast<std::uint64_t>(sum);
  };
  if (report.addressLimit) bound(less(*report.addressLimit, used(report.mappedBytes)));
  if (report.dataLimit) bound(less(*report.dataLimit, used(report.dataBytes)));
  return room.value_or(0);
}

std::uint64_t memoryReserve(std::uint64_t room) {
  return std::max(256 * kMiB, room / 16);
}

std::uint64_t memoryLimit(const MemoryReport& report, unsigned threads) {
  const std::uint64_t room = memoryRoom(report, threads);
  return less(room, memoryReserve(room));
}

MemoryReport readMemoryReport(const std::filesystem::path& proc, const std::filesystem::path& sys) {
  MemoryReport report;
  report.meminfo = readText(proc / "meminfo").value_or("");
  // "0::/path" for version 2; "N:memory:/path" (the controller maybe among others) for 1.
  std::istringstream groups(readText(proc / "self/cgroup").value_or(""));
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view group = std::string_view(line).substr(second + 1);
    if (controllers.empty()) {
      readCgroupLevels(sys / "fs/cgroup", group, "memory.max", "memory.current", report.cgroups);
    } else if (("," + std::string(controllers) + ",").find(",memory,") != std::string::npos) {
      readCgroupLevels(sys / "fs/cgroup/memory", group, "memory.limit_in_bytes",
                       "memory.usage_in_bytes", report.cgroups);
    }
  }
  report.addressLimit = softLimit(RLIMIT_AS);
  report.dataLimit = softLimit(RLIMIT_DATA);
  if (::geteuid() != 0) report.lockLimit = softLimit(RLIMIT_MEMLOCK);
  // Pages: size resident shared text lib data(+stack) dirty.
  std::istringstream statm(readText(proc / "self/statm").value_or(""));
  std::array<std::uint64_t, 6> pages{};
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
      report.threadStackBytes = stack + guard;
    }
    ::pthread_attr_destroy(&attributes);
  }
  return report;
}

std::uint64_t diskReserve(std::uint64_t total) {
  return std::max(256 * kMiB, total / 20);
}

std::uint64_t diskLimit(const DiskReport& report) {
  return less(report.room, diskReserve(report.total));
}

DiskSize defaultDiskSize(const DiskReport& report) {
  const std::uint64_t bytes = std::min(kDiskDefaultBytes, diskLimit(report));
  return {bytes, bytes < kDiskDefaultBytes};
}

DiskReport readDiskReport(const std::filesystem::path& directory) {
  struct statvfs fs {};
  if (::statvfs(directory.c_str(), &fs) != 0) return {0, 0, errno};
  const auto bytes = [&](std::uint64_t blocks) {
    const Wide product = static_cast<Wide>(blocks) * fs.f_frsize;
    return product > kMax ? kMax : static_cast<std::uint64_t>(product);
  };
  return {bytes(fs.f_bavail), bytes(fs.f_blocks), 0};
}

unsigned loadThreads(long online, int allowed) {
  long threads = online > 0 ? online : 0;
  if (allowed > 0 && (threads == 0 || allowed < threads)) threads = allowed;
  return static_cast<unsigned>(std::clamp<long>(threads, 1, std::numeric_limits<int>::max()));
}

unsigned readLoadThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return loadThreads(::sysconf(_SC_NPROCESSORS_ONLN), allowed);
}

}  // namespace tervik
