#pragma once
// A run's report as one HTML page that needs nothing from elsewhere: inline CSS and SVG, no
// script. It is made from the verdict's JSON object, so the page and the JSON agree.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/html_page.hpp"
#include "app/unattended.hpp"
#include "app/verdict.hpp"
#include "burnin/run_state.hpp"

namespace tervik {

// What the page shows beside the verdict: the settings the run was asked for, as label and
// value, and the run's records in order.
struct ReportInputs {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> records;
};

// The settings of a run without the menus as the page lists them.
std::vector<std::pair<std::string, std::string>> reportSettings(const UnattendedOptions& options,
                                                                const LoadSettings& load,
                                                                const std::string& printer);

std::string reportPage(const nlohmann::ordered_json& verdict, const ReportInputs& inputs);

// The exit status once the report could not be written: an error, unless the hardware failed
// or a signal ended the run, which say more.
int statusAfterUnwrittenReport(const Outcome& outcome);

}  // namespace tervik
