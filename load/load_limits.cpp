/*
 * Parses and formats byte sizes in binary units, works out how much memory and disk a load may
 * take once a reserve is kept back, and counts the processors the run may use. parseSize reads
 * digits, an optional fraction and a unit suffix, and computes in 128 bits so that overflow is
 * caught before narrowing; formatSize writes a size back to one truncated decimal. Each limit
 * subtracts a reserve from the reported room and never goes below zero.
 */
#include "load/load_limits.hpp"

#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

namespace tervik {

namespace {

// 128 bits so that a whole number shifted by up to 50, or a block count times the fragment size,
// cannot wrap before it is compared with kMax.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A letter's position plus one, times 10, is its shift: 'k' gives 10, 'p' gives 50.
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
  // "MiB" lowers to "mib"; 'm' sits at index 2, so the shift is 30. "mx" is refused.
  return 10 * static_cast<int>(unit + 1);
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars fails with result_out_of_range past 2^64 - 1, so an oversized whole number gives
  // nullopt.
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

std::uint64_t less(std::uint64_t room, std::uint64_t used) {
  return room > used ? room - used : 0;
}

}  // namespace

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
  // A fraction needs a unit: "1.5" with no unit is refused, since bytes do not split.
  if (!shift || (*shift == 0 && !fraction.empty())) return std::nullopt;
  Wide bytes = static_cast<Wide>(*whole) << *shift;
  if (!fraction.empty()) {
    Wide scale = 1;
    for (std::size_t n = 0; n < fraction.size(); ++n) scale *= 10;
    // Example "1.5k": 1 << 10 is 1024, and (5 << 10) / 10 adds 512, giving 1536; the division
    // truncates.
    bytes += (static_cast<Wide>(*parseNumber(fraction)) << *shift) / scale;
  }
  // Zero is refused, and so is anything past 2^64 - 1.
  if (bytes == 0 || bytes > kMax) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

std::string formatSize(std::uint64_t bytes) {
  int shift = 0;
  while (shift < 50 && (bytes >> (shift + 10)) != 0) shift += 10;
  if (shift == 0) return std::to_string(bytes);
  const std::uint64_t unit = std::uint64_t{1} << shift;
  // Tenths are truncated, not rounded: 1536 gives "1.5K", 1023 stays "1023".
  const std::uint64_t tenths = (bytes % unit) * 10 / unit;
  std::string text = std::to_string(bytes >> shift);
  if (tenths != 0) text += "." + std::to_string(tenths);
  return text + static_cast<char>(kUnits[shift / 10 - 1] - 'a' + 'A');
}

std::optional<std::uint64_t> sizeOverLimit(std::uint64_t requested, std::uint64_t limit) {
  if (requested <= limit) return std::nullopt;
  return limit;
}

std::uint64_t memoryReserve(std::uint64_t room) {
  // The larger of 256 * kMiB and a sixteenth of the room.
  return std::max(256 * kMiB, room / 16);
}

std::uint64_t memoryLimit(const MemoryReport& report, unsigned threads) {
  const std::uint64_t room = memoryRoom(report, threads);
  return less(room, memoryReserve(room));
}

std::uint64_t diskReserve(std::uint64_t total) {
  return std::max(256 * kMiB, total / 20);
}

std::uint64_t diskLimit(const DiskReport& report) {
  // The reserve comes from the total size, but it is taken from the free room.
  return less(report.room, diskReserve(report.total));
}

DiskSize defaultDiskSize(const DiskReport& report) {
  const std::uint64_t bytes = std::min(kDiskDefaultBytes, diskLimit(report));
  // The flag is true when the disk limit cut the default down.
  return {bytes, bytes < kDiskDefaultBytes};
}

DiskReport readDiskReport(const std::filesystem::path& directory) {
  struct statvfs fs {};
  // On failure both sizes are zero and errno is kept.
  if (::statvfs(directory.c_str(), &fs) != 0) return {0, 0, errno};
  const auto bytes = [&](std::uint64_t blocks) {
    const Wide product = static_cast<Wide>(blocks) * fs.f_frsize;
    return product > kMax ? kMax : static_cast<std::uint64_t>(product);
  };
  return {bytes(fs.f_bavail), bytes(fs.f_blocks), 0};
}

unsigned loadThreads(long online, int allowed) {
  long threads = online > 0 ? online : 0;
  // The affinity count wins when it is smaller or when the online count is unknown; the result is
  // at least 1.
  if (allowed > 0 && (threads == 0 || allowed < threads)) threads = allowed;
  return static_cast<unsigned>(std::clamp<long>(threads, 1, std::numeric_limits<int>::max()));
}

unsigned readLoadThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When sched_getaffinity fails, allowed is 0 and only the online count is used.
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return loadThreads(::sysconf(_SC_NPROCESSORS_ONLN), allowed);
}

}  // namespace tervik
