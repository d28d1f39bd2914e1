#include "ui/directory_search.hpp"

namespace tervik {

namespace {

constexpr std::size_t kNameOffset = 30;

// The one transfer area in use: the search state lives in it, so there is one search at a time.
std::string* transferArea = nullptr;

bool carrySet(const RegisterBlock& registers) {
  return (registers.flags & kCarryFlag) != 0;
}

}  // namespace

void setTransferArea(Console& con, std::string& buffer) {
  transferArea = &buffer;
  const Console::FarAddress address = con.addressOf(buffer);
  RegisterBlock registers;
  registers.ax = 0x1A00;
  registers.ds = address.segment;
  registers.dx = address.offset;
  con.callInterrupt(0x21, registers, registers);
}

void findFirst(Console& con, std::string& pattern, std::string& name) {
  pattern += '\0';
  const Console::FarAddress address = con.addressOf(pattern);
  RegisterBlock registers;
  registers.ax = 0x4E00;
  registers.cx = 0;  // ordinary files only
  registers.ds = address.segment;
  registers.dx = address.offset;
  con.callInterrupt(0x21, registers, registers);
  if (carrySet(registers)) {
    name = "";
  } else {
    foundName(name);
  }
}

void findNext(Console& con, std::string& name) {
  RegisterBlock registers;
  registers.ax = 0x4F00;
  con.callInterrupt(0x21, registers, registers);
  if (carrySet(registers)) {
    name = "";
  } else {
    foundName(name);
  }
}

void foundName(std::string& name) {
  if (!transferArea || transferArea->size() <= kNameOffset) {
    name = "";
    return;
  }
  const std::string_view record = *transferArea;
  const std::size_t end = record.find('\0', kNameOffset);
  name = std::string(record.substr(
      kNameOffset, end == std::string_view::npos ? std::string_view::npos : end - kNameOffset));
}

}  // namespace tervik
