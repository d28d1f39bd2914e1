#pragma once
// The name a thread shows in /proc and in top: which test's load it carries. Threads it starts
// take the name along.
#include <string_view>

namespace tervik {

// Up to 15 bytes are kept; a host that refuses leaves the name as it was.
void nameThisThread(std::string_view name);

}  // namespace tervik
