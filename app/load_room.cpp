/*
 * Judges the full load's sizes against the room the caller measured: memory first, then the disk
 * size on each drive in order. The first refusal found is the one returned.
 */
#include "app/load_room.hpp"

#include "load/disk_load.hpp"
#include "load/memory_load.hpp"

namespace tervik {

std::optional<std::string> loadSizesRefused(const LoadSettings& load, const LoadRoom& room) {
  if (load.load != Load::full) return std::nullopt;
  // A zero size is the default, and memory is judged only when a report is given.
  if (load.memoryBytes != 0 && room.memory) {
    const std::string asked = "--memory-size " + formatSize(load.memoryBytes);
    if (load.memoryBytes < kMemoryLoadLineBytes) {
      return asked + " is less than " + std::to_string(kMemoryLoadLineBytes) +
             " bytes, the least it can test";
    }
    const std::uint64_t limit = memoryLimit(*room.memory, load.threads);
    if (const auto most = sizeOverLimit(load.memoryBytes, limit)) {
      return asked + " is more than this machine can give; at most " + formatSize(*most);
    }
  }
  if (load.diskBytes == 0) return std::nullopt;
  for (const DriveRoom& drive : room.drives) {
    // What is tested is whole blocks of the size asked for.
    const auto most = sizeOverLimit(diskLoadFileBytes(load.diskBytes), diskLimit(drive.report));
    if (most) {
      return "--disk-size " + formatSize(load.diskBytes) + " is more than drive " + drive.drive +
             " can take; at most " + formatSize(*most);
    }
  }
  return std::nullopt;
}

}  // namespace tervik
