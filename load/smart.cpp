/*
 * Finds smartctl on a search path, runs it with `--json -a` on `/dev/<deviceName>`, and turns its
 * JSON into SmartFigures. readSmart resolves the program with findOnPath and reads the child's
 * stdout through a non-blocking pipe. It stops when the child is reaped, the deadline passes or
 * the output cap is crossed, then ends the child's process group and hands the text to
 * parseSmartJson. Failures never throw from here; they come back as a short reason in
 * `unavailable`.
 */
#include "load/smart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace tervik {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Gives null rather than throwing when `object` is not an object or lacks `key`, so the lookups
// below can be chained on possibly-absent sections.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Takes unsigned numbers and non-negative signed ones alike; a negative number, a float or a
// string gives none, so -1 reads as unknown rather than as a huge count.
std::optional<std::uint64_t> counter(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Missing or non-string values become an empty string.
std::string text(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "30 s", "0.15 s".
std::string secondsText(std::chrono::milliseconds limit) {
  // Whole seconds, then the milliseconds padded to three digits by adding 1000 and dropping the
  // leading 1, with trailing zeros stripped. For example 150 ms gives "0", then "1150" becomes
  // "150", then "15", so the result is "0.15 s"; 30000 ms gives "30 s".
  std::string digits = std::to_string(limit.count() / 1000);
  if (const auto part = limit.count() % 1000; part != 0) {
    std::string fraction = std::to_string(1000 + part).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    digits += "." + fraction;
  }
  return digits + " s";
}

}  // namespace

std::optional<SmartFigures> parseSmartJson(std::string_view input) {
  // Parsing with exceptions off yields a discarded value on malformed input instead of throwing.
  const Json json = Json::parse(input.begin(), input.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  SmartFigures figures;
  if (const Json* smartctl = member(json, "smartctl")) {
    const auto status = counter(member(*smartctl, "exit_status"));
    // Statuses above 255 cannot be a process exit code and are left unset.
    if (status && *status <= 255) figures.exitStatus = static_cast<int>(*status);
  }
  const Json* device = member(json, "device");
  if (device) figures.device = text(member(*device, "name"));
  figures.model = text(member(json, "model_name"));
  figures.serial = text(member(json, "serial_number"));
  if (const Json* status = member(json, "smart_status")) {
    const Json* passed = member(*status, "passed");
    if (passed && passed->is_boolean()) figures.passed = passed->get<bool>();
  }

  const Json* attributes = member(json, "ata_smart_attributes");
  const Json* table = attributes ? member(*attributes, "table") : nullptr;
  if (table && table->is_array()) {
    for (const Json& row : *table) {
      const auto id = counter(member(row, "id"));
      const Json* raw = member(row, "raw");
      const auto value = raw ? counter(member(*raw, "value")) : std::nullopt;
      if (!id || !value) continue;
      // ATA attribute ids 5, 197, 198 and 199 each feed one figure; other ids are skipped.
      std::optional<std::uint64_t>* figure = *id == 5     ? &figures.reallocatedSectors
                                             : *id == 197 ? &figures.pendingSectors
                                             : *id == 198 ? &figures.offlineUncorrectable
                                             : *id == 199 ? &figures.crcErrors
                                                          : nullptr;
      // When an id appears in more than one row, the first row's raw value is kept.
      if (figure && !*figure) *figure = value;
    }
  }
  const Json* nvme = member(json, "nvme_smart_health_information_log");
  if (nvme) {
    figures.mediaErrors = counter(member(*nvme, "media_errors"));
    figures.errorLogEntries = counter(member(*nvme, "num_err_log_entries"));
    figures.criticalWarning = counter(member(*nvme, "critical_warning"));
  }

  const std::string protocol = device ? text(member(*device, "protocol")) : std::string();
  // An explicit protocol name wins; without one, the section present decides. If both sections are
  // present, NVMe wins because it is assigned last. With neither, the figures keep their default
  // protocol.
  if (protocol == "ATA" || (protocol.empty() && attributes)) figures.protocol = SmartProtocol::ata;
  if (protocol == "NVMe" || (protocol.empty() && nvme)) figures.protocol = SmartProtocol::nvme;
  return figures;
}

std::optional<fs::path> findOnPath(std::string_view name, std::string_view path) {
  if (name.empty()) return std::nullopt;
  // A name containing a slash is not searched for; it only has to be executable where it is.
  if (name.find('/') != std::string_view::npos) {
    return ::access(std::string(name).c_str(), X_OK) == 0 ? std::optional<fs::path>(name)
                                                          : std::nullopt;
  }
  std::size_t at = 0;
  for (;;) {
    // A missing ':' makes `end` the path's size, which marks the last entry. For example "a::b"
    // yields "a", "" (taken as ".") and "b".
    const std::size_t end = std::min(path.find(':', at), path.size());
    // An empty entry is the current directory, as execvp takes it.
    const std::string_view dir = path.substr(at, end - at);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    struct stat info {};
    // Directories and other non-regular files are skipped even when they have the execute bit.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == path.size()) return std::nullopt;
    at = end + 1;
  }
}

SmartReading readSmart(const std::string& deviceName, std::chrono::milliseconds limit,
                       std::optional<std::string> path) {
  SmartReading reading;
  if (!path) {
    const char* value = std::getenv("PATH");
    path = value ? value : "/usr/bin:/bin";  // execvp's default when PATH is unset
  }
  const auto program = findOnPath("smartctl", *path);
  if (!program) {
    reading.unavailable = "smartctl not installed";
    return reading;
  }
  int pipeFds[2];
  // /dev/null serves as the child's stdin and stderr, so only stdout reaches the pipe.
  UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (::pipe2(pipeFds, O_CLOEXEC) != 0 || nothing.get() < 0) {
    reading.unavailable = "smartctl did not start";
    return reading;
  }
  UniqueFd output(pipeFds[0]);
  UniqueFd outputEnd(pipeFds[1]);
  ChildSetup setup;
  setup.argv = {program->string(), "--json", "-a", "/dev/" + deviceName};
  setup.input = nothing.get();
  setup.output = outputEnd.get();
  setup.errors = nothing.get();
  ChildProcess child(std::move(setup));
  const pid_t pid = child.start();
  outputEnd.reset();  // only the child writes; its end closes the pipe
  // A child that forked but failed to exec still has a pid, and its group is ended before giving
  // up.
  if (pid < 0 || child.awaitStart().error != 0) {
    if (pid > 0) endProcessGroup(pid);
    reading.unavailable = "smartctl did not start";
    return reading;
  }

  // Read until smartctl itself ends, not until its output does: a child it leaves behind may
  // hold the pipe open for ever.
  ::fcntl(output.get(), F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  bool closed = false;
  bool over = false;
  const auto drain = [&] {
    std::array<char, 8192> chunk{};
    while (!closed && !over) {
      // The pipe is non-blocking, so a negative return other than EINTR means there is no data for
      // now. The loop therefore empties whatever is buffered and then returns to the wait loop.
      const ssize_t got = ::read(output.get(), chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;  // nothing more for now
      if (got == 0) {
        closed = true;
      } else if (text.size() + static_cast<std::size_t>(got) > kSmartOutputBytes) {
        over = true;
      } else {
        text.append(chunk.data(), static_cast<std::size_t>(got));
      }
    }
  };
  int status = 0;
  bool ended = false;
  for (;;) {
    drain();
    if (over) break;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    // ECHILD: reaped by someone else (SIGCHLD ignored); its status is lost with it.
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) {
      ended = true;
      // One more drain picks up output written just before the child exited.
      drain();
      break;
    }
    // Rounding up keeps a sub-millisecond remainder from counting as expired, so the last wait
    // still happens.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Woken by output at once; its end is looked for every few milliseconds.
    const int wait = static_cast<int>(std::min<long long>(left.count(), 10));
    pollfd ready{output.get(), POLLIN, 0};
    ::poll(&ready, closed ? 0 : 1, wait);
  }
  // Whatever it left running goes with it.
  endProcessGroup(pid);
  if (over) {
    reading.unavailable = "over " + std::to_string(kSmartOutputBytes >> 20) + " MiB of output";
    return reading;
  }
  // The deadline passed before the child was reaped.
  if (!ended) {
    reading.unavailable = "timed out after " + secondsText(limit);
    return reading;
  }
  // An exit code is recorded only for a normal exit; it stays unset after a signal or when the
  // status was lost to ECHILD.
  if (WIFEXITED(status)) reading.exitCode = WEXITSTATUS(status);
  reading.figures = parseSmartJson(text);
  // JSON that parses is returned whatever the exit code was. The exit code is used only to explain
  // why no figures could be read.
  if (reading.figures) return reading;
  if (WIFSIGNALED(status)) {
    reading.unavailable = "ended by signal " + std::to_string(WTERMSIG(status));
  } else if (reading.exitCode && *reading.exitCode != 0) {
    reading.unavailable = "exit status " + std::to_string(*reading.exitCode);
  } else {
    reading.unavailable = "no JSON";
  }
  return reading;
}

}  // namespace tervik
