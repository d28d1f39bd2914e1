#pragma once
// What a run's page and a rack's page have in common: one style sheet, the escaping, the head,
// a lenient read of the verdict JSON they are made from, and the writing of the file.
#include <optional>
#include <string>
#include <string_view>

namespace tervik {

// & < > " ' as character references: safe in text and in quoted attributes, SVG text too.
std::string htmlEscape(std::string_view text);

// The pages' style sheet, inline in each page.
std::string_view reportStyle();

// The page up to its body: `title` escaped, the style sheet with `moreStyle` after it.
std::string pageHead(std::string_view title, std::string_view moreStyle = {});

// `object[key]`, or null when `object` is no object or has no such key: outside files may
// hold anything.
template <typename Json>
const Json& jsonField(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// Why an output file cannot be written at `path`, checked before a run: its directory missing
// or not writable, or the name taken by a symbolic link, FIFO, device or directory; nothing when
// it can.
std::optional<std::string> outputRefusal(const std::string& path);

// Writes `text` to a new file beside `path` and renames it into place, so that it never goes
// through a link nor into a FIFO or device, and a reader never sees half of it; why not when
// it could not.
std::optional<std::string> writeOutput(const std::string& path, std::string_view text);

// Writes the page to `path`; the reason when it could not.
std::optional<std::string> writeReport(const std::string& path, const std::string& page);

}  // namespace tervik
