#include "app/html_page.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string pageHead(std::string_view title, std::string_view moreStyle) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         htmlEscape(title) + "</title><style>" + std::string(kStyle) + std::string(moreStyle) +
         "</style></head><body>\n";
}

std::optional<std::string> writeReport(const std::string& path, const std::string& page) {
  const auto refused = [&path] {
    return "cannot write the report " + path + ": " + std::strerror(errno);
  };
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return refused();
  const bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size() &&
                       std::fflush(file) == 0 && std::ferror(file) == 0;
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    if (!written) errno = error;
    return refused();
  }
  return std::nullopt;
}

}  // namespace tervik
