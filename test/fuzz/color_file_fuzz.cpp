// libFuzzer target: any bytes as MCOLOR.DAT. Start-up takes only colours it can draw and leaves
// the colour file's number free for the next open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/startup.hpp"
#include "core/program_state.hpp"
#include "test/support/console_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervik;
  static tervik::testing::HeadlessConsole* scratch = new tervik::testing::HeadlessConsole;
  scratch->temp.write("MCOLOR.DAT", std::string_view(reinterpret_cast<const char*>(data), size));

  tervik::testing::HeadlessMachine machine;
  Console con(machine, scratch->dos);
  ProgramState s;
  s.dataPath = "C:\\";
  s.backgroundChar = 32;
  loadColorSet(con, s);

  if (s.foreground < 0 || s.foreground > 15 || s.background < 0 || s.background > 15 ||
      s.backgroundChar < 0 || s.backgroundChar > 255) {
    std::abort();
  }
  // The number it read with must be free again, whatever the file held.
  if (resumeNext([&] { con.openFile("C:\\MCOLOR.DAT", OpenMode::input, 4); })) std::abort();
  con.closeFile(4);
  return 0;
}
