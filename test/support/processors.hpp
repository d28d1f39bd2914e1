#pragma once
// The processors the calling thread may run on, as the kernel says: what the tests compare a
// math worker's placement with, read apart from the engine's own reading.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace tervik::testing {

inline std::vector<unsigned> processorsHeld() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<unsigned> processors;
  for (unsigned p = 0; p < CPU_SETSIZE; ++p) {
    if (CPU_ISSET(p, &set)) processors.push_back(p);
  }
  return processors;
}

}  // namespace tervik::testing
