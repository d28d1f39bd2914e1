/*
 * Keeps one RunState for the program; every call returns that same object.
 */
#include "burnin/run_state.hpp"

namespace tervik {

RunState& runState() {
  static RunState run;
  return run;
}

}  // namespace tervik
