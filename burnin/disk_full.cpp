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
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "burnin/error_log.hpp"
#include "burnin/full_load.hpp"
#include "burnin/hardware_tests.hpp"
#include "burnin/load_block.hpp"
#include "burnin/run_controller.hpp"
#include "burnin/test_table.hpp"
#include "load/block_device.hpp"
#include "load/disk_load.hpp"
#include "load/load_limits.hpp"
#include "platform/dos.hpp"
#include "platform/signals.hpp"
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
// the drive is not the one that was put in. The drive is then left out of the run's later
// passes, so that the failure is recorded once, not at every round.
const DiskLoadDirectory& heldDirectory(RunState& run, const std::string& label,
                                       const std::filesystem::path& path) {
  const auto held = run.diskCache.directories.find(label);
  if (held != run.diskCache.directories.end()) {
    if (!held->second || held->second->path() != path || !held->second->reachedBy(path)) {
      held->second = nullptr;
      fail(ErrorNumber::diskNotReady);
    }
    return *held->second;
  }
  auto directory = std::make_shared<const DiskLoadDirectory>(path);
  if (directory->error() != 0) fail(hostError(directory->error(), HostOperation::openOutput));
  return *run.diskCache.directories.emplace(label, std::move(directory)).first->second;
}

bool leftOut(const RunState& run, const std::string& label) {
  const auto held = run.diskCache.directories.find(label);
  return held != run.diskCache.directories.end() && !held->second;
}

// The drive's figures of this test, added to its report however the test ends.
class DriveTally {
 public:
  DriveTally(RunState& run, const std::string& label)
      : run_(run), label_(label), errorsBefore_(run.tally.errorCount) {
    // In the order the drives start, whichever of those at work at once ends first.
    if (std::ranges::find(run.drives, label_, &DriveReport::drive) == run.drives.end()) {
      run.drives.push_back(DriveReport{label_});
    }
  }
  DriveTally(const DriveTally&) = delete;
  DriveTally& operator=(const DriveTally&) = delete;
  ~DriveTally() {
    auto found = std::ranges::find(run_.drives, label_, &DriveReport::drive);
    DriveReport& report =
        found != run_.drives.end() ? *found : run_.drives.emplace_back(DriveReport{label_});
    report.bytesVerified += bytesVerified;
    report.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    report.errors += run_.tally.errorCount - errorsBefore_;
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

// One drive's pass: TEST.ALF made, written, read back and removed. The drive's figures reach
// its report when the pass is done with.
class DrivePass : public LoadPass {
 public:
  DrivePass(const TestRun& testRun, const std::string& label, std::uint64_t& diskMismatches,
            std::uint64_t runId)
      : testRun_(testRun),
        label_(label),
        diskMismatches_(diskMismatches),
        runId_(runId),
        tally_(testRun.run, label_),
        frame_(diskDriveFrame(label_)) {
    frame_.beforeAbortRecord = [this] {
      if (created_) removeTestFile();
    };
    frame_.afterFailure = [this] {
      // Unlike the designed 32000 bytes, a file of gigabytes left behind would fill the drive.
      if (created_) resumeNext([this] { removeTestFile(); });
    };
  }

  LoggedTest& frame() override { return frame_; }

  void setUp() override {
    Console& con = testRun_.con;
    RunState& run = testRun_.run;
    stepFrame(testRun_);
    const std::filesystem::path hostFile = con.dos().resolve(label_ + kTestFileName);
    directory_ = &heldDirectory(run, label_, hostFile.parent_path());
    struct stat before {};
    const bool existed =
        ::fstatat(directory_->fd(), kTestFileName, &before, AT_SYMLINK_NOFOLLOW) == 0;
    // Others may write the drive's directory: a TEST.ALF they made a link or a device is no
    // file of ours to fill or remove.
    if (const int error = directory_->lock(kTestFileName, testFileLock_)) {
      fail(error == EWOULDBLOCK ? ErrorNumber::permissionDenied
                                : hostError(error, HostOperation::openOutput));
    }
    created_ = !existed;
    // Through the directory held: the file system may be gone from under its path by then.
    removed_.emplace(directory_->fd(), kTestFileName);
    const DriveSize size = driveTestSize(run.load, con.hostFacts(), directory_->path());
    if (size.reduced) {
      writeLogRecord(testRun_, "Drive " + label_ + " Has Room for " + formatSize(size.room) +
                                   " Only: Testing " + formatSize(size.bytes) + ".");
    }
    options_ = {
        .path = hostFile,
        .directory = directory_->fd(),
        .bytes = size.bytes,
        .runId = runId_,
        .pass = static_cast<std::uint64_t>(run.tally.roundsRun),
        .seed = runId_,
        .betweenPasses = run.load.diskBetweenPasses,
    };
    created_ = true;
    window_.emplace(con, label_, size.bytes);
    startClock();
  }

  void engine(const std::function<bool()>& goOn) override {
    result_ = runDiskLoad(options_, counters_, goOn);
  }

  void finish() override {
    RunState& run = testRun_.run;
    run.bytesVerified += result_.bytesVerified;
    tally_.bytesVerified += result_.bytesVerified;
    if (result_.mismatches != 0) {
      diskMismatches_ += result_.mismatches;
      tally_.mismatches += result_.mismatches;
      const DiskFault& fault = *result_.firstFault;
      recordFault(testRun_,
                  faultRecord(label_, fault, *directory_, testRun_.con.hostFacts().roots().sys),
                  result_.mismatches);
    }
  }

  // After finish, once no abort came: a host failure, else the file removed and the end record.
  void conclude() override {
    if (result_.failure) fail(failureNumber(*result_.failure));
    removeTestFile();
    frame_.endRecord =
        "End Disk Write/Read Test on Drive " + label_ + countText(diskMismatches_) + " Errors.";
  }

  LoadWindowText window() const override {
    const std::uint64_t verified = counters_.bytesVerified.load(std::memory_order_relaxed);
    const std::uint64_t written = counters_.bytesWritten.load(std::memory_order_relaxed);
    const double seconds = phaseSeconds(verified);
    const std::uint64_t done = verified != 0 ? verified : written;
    const std::string of = " of " + formatSize(options_.bytes) + "  " + rateText(done, seconds);
    LoadWindowText text =
        verified != 0
            ? LoadWindowText{"Reading and checking " + std::string(kTestFileName) + " on Drive " +
                                 label_,
                             "Checked " + formatSize(verified) + of}
            : LoadWindowText{"Writing " + std::string(kTestFileName) + " on Drive " + label_,
                             "Written " + formatSize(written) + of};
    text.brief = label_ + (verified != 0 ? " Checking " : " Writing ") + formatSize(done) + " of " +
                 formatSize(options_.bytes) + " " + rateText(done, seconds);
    return text;
  }
  std::uint64_t verified() const override {
    return counters_.bytesVerified.load(std::memory_order_relaxed);
  }

  // Alone: the designed window's rows and the load line, at the speed of the pass so far.
  void openAlone() override {
    drawFullLoadWindow(testRun_);
    startClock();
  }
  void drawAlone() override {
    const std::uint64_t verified = counters_.bytesVerified.load(std::memory_order_relaxed);
    const std::uint64_t written = counters_.bytesWritten.load(std::memory_order_relaxed);
    window_->show(written, verified, phaseSeconds(verified));
  }
  // The last counts, whatever the last frame showed, at the engine's own speed.
  void closeAlone() override {
    window_->show(result_.bytesWritten, result_.bytesVerified,
                  result_.bytesVerified != 0 ? result_.readSeconds : result_.writeSeconds);
  }
  void startClock() {
    phaseStart_ = lastFrame_ = std::chrono::steady_clock::now();
    reading_ = false;
  }

 private:
  // How long the write or the read shown now has run. Each is timed from the last frame
  // before it was seen: a phase seen late is slower on the screen, never faster than it was.
  double phaseSeconds(std::uint64_t verified) const {
    const auto now = std::chrono::steady_clock::now();
    if ((verified != 0) != reading_) {
      phaseStart_ = lastFrame_;
      reading_ = verified != 0;
    }
    lastFrame_ = now;
    return std::chrono::duration<double>(now - phaseStart_).count();
  }

  void removeTestFile() {
    if (const int error = directory_->remove(kTestFileName)) {
      fail(hostError(error, HostOperation::deleteFile));
    }
    created_ = false;
  }

  TestRun testRun_;
  std::string label_;
  std::uint64_t& diskMismatches_;
  std::uint64_t runId_ = 0;
  DriveTally tally_;
  LoggedTest frame_;
  const DiskLoadDirectory* directory_ = nullptr;
  bool created_ = false;   // the file there is this test's to remove
  UniqueFd testFileLock_;  // another run must not write, read or remove this very file
  std::optional<signals::RemovedOnEmergency> removed_;
  DiskLoadOptions options_{};
  DiskLoadCounters counters_{};
  DiskLoadResult result_{};
  std::optional<DiskWindow> window_;
  // The speed's clock, read alone and in the block alike, so also from window().
  mutable std::chrono::steady_clock::time_point phaseStart_{};
  mutable std::chrono::steady_clock::time_point lastFrame_{};
  mutable bool reading_ = false;
};

// Blocks of another run, left on the medium, must not pass for this one's.
std::uint64_t newRunId() {
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

}  // namespace

void runFullDiskTest(const TestRun& testRun) {
  // No drive chosen: nothing on the screen changes.
  if (anyDriveSelected(testRun.program)) runLoadAlone(testRun, testEntry(TestIndex::disk));
}

LoadRound fullDiskRound(const TestRun& testRun) {
  struct Round {
    std::uint64_t diskMismatches = 0;
    std::uint64_t runId = newRunId();
    std::size_t next = 0;
  };
  auto round = std::make_shared<Round>();
  return [testRun, round]() -> std::unique_ptr<LoadPass> {
    const ProgramState& s = testRun.program;
    while (round->next < s.driveSwitch.size()) {
      const std::size_t drive = round->next++;
      if (!s.driveSwitch[drive].isOn() || leftOut(testRun.run, s.driveName[drive])) continue;
      return std::make_unique<DrivePass>(testRun, s.driveName[drive], round->diskMismatches,
                                         round->runId);
    }
    return nullptr;
  };
}

}  // namespace tervik
