#pragma once
// One watcher per health source behind one interface; the health watch (health_watch.cpp) only
// drives them: it times the samples, keeps the series and composes the line from their parts.
// Adding a source: see "Adding a health source" in doc/DESIGN.md.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "burnin/health_watch.hpp"
#include "load/health_sources.hpp"

namespace tervik {

// A drive the disk test is set to test, with the disk it is on ("" for none).
struct DriveUnderTest {
  std::string drive;   // "D:"
  std::string device;  // "sdb"
};

struct DrivesUnderTest {
  std::vector<DriveUnderTest> drives;
  // The kernel's names of those disks, so that their I/O errors count as hardware errors.
  std::vector<std::string> kernelNames;
};

// What every watcher starts from: the run, where the sources are and their first reading.
struct HealthStart {
  const TestRun& testRun;
  const HostRoots& roots;
  const HealthLayout& layout;
  const HealthSample& first;
  const DrivesUnderTest& drives;
  const std::filesystem::path& kernelLog;
  HealthReport& report;  // the watcher's figures go here, its missing source in unavailable
};

// Each hook is called on every watcher in the order they are registered; all but start come
// only after it. Every fault goes through recordFault.
class HealthWatcher {
 public:
  virtual ~HealthWatcher() = default;
  // Once, when it joins the run's observers: the hooks the run offers beyond them.
  virtual void attach(RunState&) {}
  // Forgets any run before; takes the first reading and names the source when it is missing.
  virtual void start(const HealthStart& start) = 0;
  // The faults the first reading shows, after the "Not Available" record.
  virtual void started(const TestRun&) {}
  // About once a second, and once more at the end.
  virtual void sample(const TestRun&, const HealthSample&) {}
  virtual void testStart(const TestRun&) {}
  virtual void testEnd(const TestRun&, TestReport&) {}
  // The last reading's faults, after the last sample.
  virtual void end(const TestRun&) {}
  // Then the records that tell of the run without failing it.
  virtual void closing(const TestRun&) {}
  // Its part of the health line, or "" for none.
  virtual std::string linePart(const HealthReport&) const { return ""; }
};

using HealthWatchers = std::vector<std::shared_ptr<HealthWatcher>>;

std::shared_ptr<HealthWatcher> makeTemperatureWatcher();
std::shared_ptr<HealthWatcher> makeFrequencyWatcher();
std::shared_ptr<HealthWatcher> makeThrottleWatcher();
std::shared_ptr<HealthWatcher> makeEdacWatcher();
std::shared_ptr<HealthWatcher> makeMachineCheckWatcher();
std::shared_ptr<HealthWatcher> makeKernelLogWatcher();
std::shared_ptr<HealthWatcher> makeSmartWatcher();

// Every source, in the order of the line, the "Not Available" names and the records.
HealthWatchers makeHealthWatchers();

// ---- What the watchers share ----

std::optional<double> asFigure(std::optional<std::uint64_t> value);
// "1 Time", "3 Times".
std::string countText(std::uint64_t count, std::string_view what);
// What a figure rose by over the run, never below 0; nullopt when it was not read.
std::optional<std::uint64_t> riseOf(const HealthFigure& figure);
// Takes one reading into a figure: first at the start, then last, highest and risen.
void noteFigure(HealthFigure& figure, std::optional<double> value, bool first);
// The throttle counters when the processors have them, else the thermal event interrupts.
std::optional<std::uint64_t> throttleCount(const ThrottleReading& t);
// Names `source` in the report when the first reading has nothing of it.
void noteUnavailable(const HealthStart& start, HealthSource source);

// The error counters a watcher compares, by a key of its own: one record, and one error, for
// each rise not yet reported.
class CounterRises {
 public:
  void clear() { counts_.clear(); }
  // What a counter rose by since the run's start, read now. A reading below the one before (a
  // driver reloaded, its counts cleared) is a new baseline; the rises add up.
  std::uint64_t risenBy(const std::string& key, std::uint64_t first, std::uint64_t now);
  void fail(const TestRun& testRun, const std::string& key, std::uint64_t rise,
            const std::string& message);
  // Both: "<label>: <rise>." when it rose.
  void check(const TestRun& testRun, std::optional<std::uint64_t> first,
             std::optional<std::uint64_t> now, const std::string& key, const std::string& label);

 private:
  struct Count {
    std::uint64_t last = 0;      // the reading before
    std::uint64_t risen = 0;     // since the run's start
    std::uint64_t reported = 0;  // the rise the last record told of
  };
  std::map<std::string, Count> counts_;
};

}  // namespace tervik
