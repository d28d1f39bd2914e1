/*
 * Builds the head of the HTML report pages, escapes text for them, and writes output files without
 * following links or leaving a half-written file under the final name. writeOutput creates a fresh
 * file beside the target with O_EXCL and O_NOFOLLOW, writes it fully, syncs and closes it, checks
 * the target again, and only then renames the file into place. outputRefusal makes the same checks
 * beforehand and probes the directory with an empty file, so a caller can learn in advance whether
 * the path will take a file. writeReport puts writeOutput's reason into a message that names the
 * report.
 */
#include "app/html_page.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tervik {

namespace {

constexpr std::string_view kStyle = R"(
body{font:15px/1.4 sans-serif;margin:24px auto;max-width:1000px;color:#222;background:#fff}
h1.verdict{font-size:56px;margin:0 0 8px;padding:12px 20px;color:#fff;border-radius:6px}
.pass{background:#1e7b34}.fail{background:#b3161b}.interrupted{background:#c76a00}
.error{background:#6a1b9a}.nothing{background:#5f6368}
h2{border-bottom:2px solid #ccc;margin-top:28px}
table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:3px 8px;
text-align:left;vertical-align:top}td.n{text-align:right;font-family:monospace}
.na{color:#888;font-style:italic}
ol.records{font-family:monospace;font-size:13px;white-space:pre-wrap;background:#f6f6f6;padding:8px 8px 8px 48px}
svg{display:block;margin:8px 0 18px;background:#fafafa;border:1px solid #ddd}
svg text{font:12px sans-serif;fill:#333}svg .title{font-weight:bold;font-size:14px}
svg .axis{stroke:#333;stroke-width:1}svg .grid{stroke:#ddd;stroke-width:1}
svg .line{fill:none;stroke-width:2}svg .start{stroke:#1e7b34;stroke-dasharray:4 3}
svg .end{stroke:#b3161b;stroke-dasharray:4 3}
)";

}  // namespace

// Each of the five characters that can open a tag or entity or end a quoted attribute becomes an
// entity; all other bytes, UTF-8 included, pass through unchanged.
std::string htmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string_view reportStyle() {
  return kStyle;
}

// moreStyle goes after kStyle unescaped, so its rules win over kStyle's at equal specificity.
std::string pageHead(std::string_view title, std::string_view moreStyle) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         htmlEscape(title) + "</title><style>" + std::string(kStyle) + std::string(moreStyle) +
         "</style></head><body>\n";
}

namespace {

// Why an output cannot have the name `path` leads to: only a regular file, or none, is
// replaced; a link, FIFO or device is somebody else's. Nothing when it can.
std::optional<std::string> occupiedBy(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, not its target; only ENOENT means the name is free.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::strerror(errno);
  }
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  return std::nullopt;
}

std::filesystem::path directoryOf(const std::string& path) {
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  // A bare "run.html" has no parent, so its directory is ".".
  return directory.empty() ? "." : directory;
}

// A new file beside `path`, as the umask lets it be read; -1 with errno set when the directory
// takes none.
int newFileBeside(const std::string& path, std::string& name) {
  const std::filesystem::path directory = directoryOf(path);
  const std::string base = std::filesystem::path(path).filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For example ".run.html.1234.0.new"; O_EXCL refuses any existing name, a link included, so a
    // clash tries the next number, and after 100 tries errno is still EEXIST from the last one.
    name = (directory / ("." + base + "." + std::to_string(::getpid()) + "." +
                         std::to_string(attempt) + ".new"))
               .string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::optional<std::string> outputRefusal(const std::string& path) {
  struct stat info {};
  const std::filesystem::path directory = directoryOf(path);
  // stat follows a link, so a directory reached through one counts.
  if (::stat(directory.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
  if (auto occupied = occupiedBy(path)) return occupied;
  // Any write bit, of user, group or other, is enough; a file of mode 0444 is refused.
  if (::lstat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return "it is read-only";
  }
  // Only a file made there tells for sure: a read-only mount, a directory of /proc.
  std::string probe;
  const int fd = newFileBeside(path, probe);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::optional<std::string> writeOutput(const std::string& path, std::string_view text) {
  if (auto occupied = occupiedBy(path)) return occupied;
  std::string name;
  const int fd = newFileBeside(path, name);
  if (fd < 0) return std::strerror(errno);
  int error = 0;
  // write may take only part of the text, so the loop goes on from where it stopped, tries again
  // on EINTR and treats a write of 0 as EIO.
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? EIO : errno;
    }
  }
  // A report of a long run survives the power going soon after.
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  // close's error counts only when nothing failed before it.
  if (::close(fd) != 0 && error == 0) error = errno;
  // A link or FIFO put there during the run is left as it is.
  std::optional<std::string> refused;
  if (error != 0) {
    refused = std::strerror(error);
  } else if (auto occupied = occupiedBy(path)) {
    refused = occupied;
  } else if (::rename(name.c_str(), path.c_str()) != 0) {
    refused = std::strerror(errno);
  }
  // Any refusal removes the new file, so the target is left as it was.
  if (refused) ::unlink(name.c_str());
  return refused;
}

std::optional<std::string> writeReport(const std::string& path, const std::string& page) {
  // writeOutput's reason gets the report's path in front of it.
  if (auto refused = writeOutput(path, page)) {
    return "cannot write the report " + path + ": " + *refused;
  }
  return std::nullopt;
}

}  // namespace tervik
