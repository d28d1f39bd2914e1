#pragma once
// Files matching a pattern, one name per call, through the DOS find-first/find-next services.
#include <string>

#include "core/console.hpp"

namespace tervik {

// The DOS find record is 43 bytes; callers fill their buffer with blanks before a search.
inline constexpr std::size_t kTransferAreaLength = 43;

// Points DOS at `buffer` for the records of later finds. Call again whenever the buffer text is
// reassigned. Pre: the buffer outlives the search.
void setTransferArea(Console& con, std::string& buffer);
// Appends a NUL to `pattern` (the caller keeps it) and finds the first ordinary file matching
// it; `name` is "" when none does.
void findFirst(Console& con, std::string& pattern, std::string& name);
// The next match of the search in progress, or "".
void findNext(Console& con, std::string& name);
// The name in the transfer area: from position 31 up to the first NUL.
void foundName(std::string& name);

}  // namespace tervik
