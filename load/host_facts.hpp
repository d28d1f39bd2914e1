#pragma once
// What the load engines need to know of the host, asked of one object: the host itself on the
// terminal, figures a test sets on the headless machine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "load/load_limits.hpp"
#include "platform/host_view.hpp"

namespace tervik {

// Where the kernel's file systems are mounted and its log is; another root holds a copy, for
// tests and for a run under TERVIK_SYSFS, TERVIK_PROCFS and TERVIK_KMSG.
using HostRoots = HostView;

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // Room for memory: meminfo, the memory cgroups, the rlimits and a thread's stack.
  virtual MemoryReport memoryReport() const = 0;
  // Room on the file system that holds `directory`.
  virtual DiskReport driveRoom(const std::filesystem::path& directory) const = 0;
  // The processors this process may run on, at least 1.
  virtual unsigned usableProcessors() const = 0;
  // The view the health watch, the host's identity and the fault records read through.
  virtual HostRoots roots() const = 0;
};

// The host's own facts, read afresh at every question.
class HostReader final : public HostFacts {
 public:
  explicit HostReader(HostRoots roots = {}) : roots_(roots), memory_(std::move(roots)) {}
  // The memory room read through `memory`: a run whose view a fixture tree stands for still
  // sizes its loads for the machine it runs on.
  HostReader(HostRoots roots, HostView memory)
      : roots_(std::move(roots)), memory_(std::move(memory)) {}
  MemoryReport memoryReport() const override;
  DiskReport driveRoom(const std::filesystem::path& directory) const override;
  unsigned usableProcessors() const override;
  HostRoots roots() const override { return roots_; }

 private:
  HostRoots roots_;
  HostView memory_;
};

// The reader at the usual roots, for whoever is not handed other facts.
const HostFacts& hostReader();

// What the first processor of /proc/cpuinfo says of itself: its "model name" and "microcode"
// lines, blanks trimmed; nullopt where the line is missing or empty (many non-x86 kernels give
// neither).
struct CpuInfoFacts {
  std::optional<std::string> model;
  std::optional<std::string> microcode;
};
CpuInfoFacts parseCpuInfo(std::string_view cpuinfo);

// Which machine a verdict is about; each field nullopt when it cannot be read (the DMI serial
// is often for root only, a virtual machine may have no DMI at all).
struct HostIdentity {
  std::optional<std::string> hostname;  // proc/sys/kernel/hostname
  std::optional<std::string> product;   // sys/class/dmi/id/product_name
  std::optional<std::string> vendor;    // sys/class/dmi/id/sys_vendor
  std::optional<std::string> serial;    // sys/class/dmi/id/product_serial
  std::optional<std::string> cpuModel;
  std::optional<std::string> microcode;
  std::optional<unsigned> processors;        // left to the caller: the usable processors
  std::optional<std::uint64_t> memoryBytes;  // MemTotal
  std::optional<std::string> kernel;         // proc/sys/kernel/osrelease, the release uname gives
};
// Reads below the roots only, so that a fixture tree stands for the whole machine.
HostIdentity readHostIdentity(const HostRoots& roots);

}  // namespace tervik
