/*
 * Answers the host questions by handing each one to its reader, and gathers the machine's identity
 * from files below the given roots. Memory room is read through the memory view, not the roots, so
 * loads are sized for the machine the process runs on. A one-line field keeps only its first line,
 * trimmed, and a blank one counts as absent.
 */
#include "load/host_facts.hpp"

#include <fstream>
#include <sstream>

namespace tervik {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the whole file in binary. It is nullopt only when the file cannot be opened or the read
// fails, so an empty file gives an empty string.
std::optional<std::string> readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A one-line file such as a DMI field or the host name; an empty one says nothing.
std::optional<std::string> readLine(const std::filesystem::path& path) {
  const auto text = readText(path);
  if (!text) return std::nullopt;
  // With no newline, find gives npos and substr takes the whole text.
  const std::string_view line = trimmed(std::string_view(*text).substr(0, text->find('\n')));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

MemoryReport HostReader::memoryReport() const {
  return readMemoryReport(memory_);
}

DiskReport HostReader::driveRoom(const std::filesystem::path& directory) const {
  return readDiskReport(directory);
}

unsigned HostReader::usableProcessors() const {
  return readLoadThreads();
}

const HostFacts& hostReader() {
  // A function-local static, built once on the first call at the default roots; C++11 makes that
  // first construction thread-safe.
  static const HostReader reader;
  return reader;
}

CpuInfoFacts parseCpuInfo(std::string_view cpuinfo) {
  CpuInfoFacts facts;
  bool inBlock = false;
  std::size_t at = 0;
  while (at < cpuinfo.size()) {
    std::size_t end = cpuinfo.find('\n', at);
    if (end == std::string_view::npos) end = cpuinfo.size();
    const std::string_view line = cpuinfo.substr(at, end - at);
    // On a last line with no newline, at passes the size and the loop ends.
    at = end + 1;
    // A blank line ends the first processor's block.
    if (trimmed(line).empty()) {
      if (inBlock) break;
      continue;
    }
    // Set for any non-blank line, even one without a colon, so the next blank line still ends the
    // block.
    inBlock = true;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::optional<std::string>* field = key == "model name"  ? &facts.model
                                        : key == "microcode" ? &facts.microcode
                                                             : nullptr;
    // The first non-empty value wins: "model name :" with nothing after it leaves the field open
    // for a later line in the same block.
    if (field && !*field && !value.empty()) *field = std::string(value);
  }
  return facts;
}

HostIdentity readHostIdentity(const HostRoots& roots) {
  HostIdentity host;
  host.hostname = readLine(roots.proc / "sys/kernel/hostname");
  host.kernel = readLine(roots.proc / "sys/kernel/osrelease");
  const std::filesystem::path dmi = roots.sys / "class/dmi/id";
  host.product = readLine(dmi / "product_name");
  host.vendor = readLine(dmi / "sys_vendor");
  host.serial = readLine(dmi / "product_serial");
  // An unreadable cpuinfo leaves both the CPU model and the microcode as nullopt.
  if (const auto cpuinfo = readText(roots.proc / "cpuinfo")) {
    CpuInfoFacts cpu = parseCpuInfo(*cpuinfo);
    host.cpuModel = std::move(cpu.model);
    host.microcode = std::move(cpu.microcode);
  }
  if (const auto meminfo = readText(roots.proc / "meminfo")) {
    host.memoryBytes = meminfoBytes(*meminfo, "MemTotal");
  }
  return host;
}

}  // namespace tervik
