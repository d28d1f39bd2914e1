#pragma once
// Running out of address space on purpose, in a child process (EXPECT_EXIT) that ends with it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace tervik::testing {

// Limits this process's address space to what it maps now plus `spare` bytes. False when its
// size cannot be read or the limit cannot be set. Nothing lifts the limit again: call it only in
// a child that is about to end.
inline bool limitAddressSpaceToSpare(rlim_t spare) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + spare;
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace tervik::testing
