#include "load/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tervik {

void nameThisThread(std::string_view name) {
  // The kernel's limit: 16 bytes with the terminating zero.
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace tervik
