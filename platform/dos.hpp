#pragma once
// DOS drives, paths and current directories on the host file system.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.hpp"

namespace tervik {

// Host roots of drives A: to H:; an empty optional is an unmapped drive.
using DriveRoots = std::array<std::optional<std::filesystem::path>, 8>;

// Parses "D=/path" mappings separated by ';' (TERVIK_DRIVES, --drive). Returns false on a bad
// entry.
bool parseDriveMapping(std::string_view text, DriveRoots& roots, std::string& error);

// Every mapped root must be a directory that is there now: a typo would otherwise show up
// only as a failing test much later. Returns false with the first bad one named.
bool checkDriveRoots(const DriveRoots& roots, std::string& error);

// What the program was doing when a host call failed; picks between alike numbers.
enum class HostOperation {
  openInput,
  openOutput,
  deleteFile,
  changeDirectory,
  read,
  write,
  openPrinter,  // a parallel printer answers with time-outs and faults, not file errors
  other
};

// The one table from host errno values to the numbered failures.
ErrorNumber hostError(int errnum, HostOperation operation);

// A host file name as DOS shows it: a valid 8.3 name in capitals ("report.txt" ->
// "REPORT.TXT"), or "" when the host name cannot be one (too long, two dots, a blank).
std::string shortNameOf(std::string_view hostName);

// Whether an 8.3 name matches a find-first name pattern: '?' stands for one character or none
// at the end of its field, '*' fills the rest of its field with '?'; a pattern without a dot
// has a blank extension. Letters match in any case.
bool matchesWildcards(std::string_view name, std::string_view pattern);

class DosSystem {
 public:
  // C: defaults to "/" when `roots` leaves it unmapped. The current drive and its directory
  // come from the host directory `startHostDirectory` (the drive whose root holds it, deepest
  // root first, else C:).
  DosSystem(DriveRoots roots, const std::filesystem::path& startHostDirectory);

  // DOS path ("C:\WORK\X.RUN", "X.RUN", "..\A", "D:FILE") to a host path. Each existing
  // component is matched case-insensitively (exact first, then the first case-folded match in
  // alphabetical order); the last component may be missing and keeps its case.
  // Fails: 71 (A:/B: unmapped), 68 (other unmapped drive), 64 (bad name), 76 (a directory on
  // the way is missing).
  std::filesystem::path resolve(std::string_view dosPath) const;

  // "C:\WORK" or "C:\" for the current directory of `drive` ('A' to 'H'; 0 = current drive).
  std::string currentDirectory(char drive = 0) const;
  char currentDrive() const { return currentDrive_; }
  std::filesystem::path hostCurrentDirectory() const;

  // Makes the directory current on its drive; the current drive does not change. Fails 76.
  void changeDirectory(std::string_view dosPath);

  // The ordinary files that a find-first pattern ("C:\\DATA\\*.RUN", "*.*") matches, as 8.3
  // names in capitals, in name order. Directories, host dot-files (hidden) and host names that
  // are not valid 8.3 names never match. Fails as resolve does when the directory part fails.
  std::vector<std::string> findFiles(std::string_view pattern) const;

  // The DOS form of a host path ("/home/me" -> "C:\home\me"), or "" when no drive holds it.
  std::string dosPathOf(const std::filesystem::path& hostPath) const;

 private:
  DriveRoots roots_;
  std::array<std::string, 8>
      currentDirs_;  // per drive, relative to its root, "\"-separated, no drive
  char currentDrive_ = 'C';
};

}  // namespace tervik
