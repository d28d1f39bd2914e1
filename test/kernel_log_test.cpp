/*
 * Turns raw /dev/kmsg records into parsed fields, sorts them into kinds of hardware error, and
 * checks the reader that follows a kernel log file through repeated polls. parseKernelRecord
 * accepts one record as read from the device: a "prio,sequence,microseconds,flags" header, extra
 * fields, ';', the message, then dictionary lines. classifyKernelRecord and classifyKernelMessage
 * name the kind of error, with drive errors limited to the given device names. KernelLogReader
 * starts at the log's end and returns only newer records on each poll, with counts of records,
 * malformed text, lost sequence numbers and hardware errors that add up in totals().
 */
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
  // Prio 6 gives facility 0 and level 6; the trailing newline is not part of the message, and a
  // record with no dictionary lines leaves the dictionary empty.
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
  // Prio 30 splits as 30 / 8 = 3 for the facility and 30 % 8 = 6 for the level; the largest 64-bit
  // sequence fits; flag "c" marks a continued fragment; "extra" after the flags is ignored; the
  // message runs to the first newline with its ';' and the escape "\\x7f" kept as written.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->facility, 3);
  EXPECT_EQ(full->level, 6);
  EXPECT_EQ(full->sequence, 18446744073709551615u);
  EXPECT_TRUE(full->continued);
  EXPECT_EQ(full->message, "a;b \\x7f");
  // Each dictionary line starts with a space and splits at '=' into key and value, kept in file
  // order; ':' and '+' in a value are kept.
  const std::vector<std::pair<std::string, std::string>> dictionary{
      {"SUBSYSTEM", "pci"}, {"DEVICE", "+pci:0000:00:1c.5"}};
  EXPECT_EQ(full->dictionary, dictionary);

  // A record with no trailing newline and nothing after ';' still parses, with an empty message.
  const auto empty = parseKernelRecord("3,7,1,-;");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message, "");
}

TEST(KernelLog, RecordsThatAreRefused) {
  // Each text lacks one thing the header needs or breaks a rule after it: too few fields, empty
  // flags, a non-digit, a negative or fractional field, a sequence one past the 64-bit maximum, a
  // prio too large, a leading space, a newline before ';', or a dictionary line with no leading
  // space, an empty key or no '='. The "<3>" form is what a writer sends to /dev/kmsg, not what a
  // reader gets back.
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

// Lines as the kernel's hardware-error paths print them (arch/x86/kernel/cpu/mce, mm's memory
// failure handling, drivers/edac, drivers/acpi/apei, drivers/pci/pcie/aer.c, block/blk-core.c,
// fs/buffer.c, libata, the SCSI disk and NVMe drivers), as reported on public lists; and lines
// that only carry such words, from user space, a device's own strings, or a driver's start-up.
// Each is a whole /dev/kmsg record: its prio says its facility.
TEST(KernelLog, RecordsClassed) {
  // The drives under test: "sdb1" and "nvme0n1p2" count for sdb and nvme0n1, "ata3.00" counts for
  // ata3, but "sdba", "ata31", "sdc" and "nvme1" are other devices and give none.
  const std::vector<std::string> devices{"sdb", "ata3", "nvme0n1", "nvme0"};
  struct Case {
    const char* record;
    HardwareError kind;
  };
  constexpr HardwareError mce = HardwareError::machineCheck;
  constexpr HardwareError edac = HardwareError::edac;
  constexpr HardwareError pcie = HardwareError::pcie;
  constexpr HardwareError drive = HardwareError::drive;
  constexpr HardwareError none = HardwareError::none;
  // The cases cover true error lines of each kind, lines that only carry the same words, and
  // start-up or throttling notices from the same drivers, which must all give none.
  for (const Case c : {
           // Machine checks.
           Case{"0,1,1,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400",
                mce},
           Case{"0,1,1,-;mce: [Hardware Error]: CPU 1: Machine Check Exception: 5 Bank 4: "
                "b200000000070f0f",
                mce},
           Case{"0,1,1,-;mce: [Hardware Error]: RIP !INEXACT! 10:<ffffffff8100ba6d> "
                "{mwait_idle+0x4d/0x70}",
                mce},
           Case{"6,1,1,-;mce: [Hardware Error]: Machine check events logged", mce},
           Case{"0,1,1,-;[Hardware Error]: Corrected error, no action required.", mce},
           Case{"0,1,1,-;[Hardware Error]: CPU:0 (17:71:0) "
                "MC27_STATUS[Over|CE|MiscV|AddrV|-|-|SyndV|CECC|-|-|-]: 0xdc2040000000011b",
                mce},
           Case{"3,1,1,-;{1}[Hardware Error]: Hardware error from APEI Generic Hardware Error "
                "Source: 0",
                mce},
           Case{"3,1,1,-;BERT: [Hardware Error]: event severity: fatal", mce},
           Case{"3,1,1,-;mce: Uncorrected hardware memory error in user-access at 1b8a7e880", mce},
           Case{"3,1,1,-;Memory failure: 0x1b8a7e: recovery action for dirty LRU page: Recovered",
                mce},
           Case{"0,1,1,-;Kernel panic - not syncing: Fatal machine check", mce},
           // EDAC.
           Case{"4,1,1,-;EDAC MC0: 1 CE memory read error on CPU_SrcID#0_Ha#0_Chan#1_DIMM#0 "
                "(channel:1 slot:0 page:0x1b8a7e offset:0x880 grain:32 syndrome:0x0)",
                edac},
           Case{"0,1,1,-;EDAC MC1: 1 UE memory read error on DIMM_B2 (page:0x0 offset:0x0 "
                "grain:8)",
                edac},
           Case{"4,1,1,-;EDAC MC0: CE page 0x283, offset 0xce0, grain 8, syndrome 0x6ec3, row 1, "
                "channel 0, label \"DIMM_B1\": amd64_edac",
                edac},
           Case{"7,1,1,-;EDAC skx MC3: HANDLING MCE MEMORY ERROR", edac},
           Case{"4,1,1,-;EDAC DEVICE0: CE: l2 instance: 0 block: 0 count: 1 'L2 cache'", edac},
           // PCIe AER.
           Case{"6,1,1,-;pcieport 0000:00:1c.5: AER: Corrected error received: 0000:03:00.0", pcie},
           Case{"3,1,1,-;pcieport 0000:00:1c.5: PCIe Bus Error: severity=Corrected, "
                "type=Physical Layer, (Receiver ID)",
                pcie},
           Case{"6,1,1,-;pcieport 0000:00:03.0: AER: Multiple Uncorrected (Non-Fatal) error "
                "received: 0000:00:03.0",
                pcie},
           Case{"6,1,1,-;pcieport 0000:00:1c.0: AER: Correctable error message received from "
                "0000:01:00.0",
                pcie},
           Case{"3,1,1,-;aer 0000:00:1c.0:pcie02: PCIe Bus Error: severity=Corrected, "
                "type=Physical Layer, id=00e0(Receiver ID)",
                pcie},
           Case{"3,1,1,-;nvme 10000:e1:00.0: PCIe Bus Error: severity=Uncorrected (Fatal), "
                "type=Transaction Layer, (Requester ID)",
                pcie},
           // The drives under test.
           Case{"3,1,1,-;I/O error, dev sdb, sector 1234 op 0x1:(WRITE) flags 0x0 phys_seg 1 "
                "prio class 0",
                drive},
           Case{"3,1,1,-;blk_update_request: I/O error, dev sdb, sector 2048 op 0x1:(WRITE)",
                drive},
           Case{"3,1,1,-;blk_update_request: critical medium error, dev sdb, sector 3905 op "
                "0x0:(READ)",
                drive},
           Case{"3,1,1,-;print_req_error: I/O error, dev nvme0n1, sector 2048", drive},
           Case{"3,1,1,-;Buffer I/O error on dev sdb1, logical block 0, async page read", drive},
           Case{"3,1,1,-;ata3.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x0", drive},
           Case{"3,1,1,-;ata3.00: failed command: WRITE FPDMA QUEUED", drive},
           Case{"6,1,1,-;ata3: hard resetting link", drive},
           Case{"6,1,1,-;sd 2:0:0:0: [sdb] tag#3 FAILED Result: hostbyte=DID_OK "
                "driverbyte=DRIVER_SENSE",
                drive},
           Case{"6,1,1,-;sd 2:0:0:0: [sdb] tag#3 Sense Key : Medium Error [current]", drive},
           Case{"4,1,1,-;nvme nvme0: I/O 12 QID 3 timeout, reset controller", drive},
           Case{"3,1,1,-;nvme0n1: I/O Cmd(0x2) @ LBA 0, 8 blocks, I/O Error (sct 0x2 / sc 0x81)",
                drive},
           Case{"3,1,1,-;EXT4-fs error (device nvme0n1p2): ext4_find_entry:1455: reading "
                "directory lblock 0",
                drive},
           // The words from user space: `logger` (facility 1), the service manager (facility 3).
           Case{"13,1,1,-;machine check", none},
           Case{"30,1,1,-;systemd[1]: Starting mcelog.service - Machine Check Exception Logging "
                "Daemon...",
                none},
           Case{"11,1,1,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: "
                "be00000000800400",
                none},
           Case{"11,1,1,-;I/O error, dev sdb, sector 1234 op 0x1:(WRITE)", none},
           // Nor do their texts count by their words where the kernel's facility is claimed.
           Case{"0,1,1,-;machine check", none},
           Case{"0,1,1,-;systemd[1]: Starting mcelog.service - Machine Check Exception Logging "
                "Daemon...",
                none},
           // A device's own strings and a driver that did not start.
           Case{"6,1,1,-;usb 1-1: Product: Hardware Error Tester", none},
           Case{"6,1,1,-;usb 1-1: Product: [Hardware Error]: Tester", none},
           Case{"6,1,1,-;usb 1-1: Product: PCIe Bus Error: severity=Corrected", none},
           Case{"6,1,1,-;usb 1-1: Product: I/O error, dev sdb, sector 0", none},
           Case{"6,1,1,-;usb 1-1: Product: sdb error", none},
           Case{"3,1,1,-;EDAC pnd2: Failed to register device with error -19.", none},
           // The mce driver's throttling notices and start-up, other start-up lines.
           Case{"4,1,1,-;mce: CPU3: Core temperature above threshold, cpu clock throttled "
                "(total events = 1)",
                none},
           Case{"4,1,1,-;mce: CPU3: Package temperature/speed normal", none},
           Case{"6,1,1,-;mce: CPU supports 10 MCE banks", none},
           Case{"6,1,1,-;EDAC MC0: Giving out device to module skx_edac controller Skylake "
                "Socket#0 IMC#0: DEV 0000:3a:0a.0 (INTERRUPT)",
                none},
           Case{"6,1,1,-;EDAC MC: Ver: 3.0.0", none},
           Case{"6,1,1,-;EDAC amd64: Node 0: DRAM ECC disabled.", none},
           Case{"6,1,1,-;pcieport 0000:00:1c.5: AER: enabled with IRQ 122", none},
           Case{"6,1,1,-;Hardware name: QEMU Standard PC (i440FX + PIIX, 1996)", none},
           // Other drives, other names.
           Case{"3,1,1,-;I/O error, dev sdc, sector 0 op 0x0:(READ)", none},
           Case{"3,1,1,-;I/O error, dev sdba, sector 0 op 0x0:(READ)", none},
           Case{"6,1,1,-;ata31: hard resetting link", none},
           Case{"4,1,1,-;nvme nvme1: I/O 12 QID 3 timeout, reset controller", none},
           Case{"6,1,1,-;ata3: SATA link up 6.0 Gbps (SStatus 133 SControl 300)", none},
           Case{"5,1,1,-;sd 2:0:0:0: [sdb] Attached SCSI disk", none},
           Case{"6,1,1,-;EXT4-fs (sdb1): mounted filesystem with ordered data mode", none},
           Case{"6,1,1,-;", none},
       }) {
    SCOPED_TRACE(c.record);
    const auto record = parseKernelRecord(c.record);
    ASSERT_TRUE(record);
    // Prio 11 and 13 carry facility 1 and prio 30 facility 3, so those records give none whatever
    // their words; facility 0 with loose words such as "machine check" gives none as well.
    EXPECT_EQ(classifyKernelRecord(*record, devices), c.kind);
    // classifyKernelMessage sees only the text and cannot check a facility, so it is held to the
    // record's answer only where the record claims the kernel's own facility.
    if (record->facility == 0) {
      EXPECT_EQ(classifyKernelMessage(record->message, devices), c.kind);
    }
  }
  // A drive's errors count only for the drives under test.
  EXPECT_EQ(classifyKernelMessage("ata3: hard resetting link"), HardwareError::none);
}

// Opens in append mode and adds no newline, so a test can leave a record unfinished for the reader
// to meet half-written.
void append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

TEST(KernelLog, FileReadFromItsEndAtTheStart) {
  testing::TempDir dir;
  // These two records are already there when the reader opens, so they come before the run and
  // must not be reported.
  const auto log = dir.write("kmsg",
                             "3,1,10,-;mce: [Hardware Error]: before the run\n"
                             "6,2,11,-;ordinary\n");
  KernelLogReader reader(log, {"sdb"});
  ASSERT_TRUE(reader.available());
  // The first poll starts at the end of the file and finds nothing.
  EXPECT_EQ(reader.poll().counts.records, 0u);

  // Sequences 3, 4 and 5 are whole records; " SUBSYSTEM=cpu" belongs to record 4; the stray text
  // and the blank line together count one malformed; record 6 stops mid-line.
  append(log,
         "6,3,20,-;usb 1-1: new device\n"
         "3,4,21,-;mce: [Hardware Error]: Machine check events logged\n"
         " SUBSYSTEM=cpu\n"
         "not a record\n"
         "\n"
         "3,5,22,-;blk_update_request: I/O error, dev sdb, sector 8\n"
         "3,6,23,-;EDAC MC0: 1 CE memory re");
  const KernelLogPoll first = reader.poll();
  // Record 6 has no newline yet, so it is held back rather than counted or called malformed: 3
  // records, 2 hardware errors (the machine check and the sdb I/O error).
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
  append(log, "ad error on DIMM_A1\n6,9,30,-;after a gap\n");
  const KernelLogPoll second = reader.poll();
  EXPECT_EQ(second.counts.records, 2u);
  EXPECT_EQ(second.counts.lost, 2u);
  ASSERT_EQ(second.hardwareErrors.size(), 1u);
  EXPECT_EQ(second.hardwareErrors[0].message, "EDAC MC0: 1 CE memory read error on DIMM_A1");
  EXPECT_EQ(second.hardwareErrors[0].kind, HardwareError::edac);

  // A poll with nothing new counts zero, while totals add each poll's counts: 3 + 2 = 5 records, 2
  // + 1 = 3 hardware errors, 2 lost.
  EXPECT_EQ(reader.poll().counts.records, 0u);
  EXPECT_EQ(reader.totals().records, 5u);
  EXPECT_EQ(reader.totals().hardwareErrors, 3u);
  EXPECT_EQ(reader.totals().lost, 2u);
}

// Truncates before writing, so the file holds only the new text, as a log cut and begun again
// would.
void rewrite(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << text;
}

// A file cut and written anew mid-run holds only new lines: all of them are read, whether it is
// shorter or longer than before, and its sequence numbers starting again lose nothing.
TEST(KernelLog, FileWrittenAnewIsReadFromItsStart) {
  testing::TempDir dir;
  // The padding sets the file sizes: the first file is over 200 bytes, the shorter rewrite is
  // under it, and the longer rewrite is past it, so reading on from the old offset would land
  // inside the new first line.
  const std::string padding(200, 'x');
  const auto log = dir.write("kmsg", "6,1,10,-;booted " + padding + "\n6,2,11,-;ordinary\n");
  KernelLogReader reader(log);
  ASSERT_TRUE(reader.available());
  EXPECT_EQ(reader.poll().counts.records, 0u);

  // Sequence 1 after the old 2 is a restart, not a gap: lost stays 0 and the one record is read
  // whole.
  rewrite(log, "3,1,5,-;mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 5: be00000000800400\n");
  const KernelLogPoll shorter = reader.poll();
  EXPECT_EQ(shorter.counts.records, 1u);
  EXPECT_EQ(shorter.counts.lost, 0u);
  ASSERT_EQ(shorter.hardwareErrors.size(), 1u);
  EXPECT_EQ(shorter.hardwareErrors[0].kind, HardwareError::machineCheck);

  // Both new records come back whole and nothing is counted lost, although this file is longer
  // than the offset reached before.
  rewrite(log, "6,1,5,-;booted again " + padding + padding +
                   "\n3,2,6,-;EDAC MC0: 1 UE memory read error on DIMM_A1\n");
  const KernelLogPoll longer = reader.poll();
  EXPECT_EQ(longer.counts.records, 2u);
  EXPECT_EQ(longer.counts.lost, 0u);
  ASSERT_EQ(longer.hardwareErrors.size(), 1u);
  EXPECT_EQ(longer.hardwareErrors[0].kind, HardwareError::edac);

  // Appended to, it is read on from where it was.
  append(log, "3,3,7,-;ata3: hard resetting link\n");
  // After a rewrite the reader goes on from the rewritten file's end; no malformed count shows it
  // resumes at a record's start, not inside a line.
  const KernelLogPoll appended = reader.poll();
  EXPECT_EQ(appended.counts.records, 1u);
  EXPECT_EQ(appended.counts.malformed, 0u);
}

// What is no log holds neither a poll nor memory: a line without end is passed by, and a device
// that never runs dry is read a bounded amount each poll.
TEST(KernelLog, LogsThatNeverEndAreReadInBounds) {
  testing::TempDir dir;
  const auto log = dir.write("kmsg", "");
  KernelLogReader reader(log);
  // A 1 MiB record with no newline is given up as one malformed instead of being held in memory
  // for a newline that may never come.
  append(log, "3,2,20,-;" + std::string(1 << 20, 'x'));
  const KernelLogPoll overlong = reader.poll();
  EXPECT_EQ(overlong.counts.records, 0u);
  EXPECT_EQ(overlong.counts.malformed, 1u);
  // The rest of that overlong line, ending at "xxxx\n", is passed over, and the record after it is
  // read and classed in full.
  append(log, "xxxx\n3,3,21,-;mce: [Hardware Error]: Machine check events logged\n");
  const KernelLogPoll after = reader.poll();
  EXPECT_EQ(after.counts.records, 1u);
  EXPECT_EQ(after.counts.hardwareErrors, 1u);

  // /dev/zero never runs dry and gives only NUL bytes, so one poll must return on its own limit
  // with malformed text and no records.
  KernelLogReader zero("/dev/zero");
  if (!zero.available()) GTEST_SKIP() << "/dev/zero cannot be opened";
  const KernelLogPoll once = zero.poll();
  EXPECT_EQ(once.counts.records, 0u);
  EXPECT_GT(once.counts.malformed, 0u);
}

TEST(KernelLog, MissingLogIsNotAvailable) {
  testing::TempDir dir;
  KernelLogReader reader(dir.path() / "absent");
  EXPECT_FALSE(reader.available());
  EXPECT_EQ(reader.openError(), ENOENT);
  // A path that cannot be opened keeps its errno, both from openError() and in every poll's error.
  EXPECT_EQ(reader.poll().error, ENOENT);
}

TEST(KernelLog, PathFromTheEnvironment) {
  const char* saved = std::getenv("TERVIK_KMSG");
  // The value is copied, since setenv may change the memory getenv returned, and is put back at
  // the end so later tests see the environment as it was.
  const std::string keep = saved ? saved : "";
  ::setenv("TERVIK_KMSG", "/tmp/fixture-kmsg", 1);
  EXPECT_EQ(kernelLogPath(), "/tmp/fixture-kmsg");
  ::setenv("TERVIK_KMSG", "", 1);
  // An empty TERVIK_KMSG falls back to /dev/kmsg, the same as an unset one.
  EXPECT_EQ(kernelLogPath(), "/dev/kmsg");
  ::unsetenv("TERVIK_KMSG");
  EXPECT_EQ(kernelLogPath(), "/dev/kmsg");
  if (saved) ::setenv("TERVIK_KMSG", keep.c_str(), 1);
}

// The real log, where this process may read it: only what is written after the start comes.
TEST(KernelLog, RealLogFromItsEnd) {
  const UniqueFd writer(::open("/dev/kmsg", O_WRONLY | O_CLOEXEC));
  KernelLogReader reader("/dev/kmsg");
  // Both the writer and the reader must open /dev/kmsg for this to run; without the rights, the
  // test skips rather than fails.
  if (!reader.available() || writer.get() < 0) GTEST_SKIP() << "/dev/kmsg is not ours to use";
  const KernelLogPoll before = reader.poll();
  EXPECT_EQ(before.error, 0);
  // The process id makes the line this run's own among whatever else the kernel logs.
  const std::string mark = "tervik kernel log test " + std::to_string(::getpid());
  const std::string line = "<6>" + mark + "\n";
  ASSERT_EQ(::write(writer.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // Opened after the line was written, with no drives, so it starts beyond the line.
  KernelLogReader fromHere("/dev/kmsg", {});
  // The reader opened before the line sees it; it is an ordinary line, not a hardware error.
  const KernelLogPoll after = reader.poll();
  // At least one record, not exactly one, since the kernel may log other lines between the two
  // polls.
  EXPECT_GE(after.counts.records, 1u);
  EXPECT_EQ(after.counts.malformed, 0u);
  EXPECT_TRUE(after.hardwareErrors.empty());
  // One opened after it does not.
  EXPECT_EQ(fromHere.poll().counts.records, 0u);
}

}  // namespace
}  // namespace tervik
