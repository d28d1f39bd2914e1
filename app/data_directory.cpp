/*
 * Finds the data directory from TERVIK, XDG_DATA_HOME or HOME, and fills it with the files shipped
 * with the program. dataDirectorySetting takes TERVIK as given and otherwise builds the user's own
 * path through userDataDirectory and below. seedDataDirectory makes the directory, then copies in
 * each shipped file that has no entry of its name there, each by way of copyWhole, collecting
 * problems as messages instead of stopping.
 */
#include "app/data_directory.hpp"

#include <system_error>

#include "core/version.hpp"

namespace tervik {

namespace fs = std::filesystem;

namespace {

// An absolute directory with `below` added, or "".
std::string below(std::string_view base, std::string_view rest) {
  // A relative or empty base gives "", so the caller falls back to the next choice or has none.
  if (base.empty() || base.front() != '/') return "";
  std::string path(base);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/home/u//" with ".local/share/tervik" gives "/home/u/.local/share/tervik"; a base of "/"
  // stays "/" and gives "/tervik".
  if (path.back() != '/') path += '/';
  return path + std::string(rest);
}

// A file copied under a name of its own first, so that a copy cut short never stands in for the
// shipped file under its real name.
std::error_code copyWhole(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The part file sits in the target's own directory, so the rename stays on one file system;
  // overwrite_existing replaces a part left by an earlier try.
  const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  return ec;
}

}  // namespace

std::string userDataDirectory(std::string_view xdgDataHome, std::string_view home) {
  if (std::string own = below(xdgDataHome, "tervik"); !own.empty()) return own;
  return below(home, ".local/share/tervik");
}

DataDirectorySetting dataDirectorySetting(const EnvironmentLookup& environment) {
  std::string tervik = environment("TERVIK");
  if (!tervik.empty()) return {std::move(tervik), false};
  std::string own = userDataDirectory(environment("XDG_DATA_HOME"), environment("HOME"));
  // Only the user's own directory is flagged; a directory named by TERVIK never is.
  const bool userOwn = !own.empty();
  return {std::move(own), userOwn};
}

fs::path shippedDataDirectory(const fs::path& program) {
  if (!program.empty()) {
    // lexically_normal folds ".." in the text alone; the directory is taken only if it exists, and
    // an error counts as absent.
    const fs::path beside = (program.parent_path() / kShippedDataFromBin).lexically_normal();
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
  }
  return fs::path(kShippedDataDirectory);
}

Seeding seedDataDirectory(const fs::path& directory, const fs::path& shipped) {
  Seeding seeding;
  std::error_code ec;
  fs::create_directories(directory, ec);
  // ec is empty when the path exists but is no directory, so the message says so instead.
  if (ec || !fs::is_directory(directory, ec)) {
    seeding.problems.push_back("cannot make the data directory " + directory.string() + ": " +
                               (ec ? ec.message() : std::string("it is no directory")) +
                               "; name one that can be written in TERVIK");
    return seeding;
  }
  seeding.ready = true;
  fs::directory_iterator files(shipped, ec);
  if (ec) {
    seeding.problems.push_back("no shipped files to copy into " + directory.string() +
                               ": cannot read " + shipped.string() + ": " + ec.message());
    return seeding;
  }
  for (; files != fs::directory_iterator(); files.increment(ec)) {
    std::error_code kind;
    // Only files at the top level are copied; subdirectories are skipped.
    if (files->is_directory(kind)) continue;
    const fs::path to = directory / files->path().filename();
    // Whatever stands under the name, even a broken link, is the user's.
    std::error_code there;
    if (fs::symlink_status(to, there).type() != fs::file_type::not_found) continue;
    if (const std::error_code failed = copyWhole(files->path(), to)) {
      seeding.problems.push_back("cannot copy " + files->path().string() + " into " +
                                 directory.string() + ": " + failed.message());
    }
  }
  // increment reports a failed listing in ec, which is checked once the loop ends.
  if (ec) seeding.problems.push_back("cannot read " + shipped.string() + ": " + ec.message());
  return seeding;
}

}  // namespace tervik
