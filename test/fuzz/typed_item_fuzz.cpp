// libFuzzer target: the replies typed at a prompt. The parsers agree with the number rules,
// and inputLine on a console always comes back with an item and the cursor on the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/console.hpp"
#include "core/numbers.hpp"
#include "test/support/console_fixture.hpp"

namespace {

using namespace tervik;

void checkText(std::string_view reply) {
  std::string item = "unchanged";
  if (parseTypedText(reply, item) != ReplyStatus::accepted) {
    if (item != "unchanged") std::abort();  // a refused reply keeps the old value
    return;
  }
  // The item is a piece of the reply; unquoted it has no comma and no blank at either end.
  if (reply.find(item) == std::string_view::npos) std::abort();
  if (reply.find('"') == std::string_view::npos &&
      (item.find(',') != std::string::npos || item.starts_with(' ') || item.ends_with(' '))) {
    std::abort();
  }
}

void checkInteger(std::string_view reply) {
  Integer item = 12345;
  const ReplyStatus status = parseTypedInteger(reply, item);
  if (status == ReplyStatus::redo) {
    if (item != 12345) std::abort();
    return;
  }
  // Accepted or overflowing, the number is what the number rules read from the reply.
  const auto converted = resumeNext([&] {
    if (toInteger(numberValue(reply)) != item) std::abort();
  });
  if ((status == ReplyStatus::overflow) != (converted == ErrorNumber::overflow)) std::abort();
  if (status == ReplyStatus::accepted) {
    Integer again = 0;
    if (parseTypedInteger(numberText(item), again) != ReplyStatus::accepted || again != item) {
      std::abort();
    }
  }
}

void checkCursor(const Console& con) {
  if (con.cursorRow() < 1 || con.cursorRow() > 25 || con.cursorColumn() < 1 ||
      con.cursorColumn() > 81) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervik::testing::HeadlessConsole* scratch = new tervik::testing::HeadlessConsole;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  checkText(reply);
  checkInteger(reply);

  // The bytes as keys; three Enters finish even after an extended-key prefix and two refusals
  // (an empty reply is always taken).
  const auto typed = [&](auto& item, bool keepCursor) {
    tervik::testing::HeadlessMachine machine;
    Console con(machine, scratch->dos);
    machine.type(reply).type("\r\r\r");
    con.inputLine("? ", item, keepCursor);
    checkCursor(con);
  };
  std::string text;
  typed(text, false);
  Integer number = 0;
  typed(number, true);
  return 0;
}
