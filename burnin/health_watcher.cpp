/*
 * Helpers the health watchers share. A rising figure keeps its first, last and highest readings,
 * and its rise adds up only the increases between readings. CounterRises does the same per key for
 * error counters and records a fault only when a counter's total rise grows past the last one
 * reported.
 */
#include "burnin/health_watcher.hpp"

#include <algorithm>

#include "burnin/error_log.hpp"

namespace tervik {

// The order here sets the order every hook is called in.
HealthWatchers makeHealthWatchers() {
  return {
      makeTemperatureWatcher(),  makeFrequencyWatcher(), makeThrottleWatcher(), makeEdacWatcher(),
      makeMachineCheckWatcher(), makeKernelLogWatcher(), makeSmartWatcher(),
  };
}

std::optional<double> asFigure(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

std::string countText(std::uint64_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

std::optional<std::uint64_t> riseOf(const HealthFigure& figure) {
  const auto rise = figure.rise();
  if (!rise) return std::nullopt;
  // A negative rise counts as 0, and any fraction is dropped.
  return static_cast<std::uint64_t>(std::max(0.0, *rise));
}

void noteFigure(HealthFigure& figure, std::optional<double> value, bool first) {
  if (first) figure.first = value;
  // A source missing at the start stays not available for the run.
  if (!figure.first || !value) return;
  // On the first reading, last is empty and so adds 0. Readings 5, 3, 7 give a risen of 0 + 0 + 4
  // = 4.
  figure.risen = figure.risen.value_or(0) + std::max(0.0, *value - figure.last.value_or(*value));
  figure.last = value;
  figure.highest = figure.highest ? std::max(*figure.highest, *value) : *value;
}

void noteUnavailable(const HealthStart& start, HealthSource source) {
  const std::vector<HealthSource> missing = unavailableSources(start.first);
  if (std::ranges::find(missing, source) == missing.end()) return;
  start.report.unavailable.emplace_back(healthSourceName(source));
}

std::uint64_t CounterRises::risenBy(const std::string& key, std::uint64_t first,
                                    std::uint64_t now) {
  // `first` seeds the baseline only the first time a key is seen. With first 10, readings 12, 4, 6
  // give a risen of 2, 2, 4.
  Count& count = counts_.try_emplace(key, Count{first}).first->second;
  if (now > count.last) count.risen += now - count.last;
  count.last = now;
  return count.risen;
}

void CounterRises::fail(const TestRun& testRun, const std::string& key, std::uint64_t rise,
                        const std::string& message) {
  std::uint64_t& reported = counts_[key].reported;
  // A fault is recorded only when the total rise grows, so an unchanged rise is never reported
  // twice.
  if (rise <= reported) return;
  reported = rise;
  recordFault(testRun, message);
}

void CounterRises::check(const TestRun& testRun, std::optional<std::uint64_t> first,
                         std::optional<std::uint64_t> now, const std::string& key,
                         const std::string& label) {
  if (!first || !now) return;
  const std::uint64_t rise = risenBy(key, *first, *now);
  fail(testRun, key, rise, label + ": " + std::to_string(rise) + ".");
}

}  // namespace tervik
