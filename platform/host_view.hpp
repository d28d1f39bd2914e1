#pragma once
// Where the program reads the host: the roots of the kernel's file systems and its log. Built
// once at the start from the environment and handed down; nothing else names those places, so a
// fixture tree given here stands for the machine everywhere at once.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tervik {

struct HostView {
  std::filesystem::path sys{"/sys"};
  std::filesystem::path proc{"/proc"};
  std::filesystem::path kmsg{"/dev/kmsg"};
};

using EnvironmentLookup = std::function<std::string(std::string_view name)>;

// `base` with TERVIK_SYSFS, TERVIK_PROCFS and TERVIK_KMSG in place of its roots, each when set
// and not empty.
HostView hostViewFrom(const EnvironmentLookup& environment, HostView base = {});

// This process's own environment, for the view built at the start.
std::string processEnvironment(std::string_view name);

// The running program's own file, from the host's /proc whatever a view says: a fixture tree
// cannot stand for the process itself.
std::filesystem::path runningProgram();

}  // namespace tervik
