#pragma once
// Whether the sizes asked of the full load fit the machine: one judgement for the menus and for
// a run without them, over the host's reports that the caller reads.
#include <optional>
#include <string>
#include <vector>

#include "burnin/run_state.hpp"
#include "load/load_limits.hpp"

namespace tervik {

struct DriveRoom {
  std::string drive;  // "D:"
  // The drive's room; a TEST.ALF that a killed run left counts as room, as this run replaces it.
  DiskReport report;
};

struct LoadRoom {
  std::optional<MemoryReport> memory{};  // none: the memory size is not judged
  std::vector<DriveRoom> drives{};       // the disk test's drives in this run
};

// The usage error for a size the full load cannot have: less than the memory test can test,
// more memory than the machine can give, a file larger than a drive can take. Nothing for the
// classic load or a size left to its default. Pre: `load.threads` is resolved.
std::optional<std::string> loadSizesRefused(const LoadSettings& load, const LoadRoom& room);

}  // namespace tervik
