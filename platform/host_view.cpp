/*
 * Builds the host view from environment overrides and finds the running program.
 */
#include "platform/host_view.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace tervik {

HostView hostViewFrom(const EnvironmentLookup& environment, HostView base) {
  if (auto sys = environment("TERVIK_SYSFS"); !sys.empty()) base.sys = std::move(sys);
  if (auto proc = environment("TERVIK_PROCFS"); !proc.empty()) base.proc = std::move(proc);
  if (auto kmsg = environment("TERVIK_KMSG"); !kmsg.empty()) base.kmsg = std::move(kmsg);
  return base;
}

std::string processEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // An unset variable reads as "", which hostViewFrom treats like an empty one.
  return value ? value : "";
}

std::filesystem::path runningProgram() {
  std::error_code ec;
  // On failure ec is set and an empty path comes back instead of an exception.
  return std::filesystem::read_symlink(HostView{}.proc / "self/exe", ec);
}

}  // namespace tervik
