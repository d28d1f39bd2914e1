#include "load/host_facts.hpp"

namespace tervik {

MemoryReport HostReader::memoryReport() const {
  return readMemoryReport(roots_.proc, roots_.sys);
}

DiskReport HostReader::driveRoom(const std::filesystem::path& directory) const {
  return readDiskReport(directory);
}

unsigned HostReader::usableProcessors() const {
  return readLoadThreads();
}

const HostFacts& hostReader() {
  static const HostReader reader;
  return reader;
}

}  // namespace tervik
