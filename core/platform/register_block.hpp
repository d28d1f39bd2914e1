#pragma once
// The register words of an emulated interrupt call.
#include <cstdint>

namespace tervik {

// The short form of callInterrupt uses the first eight.
struct RegisterBlock {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
};

inline constexpr std::uint16_t kCarryFlag = 0x0001;

}  // namespace tervik
