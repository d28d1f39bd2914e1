#pragma once
// How much memory the host would still give this process.
#include <cstdint>

namespace tervik {

// What the host has available, bounded by the process's address-space and data limits and by
// its memory cgroup; clamped to what an int32 holds.
std::int32_t hostFreeMemory();

}  // namespace tervik
