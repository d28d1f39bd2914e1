/*
 * Estimates how many bytes the host would still let this process allocate. It starts from
 * MemAvailable in /proc/meminfo, or from the free RAM reported by sysinfo when that line cannot be
 * read. It then lowers the estimate to what remains under the address-space and data rlimits and
 * under a memory cgroup limit. Usage for the rlimits comes from the page counts in
 * /proc/self/statm, and usage for the cgroup from its own counters. The result is clamped to the
 * range of an int32.
 */
#include "core/platform/memory_probe.hpp"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace tervik {

std::int32_t hostFreeMemory() {
  long long bytes = -1;
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      // Offset 13 skips "MemAvailable:"; atoll passes over the blanks and stops at " kB", so a
      // value of 2048 becomes 2097152 bytes.
      bytes = std::atoll(line.c_str() + 13) * 1024;  // "MemAvailable:   123456 kB"
      break;
    }
  }
  // Still -1 when meminfo is unreadable or lacks the line. If sysinfo also fails, the value stays
  // negative and the final clamp returns 0.
  if (bytes < 0) {
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) bytes = static_cast<long long>(info.freeram) * info.mem_unit;
  }
  // An allocation also meets the process's own limits: what is left under each counts.
  const auto bound = [&](long long limit, long long used) {
    // A limit already exceeded counts as 0 rather than a negative amount: a 100 MB limit with 120
    // MB used leaves 0.
    if (limit >= 0) bytes = std::min(bytes, std::max(limit - used, 0LL));
  };
  const auto readNumber = [](const std::string& path) {
    std::ifstream in(path);
    long long value = -1;  // "max", or no such file: no limit
    // A read that fails, such as on "max" or a missing file, yields -1, and bound treats -1 as no
    // limit.
    if (!(in >> value)) value = -1;
    return value;
  };
  const long long page = ::sysconf(_SC_PAGESIZE);
  long long mapped = 0;
  long long data = 0;
  {
    std::ifstream statm("/proc/self/statm");  // pages: size resident shared text lib data
    long long resident = 0, shared = 0, text = 0, lib = 0;
    statm >> mapped >> resident >> shared >> text >> lib >> data;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bound(static_cast<long long>(limit.rlim_cur), mapped * page);
  }
  if (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bound(static_cast<long long>(limit.rlim_cur), data * page);
  }
  // The memory cgroup: "0::/path" (version 2) or "N:memory:/path" (version 1).
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) {
      const std::string dir = "/sys/fs/cgroup" + line.substr(3);
      // A cgroup version 2 path is appended to /sys/fs/cgroup, and unreadable usage counts as 0.
      bound(readNumber(dir + "/memory.max"), std::max(readNumber(dir + "/memory.current"), 0LL));
    } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
      const std::string dir = "/sys/fs/cgroup/memory" + line.substr(at + 8);
      bound(readNumber(dir + "/memory.limit_in_bytes"),
            std::max(readNumber(dir + "/memory.usage_in_bytes"), 0LL));
    }
  }
  return static_cast<std::int32_t>(
      std::clamp<long long>(bytes, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tervik
