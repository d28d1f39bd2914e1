#include "core/console.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/command_interpreter.hpp"
#include "platform/scan_codes.hpp"

namespace tervik {

namespace {

constexpr int kZoneWidth = 14;
constexpr int kLastZone = 57;
constexpr std::size_t kLongestReply = 255;
constexpr std::uint8_t kEndOfData = 26;        // Ctrl-Z
constexpr std::size_t kReadPiece = 64 * 1024;  // what an input file costs at a time
// Items come from the configuration and colour files, 86 and 17 bytes as the program writes
// them; a megabyte is far above any such file, edited by hand or not.
constexpr std::size_t kLongestItemData = 1024 * 1024;
// The PC clock ticks 1193180 / 65536 times a second.
constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
constexpr long kTick_ms = 55;  // a tick, rounded up
constexpr Single kSecondsPerDay = 86400.0f;

Framebuffer framebufferFor(int mode) {
  const auto graphics = graphicsMode(mode);
  if (!graphics) return {};
  return {graphics->width, graphics->height,
          std::vector<std::uint8_t>(static_cast<std::size_t>(graphics->width * graphics->height))};
}

// A file without any write permission is what DOS calls read-only; the host would let its
// owner, or root, write or delete it anyway.
void failIfReadOnly(const std::filesystem::path& host, FileReach reach = FileReach::any) {
  struct stat info {};
  const auto statName = reach == FileReach::any ? ::stat : ::lstat;
  if (statName(host.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    fail(ErrorNumber::permissionDenied);
  }
}

// Only a regular file is read: a device such as /dev/zero never ends, and a FIFO holds the
// reader until some other program writes.
bool readable(mode_t kind) {
  return S_ISREG(kind);
}

// A written file may also be a device, as DOS writes to NUL, but never a FIFO or a socket: they
// hold the writer while nobody reads.
bool writable(mode_t kind) {
  return !S_ISFIFO(kind) && !S_ISSOCK(kind) && !S_ISDIR(kind);
}

bool regular(mode_t kind) {
  return S_ISREG(kind);
}

// Opens without ever waiting (a FIFO's open waits for its other end) and refuses a kind of
// file that `accepts` does not take, as a file that cannot be reached as asked. `reach` may
// refuse a symbolic link and narrow `accepts` to a regular file of one name (no hard link).
int openHostFile(const std::filesystem::path& host, int flags, HostOperation operation,
                 bool (*accepts)(mode_t), FileReach reach = FileReach::any) {
  if (reach == FileReach::regularNoLink) accepts = regular;
  if (reach != FileReach::any) flags |= O_NOFOLLOW;
  // Emptied only once it is known to be a file to write.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  const int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat info {};
    // ENXIO: a FIFO or socket with nobody at the other end.
    if (::stat(host.c_str(), &info) == 0 && !accepts(info.st_mode)) {
      fail(ErrorNumber::pathFileAccessError);
    }
    fail(hostError(err, operation));
  }
  struct stat info {};
  // A second name of the file is one that others wrote there, to have another file filled.
  if (::fstat(fd, &info) != 0 || !accepts(info.st_mode) ||
      (reach == FileReach::regularNoLink && info.st_nlink > 1)) {
    ::close(fd);
    fail(ErrorNumber::pathFileAccessError);
  }
  if (truncate && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    fail(hostError(err, operation));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* streamOn(int fd, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    const int err = errno;
    ::close(fd);
    fail(hostError(err, HostOperation::other));
  }
  return stream;
}

long millisecondsSinceMidnight(const LocalTime& t) {
  return ((t.hour * 60L + t.minute) * 60L + t.second) * 1000L + t.millisecond;
}

// The second of the day to the nearest whole one, as the time of day shows it.
long roundedSecondOfDay(const LocalTime& t) {
  long seconds = (t.hour * 60L + t.minute) * 60L + t.second;
  if (t.millisecond / 10 >= 50) ++seconds;
  return seconds % (24L * 3600L);
}

// What the tick clock shows at `ms` since midnight.
Single clockReading(long ms) {
  const auto ticks = std::floor(static_cast<double>(ms) * kTicksPerSecond / 1000.0);
  return static_cast<Single>(ticks / kTicksPerSecond);
}

std::string twoDigits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

struct Console::OpenFileEntry {
  OpenMode mode = OpenMode::input;
  std::FILE* stream = nullptr;  // output, append and binary
  // Input is read as it is asked for, so a file of any size costs a piece of it at a time.
  int fd = -1;
  std::string data;  // input: the bytes read, up to the end of data where it has been seen
  std::size_t position = 0;
  bool dataEnded = false;  // the end of the file or its Ctrl-Z is in `data`

  ~OpenFileEntry() {
    if (stream) std::fclose(stream);
    if (fd >= 0) ::close(fd);
  }

  // Reads the next piece after dropping what was passed. Invalidates views of `data`.
  void readMore() {
    if (dataEnded) return;
    data.erase(0, position);
    position = 0;
    const std::size_t had = data.size();
    data.resize(had + kReadPiece);
    ssize_t got = 0;
    do {
      got = ::read(fd, data.data() + had, kReadPiece);
    } while (got < 0 && errno == EINTR);
    const int err = errno;
    data.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) fail(hostError(err, HostOperation::read));
    const auto end = data.find(static_cast<char>(kEndOfData), had);
    if (end != std::string::npos) data.resize(end);
    if (got == 0 || end != std::string::npos) dataEnded = true;
  }

  bool atEnd() {
    while (position >= data.size() && !dataEnded) readMore();
    return position >= data.size();
  }

  // The item reader wants the rest of the data at hand (a quoted item may run over lines); a
  // file longer than any that holds items is refused rather than read into memory.
  void readAllForItems() {
    while (!dataEnded) {
      readMore();
      if (data.size() - position > kLongestItemData) fail(ErrorNumber::outOfStringSpace);
    }
  }

  // Pre: !atEnd().
  std::string linePart(std::size_t most, bool& lineEnded) {
    for (;;) {
      const std::string_view rest = std::string_view(data).substr(position);
      const std::size_t end = rest.find_first_of("\r\n");
      const bool endShown = end != std::string_view::npos && end <= most;
      // A CR at the edge of what was read may have its LF still to come.
      if (endShown && !(rest[end] == '\r' && end + 1 == rest.size() && !dataEnded)) {
        std::size_t next = end;
        if (rest[next] == '\r') ++next;
        if (next < rest.size() && rest[next] == '\n') ++next;
        std::string part(rest.substr(0, end));
        position += next;
        lineEnded = true;
        return part;
      }
      if (!endShown && rest.size() >= most) {
        std::string part(rest.substr(0, most));
        position += most;
        lineEnded = false;
        return part;
      }
      if (dataEnded) {  // the last line, without a line end
        std::string part(rest);
        position = data.size();
        lineEnded = true;
        return part;
      }
      readMore();
    }
  }
};

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Console::Console(Machine& machine, DosSystem& dos, const HostFacts& host)
    : machine_(machine), dos_(dos), host_(host), mouse_(machine) {
  for (Cell& cell : display_.cells) cell = Cell{0, 0x07};
}

Console::~Console() = default;

// ---------------------------------------------------------------- screen

std::uint8_t Console::currentAttr() const {
  // A background of 8 to 15 sets the top bit, the blink bit, which the terminal never shows.
  return static_cast<std::uint8_t>((foreground_ & 0x0F) | ((background_ & 0x07) << 4) |
                                   ((background_ & 0x08) << 4));
}

void Console::setVideoMode(int mode) {
  if (mode != 0 && (!graphicsMode(mode) || !availableModes_.contains(mode))) {
    fail(ErrorNumber::illegalFunctionCall);
  }
  if (mode == display_.mode) return;
  display_.mode = mode;
  display_.framebuffer = framebufferFor(mode);
  ++display_.graphicsVersion;
  moveToCentre();
  const auto graphics = graphicsMode(mode);
  display_.textColumns = graphics ? graphics->textColumns : kColumns;
  display_.textRows = graphics ? graphics->textRows : kRows;
  for (Cell& cell : display_.cells) cell = Cell{static_cast<std::uint8_t>(graphics ? 0 : 32), 0x07};
  touchText();
  windowTop_ = 1;
  windowBottom_ = 24;
  display_.cursorRow = 1;
  display_.cursorColumn = 1;
}

void Console::blankRow(int row) {
  const Cell blank{32, currentAttr()};
  std::fill_n(&display_.at(row, 1), display_.textColumns, blank);
}

void Console::clearScreen() {
  if (display_.mode != 0) {
    std::ranges::fill(display_.framebuffer.pixels, std::uint8_t{0});
    ++display_.graphicsVersion;
    moveToCentre();
    display_.cells.fill(Cell{0, 0x07});  // no text over the cleared picture
  } else {
    for (int row = windowTop_; row <= windowBottom_; ++row) blankRow(row);
    blankRow(kRows);
  }
  touchText();
  display_.cursorRow = windowTop_;
  display_.cursorColumn = 1;
}

void Console::setTextWindow(int top, int bottom) {
  if (top < 1 || top > bottom || bottom > display_.textRows) {
    fail(ErrorNumber::illegalFunctionCall);
  }
  windowTop_ = top;
  windowBottom_ = bottom;
  display_.cursorRow = top;
  display_.cursorColumn = 1;
}

bool Console::onGrid(int row, int column) const {
  return row >= 1 && row <= display_.textRows && column >= 1 && column <= display_.textColumns;
}

void Console::moveCursor(int row, int column) {
  if (!onGrid(row, column)) fail(ErrorNumber::illegalFunctionCall);
  if (row != kRows && (row < windowTop_ || row > windowBottom_)) {
    fail(ErrorNumber::illegalFunctionCall);
  }
  display_.cursorRow = row;
  display_.cursorColumn = column;
}

void Console::setColors(int foreground, int background) {
  if (foreground < 0 || foreground > 15 || background < 0 || background > 15) {
    fail(ErrorNumber::illegalFunctionCall);
  }
  foreground_ = foreground;
  background_ = background;
}

void Console::scrollWindow() {
  auto first = display_.cells.begin() + (windowTop_ - 1) * kColumns;
  auto last = display_.cells.begin() + windowBottom_ * kColumns;
  std::move(first + kColumns, last, first);
  blankRow(windowBottom_);
  touchText();
}

void Console::lineEnd() {
  const int row = display_.cursorRow;
  if (row == windowBottom_ || (row == kRows && windowBottom_ < kRows)) {
    scrollWindow();
    display_.cursorRow = windowBottom_;
  } else {
    display_.cursorRow = row + 1;
  }
  display_.cursorColumn = 1;
}

void Console::writeText(std::string_view text) {
  if (text.empty()) return;
  // A row's worth at a time: the tests rewrite their rows at every step.
  const std::uint8_t attr = currentAttr();
  while (!text.empty()) {
    if (display_.cursorColumn > display_.textColumns) lineEnd();  // the deferred wrap
    const auto room = static_cast<std::size_t>(display_.textColumns - display_.cursorColumn + 1);
    const std::size_t count = std::min(room, text.size());
    Cell* cell = &display_.at(display_.cursorRow, display_.cursorColumn);
    for (std::size_t i = 0; i < count; ++i) {
      cell[i] = Cell{static_cast<std::uint8_t>(text[i]), attr};
    }
    display_.cursorColumn += static_cast<int>(count);
    text.remove_prefix(count);
  }
  touchText();
}

void Console::writeZoned(std::string_view text) {
  writeText(text);
  const int column = display_.cursorColumn;
  if (column >= kLastZone) {
    lineEnd();
    return;
  }
  const int nextZone = (column - 1) / kZoneWidth * kZoneWidth + kZoneWidth + 1;
  writeText(std::string(static_cast<std::size_t>(nextZone - column), ' '));
}

int Console::charAt(int row, int column) const {
  if (!onGrid(row, column)) fail(ErrorNumber::illegalFunctionCall);
  const int ch = display_.at(row, column).ch;
  return ch == 0 ? 32 : ch;
}

int Console::attrAt(int row, int column) const {
  if (!onGrid(row, column)) fail(ErrorNumber::illegalFunctionCall);
  return display_.at(row, column).attr;
}

// ---------------------------------------------------------------- keyboard

void Console::leaveIfEndRequested() {
  if (const int status = machine_.endRequested()) throw ProgramEnd{status};
}

std::string Console::pollKey() {
  if (hasPendingScanCode_) {
    hasPendingScanCode_ = false;
    return std::string(1, pendingScanCode_);
  }
  if (machine_.endRequested()) return std::string(kEndKey);
  syncPointer();
  machine_.present(display_, false);
  return machine_.readKey().value_or("");
}

std::string Console::waitKey() {
  if (hasPendingScanCode_) {
    hasPendingScanCode_ = false;
    return std::string(1, pendingScanCode_);
  }
  syncPointer();
  for (;;) {
    leaveIfEndRequested();
    if (auto key = machine_.readKey()) {
      if (key->size() == 2) {
        pendingScanCode_ = (*key)[1];
        hasPendingScanCode_ = true;
      }
      return key->substr(0, 1);
    }
    machine_.present(display_, true);
    machine_.waitForInput(display_, std::chrono::milliseconds(1000));
  }
}

void Console::eraseLastReplyChar(std::string& reply) {
  reply.pop_back();
  if (display_.cursorColumn > 1) {
    --display_.cursorColumn;
  } else if (display_.cursorRow > windowTop_) {
    --display_.cursorRow;
    display_.cursorColumn = display_.textColumns;
  }
  display_.at(display_.cursorRow, display_.cursorColumn) = Cell{32, currentAttr()};
  touchText();
}

std::string Console::editReply() {
  std::string reply;
  display_.cursorVisible = true;
  touchText();
  for (;;) {
    const std::string key = waitKey();
    const auto ch = static_cast<std::uint8_t>(key[0]);
    if (ch == 0) {
      waitKey();  // extended keys do not edit
    } else if (ch == '\r') {
      break;
    } else if (ch == '\b') {
      if (!reply.empty()) eraseLastReplyChar(reply);
    } else if (ch == keys::kEsc) {
      while (!reply.empty()) eraseLastReplyChar(reply);
    } else if (ch >= 32 && reply.size() < kLongestReply) {
      reply.push_back(static_cast<char>(ch));
      writeText(key.substr(0, 1));
    }
  }
  display_.cursorVisible = false;
  touchText();
  return reply;
}

void Console::inputLine(std::string_view prompt, std::string& item, bool keepCursor) {
  for (;;) {
    writeText(prompt);
    const std::string reply = editReply();
    if (parseTypedText(reply, item) == ReplyStatus::accepted) break;
    lineEnd();
    writeLine("Redo from start");
  }
  if (!keepCursor) lineEnd();
}

void Console::inputLine(std::string_view prompt, Integer& item, bool keepCursor) {
  for (;;) {
    writeText(prompt);
    const std::string reply = editReply();
    const ReplyStatus status = parseTypedInteger(reply, item);
    if (status == ReplyStatus::accepted) break;
    lineEnd();
    if (status == ReplyStatus::overflow) writeLine("Overflow");
    writeLine("Redo from start");
  }
  if (!keepCursor) lineEnd();
}

std::string Console::inputWholeLine(std::string_view prompt, bool keepCursor) {
  writeText(prompt);
  std::string reply = editReply();
  if (!keepCursor) lineEnd();
  return reply;
}

// ---------------------------------------------------------------- clock

Single Console::secondsSinceMidnight() {
  return clockReading(millisecondsSinceMidnight(machine_.now()));
}

std::chrono::milliseconds Console::untilClockReads(Single start, Single end) {
  constexpr long kDay_ms = 24L * 3600L * 1000L;
  const auto reading = [&](long ms) {
    Single seconds = clockReading(ms % kDay_ms);
    if (seconds < start) seconds += kSecondsPerDay;
    return seconds;
  };
  const long now_ms = millisecondsSinceMidnight(machine_.now());
  const Single now = reading(now_ms);
  if (now >= end) return std::chrono::milliseconds(0);
  // The reading moves in ticks, so the first millisecond it reaches `end` is searched for: a
  // wait worked out from the reading alone wakes up to a tick too late.
  long below = now_ms;
  long above = now_ms + static_cast<long>(std::ceil((end - now) * 1000.0f)) + 2 * kTick_ms;
  if (reading(above) < end) return std::chrono::milliseconds(above - now_ms);
  while (above - below > 1) {
    const long middle = below + (above - below) / 2;
    (reading(middle) >= end ? above : below) = middle;
  }
  return std::chrono::milliseconds(above - now_ms);
}

std::string Console::timeOfDay() {
  const long seconds = roundedSecondOfDay(machine_.now());
  const int h = static_cast<int>(seconds / 3600);
  const int m = static_cast<int>(seconds / 60 % 60);
  const int s = static_cast<int>(seconds % 60);
  return twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

int Console::hourOfDay() {
  return static_cast<int>(roundedSecondOfDay(machine_.now()) / 3600);
}

std::string Console::currentDate() {
  const LocalTime t = machine_.now();
  return twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.year / 100) +
         twoDigits(t.year);
}

void Console::sleepFor(std::chrono::milliseconds duration) {
  leaveIfEndRequested();
  syncPointer();
  machine_.present(display_, true);
  machine_.sleepFor(display_, duration);
}

bool Console::waitForPoll(std::chrono::milliseconds limit) {
  leaveIfEndRequested();
  syncPointer();
  machine_.present(display_, true);
  return machine_.waitForPoll(display_, limit);
}

void Console::paceStep(int step, int steps, std::chrono::milliseconds span) {
  if (!paced_ || steps <= 0) return;
  constexpr long kDay_ms = 24L * 3600L * 1000L;
  const long now_ms = millisecondsSinceMidnight(machine_.now());
  if (step == 0) {
    paceStart_ms_ = now_ms;
    return;
  }
  const long due_ms = static_cast<long>(span.count() * step / steps);
  const long passed_ms = ((now_ms - paceStart_ms_) % kDay_ms + kDay_ms) % kDay_ms;
  // Shorter waits than a frame would only add wake-ups: the next frame shows the steps anyway.
  // A wait lasts at most one step's share of the span, so a key is still taken at once.
  constexpr long kShortest_ms = 10;
  if (due_ms - passed_ms >= kShortest_ms) sleepFor(std::chrono::milliseconds(due_ms - passed_ms));
}

void Console::seedRandom(Single seed) {
  std::uint32_t bits = 0;
  static_assert(sizeof bits == sizeof seed);
  std::memcpy(&bits, &seed, sizeof bits);
  randomState_ = bits ^ 0x9E3779B9u;
  if (randomState_ == 0) randomState_ = 1;
}

Single Console::randomFraction() {
  // xorshift32: uniform enough for test patterns, and the same sequence for the same seed.
  randomState_ ^= randomState_ << 13;
  randomState_ ^= randomState_ >> 17;
  randomState_ ^= randomState_ << 5;
  return static_cast<Single>(randomState_ >> 8) * (1.0f / 16777216.0f);
}

Long Console::freeMemory() {
  return machine_.freeMemory();
}

// ---------------------------------------------------------------- files

int Console::freeFileNumber() const {
  for (std::size_t n = 1; n < files_.size(); ++n) {
    if (!files_[n]) return static_cast<int>(n);
  }
  fail(ErrorNumber::tooManyFiles);
}

void Console::openFile(std::string_view path, OpenMode mode, int fileNumber, FileReach reach) {
  if (fileNumber < 1 || fileNumber >= static_cast<int>(files_.size())) {
    fail(ErrorNumber::badFileNameOrNumber);
  }
  if (files_[fileNumber]) fail(ErrorNumber::fileAlreadyOpen);
  const std::filesystem::path host = dos_.resolve(path);
  auto entry = std::make_unique<OpenFileEntry>();
  entry->mode = mode;
  std::error_code ec;
  if (std::filesystem::is_directory(host, ec)) fail(ErrorNumber::pathFileAccessError);
  switch (mode) {
    case OpenMode::input:
      entry->fd = openHostFile(host, O_RDONLY, HostOperation::openInput, readable, reach);
      break;
    case OpenMode::output:
    case OpenMode::append: {
      failIfReadOnly(host, reach);
      const bool output = mode == OpenMode::output;
      const int fd = openHostFile(host, O_WRONLY | O_CREAT | (output ? O_TRUNC : O_APPEND),
                                  HostOperation::openOutput, writable, reach);
      entry->stream = streamOn(fd, output ? "wb" : "ab");
      break;
    }
    case OpenMode::binary: {
      failIfReadOnly(host, reach);
      const int fd =
          openHostFile(host, O_RDWR | O_CREAT, HostOperation::openOutput, writable, reach);
      entry->stream = streamOn(fd, "r+b");
      break;
    }
  }
  files_[fileNumber] = std::move(entry);
}

std::optional<std::string> Console::appendRefusal(std::string_view path) {
  std::filesystem::path host;
  try {
    host = dos_.resolve(path);
  } catch (const Failure& failure) {
    if (failure.number() == ErrorNumber::pathNotFound) {
      return std::string(path) + ": its directory does not exist";
    }
    return std::string(path) + ": " + failure.what();
  }
  const std::string named = std::string(path) + " (" + host.string() + ")";
  struct stat info {};
  if (::stat(host.parent_path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return named + ": its directory does not exist";
  }
  const int fd = ::open(host.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return named + ": it is a symbolic link";
    // A FIFO with nobody reading it says ENXIO: it is no file either way.
    if (::lstat(host.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return named + ": it is not a regular file";
    }
    return named + ": " + std::strerror(err);
  }
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) return named + ": it is not a regular file";
  // The writes would refuse it as DOS refuses a read-only file, whoever runs the program.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return named + ": it is read-only";
  return std::nullopt;
}

Console::OpenFileEntry& Console::fileEntry(int fileNumber) {
  if (fileNumber < 1 || fileNumber >= static_cast<int>(files_.size()) || !files_[fileNumber]) {
    fail(ErrorNumber::badFileNameOrNumber);
  }
  return *files_[fileNumber];
}

Console::OpenFileEntry& Console::inputEntry(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (entry.mode != OpenMode::input) fail(ErrorNumber::badFileMode);
  return entry;
}

Console::OpenFileEntry& Console::outputEntry(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (entry.mode != OpenMode::output && entry.mode != OpenMode::append) {
    fail(ErrorNumber::badFileMode);
  }
  return entry;
}

void Console::closeFile(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  std::FILE* stream = std::exchange(entry.stream, nullptr);
  files_[fileNumber].reset();
  // Pending bytes are written here, so a full disk can show up at the close.
  if (stream && std::fclose(stream) != 0) fail(hostError(errno, HostOperation::write));
}

void Console::syncFile(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (!entry.stream) return;  // input files hold nothing to write
  if (std::fflush(entry.stream) != 0) {
    const int err = errno;
    std::clearerr(entry.stream);
    fail(hostError(err, HostOperation::write));
  }
  // EINVAL: a device without a medium to sync to, such as a pipe or a terminal.
  if (::fsync(::fileno(entry.stream)) != 0 && errno != EINVAL) {
    fail(hostError(errno, HostOperation::write));
  }
}

void Console::dropFileCache(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (!entry.stream) return;
  // Advice only: a file system that keeps no cache has nothing to drop.
  ::posix_fadvise(::fileno(entry.stream), 0, 0, POSIX_FADV_DONTNEED);
}

void Console::fileWrite(int fileNumber, std::string_view text) {
  OpenFileEntry& entry = outputEntry(fileNumber);
  if (std::fwrite(text.data(), 1, text.size(), entry.stream) != text.size()) {
    fail(hostError(errno, HostOperation::write));
  }
}

void Console::fileWriteWhole(int fileNumber, std::string_view text) {
  OpenFileEntry& entry = outputEntry(fileNumber);
  if (std::fflush(entry.stream) != 0) {
    const int err = errno;
    std::clearerr(entry.stream);
    fail(hostError(err, HostOperation::write));
  }
  const int fd = ::fileno(entry.stream);
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Appending writes at the end whatever the position says.
  const off_t before = entry.mode == OpenMode::append ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  if (wrote == static_cast<ssize_t>(text.size())) return;
  // A short write is a medium that took no more.
  const int err = wrote < 0 ? errno : ENOSPC;
  if (regular && before >= 0 && ::ftruncate(fd, before) == 0) ::lseek(fd, before, SEEK_SET);
  fail(hostError(err, HostOperation::write));
}

void Console::fileWriteLine(int fileNumber, std::string_view text) {
  fileWrite(fileNumber, text);
  fileWrite(fileNumber, "\r\n");
}

// Items skip blanks first, so blanks alone at the end of the data hold no item.
std::string_view Console::itemData(OpenFileEntry& entry) {
  entry.readAllForItems();
  const std::string_view data = entry.data;
  if (data.find_first_not_of(' ', entry.position) == std::string_view::npos) {
    fail(ErrorNumber::inputPastEndOfFile);
  }
  return data;
}

void Console::fileReadItem(int fileNumber, std::string& item) {
  OpenFileEntry& entry = inputEntry(fileNumber);
  item = readTextItem(itemData(entry), entry.position);
}

void Console::fileReadItem(int fileNumber, Integer& item) {
  OpenFileEntry& entry = inputEntry(fileNumber);
  item = toInteger(readNumberItem(itemData(entry), entry.position));
}

void Console::fileReadItem(int fileNumber, Long& item) {
  OpenFileEntry& entry = inputEntry(fileNumber);
  item = toLong(readNumberItem(itemData(entry), entry.position));
}

void Console::fileReadItem(int fileNumber, Single& item) {
  OpenFileEntry& entry = inputEntry(fileNumber);
  item = toSingle(readNumberItem(itemData(entry), entry.position));
}

std::string Console::fileReadLine(int fileNumber) {
  bool lineEnded = false;
  return fileReadLinePart(fileNumber, std::string::npos, lineEnded);
}

std::string Console::fileReadLinePart(int fileNumber, std::size_t most, bool& lineEnded) {
  OpenFileEntry& entry = inputEntry(fileNumber);
  if (entry.atEnd()) fail(ErrorNumber::inputPastEndOfFile);
  return entry.linePart(most, lineEnded);
}

std::string Console::fileReadChars(int fileNumber, int count) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (entry.mode != OpenMode::binary) fail(ErrorNumber::badFileMode);
  if (count < 0) fail(ErrorNumber::illegalFunctionCall);
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), entry.stream);
  if (got != bytes.size()) {
    if (std::ferror(entry.stream)) fail(hostError(errno, HostOperation::read));
    fail(ErrorNumber::inputPastEndOfFile);
  }
  return bytes;
}

bool Console::endOfFile(int fileNumber) {
  OpenFileEntry& entry = fileEntry(fileNumber);
  if (entry.mode == OpenMode::input) return entry.atEnd();
  if (entry.mode != OpenMode::binary) fail(ErrorNumber::badFileMode);
  const int c = std::fgetc(entry.stream);
  if (c == EOF) return true;
  std::ungetc(c, entry.stream);
  return false;
}

// ---------------------------------------------------------------- printer and speaker

void Console::printText(std::string_view text) {
  machine_.print(text);
}

std::string Console::printerFault() {
  return machine_.printerFault();
}

void Console::printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  machine_.print(line);
}

void Console::beep() {
  machine_.beep();
}

void Console::tone(int frequency_hz, int duration_ticks) {
  machine_.tone(frequency_hz, duration_ticks);
}

// ---------------------------------------------------------------- operating system

std::string Console::environmentValue(std::string_view name) {
  return machine_.environmentValue(name);
}

int Console::runCommand(std::string_view command, Machine::AfterCommand after) {
  const HostCommand host =
      hostCommandFor(dos_, command, machine_.environmentValue("TERVIK_FORMAT"));
  return machine_.runCommand(dos_.hostCurrentDirectory().string(), host, after);
}

int Console::runProgram(std::string_view dosPath, Machine::AfterCommand after) {
  return machine_.runCommand(dos_.hostCurrentDirectory().string(), programCommand(dos_, dosPath),
                             after);
}

void Console::deleteFile(std::string_view path) {
  const std::filesystem::path host = dos_.resolve(path);
  std::error_code ec;
  if (std::filesystem::is_directory(host, ec)) fail(ErrorNumber::pathFileAccessError);
  failIfReadOnly(host);
  if (::unlink(host.c_str()) != 0) fail(hostError(errno, HostOperation::deleteFile));
}

FileLock Console::lockFile(std::string_view path, FileReach reach) {
  const std::filesystem::path host = dos_.resolve(path);
  // The holder deletes the file before it lets go: a lock then taken on the deleted file is
  // taken again on the file that now has the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    FileLock lock(
        openHostFile(host, O_WRONLY | O_CREAT, HostOperation::openOutput, writable, reach));
    const int fd = lock.fd_;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) fail(ErrorNumber::permissionDenied);
      return lock;  // a file system without locks is used as before
    }
    struct stat held {};
    struct stat named {};
    const auto statName = reach == FileReach::any ? ::stat : ::lstat;
    if (::fstat(fd, &held) == 0 && statName(host.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return lock;
    }
  }
  fail(ErrorNumber::permissionDenied);
}

void Console::changeDirectory(std::string_view path) {
  dos_.changeDirectory(path);
}

std::string Console::findFirstFile(std::string_view pattern) {
  searchMatches_.clear();
  searchNext_ = 0;
  // The pattern runs to its NUL, as the caller's characters are read in memory.
  pattern = pattern.substr(0, pattern.find('\0'));
  // A pattern DOS cannot search (a bad drive or path) finds nothing.
  resumeNext([&] { searchMatches_ = dos_.findFiles(pattern); });
  return findNextFile();
}

std::string Console::findNextFile() {
  if (searchNext_ >= searchMatches_.size()) return "";
  return searchMatches_[searchNext_++];
}

bool Console::resetMouse() {
  const bool answered = mouse_.reset();
  syncPointer();
  return answered;
}

void Console::showMousePointer() {
  mouse_.showPointer();
  syncPointer();
}

void Console::hideMousePointer() {
  mouse_.hidePointer();
  syncPointer();
}

PointerState Console::mousePosition() {
  return mouse_.position();
}

void Console::setMousePosition(int x, int y) {
  mouse_.setPosition(x, y);
}

void Console::endProgram() {
  for (auto& file : files_) file.reset();
  throw ProgramEnd{0};
}

}  // namespace tervik
