#pragma once
// What the load engines need to know of the host, asked of one object: the host itself on the
// terminal, figures a test sets on the headless machine.
#include <filesystem>
#include <utility>

#include "load/load_limits.hpp"

namespace tervik {

// Where the kernel's file systems are mounted; another root holds a copy, for tests.
struct HostRoots {
  std::filesystem::path sys{"/sys"};
  std::filesystem::path proc{"/proc"};
};

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // Room for memory: meminfo, the memory cgroups, the rlimits and a thread's stack.
  virtual MemoryReport memoryReport() const = 0;
  // Room on the file system that holds `directory`.
  virtual DiskReport driveRoom(const std::filesystem::path& directory) const = 0;
  // The processors this process may run on, at least 1.
  virtual unsigned usableProcessors() const = 0;
  virtual HostRoots roots() const = 0;
};

// The host's own facts, read afresh at every question.
class HostReader final : public HostFacts {
 public:
  explicit HostReader(HostRoots roots = {}) : roots_(std::move(roots)) {}
  MemoryReport memoryReport() const override;
  DiskReport driveRoom(const std::filesystem::path& directory) const override;
  unsigned usableProcessors() const override;
  HostRoots roots() const override { return roots_; }

 private:
  HostRoots roots_;
};

// The reader at the usual roots, for whoever is not handed other facts.
const HostFacts& hostReader();

}  // namespace tervik
