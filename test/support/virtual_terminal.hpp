/*
 * Wraps libvterm so a test can feed it the bytes a terminal machine wrote, then read back each
 * cell, the cursor position and whether the cursor is shown. The constructor creates the terminal,
 * turns on UTF-8 input, installs one screen callback and resets the screen; feed parses bytes and
 * at reads a cell.
 */
#pragma once
// libvterm, a real terminal emulator, to read back what our bytes show cell by cell.
#include <vterm.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tervik::testing {

class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    // The callback finds the object through the user pointer given at installation; only cursor
    // visibility is recorded, and it returns 1 for every property.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<VirtualTerminal*>(self)->cursorVisible_ = value->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }

  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

  struct Seen {
    std::uint32_t ch = 0;
    int fg = -1;  // indexed colour, -1 for the default or an RGB colour
    int bg = -1;
    bool blink = false;
  };

  Seen at(int row, int column) const {  // 0-based
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    Seen seen;
    // An empty cell reads as a space, 0x20, like a blank in rowText.
    seen.ch = cell.chars[0] == 0 ? 0x20 : cell.chars[0];
    auto index = [](const VTermColor& c, bool isDefault) {
      // The default colour and any RGB colour both give -1, so only palette indices compare as
      // numbers.
      return (isDefault || !VTERM_COLOR_IS_INDEXED(&c)) ? -1 : c.indexed.idx;
    };
    seen.fg = index(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    seen.bg = index(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    seen.blink = cell.attrs.blink;
    return seen;
  }

  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos;
  }
  bool cursorVisible() const { return cursorVisible_; }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };
  // The Free deleter passes the terminal to vterm_free when the object goes.
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;  // owned by vt_
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
};

}  // namespace tervik::testing
