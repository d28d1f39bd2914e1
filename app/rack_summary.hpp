#pragma once
// A rack burned in at once: the verdict files of its hosts as one table, each figure set against
// the rack's median, so that the host that differs from its neighbours stands out.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervik {

// One host as its verdict file tells it; a figure the file does not hold is nothing, never 0.
struct RackHost {
  std::string host;  // host.hostname, else the file's name without .json
  std::string verdict;
  std::optional<double> errors;
  std::optional<double> mismatches;
  // Per column of the rack, in the rack's column order once summarised.
  std::vector<std::pair<std::string, double>> throughput;  // column name, value
  std::optional<double> cpuHighestC;
  std::string throttled;  // "12.5s", "3x" or "" when not known
  // What the file says that does not add up, or may be misread: said beside the table.
  std::vector<std::string> notes;
};

// A verdict file is a few hundred kilobytes at most: one larger is not read.
constexpr std::uintmax_t kLargestVerdictBytes = 64 << 20;

// The host in a verdict file's text; nothing, and why, when it is no verdict. A PASS that
// counts errors or mismatches is a FAIL.
std::optional<RackHost> readRackVerdict(std::string_view text, const std::string& fileName,
                                        std::string& why);

// A figure the rack's median says is off.
struct OffMedian {
  std::size_t host = 0;  // index in RackSummary::hosts
  std::string figure;    // the column's name
  double value = 0;
  double median = 0;
};

struct RackSummary {
  std::vector<RackHost> hosts;
  std::vector<std::string> columns;            // throughput columns, such as "memory MB/s"
  std::vector<std::optional<double>> medians;  // per column, then the temperature's last
  std::vector<OffMedian> off;
};

// Below this share of the column's median a throughput is off.
constexpr double kSlowShare = 0.8;
// Degrees above the median at which a CPU is off.
constexpr double kHotterC = 10;

// The median of the figures there are; nothing when there are none.
std::optional<double> medianOf(std::vector<double> values);

// An INTERRUPTED or NOTHING TESTED host's figures are set against the medians, but not in them.
RackSummary summarizeRack(std::vector<RackHost> hosts);

// The table on standard output, and a line per figure off the median under it; control
// characters from the files shown as '?'.
std::string rackTable(const RackSummary& summary);
// The same as one page that needs nothing from elsewhere.
std::string rackPage(const RackSummary& summary);
// 0 when every host passed and none is off, else 1.
int rackStatus(const RackSummary& summary);

// --summary DIR [--report FILE]: reads DIR's *.json files, prints the table on `out`, notes
// on `err`; the exit status, 2 when DIR or its verdicts cannot be read or FILE cannot be
// written (checked first).
int runRackSummary(const std::string& directory, const std::string& report, std::FILE* out,
                   std::FILE* err);

}  // namespace tervik
