/*
 * Checks that hostViewFrom builds a HostView from a name lookup and a base view: each of sys, proc
 * and kmsg takes the looked-up value when it is non-empty and otherwise keeps the base's.
 */
#include "platform/host_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tervik {
namespace {

// Each of TERVIK_SYSFS, TERVIK_PROCFS and TERVIK_KMSG stands in for its own place when set and
// not empty; the others keep the base's.
TEST(HostView, TheEnvironmentNamesEachPlaceOnItsOwn) {
  const HostView base{.sys = "/base/sys", .proc = "/base/proc", .kmsg = "/base/kmsg"};
  struct Case {
    const char* what;
    // std::less<> makes the map transparent, so find can take the string_view name without first
    // building a std::string.
    std::map<std::string, std::string, std::less<>> environment;
    HostView view;
  };
  const Case cases[] = {
      {"nothing set", {}, base},
      {"all three",
       {{"TERVIK_SYSFS", "/t/sys"}, {"TERVIK_PROCFS", "/t/proc"}, {"TERVIK_KMSG", "/t/kmsg"}},
       {.sys = "/t/sys", .proc = "/t/proc", .kmsg = "/t/kmsg"}},
      {"the log alone", {{"TERVIK_KMSG", "/t/kmsg"}}, {base.sys, base.proc, "/t/kmsg"}},
      {"an empty value is none",
       {{"TERVIK_SYSFS", ""}, {"TERVIK_PROCFS", "/t/proc"}, {"TERVIK_KMSG", ""}},
       {base.sys, "/t/proc", base.kmsg}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostView view = hostViewFrom(
        [&](std::string_view name) {
          const auto it = c.environment.find(name);
          // An unset name comes back as an empty string, the same as one set to empty, so both
          // must leave the base's place.
          return it == c.environment.end() ? std::string() : it->second;
        },
        base);
    EXPECT_EQ(view.sys, c.view.sys);
    EXPECT_EQ(view.proc, c.view.proc);
    EXPECT_EQ(view.kmsg, c.view.kmsg);
  }
}

}  // namespace
}  // namespace tervik
