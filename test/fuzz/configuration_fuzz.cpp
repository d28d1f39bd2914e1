// libFuzzer target: any bytes as a NAME.RUN file. Loading leaves no file open and either reads
// a finite run time of 0 or more or shows its error box.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/startup.hpp"
#include "config/configuration.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  static tervik::testing::HeadlessConsole* scratch = new tervik::testing::HeadlessConsole;
  scratch->temp.write("FUZZ.RUN", std::string_view(reinterpret_cast<const char*>(data), size));

  tervik::testing::HeadlessMachine machine;
  machine.type("\r");  // the OK of the error box, if one comes
  Console con(machine, scratch->dos);
  ProgramState s;
  s.startDirectory = "C:\\";
  s.dataPath = "C:\\";
  restoreDefaults(s);
  const bool loaded = loadConfiguration(con, s, "C:\\FUZZ.RUN");

  if (con.freeFileNumber() != 1) std::abort();
  const bool errorBox = machine.scriptDone();
  if (errorBox == loaded) std::abort();
  if (!errorBox && !std::isfinite(s.runHours)) std::abort();
  if (!errorBox && s.runHours < 0) std::abort();  // a negative run time is refused
  return 0;
}
