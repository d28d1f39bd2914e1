/*
 * Builds one HTML page from a run's verdict JSON. reportPage writes, in order, the verdict
 * heading, a table of the top-level fields that have no section of their own, the host, the
 * caller's settings rows, the per-test and per-drive tables, the health section, the records list
 * and the plots. plotsSection turns the samples into Plot values, and svgPlot draws each of them
 * against the one shared seconds array and set of test marks. reportSettings builds the settings
 * rows that reportPage receives through ReportInputs. statusAfterUnwrittenReport picks the exit
 * status when the page cannot be written.
 */
#include "app/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "burnin/test_table.hpp"
#include "load/load_limits.hpp"

namespace tervik {

namespace {

using Json = nlohmann::ordered_json;

// Line colours, indexed modulo the array's size, so a plot's k-th line and later plots wrap round
// the six entries.
constexpr const char* kColours[] = {"#1565c0", "#2e7d32", "#ef6c00",
                                    "#6a1b9a", "#00838f", "#ad1457"};

// Any other text, including the "ERROR" that reportPage puts in when the verdict is not a string,
// gets the "error" class.
std::string verdictClass(std::string_view verdict) {
  if (verdict == "PASS") return "pass";
  if (verdict == "FAIL") return "fail";
  if (verdict == "INTERRUPTED") return "interrupted";
  if (verdict == "NOTHING TESTED") return "nothing";
  return "error";
}

// A figure as the JSON writes it, so that the page and the JSON read alike.
std::string figure(const Json& value) {
  // Works recursively: arrays are joined with ", ", and objects become one "key value" line per
  // field. Numbers and booleans go through dump, so 12.5 reads "12.5" as in the JSON. All text is
  // escaped.
  if (value.is_null()) return "<span class=\"na\">not available</span>";
  if (value.is_string()) return htmlEscape(value.get<std::string>());
  if (value.is_array()) {
    std::string text;
    for (const Json& item : value) text += (text.empty() ? "" : ", ") + figure(item);
    return text;
  }
  if (value.is_object()) {
    std::string text;
    for (const auto& [key, item] : value.items()) {
      text += (text.empty() ? "" : "<br>\n") + htmlEscape(key) + " " + figure(item);
    }
    return text;
  }
  return htmlEscape(value.dump());
}

std::string cell(const Json& value) {
  // Numbers get class "n" so the page's style can set them apart; every other value is a plain
  // cell.
  return std::string(value.is_number() ? "<td class=\"n\">" : "<td>") + figure(value) + "</td>";
}

// A table of an object's fields, one row each.
std::string fieldTable(const Json& object) {
  std::string html = "<table>";
  for (const auto& [key, value] : object.items()) {
    html += "<tr><th>" + htmlEscape(key) + "</th>" + cell(value) + "</tr>";
  }
  return html + "</table>";
}

// A table with one row per object of `rows` and a column per field any of them has.
std::string rowsTable(const Json& rows) {
  // Columns appear in the order first seen across the rows. For rows {a,b} and {b,c} the columns
  // are a, b, c, and the first row gets an empty cell under c.
  std::vector<std::string> columns;
  for (const Json& row : rows) {
    for (const auto& [key, value] : row.items()) {
      if (std::ranges::find(columns, key) == columns.end()) columns.push_back(key);
    }
  }
  std::string html = "<table><tr>";
  for (const std::string& column : columns) html += "<th>" + htmlEscape(column) + "</th>";
  html += "</tr>";
  for (const Json& row : rows) {
    html += "<tr>";
    for (const std::string& column : columns) {
      html += row.contains(column) ? cell(row[column]) : "<td></td>";
    }
    html += "</tr>";
  }
  return html + "</table>";
}

// One decimal, used for SVG coordinates and sizes.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Four significant digits, so 1234.5 reads "1235" and 0.5 reads "0.5". It is also used for the
// settings' seconds and hours.
std::string axisNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// A test's time on the plots: from its first throughput sample to its last, once per stretch.
struct Mark {
  // A start mark's label sits 10 below the plot's top and an end mark's at 24, so a start and an
  // end at the same second do not overwrite each other.
  double seconds;
  std::string label;
  bool start;
};

// One series of a plot; its id names its polylines.
struct Line {
  std::string id;
  std::string label;  // in the legend, when the plot has more than one line
  std::vector<std::optional<double>> values;
};

struct Plot {
  std::string id;
  std::string title;
  std::vector<Line> lines;
  bool fromZero = true;
};

// Anything not a number becomes nothing rather than being dropped, so the value at index i still
// matches seconds[i], and svgPlot breaks the line there.
std::vector<std::optional<double>> seriesValues(const Json& array) {
  std::vector<std::optional<double>> values;
  for (const Json& value : array) {
    values.push_back(value.is_number() ? std::optional(value.get<double>()) : std::nullopt);
  }
  return values;
}

// The lines take the colours from `firstColour` on.
std::string svgPlot(const Plot& plot, const std::vector<double>& seconds,
                    const std::vector<Mark>& marks, std::size_t firstColour) {
  // A 960 by 240 frame with a plot area 870 wide and 170 high.
  constexpr double kWidth = 960, kHeight = 240, kLeft = 70, kRight = 20, kTop = 30, kBottom = 40;
  const double plotWidth = kWidth - kLeft - kRight;
  const double plotHeight = kHeight - kTop - kBottom;
  // The lowest and highest read value over all lines; both stay empty when no line has a value.
  std::optional<double> low, high;
  for (const Line& line : plot.lines) {
    for (const auto& value : line.values) {
      if (!value) continue;
      low = std::min(low.value_or(*value), *value);
      high = std::max(high.value_or(*value), *value);
    }
  }
  const auto colourOf = [&](std::size_t line) {
    return std::string(kColours[(firstColour + line) % std::size(kColours)]);
  };
  // Nothing to draw: a line that says so, not an empty frame.
  const double height = low ? kHeight : 50;
  std::string svg = "<svg width=\"" + number(kWidth) + "\" height=\"" + number(height) +
                    "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
                    "\" data-plot=\"" + htmlEscape(plot.id) + "\">";
  svg += "<text class=\"title\" x=\"" + number(kLeft) + "\" y=\"18\">" + htmlEscape(plot.title) +
         "</text>";
  // A legend only when lines must be told apart, its labels 150 apart from 220 past the left
  // margin.
  if (plot.lines.size() > 1) {
    for (std::size_t k = 0; k < plot.lines.size(); ++k) {
      // A style, as the page's text rule would win over a fill attribute.
      svg += "<text style=\"fill:" + colourOf(k) + "\" x=\"" +
             number(kLeft + 220 + 150 * static_cast<double>(k)) + "\" y=\"18\">" +
             htmlEscape(plot.lines[k].label) + "</text>";
    }
  }
  if (!low) {
    return svg + "<text x=\"" + number(kLeft) + "\" y=\"38\">not available</text></svg>";
  }
  // A fromZero plot's range takes in 0 unless values go below it. A flat range is widened so y
  // never divides by zero: all 50 without fromZero gives 49 to 51, and all 0 with fromZero gives 0
  // to 1.
  double yLow = plot.fromZero ? std::min(0.0, *low) : *low;
  double yHigh = *high;
  if (yHigh - yLow < 1e-9) {
    yHigh += 1;
    if (!plot.fromZero) yLow -= 1;
  }
  // The time axis runs to the last seconds entry, taken as the largest, but at least 1. With
  // seconds ending at 3600 the ticks are 0, 900, 1800, 2700 and 3600.
  const double xHigh = std::max(seconds.empty() ? 0.0 : seconds.back(), 1.0);
  const auto x = [&](double s) { return kLeft + s / xHigh * plotWidth; };
  const auto y = [&](double v) { return kTop + (yHigh - v) / (yHigh - yLow) * plotHeight; };
  // Five grid lines with their values, at the quarters of the y range.
  for (int tick = 0; tick <= 4; ++tick) {
    const double value = yLow + (yHigh - yLow) * tick / 4;
    svg += "<line class=\"grid\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kLeft + plotWidth) +
           "\" y1=\"" + number(y(value)) + "\" y2=\"" + number(y(value)) + "\"/>";
    svg += "<text text-anchor=\"end\" x=\"" + number(kLeft - 6) + "\" y=\"" + number(y(value) + 4) +
           "\">" + axisNumber(value) + "</text>";
  }
  for (int tick = 0; tick <= 4; ++tick) {
    const double s = xHigh * tick / 4;
    svg += "<text text-anchor=\"middle\" x=\"" + number(x(s)) + "\" y=\"" +
           number(kTop + plotHeight + 16) + "\">" + axisNumber(s) + "</text>";
  }
  svg += "<text text-anchor=\"middle\" x=\"" + number(kLeft + plotWidth / 2) + "\" y=\"" +
         number(kHeight - 4) + "\">seconds</text>";
  svg += "<line class=\"axis\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kLeft) + "\" y1=\"" +
         number(kTop) + "\" y2=\"" + number(kTop + plotHeight) + "\"/>";
  svg += "<line class=\"axis\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kLeft + plotWidth) +
         "\" y1=\"" + number(kTop + plotHeight) + "\" y2=\"" + number(kTop + plotHeight) + "\"/>";
  // Every plot gets the same marks, so the tests' stretches line up from plot to plot.
  for (const Mark& mark : marks) {
    const double at = x(mark.seconds);
    svg += std::string("<line class=\"") + (mark.start ? "start" : "end") + "\" x1=\"" +
           number(at) + "\" x2=\"" + number(at) + "\" y1=\"" + number(kTop) + "\" y2=\"" +
           number(kTop + plotHeight) + "\"/>";
    // Near the right edge the label goes to the left of its line.
    const bool left = at > kLeft + plotWidth * 0.85;
    svg += std::string("<text") + (left ? " text-anchor=\"end\"" : "") + " x=\"" +
           number(left ? at - 3 : at + 3) + "\" y=\"" + number(kTop + (mark.start ? 10 : 24)) +
           "\">" + htmlEscape(mark.label) + "</text>";
  }
  for (std::size_t k = 0; k < plot.lines.size(); ++k) {
    const Line& line = plot.lines[k];
    const std::string colour = colourOf(k);
    // A point not read breaks the line.
    std::string points;
    std::size_t count = 0;
    // Writes the run gathered so far as one polyline. A single point draws no visible segment, so
    // a circle of radius 2 is added there, its cx and cy cut back out of the "x,y" text.
    const auto flush = [&] {
      if (count == 0) return;
      svg += "<polyline class=\"line\" stroke=\"" + colour + "\" data-series=\"" +
             htmlEscape(line.id) + "\" points=\"" + points + "\"/>";
      if (count == 1) {
        const std::string at = points.substr(0, points.find(' '));
        svg += "<circle r=\"2\" fill=\"" + colour + "\" cx=\"" + at.substr(0, at.find(',')) +
               "\" cy=\"" + at.substr(at.find(',') + 1) + "\"/>";
      }
      points.clear();
      count = 0;
    };
    // Stops at the shorter of the series and seconds, so points without a time are not drawn.
    for (std::size_t i = 0; i < line.values.size() && i < seconds.size(); ++i) {
      if (!line.values[i]) {
        flush();
        continue;
      }
      points += (count == 0 ? "" : " ") + number(x(seconds[i])) + "," + number(y(*line.values[i]));
      ++count;
    }
    flush();
  }
  return svg + "</svg>";
}

std::string plotsSection(const Json& samples) {
  std::string html = "<h2>Over time</h2>";
  if (!samples.is_object()) {
    return html + "<p class=\"na\">No samples: the health watch runs under the full load.</p>";
  }
  std::vector<double> seconds;
  // The seconds array is the x of every plot and every mark.
  for (const Json& s : jsonField(samples, "seconds")) seconds.push_back(s.get<double>());
  std::vector<Plot> plots;
  std::vector<Mark> marks;
  const Json& units = jsonField(samples, "throughputUnits");
  // One plot per throughput test, with the unit in the title only when the units object gives it
  // as a string.
  for (const auto& [test, values] : jsonField(samples, "throughput").items()) {
    const Json& unit = jsonField(units, test.c_str());
    plots.push_back({"throughput-" + test,
                     test + " throughput" +
                         (unit.is_string() ? " (" + unit.get<std::string>() + ")" : std::string()),
                     {{"throughput-" + test, "", seriesValues(values)}},
                     true});
    const auto& series = plots.back().lines.front().values;
    // A start mark where a read value has none read before it, and an end mark where none follows.
    // For [none, 5, 6, none, 7] that gives a start at 1, an end at 2, and both a start and an end
    // at 4.
    for (std::size_t i = 0; i < series.size() && i < seconds.size(); ++i) {
      if (!series[i]) continue;
      if (i == 0 || !series[i - 1]) marks.push_back({seconds[i], test + " start", true});
      if (i + 1 == series.size() || !series[i + 1]) {
        marks.push_back({seconds[i], test + " end", false});
      }
    }
  }
  // A plot of one named series from the samples; fromZero is off for temperature and frequency,
  // whose values lie far from 0.
  const auto single = [&](const char* id, const char* title, bool fromZero) {
    plots.push_back({id, title, {{id, "", seriesValues(jsonField(samples, id))}}, fromZero});
  };
  single("cpuC", "CPU temperature (C)", false);
  single("cpuMHz", "CPU frequency (MHz)", false);
  single("throttleCount", "Throttle count", true);
  // A counter never read has no line; with none at all, no plot.
  Plot errors{"errorCounters", "Error counters", {}, true};
  // One line per counter in this fixed order, each with a legend label.
  for (const auto& [id, label] : {std::pair{"edacCorrected", "EDAC corrected"},
                                  std::pair{"edacUncorrected", "EDAC uncorrected"},
                                  std::pair{"machineChecks", "Machine checks"},
                                  std::pair{"deferredErrors", "Deferred errors"}}) {
    auto values = seriesValues(jsonField(samples, id));
    if (std::ranges::any_of(values, [](const auto& v) { return v.has_value(); })) {
      errors.lines.push_back({id, label, std::move(values)});
    }
  }
  // Passing the plot's index as the first colour gives each single-line plot a different colour
  // from its neighbours. The error plot starts after them all.
  for (std::size_t i = 0; i < plots.size(); ++i) html += svgPlot(plots[i], seconds, marks, i);
  if (errors.lines.empty()) {
    html += "<p class=\"na\">Error counters: not available</p>";
  } else {
    html += svgPlot(errors, seconds, marks, plots.size());
  }
  return html;
}

std::string healthSection(const Json& health) {
  std::string html = "<h2>Health</h2>";
  if (!health.is_object()) {
    return html + "<p class=\"na\">Not watched: the health watch runs under the full load.</p>";
  }
  const Json& highest = jsonField(jsonField(health, "cpuCelsius"), "highest");
  // " C" follows only a read value, so "not available" never gets a unit.
  html += "<p>Highest CPU temperature: <b>" +
          (highest.is_null() ? figure(highest) : figure(highest) + " C") + "</b>. Throttled: <b>" +
          figure(jsonField(jsonField(health, "throttleCount"), "rise")) + "</b> times, <b>" +
          figure(jsonField(health, "throttleSeconds")) + "</b> s.";
  const Json& unavailable = jsonField(health, "unavailable");
  if (unavailable.is_array() && !unavailable.empty()) {
    html += " Not available: " + figure(unavailable) + ".";
  }
  html += "</p><table><tr><th></th><th>first</th><th>last</th><th>highest</th><th>rise</th></tr>";
  // One row per health field except the two given apart. An object fills the first, last, highest
  // and rise columns it has, and any other value spans all four.
  for (const auto& [key, value] : health.items()) {
    if (key == "smart" || key == "unavailable") continue;
    html += "<tr><th>" + htmlEscape(key) + "</th>";
    if (value.is_object()) {
      for (const char* column : {"first", "last", "highest", "rise"}) {
        html += value.contains(column) ? cell(value[column]) : "<td></td>";
      }
    } else {
      html += "<td colspan=\"4\"" + std::string(value.is_number() ? " class=\"n\">" : ">") +
              figure(value) + "</td>";
    }
    html += "</tr>";
  }
  html += "</table>";
  const Json& smart = jsonField(health, "smart");
  if (smart.is_array() && !smart.empty()) html += "<h3>SMART</h3>" + rowsTable(smart);
  return html;
}

}  // namespace

// The flags of the run as the page lists them. The full-load rows appear only under the full load,
// and a zero size or temperature is written as what the run falls back to.
std::vector<std::pair<std::string, std::string>> reportSettings(const UnattendedOptions& options,
                                                                const LoadSettings& load,
                                                                const std::string& printer) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::string tests;
  for (TestIndex test : options.tests) {
    tests += (tests.empty() ? "" : ",") + std::string(testEntry(test).commandName);
  }
  // No tests chosen means the configuration's tests, said in words rather than left blank.
  rows.emplace_back("--run", tests.empty() ? "the configuration's tests" : tests);
  const bool full = load.load == Load::full;
  rows.emplace_back("--load", full ? "full" : "classic");
  if (full) {
    rows.emplace_back("--threads", std::to_string(load.threads));
    rows.emplace_back("--memory-size", load.memoryBytes ? formatSize(load.memoryBytes)
                                                        : "what the machine can give");
    rows.emplace_back("--disk-size",
                      load.diskBytes ? formatSize(load.diskBytes) : "1G, less on a smaller drive");
    rows.emplace_back("--math-seconds", axisNumber(load.mathSeconds));
    rows.emplace_back("--max-temp", load.maxTempC ? std::to_string(load.maxTempC) + " C"
                                                  : "the CPU's critical point less 5, else 95 C");
  }
  rows.emplace_back("--hours", options.hours ? axisNumber(*options.hours)
                                             : "one pass, or the configuration's run time");
  if (!options.config.empty()) rows.emplace_back("--config", options.config);
  if (options.drives) {
    std::string drives;
    // Drive flags by position: index 0 is 'A', and only set flags are listed, so {true, false,
    // true} gives "A,C".
    for (std::size_t drive = 0; drive < options.drives->size(); ++drive) {
      if (!(*options.drives)[drive]) continue;
      drives += (drives.empty() ? "" : ",") + std::string(1, static_cast<char>('A' + drive));
    }
    rows.emplace_back("--drives", drives);
  }
  rows.emplace_back("--printer", printer);
  return rows;
}

std::string reportPage(const Json& verdict, const ReportInputs& inputs) {
  // A verdict that is missing or not a string is shown as ERROR, with the error class.
  const std::string verdictText = jsonField(verdict, "verdict").is_string()
                                      ? jsonField(verdict, "verdict").get<std::string>()
                                      : "ERROR";
  const Json& host = jsonField(verdict, "host");
  std::string title = "Tervik " + verdictText;
  if (jsonField(host, "hostname").is_string()) title += " " + host["hostname"].get<std::string>();
  std::string html = pageHead(title);
  html += "<h1 class=\"verdict " + verdictClass(verdictText) + "\" id=\"verdict\">" +
          htmlEscape(verdictText) + "</h1>\n";
  // The run's own figures, those under their headings below left out.
  Json summary = Json::object();
  for (const auto& [key, value] : verdict.items()) {
    if (key == "verdict" || key == "results" || key == "health" || key == "samples" ||
        key == "host") {
      continue;
    }
    summary[key] = value;
  }
  html += fieldTable(summary) + "\n<h2>Host</h2>";
  html += host.is_object() ? fieldTable(host) : "<p class=\"na\">not read</p>";
  html += "\n<h2>Settings</h2><table>";
  for (const auto& [label, value] : inputs.settings) {
    html += "<tr><th>" + htmlEscape(label) + "</th><td>" + htmlEscape(value) + "</td></tr>";
  }
  html += "</table>\n<h2>Tests</h2>";
  const Json& results = jsonField(verdict, "results");
  if (results.is_array() && !results.empty()) {
    Json rows = Json::array();
    for (const Json& result : results) {
      // The nested drive list is erased from a copy, so the tests table does not get a column of
      // drive arrays. Each test that has drives gets its own table below.
      Json row = result;
      row.erase("drives");
      rows.push_back(row);
    }
    html += rowsTable(rows);
    for (const Json& result : results) {
      const Json& drives = jsonField(result, "drives");
      if (drives.is_array() && !drives.empty()) {
        // The name is dumped as JSON, so a string name keeps its quotes.
        html += "<h3>" + htmlEscape(jsonField(result, "name").dump()) + " drives</h3>" +
                rowsTable(drives);
      }
    }
  } else {
    // An empty or missing results array is explained, not shown as an empty table.
    html += "<p class=\"na\">No figures of each test: the classic load counts the run only.</p>";
  }
  html += "\n" + healthSection(jsonField(verdict, "health"));
  html += "\n<h2>Records</h2><ol class=\"records\">";
  for (const std::string& record : inputs.records) html += "<li>" + htmlEscape(record) + "</li>";
  html += "</ol>\n" + plotsSection(jsonField(verdict, "samples"));
  return html + "\n</body></html>\n";
}

int statusAfterUnwrittenReport(const Outcome& outcome) {
  // A FAIL, or any status above 128, keeps its status. Anything else becomes 2, so a passing run
  // whose page could not be written does not exit 0.
  if (outcome.verdict == Verdict::fail || outcome.status > 128) return outcome.status;
  return 2;
}

}  // namespace tervik
