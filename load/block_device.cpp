/*
 * Finds the block device, and the whole disk below it, for a directory or device number by walking
 * sysfs under roots.sys. blockDeviceOf stats a directory and passes its device number to
 * blockDeviceOfNumber. That function resolves dev/block/major:minor and names the device and its
 * disk from their uevent files. driveKernelNames lists that disk plus any ata or nvme components
 * found in its resolved sysfs path.
 */
#include "load/block_device.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tervik {

namespace {

namespace fs = std::filesystem;

// Follows symlinks to an absolute path. Any error, such as a dangling link, gives no value.
std::optional<fs::path> resolved(const fs::path& link) {
  std::error_code error;
  fs::path path = fs::canonical(link, error);
  if (error) return std::nullopt;
  return path;
}

// The device's name under /dev: sysfs puts '!' where the name has '/' ("cciss!c0d0").
std::string devName(const fs::path& device) {
  // A missing uevent file or DEVNAME key falls back to the directory name.
  std::ifstream uevent(device / "uevent");
  constexpr std::string_view key = "DEVNAME=";
  for (std::string line; std::getline(uevent, line);) {
    if (line.starts_with(key) && line.size() > key.size()) return line.substr(key.size());
  }
  std::string name = device.filename().string();
  std::ranges::replace(name, '!', '/');
  return name;
}

// The whole disk under a device's sysfs directory: the parent of a partition, the one device
// below a mapped device; `depth` bounds a loop of links.
fs::path diskOf(const fs::path& device, int depth = 0) {
  std::error_code error;
  // A partition's sysfs directory sits inside its disk's directory, so the parent is the disk.
  if (fs::exists(device / "partition", error)) return device.parent_path();
  if (depth < 8) {
    std::vector<fs::path> below;
    for (fs::directory_iterator it(device / "slaves", error), end; !error && it != end;
         it.increment(error)) {
      below.push_back(it->path());
    }
    // Only a device with exactly one slave is followed. With none or several, the device itself is
    // returned.
    if (below.size() == 1) {
      if (const auto slave = resolved(below.front())) return diskOf(*slave, depth + 1);
    }
  }
  return device;
}

// True for the stem followed by at least one digit: ata3 and nvme0 match, while ata and nvme0n1 do
// not.
bool isNumbered(const std::string& name, std::string_view stem) {
  return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
         std::all_of(name.begin() + static_cast<long>(stem.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<BlockDevice> blockDeviceOfNumber(unsigned major, unsigned minor,
                                               const HostRoots& roots) {
  if (major == 0) return std::nullopt;  // no device: tmpfs, overlay, network file systems
  const auto device =
      resolved(roots.sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  if (!device) return std::nullopt;
  return BlockDevice{devName(*device), devName(diskOf(*device)), major, minor};
}

std::optional<BlockDevice> blockDeviceOf(const fs::path& directory, const HostRoots& roots) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
  return blockDeviceOfNumber(::major(info.st_dev), ::minor(info.st_dev), roots);
}

std::vector<std::string> driveKernelNames(const BlockDevice& device, const HostRoots& roots) {
  std::vector<std::string> names{device.disk};
  std::string sysName = device.disk;
  std::ranges::replace(sysName, '/', '!');
  if (const auto path = resolved(roots.sys / "class/block" / sysName)) {
    // Each component of the canonical path is tested, so a disk under an ataN directory also
    // yields that ataN name.
    for (const fs::path& part : *path) {
      const std::string name = part.string();
      if ((isNumbered(name, "ata") || isNumbered(name, "nvme")) &&
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

}  // namespace tervik
