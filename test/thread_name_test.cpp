// A load thread's name, as /proc shows it, also on the threads it starts.
#include "load/thread_name.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace tervik::testing {
namespace {

std::string ownName() {
  std::ifstream comm("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadName, NamesTheThreadAndWhatItStarts) {
  std::string named;
  std::string started;
  std::thread([&] {
    nameThisThread("disk and a name too long to keep");
    named = ownName();
    std::thread([&] { started = ownName(); }).join();
  }).join();
  EXPECT_EQ(named, "disk and a name");
  EXPECT_EQ(started, named);
}

}  // namespace
}  // namespace tervik::testing
