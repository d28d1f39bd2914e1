/*
 * Summarises a directory of verdict JSON files, one per host, into a rack table. runRackSummary
 * reads each *.json file in name order through verdictText and readRackVerdict, and gives hosts
 * that share a hostname names drawn from their files. summarizeRack gathers every throughput
 * column and takes the median of each, and of the CPU temperature, over hosts whose run was
 * neither interrupted nor empty. It marks figures below kSlowShare of a median or more than
 * kHotterC above it. The exit status is 0 when all pass and nothing is marked, 1 otherwise, and 2
 * when the summary itself fails.
 */
#include "app/rack_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/html_page.hpp"
#include "app/verdict.hpp"

namespace tervik {

namespace {

using Json = nlohmann::json;

// A number an outside file gives, finite, or nothing.
std::optional<double> numberOf(const Json& value) {
  // Anything but a finite number, such as a string, a missing field, NaN or infinity, gives
  // nothing.
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string fixed(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// An absent figure prints as -, so a missing count is visible in the table.
std::string whole(std::optional<double> value) {
  if (!value) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.0f", *value);
  return text;
}

// The throttling as the verdict line says it: its time, else how often.
std::string throttledText(const Json& health) {
  // The throttle time wins over the count: 12.5 seconds reads 12.5s, otherwise a rise of 3 reads
  // 3x, and neither gives an empty text.
  if (const auto seconds = numberOf(jsonField(health, "throttleSeconds")))
    return fixed(*seconds) + "s";
  if (const auto rise = numberOf(jsonField(jsonField(health, "throttleCount"), "rise"))) {
    return whole(rise) + "x";
  }
  return "";
}

constexpr const char* kTemperature = "CPU C max";

// Text from the files as a terminal can show it: a control character (an escape sequence, a
// newline that would split a row) or a byte that is no UTF-8 becomes '?'.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length; C0, C1, F5 to FF and stray continuation bytes give
    // 0 and are replaced.
    const std::size_t length = byte < 0x80                    ? 1
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                              : 0;
    bool complete = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; complete && k < length; ++k) {
      complete = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // C0, DEL, and C1 (U+0080 to U+009F, C2 80 to C2 9F).
    const bool control =
        byte < 0x20 || byte == 0x7F ||
        (complete && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!complete || control) {
      out += '?';
      // A complete control sequence, such as C2 85, becomes one ? rather than two.
      i += complete ? length : 1;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Figures of a run that stopped early or tested nothing say little of what the rack does.
bool inMedians(const RackHost& host) {
  return host.verdict != "INTERRUPTED" && host.verdict != "NOTHING TESTED";
}

// number aligns the cell to the right and lets it carry a mark; off marks the figure as off the
// median.
struct TableCell {
  std::string text;
  bool number = true;
  bool off = false;
};

// Each host's row of cells, marks set, under the header.
std::vector<std::vector<TableCell>> tableRows(const RackSummary& summary,
                                              std::vector<std::string>& header) {
  // The columns are HOST, VERDICT, ERRORS, MISMATCHES, one per throughput column in summary order,
  // then the CPU temperature and THROTTLED; rackTable and rackPage both use this layout.
  header = {"HOST", "VERDICT", "ERRORS", "MISMATCHES"};
  for (const std::string& column : summary.columns) header.push_back(column);
  header.push_back(kTemperature);
  header.push_back("THROTTLED");
  std::vector<std::vector<TableCell>> rows;
  for (std::size_t i = 0; i < summary.hosts.size(); ++i) {
    const RackHost& host = summary.hosts[i];
    // A cell is marked when summary.off holds this host's index together with that figure's name.
    const auto isOff = [&](const std::string& figure) {
      return std::ranges::any_of(
          summary.off, [&](const OffMedian& off) { return off.host == i && off.figure == figure; });
    };
    std::vector<TableCell> row;
    row.push_back({host.host, false});
    row.push_back({host.verdict, false});
    row.push_back({whole(host.errors)});
    row.push_back({whole(host.mismatches)});
    for (const std::string& column : summary.columns) {
      const auto found =
          std::ranges::find(host.throughput, column, &std::pair<std::string, double>::first);
      row.push_back(found == host.throughput.end()
                        ? TableCell{"-"}
                        : TableCell{fixed(found->second), true, isOff(column)});
    }
    row.push_back(host.cpuHighestC ? TableCell{fixed(*host.cpuHighestC), true, isOff(kTemperature)}
                                   : TableCell{"-"});
    row.push_back({host.throttled.empty() ? "-" : host.throttled});
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string offLine(const RackSummary& summary, const OffMedian& off) {
  const std::string& host = summary.hosts[off.host].host;
  // For the temperature the line says how far above the median it lies; for every other figure,
  // how far below.
  if (off.figure == kTemperature) {
    return host + ": " + off.figure + " " + fixed(off.value) + " is more than " + whole(kHotterC) +
           " C above the rack's median " + fixed(off.median);
  }
  return host + ": " + off.figure + " " + fixed(off.value) + " is below " +
         whole(kSlowShare * 100) + "% of the rack's median " + fixed(off.median);
}

}  // namespace

std::optional<RackHost> readRackVerdict(std::string_view text, const std::string& fileName,
                                        std::string& why) {
  Json verdict;
  try {
    verdict = Json::parse(text);
  } catch (const Json::exception&) {
    why = "not JSON";
    return std::nullopt;
  }
  // A verdict needs a non-empty string verdict field; anything else sets why and the file is
  // refused whole.
  const Json& name = jsonField(verdict, "verdict");
  if (!name.is_string() || name.get<std::string>().empty()) {
    why = "not a Tervik verdict";
    return std::nullopt;
  }
  RackHost host;
  host.verdict = name.get<std::string>();
  const Json& hostname = jsonField(jsonField(verdict, "host"), "hostname");
  // An empty or missing hostname falls back to fileName, which runRackSummary passes as the file's
  // stem.
  host.host = hostname.is_string() && !hostname.get<std::string>().empty()
                  ? hostname.get<std::string>()
                  : fileName;
  host.errors = numberOf(jsonField(verdict, "errors"));
  host.mismatches = numberOf(jsonField(verdict, "mismatches"));
  // A PASS with any error or mismatch becomes FAIL with a note; an absent count is taken as 0
  // here.
  if (host.verdict == "PASS" &&
      (host.errors.value_or(0) != 0 || host.mismatches.value_or(0) != 0)) {
    host.notes.push_back("PASS with " + whole(host.errors) + " errors and " +
                         whole(host.mismatches) + " mismatches, counted as FAIL");
    host.verdict = "FAIL";
  }
  const Json& schema = jsonField(verdict, "schema");
  // No schema field means no note. A schema that is not a whole number from 1 to kVerdictSchema
  // adds a note, but the file is still read, and the dump replaces bad UTF-8 instead of throwing.
  if (!schema.is_null()) {
    const auto number = numberOf(schema);
    if (!number || *number != std::floor(*number) || *number < 1 || *number > kVerdictSchema) {
      host.notes.push_back("schema " + schema.dump(-1, ' ', false, Json::error_handler_t::replace) +
                           " is not one this version knows, its figures may be misread");
    }
  }
  const Json& results = jsonField(verdict, "results");
  if (results.is_array()) {
    for (const Json& result : results) {
      const Json& test = jsonField(result, "name");
      const auto seconds = numberOf(jsonField(result, "seconds"));
      // Results without a string name are skipped.
      if (!test.is_string()) continue;
      const std::string testName = test.get<std::string>();
      const auto note = [&](const std::string& column, std::optional<double> value) {
        const bool known = std::ranges::any_of(
            host.throughput, [&](const auto& figure) { return figure.first == column; });
        // The first figure of a column wins; a later result of the same name and kind, or a
        // negative value, is dropped.
        if (value && *value >= 0 && !known) host.throughput.emplace_back(column, *value);
      };
      // Verified amounts over the test's time; a test that verified nothing has no figure.
      if (seconds && *seconds > 0) {
        if (const auto bytes = numberOf(jsonField(result, "bytesVerified"))) {
          // For example, 2e9 bytes in 10 seconds give 200.0 MB/s.
          note(testName + " MB/s", *bytes / *seconds / 1e6);
        }
        if (const auto values = numberOf(jsonField(result, "valuesVerified"))) {
          note(testName + " Mvalues/s", *values / *seconds / 1e6);
        }
      }
      // GFLOP/s comes from the result's own observed figure, with or without a time.
      note(testName + " GFLOP/s", numberOf(jsonField(jsonField(result, "observed"), "gflops")));
    }
  }
  const Json& health = jsonField(verdict, "health");
  // The hottest CPU reading and the throttle text come from the health block; when absent, they
  // stay empty.
  host.cpuHighestC = numberOf(jsonField(jsonField(health, "cpuCelsius"), "highest"));
  host.throttled = throttledText(health);
  return host;
}

// Takes its copy by value, so sorting leaves the caller's order alone. An even count averages the
// two middle values, so 1, 3, 4, 10 gives 3.5; an empty list gives nothing.
std::optional<double> medianOf(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

RackSummary summarizeRack(std::vector<RackHost> hosts) {
  RackSummary summary;
  summary.hosts = std::move(hosts);
  // Columns appear in the order first met across hosts, which becomes the table's column order.
  for (const RackHost& host : summary.hosts) {
    for (const auto& [column, value] : host.throughput) {
      if (std::ranges::find(summary.columns, column) == summary.columns.end()) {
        summary.columns.push_back(column);
      }
    }
  }
  for (const std::string& column : summary.columns) {
    std::vector<double> values;
    for (const RackHost& host : summary.hosts) {
      // Interrupted and empty runs stay out of the median, but they are still checked against it
      // below.
      if (!inMedians(host)) continue;
      const auto found =
          std::ranges::find(host.throughput, column, &std::pair<std::string, double>::first);
      if (found != host.throughput.end()) values.push_back(found->second);
    }
    const auto median = medianOf(values);
    // One median per column, then one for the temperature, so medians has one more entry than
    // columns.
    summary.medians.push_back(median);
    // With no median, or a median of 0 or less, the column marks nobody.
    if (!median || *median <= 0) continue;
    for (std::size_t i = 0; i < summary.hosts.size(); ++i) {
      const auto& figures = summary.hosts[i].throughput;
      const auto found = std::ranges::find(figures, column, &std::pair<std::string, double>::first);
      // A figure marks its host when it is below kSlowShare times the median.
      if (found != figures.end() && found->second < kSlowShare * *median) {
        summary.off.push_back({i, column, found->second, *median});
      }
    }
  }
  std::vector<double> temperatures;
  for (const RackHost& host : summary.hosts) {
    if (host.cpuHighestC && inMedians(host)) temperatures.push_back(*host.cpuHighestC);
  }
  const auto median = medianOf(temperatures);
  summary.medians.push_back(median);
  for (std::size_t i = 0; median && i < summary.hosts.size(); ++i) {
    const auto& celsius = summary.hosts[i].cpuHighestC;
    // The temperature marks a host only when it is more than kHotterC above the median; an absent
    // reading never marks.
    if (celsius && *celsius > *median + kHotterC) {
      summary.off.push_back({i, kTemperature, *celsius, *median});
    }
  }
  // Hosts in the table's order, then its columns'.
  std::ranges::stable_sort(summary.off, {}, &OffMedian::host);
  return summary;
}

std::string rackTable(const RackSummary& summary) {
  std::vector<std::string> header;
  auto rows = tableRows(summary, header);
  // All text is cleaned by shown before widths are measured, so the padding counts what is
  // printed.
  for (std::string& title : header) title = shown(title);
  for (auto& row : rows) {
    for (TableCell& cell : row) cell.text = shown(cell.text);
  }
  // A marked column keeps a place for the mark after every figure, so that its figures align.
  std::vector<std::size_t> widths;
  std::vector<bool> marked(header.size(), false);
  for (const auto& row : rows) {
    // A column is marked when any row's cell in it is off.
    for (std::size_t c = 0; c < row.size(); ++c) marked[c] = marked[c] || row[c].off;
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    widths.push_back(header[c].size());
    for (const auto& row : rows) {
      // A marked column reserves one character for * or a blank after each figure.
      widths[c] = std::max(widths[c], row[c].text.size() + (marked[c] ? 1 : 0));
    }
  }
  // Names to the left, figures to the right.
  const auto line = [&](const std::vector<TableCell>& cells, bool titles) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Titles never take the mark, and neither do text cells.
      const bool mark = marked[c] && !titles && cells[c].number;
      const std::string shown = cells[c].text + (mark ? (cells[c].off ? "*" : " ") : "");
      const std::string pad(widths[c] - shown.size(), ' ');
      text += (c == 0 ? "" : "  ") + (cells[c].number ? pad + shown : shown + pad);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::vector<TableCell> titles;
  // From ERRORS on, titles align right like the figures under them.
  for (std::size_t c = 0; c < header.size(); ++c) titles.push_back({header[c], c >= 2});
  std::string table = line(titles, true);
  for (const auto& row : rows) table += line(row, false);
  // The marked figures are listed after the table, one line each, in host order.
  for (const OffMedian& off : summary.off) table += "* " + shown(offLine(summary, off)) + "\n";
  return table;
}

std::string rackPage(const RackSummary& summary) {
  // The page's verdict uses rackStatus, so a marked figure alone makes it FAIL.
  const bool pass = rackStatus(summary) == 0;
  std::string html = pageHead(std::string("Tervik rack ") + (pass ? "PASS" : "FAIL"),
                              "td.off{background:#fde0dc;font-weight:bold}");
  html += "<h1 class=\"verdict " + std::string(pass ? "pass" : "fail") + "\" id=\"verdict\">" +
          (pass ? "PASS" : "FAIL") + "</h1>\n<p>" + std::to_string(summary.hosts.size()) +
          " hosts; a figure off the rack's median is marked *</p>\n<table id=\"rack\"><tr>";
  std::vector<std::string> header;
  const auto rows = tableRows(summary, header);
  for (const std::string& title : header) html += "<th>" + htmlEscape(title) + "</th>";
  html += "</tr>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    for (const TableCell& cell : row) {
      // Marked cells get the off class that the page head styles, plus a * in their text.
      const std::string kind = cell.off ? "n off" : cell.number ? "n" : "";
      html += (kind.empty() ? std::string("<td>") : "<td class=\"" + kind + "\">") +
              htmlEscape(cell.text + (cell.off ? "*" : "")) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n";
  if (!summary.off.empty()) {
    html += "<h2>Off the median</h2><ul id=\"off\">";
    for (const OffMedian& off : summary.off) {
      html += "<li>" + htmlEscape(offLine(summary, off)) + "</li>";
    }
    html += "</ul>\n";
  }
  return html + "</body></html>\n";
}

int rackStatus(const RackSummary& summary) {
  // Any verdict but PASS, INTERRUPTED and NOTHING TESTED included, fails the rack, as does any
  // mark; status 2 is left to runRackSummary's own failures.
  const bool failed = std::ranges::any_of(
      summary.hosts, [](const RackHost& host) { return host.verdict != "PASS"; });
  return failed || !summary.off.empty() ? 1 : 0;
}

namespace {

// The text of a verdict file, or why it is skipped: only a regular file, through a link or not,
// and never one that could hold the summary for ever (a FIFO, a device) or fill the memory.
std::optional<std::string> verdictText(const std::filesystem::path& path, std::string& why) {
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &info) != 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  const auto kind = [&why](const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
      why = "not a regular file";
    } else if (static_cast<std::uintmax_t>(status.st_size) > kLargestVerdictBytes) {
      // The limit is given in MiB, as kLargestVerdictBytes shifted right by 20.
      why = "larger than " + std::to_string(kLargestVerdictBytes >> 20) + " MiB";
    } else {
      return true;
    }
    return false;
  };
  if (!kind(info)) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  // It may have been swapped since.
  std::string text;
  // The kind is checked again on the open descriptor, and the size read from it sizes the buffer.
  if (::fstat(fd, &info) == 0 && kind(info)) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      // An interrupted read is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      // A file shorter than its stat size ends the read at end of file, and the text is cut to
      // what was read.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  // why is set only on failure, so it must be empty on entry.
  if (!why.empty()) return std::nullopt;
  return text;
}

// Two files of one hostname (two names of one machine, a hostname left as installed): their
// files' names tell them apart, never as another host's own name.
void nameApart(std::vector<RackHost>& hosts, const std::vector<std::string>& stems) {
  // named counts files per hostname; names held by one file go into taken, so that no new name
  // repeats them.
  std::map<std::string, int> named;
  for (const RackHost& host : hosts) ++named[host.host];
  std::set<std::string> taken;
  for (const auto& [name, count] : named) {
    if (count == 1) taken.insert(name);
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (named[hosts[i].host] == 1) continue;
    // Two files a.json and b.json that both name host node become node (a) and node (b). If node
    // (a) is already a host's own name, node (a 2) is tried next, and so on.
    std::string name = hosts[i].host + " (" + stems[i] + ")";
    for (int n = 2; taken.contains(name); ++n) {
      name = hosts[i].host + " (" + stems[i] + " " + std::to_string(n) + ")";
    }
    taken.insert(name);
    hosts[i].host = std::move(name);
  }
}

}  // namespace

int runRackSummary(const std::string& directory, const std::string& report, std::FILE* out,
                   std::FILE* err) {
  namespace fs = std::filesystem;
  // A page that cannot be written is said before the files are read.
  if (!report.empty()) {
    // The status is 2, kept for failures of the summary itself rather than of the rack.
    if (auto refused = outputRefusal(report)) {
      std::fprintf(err, "tervik: cannot write the report %s: %s\n", shown(report).c_str(),
                   refused->c_str());
      return 2;
    }
  }
  std::error_code ec;
  std::vector<fs::path> files;
  // Only files ending in .json are taken; an error while listing stops the loop and leads to
  // status 2.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(err, "tervik: --summary: cannot read %s: %s\n", shown(directory).c_str(),
                 ec.message().c_str());
    return 2;
  }
  // Sorted paths give the same host order, and the same order of notes, on every run.
  std::ranges::sort(files);
  std::vector<RackHost> hosts;
  std::vector<std::string> stems;
  for (const fs::path& path : files) {
    const std::string name = shown(path.string());
    std::string why;
    std::optional<RackHost> host;
    if (const auto text = verdictText(path, why)) {
      // A fallback reason, replaced by readRackVerdict's own when it refuses the text.
      why = "cannot be read";
      // The file stem names the host when the verdict has no hostname.
      host = readRackVerdict(*text, path.stem().string(), why);
    }
    if (!host) {
      std::fprintf(err, "tervik: %s: %s, skipped\n", name.c_str(), why.c_str());
      continue;
    }
    for (const std::string& note : host->notes) {
      std::fprintf(err, "tervik: %s: %s\n", name.c_str(), shown(note).c_str());
    }
    hosts.push_back(std::move(*host));
    // stems stays index for index with hosts, as nameApart expects.
    stems.push_back(path.stem().string());
  }
  if (hosts.empty()) {
    std::fprintf(err, "tervik: --summary: no verdict files (*.json) in %s\n",
                 shown(directory).c_str());
    return 2;
  }
  nameApart(hosts, stems);
  const RackSummary summary = summarizeRack(std::move(hosts));
  const std::string table = rackTable(summary);
  // A failed write or flush of the table gives status 2.
  if (std::fputs(table.c_str(), out) < 0 || std::fflush(out) != 0) {
    std::fprintf(err, "tervik: the summary could not be written\n");
    return 2;
  }
  if (!report.empty()) {
    if (auto refused = writeReport(report, rackPage(summary))) {
      std::fprintf(err, "tervik: %s\n", shown(*refused).c_str());
      return 2;
    }
  }
  // Once both outputs are written, the status is the rack's own, 0 or 1.
  return rackStatus(summary);
}

}  // namespace tervik
