/*
 * Checks the block device lookups against a small sysfs copy built in a temporary directory and,
 * where possible, against the machine's own /sys. The fixture lays out partitions behind libata,
 * an NVMe namespace, a mapped device over a partition, a cciss disk and an md array, each reached
 * by a major:minor link under dev/block. Each case asks for a device by number and compares its
 * name, the disk it sits on and its numbers. A last test stats a real temporary directory and
 * checks the lookup against what /sys says of it.
 */
#include "load/block_device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

namespace fs = std::filesystem;

// A sysfs copy: a partition behind libata, an NVMe namespace and a mapped device on a partition.
class SysTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path sys = dir.path();
    const fs::path ata = sys / "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0";
    fs::create_directories(ata / "block/sdb/sdb1");
    fs::create_directories(ata / "block/sdb/sdb2");
    // The partition files mark sdb1 and sdb2 as partitions, as sysfs does for each partition
    // directory.
    dir.write(
        "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb/sdb1/"
        "partition",
        "1\n");
    dir.write(
        "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb/sdb2/"
        "partition",
        "2\n");
    fs::create_directories(sys / "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
    fs::create_directories(sys / "devices/virtual/block/dm-0/slaves");
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    // Every dev/block link is relative to dev/block, as in sysfs, so this prefix climbs back to
    // the tree's root.
    const std::string up = "../../devices/";
    fs::create_directory_symlink(
        up + "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb/sdb1",
        sys / "dev/block/8:17");
    fs::create_directory_symlink(up + "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                                 sys / "dev/block/259:0");
    fs::create_directory_symlink(up + "virtual/block/dm-0", sys / "dev/block/253:0");
    // A controller's disk whose /dev name has a directory: sysfs writes '!' for its '/'.
    fs::create_directories(sys / "devices/pci0000:00/0000:00:1f.0/cciss0/c0d0/block/cciss!c0d0");
    fs::create_directory_symlink(up + "pci0000:00/0000:00:1f.0/cciss0/c0d0/block/cciss!c0d0",
                                 sys / "dev/block/104:0");
    // The uevent's DEVNAME is the name under /dev, where it is given.
    fs::create_directories(sys / "devices/virtual/block/md127");
    dir.write("devices/virtual/block/md127/uevent", "MAJOR=9\nMINOR=127\nDEVNAME=md/data\n");
    fs::create_directory_symlink(up + "virtual/block/md127", sys / "dev/block/9:127");
    // The link sits four levels below devices, so it climbs four levels; it makes sdb2 the device
    // that dm-0 maps.
    fs::create_directory_symlink(
        "../../../../pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb/sdb2",
        sys / "devices/virtual/block/dm-0/slaves/sdb2");
    fs::create_directory_symlink(
        up + "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdb",
        sys / "class/block/sdb");
    fs::create_directory_symlink(up + "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                                 sys / "class/block/nvme0n1");
    // Pointing roots.sys at the copy makes the lookups read it instead of the machine's /sys.
    roots.sys = sys;
  }
  testing::TempDir dir;
  HostRoots roots;
};

TEST_F(SysTree, DevicesAndTheirDisks) {
  struct Case {
    unsigned major, minor;
    const char* name;
    const char* disk;
  };
  // dm-0 gives sdb as its disk through its slave sdb2, the partition of sdb; the cciss and md
  // names come back with a slash, from the '!' and from DEVNAME.
  for (const Case c :
       {Case{8, 17, "sdb1", "sdb"}, Case{259, 0, "nvme0n1", "nvme0n1"}, Case{253, 0, "dm-0", "sdb"},
        Case{104, 0, "cciss/c0d0", "cciss/c0d0"}, Case{9, 127, "md/data", "md/data"}}) {
    SCOPED_TRACE(c.name);
    const auto device = blockDeviceOfNumber(c.major, c.minor, roots);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, c.name);
    EXPECT_EQ(device->disk, c.disk);
    EXPECT_EQ(device->major, c.major);
    EXPECT_EQ(device->minor, c.minor);
  }
  EXPECT_FALSE(blockDeviceOfNumber(0, 45, roots));  // tmpfs, overlay
  EXPECT_FALSE(blockDeviceOfNumber(8, 99, roots));  // no such device
}

TEST_F(SysTree, KernelNamesOfADrive) {
  // The names run from the disk outward: for a partition, its disk and then the ata port; for an
  // NVMe namespace, itself and then its controller.
  EXPECT_EQ(driveKernelNames(*blockDeviceOfNumber(8, 17, roots), roots),
            (std::vector<std::string>{"sdb", "ata3"}));
  EXPECT_EQ(driveKernelNames(*blockDeviceOfNumber(259, 0, roots), roots),
            (std::vector<std::string>{"nvme0n1", "nvme0"}));
}

TEST(BlockDevice, OfADirectoryOnThisMachine) {
  if (!fs::is_directory("/sys/dev/block")) GTEST_SKIP() << "no /sys/dev/block";
  testing::TempDir dir;
  struct stat info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
  // Major 0 is a device number with no block device behind it, as on tmpfs, so there is nothing to
  // look up.
  if (::major(info.st_dev) == 0) GTEST_SKIP() << "the temporary directory has no block device";
  const auto device = blockDeviceOf(dir.path());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->major, ::major(info.st_dev));
  EXPECT_EQ(device->minor, ::minor(info.st_dev));
  // The real sysfs entry's dev file holds major:minor, which must match the numbers stat gave.
  std::ifstream number("/sys/class/block/" + device->name + "/dev");
  std::string text;
  number >> text;
  EXPECT_EQ(text, std::to_string(device->major) + ":" + std::to_string(device->minor));
  EXPECT_TRUE(fs::exists("/sys/class/block/" + device->disk)) << device->disk;
  // A path that does not exist gives no device.
  EXPECT_FALSE(blockDeviceOf(dir.path() / "absent"));
}

}  // namespace
}  // namespace tervik
