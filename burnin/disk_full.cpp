// The disk test at full load: on each chosen drive TEST.ALF of the chosen size, written past the
// host's cache in self-describing blocks by several workers, read back and checked, deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/run_controller.hpp"
#include "core/platform/dos.hpp"
#include "core/platform/signals.hpp"
#include "load/block_device.hpp"
#include "load/disk_load.hpp"
#include "load/load_limits.hpp"
#include "ui/dialogs.hpp"

namespace tervik {

namespace {

std::string_view faultName(DiskFaultKind kind) {
  switch (kind) {
    case DiskFaultKind::lost: return "block lost";
    case DiskFaultKind::stale: return "stale block";
    case DiskFaultKind::misplaced: return "misplaced block";
    case DiskFaultKind::altered: return "data altered";
  }
  return "data altered";
}

ErrorNumber failureNumber(const DiskHostFailure& failure) {
  switch (failure.phase) {
    case DiskPhase::open: return hostError(failure.error, HostOperation::openOutput);
    case DiskPhase::read: return hostError(failure.error, HostOperation::read);
    case DiskPhase::write:
    case DiskPhase::sync: return hostError(failure.error, HostOperation::write);
  }
  return ErrorNumber::deviceIoError;
}

constexpr const char* kTestFileName = "TEST.ALF";

std::string byteText(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// The first bad byte, what it should have been and what came, and the device that gave it
// where the drive is on one.
std::string faultRecord(const std::string& label, const DiskFault& fault,
                        const DiskLoadDirectory& directory, const std::filesystem::path& sysRoot) {
  std::string record = "Drive " + label + " Bad Data at Byte Offset:" + countText(fault.offset) +
                       " Expected: " + byteText(fault.expected) +
                       " Found: " + byteText(fault.found) + " (" +
                       std::string(faultName(fault.kind)) + ")";
  struct stat where {};
  if (::fstat(directory.fd(), &where) == 0) {
    const HostRoots roots{.sys = sysRoot};
    if (const auto device = blockDeviceOfNumber(major(where.st_dev), minor(where.st_dev), roots)) {
      record += " on " + device->name;
    }
  }
  return record + ".";
}

// What this drive tests: `bytes` as the file is really made, `room` what the drive can give.
struct DriveSize {
  std::uint64_t bytes = 0;
  std::uint64_t room = 0;
  bool reduced = false;  // less than the usual size, for want of room
};

// The size for this drive: the one asked for when the drive has room for it, otherwise the
// usual size or what room the drive has. A test file that a killed run left is room too: this
// run replaces it.
DriveSize driveTestSize(const LoadSettings& settings, const HostFacts& host,
                        const std::filesystem::path& directory) {
  DiskReport report = host.driveRoom(directory);
  if (report.error != 0) fail(hostError(report.error, HostOperation::openOutput));
  report.room += leftDiskLoadFileBytes(directory, kTestFileName);
  const std::uint64_t room = diskLimit(report);
  const DiskSize size =
      settings.diskBytes == 0 ? defaultDiskSize(report) : DiskSize{settings.diskBytes, false};
  const std::uint64_t bytes = size.bytes == 0 ? 0 : diskLoadFileBytes(size.bytes);
  if (bytes == 0 || bytes > room) fail(ErrorNumber::diskFull);
  return {bytes, room, size.reduced};
}

// The drive's directory as the run's first pass found it. A later pass whose path leads to
// another directory (the file system taken away, or another mounted over it) fails with 71:
// the drive is not the one that was put in.
const DiskLoadDirectory& heldDirectory(RunState& run, const std::string& label,
                                       const std::filesystem::path& path) {
  const auto held = run.diskDirectories.find(label);
  if (held != run.diskDirectories.end()) {
    if (held->second->path() != path || !held->second->reachedBy(path)) {
      fail(ErrorNumber::diskNotReady);
    }
    return *held->second;
  }
  auto directory = std::make_shared<const DiskLoadDirectory>(path);
  if (directory->error() != 0) fail(hostError(directory->error(), HostOperation::openOutput));
  return *run.diskDirectories.emplace(label, std::move(directory)).first->second;
}

// The drive's figures of this test, added to its report however the test ends.
class DriveTally {
 public:
  DriveTally(RunState& run, const std::string& label)
      : run_(run), label_(label), errorsBefore_(run.errorCount) {}
  DriveTally(const DriveTally&) = delete;
  DriveTally& operator=(const DriveTally&) = delete;
  ~DriveTally() {
    auto found = std::ranges::find(run_.driveReports, label_, &DriveReport::drive);
    DriveReport& report = found != run_.driveReports.end()
                              ? *found
                              : run_.driveReports.emplace_back(DriveReport{label_});
    report.bytesVerified += bytesVerified;
    report.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    report.errors += run_.errorCount - errorsBefore_;
    report.mismatches += mismatches;
  }

  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;

 private:
  RunState& run_;
  const std::string& label_;
  Integer errorsBefore_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The designed rows of the message window with the full test's counts, and its speed below.
class DiskWindow {
 public:
  DiskWindow(Console& con, const std::string& label, std::uint64_t fileBytes)
      : con_(con), label_(label), fileBytes_(fileBytes) {}

  // The read pass begins with the first byte checked; `seconds`: how long the pass has run.
  void show(std::uint64_t written, std::uint64_t verified, double seconds) {
    if (!reading_ && verified > 0) {
      reading_ = true;
      clearDiskPassRows(con_);
    }
    if (reading_) {
      showDiskPass(con_, DiskPass::read, label_, countText(verified));
      writeLoadLine(con_, "Checked " + formatSize(verified) + " of " + formatSize(fileBytes_) +
                              "  " + rateText(verified, seconds));
    } else {
      showDiskPass(con_, DiskPass::write, label_, countText(written));
      writeLoadLine(con_, "Written " + formatSize(written) + " of " + formatSize(fileBytes_) +
                              "  " + rateText(written, seconds));
    }
  }
  bool reading() const { return reading_; }

 private:
  Console& con_;
  const std::string& label_;
  std::uint64_t fileBytes_ = 0;
  bool reading_ = false;
};

// A user's abort skips the remaining drives.
TestEnd testDriveFull(const TestRun& testRun, const std::string& label,
                      std::uint64_t& diskMismatches, std::uint64_t runId) {
  Console& con = testRun.con;
  RunState& run = testRun.run;
  const LoadSettings& settings = run.load;
  const std::string testFile = label + kTestFileName;
  const DiskLoadDirectory* directory = nullptr;
  bool created = false;   // the file there is this test's to remove
  UniqueFd testFileLock;  // another run must not write, read or remove this very file
  DriveTally tally(run, label);
  const auto removeTestFile = [&] {
    if (const int error = directory->remove(kTestFileName)) {
      fail(hostError(error, HostOperation::deleteFile));
    }
    created = false;
  };
  LoggedTest test = diskDriveFrame(label);
  test.steps = [&] {
    stepFrame(testRun);
    const std::filesystem::path hostFile = con.dos().resolve(testFile);
    directory = &heldDirectory(run, label, hostFile.parent_path());
    struct stat before {};
    const bool existed =
        ::fstatat(directory->fd(), kTestFileName, &before, AT_SYMLINK_NOFOLLOW) == 0;
    // Others may write the drive's directory: a TEST.ALF they made a link or a device is no
    // file of ours to fill or remove.
    if (const int error = directory->lock(kTestFileName, testFileLock)) {
      fail(error == EWOULDBLOCK ? ErrorNumber::permissionDenied
                                : hostError(error, HostOperation::openOutput));
    }
    created = !existed;
    // Through the directory held: the file system may be gone from under its path by then.
    const signals::RemovedOnEmergency removed(directory->fd(), kTestFileName);
    const DriveSize size = driveTestSize(settings, con.hostFacts(), directory->path());
    if (size.reduced) {
      writeLogRecord(testRun, "Drive " + label + " Has Room for " + formatSize(size.room) +
                                  " Only: Testing " + formatSize(size.bytes) + ".");
    }
    drawFullLoadWindow(testRun);
    DiskLoadCounters counters;
    DiskLoadOptions options{
        .path = hostFile,
        .directory = directory->fd(),
        .bytes = size.bytes,
        .runId = runId,
        .pass = static_cast<std::uint64_t>(run.testsRun),
        .seed = runId,
        .betweenPasses = settings.diskBetweenPasses,
    };
    created = true;
    DiskWindow window(con, label, size.bytes);
    auto passStart = std::chrono::steady_clock::now();
    LoadAbort abort(testRun);
    const auto tick = [&] {
      stepFrame(testRun);
      if (!abort.goOn()) return false;
      const std::uint64_t verified = counters.bytesVerified.load(std::memory_order_relaxed);
      const auto now = std::chrono::steady_clock::now();
      if (!window.reading() && verified > 0) passStart = now;
      const std::uint64_t written = counters.bytesWritten.load(std::memory_order_relaxed);
      window.show(written, verified, std::chrono::duration<double>(now - passStart).count());
      noteThroughput(run, "disk", window.reading() ? verified : written, passStart, "MB/s");
      return true;
    };
    const DiskLoadResult result = runDiskLoad(options, counters, tick);
    // The last counts, whatever the last frame showed, at the engine's own speed.
    window.show(result.bytesWritten, result.bytesVerified,
                result.bytesVerified != 0 ? result.readSeconds : result.writeSeconds);
    run.bytesVerified += result.bytesVerified;
    tally.bytesVerified += result.bytesVerified;
    if (result.mismatches != 0) {
      diskMismatches += result.mismatches;
      tally.mismatches += result.mismatches;
      const DiskFault& fault = *result.firstFault;
      recordMismatches(testRun, result.mismatches,
                       faultRecord(label, fault, *directory, con.hostFacts().roots().sys));
    }
    abort.throwIfRequested();
    if (result.failure) fail(failureNumber(*result.failure));
    removeTestFile();
    test.endRecord =
        "End Disk Write/Read Test on Drive " + label + countText(diskMismatches) + " Errors.";
  };
  test.beforeAbortRecord = [&] {
    if (created) removeTestFile();
  };
  test.afterFailure = [&] {
    // Unlike the designed 32000 bytes, a file of gigabytes left behind would fill the drive.
    if (created) resumeNext(removeTestFile);
  };
  return runLoggedTest(testRun, test);
}

}  // namespace

void runFullDiskTest(const TestRun& testRun) {
  std::uint64_t diskMismatches = 0;  // over all drives of this call, as each end record says
  // Blocks of another run, left on the medium, must not pass for this one's.
  const std::uint64_t runId =
      (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  testEachDrive(testRun, [&](const std::string& label) {
    return testDriveFull(testRun, label, diskMismatches, runId);
  });
}

}  // namespace tervik
