/*
 * Checks the mapping between code page 437 bytes and Unicode glyphs: each byte maps to a printable
 * code point that maps back to it, no two nonzero bytes share a glyph, the UTF-8 text for each
 * byte decodes to that same code point, and a table of sample bytes pins exact glyphs. Byte 0 is
 * the exception: it shows as a blank and reads back as 32.
 */
#include "platform/cp437.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tervik {
namespace {

TEST(Cp437Test, EveryByteRoundTripsThroughItsGlyph) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t cp = cp437::codePoint(byte);
    // Nothing is sent as a control character.
    EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp >= 0xA0)) << b;
    const auto back = cp437::fromCodePoint(cp);
    ASSERT_TRUE(back) << b;
    // 0 shows as a blank and so reads back as the blank.
    EXPECT_EQ(*back, b == 0 ? 32 : b) << b;
    if (b != 0) {
      // Byte 0 is skipped because it shares the blank with byte 32.
      EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice: " << b;
    }
  }
}

TEST(Cp437Test, Utf8MatchesTheCodePoint) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const std::string_view text = cp437::utf8(byte);
    const char32_t cp = cp437::codePoint(byte);
    // Decode by hand: the terminal sees exactly these bytes.
    char32_t decoded = 0;
    // Decodes the one- to three-byte UTF-8 forms by their lead-byte masks; any other length fails
    // the test.
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() == 1) {
      decoded = u[0];
    } else if (text.size() == 2) {
      decoded = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
      EXPECT_EQ(u[0] & 0xE0, 0xC0) << b;
    } else {
      ASSERT_EQ(text.size(), 3u) << b;
      EXPECT_EQ(u[0] & 0xF0, 0xE0) << b;
      decoded = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    }
    EXPECT_EQ(decoded, cp) << b;
  }
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    std::uint8_t byte;
    char32_t cp;
  };
  const Case cases[] = {{0, U' '},        {1, U'\u263A'},   {0x1B, U'\u2190'}, {'A', U'A'},
                        {127, U'\u2302'}, {176, U'\u2591'}, {179, U'\u2502'},  {196, U'\u2500'},
                        {201, U'\u2554'}, {218, U'\u250C'}, {219, U'\u2588'},  {223, U'\u2580'},
                        {225, U'\u00DF'}, {227, U'\u03C0'}, {254, U'\u25A0'},  {255, U'\u00A0'}};
  for (const auto& c : cases) EXPECT_EQ(cp437::codePoint(c.byte), c.cp) << int(c.byte);
  EXPECT_FALSE(cp437::fromCodePoint(U'\u20AC'));  // the euro sign is not in code page 437
  // 0x7F maps back to no byte, because byte 127 shows as ⌂ (U+2302).
  EXPECT_FALSE(cp437::fromCodePoint(0x7F));
}

}  // namespace
}  // namespace tervik
