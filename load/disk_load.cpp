#include "load/disk_load.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "load/load_common.hpp"
#include "platform/signals.hpp"
#include "platform/unique_fd.hpp"

namespace tervik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kAlign = 4096;  // direct I/O's buffer, offset and length alignment
constexpr std::uint64_t kMagic = 0x314b5349444b5654;  // "TVKDISK1" read as little-endian
// Expected data is made a page at a time into a buffer that stays in L1 and compared there.
constexpr std::size_t kCheckWords = 512;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

// Everything a block's bytes are made from.
struct BlockKey {
  std::uint64_t seed = 0;
  std::uint64_t runId = 0;
  std::uint64_t pass = 0;
  std::uint64_t block = 0;
  std::uint64_t blockBytes = 0;
  std::uint64_t offset() const { return block * blockBytes; }
};

// The first words of every block, so that a block read back tells whose it is. On the medium as
// eight little-endian words in field order: files already written verify only while it stays so.
struct BlockHeader {
  static constexpr std::size_t kWords = 8;
  using Words = std::array<std::uint64_t, kWords>;

  std::uint64_t magic = kMagic;
  std::uint64_t runId = 0;
  std::uint64_t pass = 0;
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
  std::uint64_t blockBytes = 0;
  std::uint64_t zero = 0;
  std::uint64_t checksum = 0;  // of the seven words before it

  Words encode() const { return {magic, runId, pass, block, offset, blockBytes, zero, checksum}; }
  static BlockHeader decode(const std::uint64_t* words) {
    return {words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  }
  // The checksum that the other fields call for.
  std::uint64_t sum() const {
    const Words words = encode();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < kWords; ++i) sum = mix(sum ^ words[i]);
    return sum;
  }
};

BlockHeader makeHeader(const BlockKey& key) {
  BlockHeader h{.runId = key.runId,
                .pass = key.pass,
                .block = key.block,
                .offset = key.offset(),
                .blockBytes = key.blockBytes};
  h.checksum = h.sum();
  return h;
}

// Eight xorshift64 lanes side by side: shifts and xors only, which the compiler turns into
// vector code, so making the data costs far less than moving it.
class DataStream {
 public:
  explicit DataStream(const BlockKey& key) {
    const std::uint64_t base = mix(mix(mix(mix(key.seed) ^ key.runId) ^ key.pass) ^ key.block);
    for (std::size_t i = 0; i < kLanes; ++i) {
      lanes_[i] = mix(base + i);
      if (lanes_[i] == 0) lanes_[i] = kMagic;  // xorshift never leaves zero
    }
  }
  // Pre: words is a multiple of the lane count.
  void fill(std::uint64_t* out, std::size_t words) {
    std::array<std::uint64_t, kLanes> s = lanes_;
    for (std::size_t i = 0; i < words; i += kLanes) {
      for (std::size_t l = 0; l < kLanes; ++l) {
        std::uint64_t x = s[l];
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[l] = x;
        out[i + l] = x;
      }
    }
    lanes_ = s;
  }

  static constexpr std::size_t kLanes = 8;

 private:
  std::array<std::uint64_t, kLanes> lanes_{};
};

static_assert(BlockHeader::kWords % DataStream::kLanes == 0 &&
              kCheckWords % DataStream::kLanes == 0);

void fillBlock(std::uint64_t* block, const BlockKey& key) {
  const BlockHeader::Words header = makeHeader(key).encode();
  std::copy(header.begin(), header.end(), block);
  DataStream(key).fill(block + BlockHeader::kWords, key.blockBytes / 8 - BlockHeader::kWords);
}

// Bytes that differ in two words.
int differingBytes(std::uint64_t x) {
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  return std::popcount(x & 0x0101010101010101);
}

DiskFaultKind classifyHeader(const std::uint64_t* words, const BlockKey& key) {
  const BlockHeader found = BlockHeader::decode(words);
  if (found.magic != kMagic) return DiskFaultKind::lost;
  if (found.checksum != found.sum()) return DiskFaultKind::altered;
  if (found.runId != key.runId || found.pass != key.pass) return DiskFaultKind::stale;
  if (found.block != key.block || found.offset != key.offset()) return DiskFaultKind::misplaced;
  return DiskFaultKind::altered;
}

struct BlockCheck {
  std::uint64_t mismatches = 0;
  std::optional<DiskFault> first{};
};

// Pre: `words` are [from, from + count) of the block, `expected` the same words as written.
void compareWords(const std::uint64_t* found, const std::uint64_t* expected, std::size_t from,
                  std::size_t count, DiskFaultKind kind, const BlockKey& key, BlockCheck& check) {
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < count; ++i) any |= found[from + i] ^ expected[i];
  if (any == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t x = found[from + i] ^ expected[i];
    if (x == 0) continue;
    check.mismatches += static_cast<std::uint64_t>(differingBytes(x));
    if (check.first) continue;
    const int byte = std::countr_zero(x) / 8;  // the lowest address in a little-endian word
    const auto shift = static_cast<unsigned>(byte * 8);
    check.first = DiskFault{key.offset() + (from + i) * 8 + static_cast<std::uint64_t>(byte),
                            key.block, kind, static_cast<std::uint8_t>(expected[i] >> shift),
                            static_cast<std::uint8_t>(found[from + i] >> shift)};
  }
}

static_assert(std::endian::native == std::endian::little, "fault offsets assume little-endian");

BlockCheck checkBlock(const std::uint64_t* block, const BlockKey& key) {
  BlockCheck check;
  const BlockHeader::Words header = makeHeader(key).encode();
  compareWords(block, header.data(), 0, BlockHeader::kWords, classifyHeader(block, key), key,
               check);
  std::array<std::uint64_t, kCheckWords> expected;
  DataStream stream(key);
  const std::size_t words = key.blockBytes / 8;
  for (std::size_t from = BlockHeader::kWords; from < words; from += kCheckWords) {
    const std::size_t count = std::min(kCheckWords, words - from);
    stream.fill(expected.data(), count);
    compareWords(block, expected.data(), from, count, DiskFaultKind::altered, key, check);
  }
  return check;
}

struct FreeDeleter {
  void operator()(std::uint64_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::uint64_t, FreeDeleter>;

// The one pread/pwrite loop: `call(done, count, at)` moves `count` bytes between the buffer from
// byte `done` on and the file at `at`. Again after a signal or a short count; 0 or the errno,
// `nothingMoved` when a call moves nothing.
template <typename Call>
int moveAll(std::uint64_t bytes, std::uint64_t offset, signals::SlowCall::Kind kind,
            int nothingMoved, Call call) {
  std::uint64_t done = 0;
  while (done < bytes) {
    const signals::SlowCall slow(kind);
    const ssize_t n = call(done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return nothingMoved;
    done += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Returns 0 or the errno; a write that moves nothing counts as a full disk.
int writeAll(int fd, const std::uint64_t* buffer, std::uint64_t bytes, std::uint64_t offset) {
  const auto* p = reinterpret_cast<const char*>(buffer);
  return moveAll(bytes, offset, signals::SlowCall::testWrite, ENOSPC,
                 [&](std::uint64_t done, std::uint64_t count, off_t at) {
                   return ::pwrite(fd, p + done, count, at);
                 });
}

// Returns 0 or the errno; a read that ends early means the medium lost what was written.
int readAll(int fd, std::uint64_t* buffer, std::uint64_t bytes, std::uint64_t offset) {
  auto* p = reinterpret_cast<char*>(buffer);
  return moveAll(bytes, offset, signals::SlowCall::other, EIO,
                 [&](std::uint64_t done, std::uint64_t count, off_t at) {
                   return ::pread(fd, p + done, count, at);
                 });
}

// The first host failure of a phase; later ones on other workers are its consequences.
class FailureSlot {
 public:
  void record(DiskPhase phase, int error) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = DiskHostFailure{phase, error};
  }
  std::optional<DiskHostFailure> get() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_{};
  std::optional<DiskHostFailure> failure_{};
};

struct Plan {
  std::uint64_t blockBytes = 0;
  std::uint64_t blocks = 0;
};

Plan planFor(const DiskLoadOptions& options) {
  const auto roundUp = [](std::uint64_t n) {
    return std::max(kAlign, (n + kAlign - 1) / kAlign * kAlign);
  };
  Plan plan;
  plan.blockBytes = std::min(roundUp(options.blockBytes), roundUp(options.bytes));
  plan.blocks = std::max<std::uint64_t>(1, options.bytes / plan.blockBytes);
  return plan;
}

// One worker's share of a pass, kept apart so the workers never share a cache line.
struct alignas(64) WorkerTally {
  std::uint64_t bytes = 0;
  std::uint64_t mismatches = 0;
  std::optional<DiskFault> first{};
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Empty when the host refuses one of them.
std::vector<AlignedBuffer> allocateBuffers(unsigned count, std::uint64_t bytes) {
  std::vector<AlignedBuffer> buffers;
  for (unsigned i = 0; i < count; ++i) {
    auto* p = static_cast<std::uint64_t*>(std::aligned_alloc(kAlign, bytes));
    if (p == nullptr) return {};
    buffers.emplace_back(p);
  }
  return buffers;
}

// Opens `name` in `at`, never through a symbolic link and never waiting (a FIFO, a device),
// and keeps it only when it is a regular file of that one name (no hard link to another);
// -1 with errno set otherwise. O_TRUNC empties it only then.
int openRegular(int at, const std::filesystem::path& name, int flags) {
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  UniqueFd fd(::openat(at, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const int error = errno;
    // A FIFO with nobody at its other end refuses a writer before it can be looked at.
    struct stat status {};
    const bool other = ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode) &&
                       !S_ISDIR(status.st_mode);
    errno = other ? ENOTSUP : error;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = ENOTSUP;
    return -1;
  }
  if (status.st_nlink > 1) {
    errno = EMLINK;
    return -1;
  }
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return -1;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

// Direct I/O where the file system takes it; sets `result.mode` to what was opened.
UniqueFd openTestFile(const DiskLoadOptions& options, DiskLoadResult& result) {
  const bool inDirectory = options.directory >= 0;
  const int at = inDirectory ? options.directory : AT_FDCWD;
  const std::filesystem::path name = inDirectory ? options.path.filename() : options.path;
  const int flags = O_RDWR | O_CREAT | O_TRUNC;
  UniqueFd fd;
  if (options.preferDirect) fd.reset(openRegular(at, name, flags | O_DIRECT));
  // A file system without direct I/O refuses the flag with EINVAL; the cache is dropped instead.
  if (!options.preferDirect || (fd.get() < 0 && errno == EINVAL)) {
    result.mode = DiskIoMode::buffered;
    fd.reset(openRegular(at, name, flags));
  }
  return fd;
}

// One run over an open file: its passes, the workers' shares of them, and the result so far.
class DiskRun {
 public:
  DiskRun(const DiskLoadOptions& options, DiskLoadCounters& counters,
          const std::function<bool()>& tick, std::vector<AlignedBuffer> buffers, int fd,
          DiskLoadResult& result)
      : options_(options),
        counters_(counters),
        tick_(tick),
        buffers_(std::move(buffers)),
        fd_(fd),
        result_(result),
        tallies_(buffers_.size()) {}

  // Through to the medium; false when the load ends here.
  bool writeFile() {
    const auto start = Clock::now();
    // Reserving the whole file first finds a full disk at once and lets the workers overwrite in
    // place instead of queueing behind each other to extend the file.
    struct stat status {};
    const bool regular = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && ::fallocate(fd_, 0, 0, static_cast<off_t>(result_.fileBytes)) != 0 &&
        errno != EOPNOTSUPP) {
      failures_.record(DiskPhase::write, errno);
      return false;
    }
    const bool written = runPhase(
        workerCount(), DiskPhase::write,
        [this](unsigned worker, const std::atomic<bool>& stop) { writeBlocks(worker, stop); });
    for (const WorkerTally& t : tallies_) result_.bytesWritten += t.bytes;
    if (!written || !syncFile()) return false;
    result_.writeSeconds = secondsSince(start);
    return true;
  }

  void readFile() {
    const auto start = Clock::now();
    // What the seam wrote went through the cache; a direct read writes it out by itself.
    if (buffered() && !syncFile()) return;
    for (WorkerTally& t : tallies_) t = WorkerTally{};
    nextBlock_.store(0, std::memory_order_relaxed);
    const bool read = runPhase(
        workerCount(), DiskPhase::read,
        [this](unsigned worker, const std::atomic<bool>& stop) { readBlocks(worker, stop); });
    for (const WorkerTally& t : tallies_) result_.bytesVerified += t.bytes;
    result_.readSeconds = secondsSince(start);
    // A key at the pass's last frame is taken, as at the designed test's last step.
    if (read && tick_ && !tick_()) result_.stopped = true;
  }

  // Gathers what the workers found.
  DiskLoadResult finish() {
    for (const WorkerTally& t : tallies_) {
      result_.mismatches += t.mismatches;
      if (t.first && (!result_.firstFault || t.first->offset < result_.firstFault->offset)) {
        result_.firstFault = t.first;
      }
    }
    result_.failure = failures_.get();
    return result_;
  }

 private:
  unsigned workerCount() const { return static_cast<unsigned>(buffers_.size()); }
  bool buffered() const { return result_.mode == DiskIoMode::buffered; }
  std::uint64_t blockBytes() const { return result_.blockBytes; }
  std::uint64_t blocks() const { return result_.fileBytes / result_.blockBytes; }
  BlockKey keyFor(std::uint64_t block) const {
    return BlockKey{options_.seed, options_.runId, options_.pass, block, blockBytes()};
  }
  // The next block of the pass for a worker; none once the pass is through or halted.
  std::optional<BlockKey> takeBlock(const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed) || halt_.load(std::memory_order_relaxed)) {
      return std::nullopt;
    }
    const std::uint64_t block = nextBlock_.fetch_add(1, std::memory_order_relaxed);
    if (block >= blocks()) return std::nullopt;
    return keyFor(block);
  }
  // Ends the phase on every worker; the first failure is the one reported.
  void fail(DiskPhase phase, int error) {
    failures_.record(phase, error);
    halt_.store(true, std::memory_order_relaxed);
  }

  // Ticks, then runs a phase's workers while ticking; false when the load must end here (tick
  // stop, or a failure).
  bool runPhase(unsigned threads, DiskPhase phase,
                const std::function<void(unsigned, const std::atomic<bool>&)>& work) {
    const std::function<bool()> going = [this] { return !tick_ || tick_(); };
    if (!going()) {
      result_.stopped = true;
      return false;
    }
    const LoadWorkersEnd end = runLoadWorkers(threads, work, going);
    if (end.startError != 0) fail(phase, end.startError);
    if (end.aborted) result_.stopped = true;
    return !result_.stopped && !halt_.load(std::memory_order_relaxed);
  }

  // On the medium before anyone looks at it; buffered pages are dropped so the read goes there.
  bool syncFile() {
    return runPhase(1, DiskPhase::sync, [this](unsigned, const std::atomic<bool>&) {
      const signals::SlowCall slow;
      if (::fdatasync(fd_) != 0) {
        fail(DiskPhase::sync, errno);
      } else if (buffered()) {
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
      }
    });
  }

  void writeBlocks(unsigned worker, const std::atomic<bool>& stop) {
    std::uint64_t* buffer = buffers_[worker].get();
    WorkerTally& tally = tallies_[worker];
    while (const std::optional<BlockKey> key = takeBlock(stop)) {
      fillBlock(buffer, *key);
      if (const int error = writeAll(fd_, buffer, blockBytes(), key->offset())) {
        fail(DiskPhase::write, error);
        break;
      }
      tally.bytes += blockBytes();
      counters_.bytesWritten.fetch_add(blockBytes(), std::memory_order_relaxed);
    }
  }

  void readBlocks(unsigned worker, const std::atomic<bool>& stop) {
    std::uint64_t* buffer = buffers_[worker].get();
    WorkerTally& tally = tallies_[worker];
    while (const std::optional<BlockKey> key = takeBlock(stop)) {
      if (const int error = readAll(fd_, buffer, blockBytes(), key->offset())) {
        fail(DiskPhase::read, error);
        break;
      }
      const BlockCheck check = checkBlock(buffer, *key);
      tally.bytes += blockBytes();
      tally.mismatches += check.mismatches;
      // Blocks come to a worker in rising order, so its first fault is its lowest.
      if (check.first && !tally.first) tally.first = check.first;
      counters_.bytesVerified.fetch_add(blockBytes(), std::memory_order_relaxed);
      if (check.mismatches != 0) {
        counters_.mismatches.fetch_add(check.mismatches, std::memory_order_relaxed);
      }
    }
  }

  const DiskLoadOptions& options_;
  DiskLoadCounters& counters_;
  const std::function<bool()>& tick_;
  std::vector<AlignedBuffer> buffers_{};  // one per worker
  int fd_ = -1;
  DiskLoadResult& result_;
  std::atomic<bool> halt_{false};  // a host failure: the rest of the load is off
  FailureSlot failures_{};
  std::vector<WorkerTally> tallies_{};
  std::atomic<std::uint64_t> nextBlock_{0};
};

}  // namespace

DiskLoadResult runDiskLoad(const DiskLoadOptions& options, DiskLoadCounters& counters,
                           const std::function<bool()>& tick) {
  const Plan plan = planFor(options);
  const unsigned threads =
      static_cast<unsigned>(std::clamp<std::uint64_t>(options.threads, 1, plan.blocks));
  DiskLoadResult result;
  result.blockBytes = plan.blockBytes;
  result.fileBytes = plan.blocks * plan.blockBytes;

  std::vector<AlignedBuffer> buffers = allocateBuffers(threads, plan.blockBytes);
  if (buffers.empty()) {
    result.failure = DiskHostFailure{DiskPhase::open, ENOMEM};
    return result;
  }
  const UniqueFd fd = openTestFile(options, result);
  if (fd.get() < 0) {
    result.failure = DiskHostFailure{DiskPhase::open, errno};
    return result;
  }

  DiskRun run(options, counters, tick, std::move(buffers), fd.get(), result);
  if (!run.writeFile()) return run.finish();
  if (options.betweenPasses) options.betweenPasses(options.path);
  run.readFile();
  return run.finish();
}

std::uint64_t diskLoadFileBytes(std::uint64_t bytes, std::uint64_t blockBytes) {
  const Plan plan = planFor({.bytes = bytes, .blockBytes = blockBytes});
  return plan.blocks * plan.blockBytes;
}

std::uint64_t leftDiskLoadFileBytes(const std::filesystem::path& directory,
                                    const std::filesystem::path& name) {
  const UniqueFd fd(openRegular(AT_FDCWD, directory / name, O_RDONLY));
  std::uint64_t magic = 0;
  struct stat status {};
  if (fd.get() < 0 || ::pread(fd.get(), &magic, sizeof magic, 0) != sizeof magic ||
      magic != kMagic || ::fstat(fd.get(), &status) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

bool diskLoadFileHeld(const std::filesystem::path& directory, const std::filesystem::path& name) {
  const UniqueFd fd(openRegular(AT_FDCWD, directory / name, O_RDONLY));
  // Shared: two runs that look at once do not see each other as the holder.
  return fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

DiskLoadDirectory::DiskLoadDirectory(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.get() < 0) error_ = errno;
}

bool DiskLoadDirectory::reachedBy(const std::filesystem::path& path) const {
  struct stat held {};
  struct stat named {};
  return fd_.get() >= 0 && ::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int DiskLoadDirectory::lock(const std::filesystem::path& name, UniqueFd& held) const {
  // The holder removes the file before it lets go: a lock then taken on the removed file is
  // taken again on the file that now has the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(openRegular(fd_.get(), name, O_WRONLY | O_CREAT));
    if (fd.get() < 0) return errno;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return EWOULDBLOCK;
      held = std::move(fd);  // a file system without locks is used as before
      return 0;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) == 0 &&
        ::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      held = std::move(fd);
      return 0;
    }
  }
  return EWOULDBLOCK;
}

int DiskLoadDirectory::remove(const std::filesystem::path& name) const {
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace tervik
