#include "load/kernel_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "test/support/console_fixture.hpp"

namespace tervik {
namespace {

TEST(KernelLog, RecordsThatParse) {
  const auto plain = parseKernelRecord("6,1234,98765432,-;usb 1-1: new device\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->facility, 0);
  EXPECT_EQ(plain->level, 6);
  EXPECT_EQ(plain->sequence, 1234u);
  EXPECT_EQ(plain->microseconds, 98765432u);
  EXPECT_FALSE(plain->continued);
  EXPECT_EQ(plain->message, "usb 1-1: new device");
  EXPECT_TRUE(plain->dictionary.empty());

  // A user-space facility, a continued fragment, fields the kernel may add after the flags,
  // a ';' inside the message and the dictionary lines.
  const auto full = parseKernelRecord(
      "30,18446744073709551615,0,c,extra;a;b \\x7f\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:1c.5\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->facility, 3);
  EXPECT_EQ(full->level, 6);
  EXPECT_EQ(full->sequence, 18446744073709551615u);
  EXPECT_TRUE(full->continued);
  EXPECT_EQ(full->message, "a;b \\x7f");
  const std::vector<std::pair<std::string, std::string>> dictionary{
      {"SUBSYSTEM", "pci"}, {"DEVICE", "+pci:0000:00:1c.5"}};
  EXPECT_EQ(full->dictionary, dictionary);

  const auto empty = parseKernelRecord("3,7,1,-;");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message, "");
}

TEST(KernelLog, RecordsThatAreRefused) {
  for (const char* text : {
           "",
           "\n",
           "mce: [Hardware Error]: no prefix",
           "<3>mce: [Hardware Error]: as written, not as read",
           "6,1,2;three fields",
           "6,1,2,;empty flags",
           "x,1,2,-;prio",
           "6,-1,2,-;sequence",
           "6,1,2.5,-;time",
           "6,18446744073709551616,2,-;sequence too large",
           "1024,1,2,-;prio too large",
           " 6,1,2,-;leading space",
           "6,1,2,-\n;newline before the message",
           "6,1,2,-;text\nNOSPACE=1",
           "6,1,2,-;text\n =empty key",
           "6,1,2,-;text\n no equals",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseKernelRecord(text));
  }
}

TEST(KernelLog, MessagesClassed) {
  const std::vector<std::string> devices{"sdb", "ata3", "nvme0n1", "nvme0"};
  struct Case {
    const char* message;
    HardwareError kind;
  };
  for (const Case c : {
           Case{"mce: [Hardware Error]: Machine check events logged", HardwareError::machineCheck},
           Case{"[Hardware Error]: Corrected error, no action required.",
                HardwareError::machineCheck},
           Case{"mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 5: be00000000800400",
                HardwareError::machineCheck},
           Case{"mce: Uncorrected hardware memory error in user-access at 1b8a7e880",
                HardwareError::machineCheck},
           Case{"Memory failure: 0x1b8a7e: recovery action for dirty LRU page: Recovered",
                HardwareError::machineCheck},
           Case{"EDAC MC0: 1 CE memory read error on CPU_SrcID#0_Ha#0_Chan#1_DIMM#0 (channel:1)",
                HardwareError::edac},
           Case{"EDAC MC1: 1 UE memory read error on DIMM_B2", HardwareError::edac},
           Case{"pcieport 0000:00:1c.5: AER: Corrected error received: 0000:03:00.0",
                HardwareError::pcie},
           Case{"pcieport 0000:00:1c.5: PCIe Bus Error: severity=Corrected, type=Physical Layer",
                HardwareError::pcie},
           Case{"blk_update_request: I/O error, dev sdb, sector 2048 op 0x1:(WRITE)",
                HardwareError::drive},
           Case{"I/O error, dev sdb, sector 0 op 0x0:(READ) flags 0x0", HardwareError::drive},
           Case{"Buffer I/O error on dev sdb1, logical block 0, async page read",
                HardwareError::drive},
           Case{"ata3: hard resetting link", HardwareError::drive},
           Case{"ata3.00: failed command: WRITE FPDMA QUEUED", HardwareError::drive},
           Case{"sd 2:0:0:0: [sdb] tag#3 FAILED Result: hostbyte=DID_OK", HardwareError::drive},
           Case{"nvme nvme0: I/O 12 QID 3 timeout, reset controller", HardwareError::drive},
           Case{"nvme0n1: I/O Cmd(0x2) @ LBA 0, 8 blocks, I/O Error (sct 0x2 / sc 0x81)",
                HardwareError::drive},
           Case{"EXT4-fs error (device nvme0n1p2): ext4_find_entry:1455: reading directory",
                HardwareError::drive},
           // Not errors: throttling notices, start-up lines, other drives, other names.
           Case{"mce: CPU3: Core temperature above threshold, cpu clock throttled",
                HardwareError::none},
           Case{"mce: CPU3: Package temperature/speed normal", HardwareError::none},
           Case{"mce: CPU supports 10 MCE banks", HardwareError::none},
           Case{"EDAC MC0: Giving out device to module skx_edac", HardwareError::none},
           Case{"pcieport 0000:00:1c.5: AER: enabled with IRQ 122", HardwareError::none},
           Case{"I/O error, dev sdc, sector 0 op 0x0:(READ)", HardwareError::none},
           Case{"I/O error, dev sdba, sector 0 op 0x0:(READ)", HardwareError::none},
           Case{"ata31: hard resetting link", HardwareError::none},
           Case{"nvme nvme1: I/O 12 QID 3 timeout, reset controller", HardwareError::none},
           Case{"ata3: SATA link up 6.0 Gbps (SStatus 133 SControl 300)", HardwareError::none},
           Case{"sd 2:0:0:0: [sdb] Attached SCSI disk", HardwareError::none},
           Case{"EXT4-fs (sdb1): mounted filesystem with ordered data mode", HardwareError::none},
           Case{"", HardwareError::none},
       }) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(classifyKernelMessage(c.message, devices), c.kind);
  }
  // A drive's errors count only for the drives under test.
  EXPECT_EQ(classifyKernelMessage("ata3: hard resetting link"), HardwareError::none);
}

void append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

TEST(KernelLog, FileReadFromItsEndAtTheStart) {
  testing::TempDir dir;
  const auto log = dir.write("kmsg",
                             "3,1,10,-;mce: [Hardware Error]: before the run\n"
                             "6,2,11,-;ordinary\n");
  KernelLogReader reader(log, {"sdb"});
  ASSERT_TRUE(reader.available());
  EXPECT_EQ(reader.poll().counts.records, 0u);

  append(log,
         "6,3,20,-;usb 1-1: new device\n"
         "3,4,21,-;mce: [Hardware Error]: Machine check events logged\n"
         " SUBSYSTEM=cpu\n"
         "not a record\n"
         "\n"
         "3,5,22,-;blk_update_request: I/O error, dev sdb, sector 8\n"
         "3,6,23,-;half a li");
  const KernelLogPoll first = reader.poll();
  EXPECT_EQ(first.counts.records, 3u);
  EXPECT_EQ(first.counts.malformed, 1u);
  EXPECT_EQ(first.counts.hardwareErrors, 2u);
  ASSERT_EQ(first.hardwareErrors.size(), 2u);
  EXPECT_EQ(first.hardwareErrors[0].kind, HardwareError::machineCheck);
  EXPECT_EQ(first.hardwareErrors[0].message, "mce: [Hardware Error]: Machine check events logged");
  EXPECT_EQ(first.hardwareErrors[0].level, 3);
  EXPECT_EQ(first.hardwareErrors[0].sequence, 4u);
  EXPECT_EQ(first.hardwareErrors[1].kind, HardwareError::drive);

  // The line finished later is read whole; a gap in the sequence counts the lost records.
  append(log, "ne: EDAC MC0: 1 CE error\n6,9,30,-;after a gap\n");
  const KernelLogPoll second = reader.poll();
  EXPECT_EQ(second.counts.records, 2u);
  EXPECT_EQ(second.counts.lost, 2u);
  ASSERT_EQ(second.hardwareErrors.size(), 1u);
  EXPECT_EQ(second.hardwareErrors[0].message, "half a line: EDAC MC0: 1 CE error");
  EXPECT_EQ(second.hardwareErrors[0].kind, HardwareError::edac);

  EXPECT_EQ(reader.poll().counts.records, 0u);
  EXPECT_EQ(reader.totals().records, 5u);
  EXPECT_EQ(reader.totals().hardwareErrors, 3u);
  EXPECT_EQ(reader.totals().lost, 2u);
}

TEST(KernelLog, MissingLogIsNotAvailable) {
  testing::TempDir dir;
  KernelLogReader reader(dir.path() / "absent");
  EXPECT_FALSE(reader.available());
  EXPECT_EQ(reader.openError(), ENOENT);
  EXPECT_EQ(reader.poll().error, ENOENT);
}

TEST(KernelLog, PathFromTheEnvironment) {
  const char* saved = std::getenv("TERVIK_KMSG");
  const std::string keep = saved ? saved : "";
  ::setenv("TERVIK_KMSG", "/tmp/fixture-kmsg", 1);
  EXPECT_EQ(kernelLogPath(), "/tmp/fixture-kmsg");
  ::setenv("TERVIK_KMSG", "", 1);
  EXPECT_EQ(kernelLogPath(), "/dev/kmsg");
  ::unsetenv("TERVIK_KMSG");
  EXPECT_EQ(kernelLogPath(), "/dev/kmsg");
  if (saved) ::setenv("TERVIK_KMSG", keep.c_str(), 1);
}

// The real log, where this process may read it: only what is written after the start comes.
TEST(KernelLog, RealLogFromItsEnd) {
  const UniqueFd writer(::open("/dev/kmsg", O_WRONLY | O_CLOEXEC));
  KernelLogReader reader("/dev/kmsg");
  if (!reader.available() || writer.get() < 0) GTEST_SKIP() << "/dev/kmsg is not ours to use";
  const KernelLogPoll before = reader.poll();
  EXPECT_EQ(before.error, 0);
  const std::string mark = "tervik kernel log test " + std::to_string(::getpid());
  const std::string line = "<6>" + mark + "\n";
  ASSERT_EQ(::write(writer.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  KernelLogReader fromHere("/dev/kmsg", {});
  // The reader opened before the line sees it; it is an ordinary line, not a hardware error.
  const KernelLogPoll after = reader.poll();
  EXPECT_GE(after.counts.records, 1u);
  EXPECT_EQ(after.counts.malformed, 0u);
  EXPECT_TRUE(after.hardwareErrors.empty());
  // One opened after it does not.
  EXPECT_EQ(fromHere.poll().counts.records, 0u);
}

}  // namespace
}  // namespace tervik
