#pragma once
// The block device that holds a directory, found from its device number through
// /sys/dev/block: for the disk fault record, the drive's health counters and its kernel log lines.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "load/host_facts.hpp"

namespace tervik {

struct BlockDevice {
  std::string name;  // the kernel's name of the device: "sda1", "nvme0n1p2", "dm-0", "vda"
  std::string disk;  // the whole disk it is part of: "sda", "nvme0n1"; = name for a disk
  unsigned major = 0;
  unsigned minor = 0;
};

// The device with number major:minor as `sys` shows it; nullopt when it has no block device
// (tmpfs, overlay, NFS: major 0) or the link is missing. A partition's disk is its parent in
// the sysfs path; a mapped device (dm, md) with a single device below it goes down to that.
// Names are those under /dev: the uevent's DEVNAME, else the sysfs name ('!' for '/').
std::optional<BlockDevice> blockDeviceOfNumber(unsigned major, unsigned minor,
                                               const HostRoots& roots = {});
// The block device of the file system that holds `directory` (its st_dev).
std::optional<BlockDevice> blockDeviceOf(const std::filesystem::path& directory,
                                         const HostRoots& roots = {});
// The names the kernel's log gives the disk: itself, its ATA port ("ata3") for a disk behind
// libata, its NVMe controller ("nvme0") for a namespace. For classifyKernelMessage.
std::vector<std::string> driveKernelNames(const BlockDevice& device, const HostRoots& roots = {});

}  // namespace tervik
