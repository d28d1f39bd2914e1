#pragma once
// The text-mode mouse driver behind interrupt 33h: functions 0 to 4 on the machine's pointer.
#include <cstdint>

#include "core/platform/machine.hpp"
#include "core/platform/register_block.hpp"

namespace tervik {

class MouseDriver {
 public:
  explicit MouseDriver(Machine& machine) : machine_(machine), present_(machine.hasPointer()) {}

  // Without a pointer device no driver answers and the registers stay as they were.
  void request(RegisterBlock& registers);
  bool pointerShown() const { return present_ && visibility_ == 0; }

 private:
  void resetAndStatus(RegisterBlock& registers);
  void showPointer();
  void hidePointer();
  void positionAndButtons(RegisterBlock& registers);
  void setPosition(const RegisterBlock& registers);

  Machine& machine_;
  bool present_ = false;
  int visibility_ = -1;  // 0 = shown; each hide lowers it, each show raises it up to 0
};

}  // namespace tervik
