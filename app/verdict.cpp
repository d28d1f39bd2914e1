#include "app/verdict.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "burnin/health_watch.hpp"
#include "burnin/test_table.hpp"
#include "core/version.hpp"
#include "load/host_facts.hpp"

namespace tervik {

namespace {

Outcome failed(std::string message) {
  return {Verdict::error, kErrorStatus, std::move(message), false};
}

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::interrupted: return "INTERRUPTED";
    case Verdict::nothingTested: return "NOTHING TESTED";
    case Verdict::error: return "ERROR";
  }
  return "ERROR";
}

// One line of JSON; bytes that are not UTF-8 (a host path in another encoding) become U+FFFD
// rather than spoil the object.
std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A figure not read is null, never 0.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// A source the machine does not have is null, never 0.
nlohmann::ordered_json healthFigure(const HealthFigure& figure, bool counter) {
  if (!figure.first) return nullptr;
  const double last = figure.last.value_or(*figure.first);
  // Counters are whole numbers, and read as such.
  if (counter) {
    const auto whole = [](double value) { return static_cast<std::uint64_t>(value); };
    return {{"first", whole(*figure.first)},
            {"last", whole(last)},
            {"rise", whole(std::max(0.0, last - *figure.first))}};
  }
  return {{"first", *figure.first},
          {"last", last},
          {"highest", figure.highest.value_or(*figure.first)}};
}

// A count smartctl did not give, or could not read at the end, is null.
nlohmann::ordered_json smartJson(const DriveSmart& drive) {
  const auto text = [](const std::string& value) {
    return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
  };
  nlohmann::ordered_json entry{
      {"drive", drive.drive}, {"device", text(drive.device)}, {"protocol", text(drive.protocol)}};
  for (const SmartCounter& counter : smartCounters()) {
    const HealthFigure& figure = drive.*counter.figure;
    if (!figure.first) {
      entry[counter.key] = nullptr;
      continue;
    }
    const auto whole = [](std::optional<double> value) {
      return value ? nlohmann::ordered_json(static_cast<std::uint64_t>(*value))
                   : nlohmann::ordered_json(nullptr);
    };
    const std::optional<double> rise = figure.rise();
    entry[counter.key] = {
        {"first", whole(figure.first)},
        {"last", whole(figure.last)},
        {"rise", whole(rise ? std::optional<double>(std::max(0.0, *rise)) : std::nullopt)}};
  }
  entry["unavailable"] = text(drive.unavailable);
  return entry;
}

// How long the run was throttled, or how often when the time is not known; none when it was not.
std::optional<std::string> throttledText(const HealthReport& health) {
  const double count = health.throttleCount.rise().value_or(0);
  const double ms = health.throttleMs.rise().value_or(0);
  char text[40];
  if (ms > 0) {
    std::snprintf(text, sizeof text, "%.1fs", ms / 1000);
  } else if (count > 0) {
    std::snprintf(text, sizeof text, "%.0fx", count);
  } else {
    return std::nullopt;
  }
  return text;
}

nlohmann::ordered_json healthJson(const HealthReport& health) {
  nlohmann::ordered_json entry{
      {"cpuCelsius", healthFigure(health.cpuCelsius, false)},
      {"cpuMeanKHz", healthFigure(health.cpuMeanKHz, false)},
      {"throttleCount", healthFigure(health.throttleCount, true)},
      {"throttleMs", healthFigure(health.throttleMs, true)},
      {"throttleSeconds",
       health.throttleMs.rise()
           ? nlohmann::ordered_json(std::round(std::max(0.0, *health.throttleMs.rise())) / 1000)
           : nullptr},
      {"edacCorrected", healthFigure(health.edacCorrected, true)},
      {"edacUncorrected", healthFigure(health.edacUncorrected, true)},
      {"machineChecks", healthFigure(health.machineChecks, true)},
      {"deferredErrors", healthFigure(health.deferredErrors, true)},
  };
  entry["kernelHardwareErrors"] =
      health.kernelLogAvailable ? nlohmann::ordered_json(health.kernelHardwareErrors) : nullptr;
  entry["unavailable"] = health.unavailable;
  entry["smart"] = nullptr;
  if (health.smart) {
    entry["smart"] = nlohmann::ordered_json::array();
    for (const DriveSmart& drive : *health.smart) entry["smart"].push_back(smartJson(drive));
  }
  entry["kernelRecordsLost"] =
      health.kernelLogAvailable ? nlohmann::ordered_json(health.kernelRecordsLost) : nullptr;
  return entry;
}

// Equal arrays, one entry per sample; null where a figure was not read, and in a test's
// throughput where that test was not running.
nlohmann::ordered_json samplesJson(const HealthSeries& series) {
  const std::vector<HealthPoint> points = series.points();
  nlohmann::ordered_json seconds = nlohmann::ordered_json::array();
  nlohmann::ordered_json cpu = nlohmann::ordered_json::array();
  nlohmann::ordered_json mhz = nlohmann::ordered_json::array();
  nlohmann::ordered_json throttle = nlohmann::ordered_json::array();
  nlohmann::ordered_json edacCorrected = nlohmann::ordered_json::array();
  nlohmann::ordered_json edacUncorrected = nlohmann::ordered_json::array();
  nlohmann::ordered_json machineChecks = nlohmann::ordered_json::array();
  nlohmann::ordered_json deferredErrors = nlohmann::ordered_json::array();
  nlohmann::ordered_json throughput = nlohmann::ordered_json::object();
  nlohmann::ordered_json units = nlohmann::ordered_json::object();
  for (const HealthPoint& point : points) {
    for (const Throughput& speed : point.throughput) {
      const std::string test(speed.test);
      if (throughput.contains(test)) continue;
      throughput[test] = nlohmann::ordered_json::array();
      units[test] = speed.unit;
    }
  }
  for (const HealthPoint& point : points) {
    seconds.push_back(point.seconds);
    cpu.push_back(orNull(point.cpuCelsius));
    mhz.push_back(orNull(point.cpuMHz));
    throttle.push_back(orNull(point.throttleCount));
    edacCorrected.push_back(orNull(point.edacCorrected));
    edacUncorrected.push_back(orNull(point.edacUncorrected));
    machineChecks.push_back(orNull(point.machineChecks));
    deferredErrors.push_back(orNull(point.deferredErrors));
    for (auto& [test, values] : throughput.items()) {
      const auto speed = std::ranges::find(point.throughput, test, &Throughput::test);
      if (speed != point.throughput.end()) {
        values.push_back(std::round(speed->value * 10) / 10);
      } else {
        values.push_back(nullptr);
      }
    }
  }
  return {{"seconds", seconds},
          {"cpuC", cpu},
          {"cpuMHz", mhz},
          {"throttleCount", throttle},
          {"edacCorrected", edacCorrected},
          {"edacUncorrected", edacUncorrected},
          {"machineChecks", machineChecks},
          {"deferredErrors", deferredErrors},
          {"throughput", throughput},
          {"throughputUnits", units}};
}

nlohmann::ordered_json hostJson(const HostIdentity& host) {
  return {{"hostname", orNull(host.hostname)},     {"product", orNull(host.product)},
          {"vendor", orNull(host.vendor)},         {"serial", orNull(host.serial)},
          {"cpuModel", orNull(host.cpuModel)},     {"microcode", orNull(host.microcode)},
          {"processors", orNull(host.processors)}, {"memoryBytes", orNull(host.memoryBytes)},
          {"kernel", orNull(host.kernel)},         {"version", kVersion}};
}

// ISO 8601 with the zone's offset, "2026-12-13T18:20:05+01:00".
std::string isoTime(const LocalTime& t) {
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// `t` moved on by whole seconds, in the same zone.
LocalTime later(const LocalTime& t, Long seconds) {
  namespace chr = std::chrono;
  const chr::sys_days day = chr::year{t.year} / t.month / t.day;
  const chr::sys_seconds moved =
      day + chr::hours{t.hour} + chr::minutes{t.minute} + chr::seconds{t.second + seconds};
  const chr::sys_days movedDay = chr::floor<chr::days>(moved);
  const chr::year_month_day ymd{movedDay};
  const chr::hh_mm_ss hms{moved - movedDay};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          0,
          t.utcOffsetMinutes};
}

nlohmann::ordered_json verdictObject(const Outcome& outcome, const AppState& app, bool samples) {
  const std::string_view verdict = verdictName(outcome.verdict);
  if (outcome.verdict == Verdict::error) {
    return {{"verdict", "ERROR"}, {"message", outcome.message}};
  }
  const RunState& run = app.run;
  const bool full = run.load.load == Load::full;
  const std::vector<std::string> drives = drivesTested(app.program);
  nlohmann::ordered_json line{{"verdict", verdict}};
  // Rises whenever a field changes meaning, so that a script can tell which it reads.
  line["schema"] = kVerdictSchema;
  if (full) {
    line["load"] = "full";
    line["threads"] = run.load.threads;
    if (run.tally.together) line["together"] = true;
  }
  line["tests"] = run.tally.testsRun;
  line["rounds"] = run.tally.roundsRun;
  line["errors"] = run.tally.runErrors();
  line["mismatches"] = run.tally.runMismatches();
  line["elapsed"] = run.elapsedText;
  line["elapsedSeconds"] = run.elapsedSeconds;
  if (run.tally.startedAt) {
    line["start"] = isoTime(*run.tally.startedAt);
    // A run killed on the way ends where its clock last stood.
    line["end"] = isoTime(run.tally.endedAt ? *run.tally.endedAt
                                            : later(*run.tally.startedAt, run.elapsedSeconds));
  }
  if (!drives.empty()) line["drives"] = drives;
  // What an observer measured is worth listing under either load.
  const bool observed = std::ranges::any_of(
      run.tally.reports, [](const TestReport& report) { return !report.figures.empty(); });
  if (full || observed) {
    line["results"] = nlohmann::ordered_json::array();
    for (const TestReport& report : run.tally.reports) {
      nlohmann::ordered_json entry{{"name", report.name}};
      if (report.bytesVerified != 0) entry["bytesVerified"] = report.bytesVerified;
      if (report.valuesVerified != 0) entry["valuesVerified"] = report.valuesVerified;
      entry["seconds"] = std::round(report.seconds * 1000) / 1000;
      entry["errors"] = report.errors;
      entry["mismatches"] = report.mismatches;
      if (!report.figures.empty()) {
        entry["observed"] = nlohmann::ordered_json::object();
        for (const auto& [name, value] : report.figures) entry["observed"][name] = value;
      }
      // Several drives: which one failed.
      if (!report.drives.empty()) {
        entry["drives"] = nlohmann::ordered_json::array();
        for (const DriveReport& drive : report.drives) {
          entry["drives"].push_back({{"drive", drive.drive},
                                     {"bytesVerified", drive.bytesVerified},
                                     {"seconds", std::round(drive.seconds * 1000) / 1000},
                                     {"errors", drive.errors},
                                     {"mismatches", drive.mismatches}});
        }
      }
      line["results"].push_back(std::move(entry));
    }
  }
  // Only a watched run has it: the classic load's line stays as designed.
  if (run.watch.health) {
    line["health"] = healthJson(*run.watch.health);
    if (samples) line["samples"] = samplesJson(run.watch.health->series);
  }
  if (run.tally.host) line["host"] = hostJson(*run.tally.host);
  return line;
}

// The verdict line; `samples`: with the health watch's series, which a verdict kept ready for
// a signal leaves out to fit its room.
std::string verdictText(const Outcome& outcome, const AppState& app, bool json, bool samples) {
  if (json) return jsonText(verdictObject(outcome, app, samples));
  const std::string_view verdict = verdictName(outcome.verdict);
  if (outcome.verdict == Verdict::error) return "tervik: ERROR  " + outcome.message;
  const RunState& run = app.run;
  const bool full = run.load.load == Load::full;
  const std::vector<std::string> drives = drivesTested(app.program);
  std::string line = "tervik: " + std::string(verdict);
  if (full) line += "  load full";
  line += "  tests " + std::to_string(run.tally.testsRun);
  // Only where a test came round again: most runs start each test once.
  if (run.tally.roundsRun != run.tally.testsRun)
    line += "  rounds " + std::to_string(run.tally.roundsRun);
  line += "  errors " + std::to_string(run.tally.runErrors()) + "  mismatches " +
          std::to_string(run.tally.runMismatches()) + "  elapsed " + run.elapsedText;
  if (!drives.empty()) {
    line += "  drives ";
    for (std::size_t i = 0; i < drives.size(); ++i) line += (i == 0 ? "" : ",") + drives[i];
  }
  if (run.watch.health) {
    if (auto throttled = throttledText(*run.watch.health)) line += "  throttled " + *throttled;
  }
  return line;
}

}  // namespace

std::vector<std::string> drivesTested(const ProgramState& program) {
  return testedDrives(program);
}

Outcome verdictOfRun(const RunState& run, int endStatus) {
  // A lost log record counts in errorCount for the menus' summary; alone, it is no hardware fault.
  const std::int64_t hardwareErrors =
      run.tally.runErrors() - (run.tally.logProblem.empty() ? 0 : 1);
  // A fault found outranks whatever stopped the run: the machine failed, and its status says so.
  if (hardwareErrors != 0 || run.tally.runMismatches() != 0) {
    return {Verdict::fail, 1, "", false};
  }
  // The run's own record is incomplete: that is said before how it ended.
  if (!run.tally.logProblem.empty())
    return failed("a log record was lost: " + run.tally.logProblem);
  if (endStatus != 0) return {Verdict::interrupted, endStatus, "", false};
  // A key on the terminal stopped it: what was listed did not all run.
  if (run.control.abortRequested) return {Verdict::interrupted, 1, "", false};
  // Every listed test skipped (no screen, no drive, a monochrome adapter): nothing was tested.
  if (run.tally.testsRun == 0) return {Verdict::nothingTested, 1, "", false};
  return {};
}

std::string verdictLine(const Outcome& outcome, const AppState& app, bool json) {
  return verdictText(outcome, app, json, true);
}

nlohmann::ordered_json verdictJson(const Outcome& outcome, const AppState& app) {
  return verdictObject(outcome, app, true);
}

std::string emergencyVerdictLine(const AppState& app, bool json) {
  // A fault found before the signal outranks it here too.
  const bool failed = verdictOfRun(app.run, 1).verdict == Verdict::fail;
  return verdictText({failed ? Verdict::fail : Verdict::interrupted, 0, "", false}, app, json,
                     false);
}

std::string jsonString(std::string_view text) {
  return jsonText(std::string(text));
}

}  // namespace tervik
