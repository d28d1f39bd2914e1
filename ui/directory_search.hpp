#pragma once
// Files matching a pattern, one name per call: a first find, then each next one.
#include <string>

#include "core/console.hpp"

namespace tervik {

// Appends a NUL to `pattern` (the caller keeps it) and returns the first ordinary file matching
// it, by name without its directory; "" when none does.
std::string findFirst(Console& con, std::string& pattern);
// The next match of the search in progress, or "".
std::string findNext(Console& con);

}  // namespace tervik
