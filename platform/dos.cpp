/*
 * Maps DOS paths onto host directories. Drive letters A to H each stand for a host root, and
 * components are split at either slash and matched without regard to ASCII case. DosSystem holds
 * the roots, the current drive letter and, per drive, a current directory stored as
 * backslash-joined host spellings. locate walks a DOS path down to a host path. findDrive goes the
 * other way, from a host path to a drive and the names below its root. Failures are raised through
 * fail with an ErrorNumber, and hostError translates a host errno into one.
 */
#include "platform/dos.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace tervik {

namespace fs = std::filesystem;

namespace {

// Drives A to H; index 2 (C) is the default drive and the first one that failfUnmapped does not
// treat as a floppy.
constexpr int driveCount = 8;
constexpr int driveC = 2;

// Drive index 0 to 7 for 'A' to 'H' in any case, -1 for anything else.
int driveIndex(char letter) {
  // For example, 'h' becomes 'H' and gives 7, while 'I' gives -1.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter >= 'A' + driveCount) return -1;
  return letter - 'A';
}

char driveLetter(int index) {
  return static_cast<char>('A' + index);
}

// A missing floppy is "not ready"; any other missing drive is a device that does not exist.
[[noreturn]] void failUnmapped(int index) {
  // Indices 0 and 1 (A: and B:) give diskNotReady; any other unmapped index gives
  // deviceUnavailable.
  fail(index >= 0 && index < driveC ? ErrorNumber::diskNotReady : ErrorNumber::deviceUnavailable);
}

// Characters DOS refuses in a name. The colon is only valid right after the drive letter.
bool isForbidden(char c) {
  const auto code = static_cast<unsigned char>(c);
  // The unsigned comparison lets bytes from 128 up through, as DOS names may hold them.
  if (code < 32) return true;
  switch (c) {
    case '<':
    case '>':
    case '|':
    case '"':
    case '*':
    case '?':
    // locate strips a leading "X:" before this scan runs, so only a colon anywhere else fails.
    case ':': return true;
    default: return false;
  }
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Only ASCII letters are folded; bytes from 128 up compare as they are.
std::string foldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Empty pieces are skipped, so "" gives no names and "A\\\\B" gives A and B.
std::vector<std::string> splitCurrent(std::string_view dirs) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < dirs.size()) {
    std::size_t end = dirs.find('\\', start);
    if (end == std::string_view::npos) end = dirs.size();
    if (end > start) names.emplace_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The inverse of splitCurrent. An empty list gives "", which currentDirectory shows as "C:\".
std::string joinCurrent(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += '\\';
    text += name;
  }
  return text;
}

fs::path hostPathOf(const fs::path& root, const std::vector<std::string>& names) {
  fs::path host = root;
  for (const auto& name : names) host /= name;
  return host;
}

// The host entry in `dir` that the DOS name stands for: the exact name when it exists, else the
// first name in byte order that matches with ASCII letters folded.
std::optional<std::string> matchEntry(const fs::path& dir, const std::string& name) {
  // symlink_status counts a dangling link as an exact match. When the directory cannot be listed,
  // the loop ends at once and only the exact test can match.
  std::error_code error;
  if (fs::exists(fs::symlink_status(dir / name, error))) return name;
  const std::string wanted = foldCase(name);
  std::optional<std::string> best;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::string candidate = it->path().filename().string();
    if (foldCase(candidate) != wanted) continue;
    // The smallest byte string wins among folded matches: of "ReadMe" and "readme", "ReadMe" is
    // kept because 'R' sorts before 'r'.
    if (!best || candidate < *best) best = std::move(candidate);
  }
  return best;
}

// names holds the spellings found on the host, not the ones the user typed, so they can be stored
// as a current directory.
struct DosLocation {
  int drive = driveC;
  std::vector<std::string> names;  // real host names below the drive root
  fs::path host;
};

DosLocation locate(const DriveRoots& roots, const std::array<std::string, 8>& currentDirs,
                   char currentDrive, std::string_view dosPath) {
  // An empty path has no name at all, so it is refused as badFileName.
  if (dosPath.empty()) fail(ErrorNumber::badFileName);
  DosLocation location;
  location.drive = currentDrive - 'A';
  std::string_view rest = dosPath;
  // "d:\\x" switches to drive index 3. Without a colon in second place, the path uses the current
  // drive.
  if (rest.size() >= 2 && rest[1] == ':') {
    location.drive = driveIndex(rest[0]);
    if (location.drive < 0) fail(ErrorNumber::deviceUnavailable);
    rest.remove_prefix(2);
  }
  const auto& root = roots[static_cast<std::size_t>(location.drive)];
  if (!root) failUnmapped(location.drive);
  // The scan covers the whole rest of the path, so the wildcards '*' and '?' make locate fail
  // rather than match anything.
  for (char c : rest) {
    if (isForbidden(c)) fail(ErrorNumber::badFileName);
  }

  std::vector<std::string_view> parts;
  // Either slash separates components. Empty parts (from doubled or trailing slashes) and "." are
  // dropped.
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }

  // A path that does not begin with a separator starts from the drive's current directory. A path
  // that does begins at the root.
  if (rest.empty() || !isSeparator(rest.front())) {
    location.names = splitCurrent(currentDirs[static_cast<std::size_t>(location.drive)]);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // ".." works on the DOS path, so a symlinked directory leads back where it was entered.
    if (parts[i] == "..") {
      // ".." at the root stays at the root.
      if (!location.names.empty()) location.names.pop_back();
      continue;
    }
    const fs::path dir = hostPathOf(*root, location.names);
    std::string name(parts[i]);
    auto match = matchEntry(dir, name);
    // The last part need not exist, because it may name a file to be created; when nothing matches
    // it is kept as typed. Trace: with C's current directory "Work", "..\\docs\\a.txt" pops Work,
    // matches "docs" to a host "Docs" directory, then keeps "a.txt", giving "/Docs/a.txt".
    if (i + 1 == parts.size()) {
      location.names.push_back(match ? std::move(*match) : std::move(name));
      break;
    }
    std::error_code error;
    // Each earlier part must already exist and be a directory, following links, or the whole path
    // fails with pathNotFound.
    if (!match || !fs::is_directory(dir / *match, error)) fail(ErrorNumber::pathNotFound);
    location.names.push_back(std::move(*match));
  }
  location.host = hostPathOf(*root, location.names);
  return location;
}

// The elements of a normalised absolute path, without the empty one a trailing "/" leaves.
std::vector<std::string> elementsOf(const fs::path& path) {
  std::vector<std::string> elements;
  for (const auto& element : path) {
    if (!element.empty()) elements.push_back(element.string());
  }
  return elements;
}

// A relative path is made absolute against the process's working directory, not the DOS one.
fs::path normalHost(const fs::path& path) {
  return fs::absolute(path).lexically_normal();
}

struct HostMatch {
  int drive = driveC;
  std::vector<std::string> names;
};

// The mapped drive with the deepest root holding `hostPath` (compared as written, then with
// links resolved), and the names below that root.
std::optional<HostMatch> findDrive(const DriveRoots& roots, const fs::path& hostPath) {
  // The plain forms are tried first. Links are resolved only when no root holds the path as
  // written, and weakly_canonical falls back to the plain form when it fails.
  for (const bool canonical : {false, true}) {
    auto form = [canonical](const fs::path& path) {
      if (!canonical) return elementsOf(normalHost(path));
      std::error_code error;
      const fs::path resolved = fs::weakly_canonical(path, error);
      return elementsOf(error ? normalHost(path) : resolved.lexically_normal());
    };
    const std::vector<std::string> target = form(hostPath);
    std::optional<HostMatch> best;
    std::size_t bestDepth = 0;
    for (int drive = 0; drive < driveCount; ++drive) {
      const auto& root = roots[static_cast<std::size_t>(drive)];
      if (!root) continue;
      const std::vector<std::string> rootElements = form(*root);
      // With C at "/" and D at "/mnt/usb", the target "/mnt/usb/x" matches both ("/" is one
      // element, "/mnt/usb" is three). D is deeper, so it wins with names [x].
      if (rootElements.size() > target.size()) continue;
      if (!std::equal(rootElements.begin(), rootElements.end(), target.begin())) continue;
      // On equal depth the lower drive letter, found first, is kept.
      if (best && rootElements.size() <= bestDepth) continue;
      bestDepth = rootElements.size();
      best =
          HostMatch{drive, {target.begin() + static_cast<std::ptrdiff_t>(bestDepth), target.end()}};
    }
    if (best) return best;
  }
  return std::nullopt;
}

// Characters DOS takes in a short name besides letters and digits.
bool isNameChar(char c) {
  const auto code = static_cast<unsigned char>(c);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (code >= 128) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A name or pattern as the 11 cells of a directory entry: 8 for the name, 3 for the extension,
// blank-padded; '*' fills the rest of its field with '?'.
std::string entryCells(std::string_view text) {
  std::string cells(11, ' ');
  const auto dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  auto fill = [&cells](std::string_view field, std::size_t first, std::size_t width) {
    for (std::size_t i = 0; i < field.size() && i < width; ++i) {
      if (field[i] == '*') {
        std::fill(cells.begin() + static_cast<std::ptrdiff_t>(first + i),
                  cells.begin() + static_cast<std::ptrdiff_t>(first + width), '?');
        return;
      }
      char c = field[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      cells[first + i] = c;
    }
  };
  fill(base, 0, 8);
  fill(extension, 8, 3);
  return cells;
}

}  // namespace

// Returns "" for any host name that is no valid 8.3 name. "notes.txt" gives "NOTES.TXT", while
// ".profile" (empty base), "archive.tar.gz" (long extension) and "a.b.c" (a dot inside the
// extension) all give "".
std::string shortNameOf(std::string_view hostName) {
  const auto dot = hostName.find('.');
  const std::string_view base = hostName.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : hostName.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return "";
  if (dot != std::string_view::npos && extension.empty()) return "";  // "NAME." is no host name
  for (std::string_view field : {base, extension}) {
    if (!std::ranges::all_of(field, isNameChar)) return "";
  }
  std::string name(hostName);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// A '?' cell matches any cell, the blank padding included. So "*.*" matches every name, and
// "A?.TXT" also matches "A.TXT".
bool matchesWildcards(std::string_view name, std::string_view pattern) {
  const std::string have = entryCells(name);
  const std::string want = entryCells(pattern);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

bool parseDriveMapping(std::string_view text, DriveRoots& roots, std::string& error) {
  // Works on a copy and commits only when every entry is valid, so a bad list leaves `roots`
  // unchanged. Drives the list does not name keep their earlier roots.
  DriveRoots parsed = roots;
  // Within one list a second mapping of a letter is a slip, not a choice: which would win?
  std::array<bool, driveCount> named{};
  std::size_t start = 0;
  // Using <= lets the text after the last ';' count as an entry. Empty entries, from ";;" or a
  // trailing ';', are skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const std::string quoted = "drive mapping \"" + std::string(entry) + "\": ";
    if (entry.size() < 2 || entry[1] != '=' || driveIndex(entry[0]) < 0) {
      error = quoted + "expected a drive letter A to H, '=' and a host directory";
      return false;
    }
    const std::string_view hostPath = entry.substr(2);
    if (hostPath.empty() || hostPath.front() != '/') {
      error = quoted + "the host directory must be an absolute path";
      return false;
    }
    const auto drive = static_cast<std::size_t>(driveIndex(entry[0]));
    if (std::exchange(named[drive], true)) {
      error = quoted + "drive " + driveLetter(static_cast<int>(drive)) + ": is mapped twice";
      return false;
    }
    // Only the form of the path is checked here; whether it exists is left to checkDriveRoots.
    parsed[drive] = fs::path(hostPath);
  }
  roots = std::move(parsed);
  return true;
}

namespace {

// For the printer, a device that is missing or busy reads as a timeout, and a refusal as a fault.
// Anything else is an I/O error.
ErrorNumber printerError(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EBUSY:
    case EAGAIN:
    case ENOTDIR: return ErrorNumber::deviceTimeout;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorNumber::deviceFault;
    default: return ErrorNumber::deviceIoError;
  }
}

}  // namespace

// Stops at the first bad root and sets `error` only then. A failed is_directory query counts as
// not a directory.
bool checkDriveRoots(const DriveRoots& roots, std::string& error) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots[i]) continue;
    std::error_code ec;
    if (fs::is_directory(*roots[i], ec)) continue;
    const std::string root = roots[i]->string();
    error = std::string("drive ") + driveLetter(static_cast<int>(i)) + ": \"" + root + "\" " +
            (fs::exists(*roots[i], ec) ? "is not a directory" : "does not exist");
    // "D=/a:E=/b" reads as one odd path; say how a list is written.
    if (root.find('=') != std::string::npos) error += " (separate mappings with ';')";
    return false;
  }
  return true;
}

// ENOENT depends on the operation. Opening for input or deleting means the file itself is missing,
// so it gives fileNotFound; for the other operations it gives pathNotFound. EIO during a read or
// write is reported as a media error.
ErrorNumber hostError(int errnum, HostOperation operation) {
  if (operation == HostOperation::openPrinter) return printerError(errnum);
  const bool transfer = operation == HostOperation::read || operation == HostOperation::write;
  switch (errnum) {
    case ENOENT:
      return operation == HostOperation::openInput || operation == HostOperation::deleteFile
                 ? ErrorNumber::fileNotFound
                 : ErrorNumber::pathNotFound;
    case ENOTDIR: return ErrorNumber::pathNotFound;
    case EACCES:
    case EROFS:
    case EPERM: return ErrorNumber::permissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorNumber::diskFull;
    case ENAMETOOLONG:
    case EINVAL: return ErrorNumber::badFileName;
    case EMFILE:
    case ENFILE: return ErrorNumber::tooManyFiles;
    case EIO: return transfer ? ErrorNumber::diskMediaError : ErrorNumber::deviceIoError;
    case EEXIST: return ErrorNumber::fileAlreadyExists;
    case ENXIO:
    case ENODEV: return ErrorNumber::deviceUnavailable;
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    default: return ErrorNumber::pathFileAccessError;
  }
}

DosSystem::DosSystem(DriveRoots roots, const fs::path& startHostDirectory)
    : roots_(std::move(roots)) {
  auto& rootC = roots_[static_cast<std::size_t>(driveC)];
  // C always has a root, so a start directory that no mapped drive holds still lands on C through
  // "/".
  if (!rootC) rootC = fs::path("/");
  for (auto& root : roots_) {
    if (!root) continue;
    fs::path normal = normalHost(*root);
    // "/mnt/usb/" and "/mnt/usb" are one root; keep the form without the trailing slash.
    if (normal != normal.root_path() && !normal.has_filename()) normal = normal.parent_path();
    root = std::move(normal);
  }
  // When no root holds the start directory, the current drive and directories keep their initial
  // values.
  if (const auto start = findDrive(roots_, startHostDirectory)) {
    currentDrive_ = driveLetter(start->drive);
    currentDirs_[static_cast<std::size_t>(start->drive)] = joinCurrent(start->names);
  }
}

// Goes through locate, so intermediate directories must exist, but the final name need not.
fs::path DosSystem::resolve(std::string_view dosPath) const {
  return locate(roots_, currentDirs_, currentDrive_, dosPath).host;
}

std::string DosSystem::currentDirectory(char drive) const {
  // A drive of 0 means the current drive. For example, 'd' with D's current directory "X\\Y" gives
  // "D:\\X\\Y".
  const int index = drive == 0 ? currentDrive_ - 'A' : driveIndex(drive);
  if (index < 0) fail(ErrorNumber::deviceUnavailable);
  if (!roots_[static_cast<std::size_t>(index)]) failUnmapped(index);
  return std::string(1, driveLetter(index)) + ":\\" + currentDirs_[static_cast<std::size_t>(index)];
}

fs::path DosSystem::hostCurrentDirectory() const {
  const auto index = static_cast<std::size_t>(currentDrive_ - 'A');
  // Uses the current drive's root without checking it is mapped.
  return hostPathOf(*roots_[index], splitCurrent(currentDirs_[index]));
}

// Sets the current directory of the drive the path names, not only the current drive, and keeps
// the current drive unchanged. The stored names use the host's spelling.
void DosSystem::changeDirectory(std::string_view dosPath) {
  DosLocation location = locate(roots_, currentDirs_, currentDrive_, dosPath);
  std::error_code error;
  if (!fs::is_directory(location.host, error)) fail(ErrorNumber::pathNotFound);
  currentDirs_[static_cast<std::size_t>(location.drive)] = joinCurrent(location.names);
}

std::vector<std::string> DosSystem::findFiles(std::string_view pattern) const {
  // The name part is what follows the last "\" or the drive's colon.
  const auto cut = pattern.find_last_of("\\:");
  const std::string_view namePattern =
      cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  std::string_view directory = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
  // A pattern ending in a separator or a colon has no name part and finds nothing.
  if (namePattern.empty()) return {};
  fs::path host;
  if (directory.empty()) {
    host = hostCurrentDirectory();
  } else {
    // "C:" and "C:\" name a directory; resolve wants a path, so a lone drive gets ".".
    const std::string dirPath = std::string(directory) + ".";
    host = resolve(dirPath);
  }
  std::error_code error;
  if (!fs::is_directory(host, error)) fail(ErrorNumber::pathNotFound);
  std::vector<std::string> found;
  for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error)) {
    const std::string hostName = it->path().filename().string();
    if (hostName.starts_with('.')) continue;  // what the host hides
    std::error_code kind;
    // is_regular_file follows links, so a link to a file is listed and a link to a directory is
    // not.
    if (!it->is_regular_file(kind)) continue;
    std::string name = shortNameOf(hostName);
    // Host names that do not fit 8.3 are skipped, not shortened.
    if (name.empty() || !matchesWildcards(name, namePattern)) continue;
    found.push_back(std::move(name));
  }
  // Name order keeps listings the same from run to run; two host names that differ only in
  // case are one DOS name.
  std::ranges::sort(found);
  // std::unique, not the ranges form: clang 14 (the fuzz build) cannot compile that one.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::string DosSystem::dosPathOf(const fs::path& hostPath) const {
  // A relative path is taken against the DOS current directory's host path. The result is "" when
  // no mapped drive holds it, and the names keep their host spelling, so "/mnt/usb/a/b" under D
  // gives "D:\\a\\b".
  const fs::path absolute = hostPath.is_absolute() ? hostPath : hostCurrentDirectory() / hostPath;
  const auto match = findDrive(roots_, absolute);
  if (!match) return "";
  std::string text(1, driveLetter(match->drive));
  text += ":\\";
  text += joinCurrent(match->names);
  return text;
}

}  // namespace tervik
