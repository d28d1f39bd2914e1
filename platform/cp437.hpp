#pragma once
// Code page 437 at the terminal edge: each byte's glyph as UTF-8, and back.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tervik::cp437 {

// The Unicode code point shown for `byte`. 0 shows as a blank (U+0020); 1-31 and 127 are the
// PC's glyphs (smiley, arrows, house), not control characters.
char32_t codePoint(std::uint8_t byte);

// The UTF-8 bytes of codePoint(byte), 1 to 3 bytes long.
std::string_view utf8(std::uint8_t byte);

// The byte whose glyph is `cp`; nothing when code page 437 has no such glyph. U+0020 gives 32,
// never 0.
std::optional<std::uint8_t> fromCodePoint(char32_t cp);

}  // namespace tervik::cp437
