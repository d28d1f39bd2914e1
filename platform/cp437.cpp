/*
 * Translates between code page 437 bytes and the Unicode glyphs a terminal shows for them. One
 * 256-entry table, read through glyphOf, drives every direction: the forward UTF-8 table is built
 * from it at compile time, and the reverse lookup is sorted from it on first use.
 */
#include "platform/cp437.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tervik::cp437 {
namespace {

// Invariant: every entry is distinct, so the reverse map is a bijection (byte 0 aside, which
// shares the blank with 32 and is left out of the reverse map).
// clang-format off
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 - 0x7E: ASCII, filled in below; 0x7F the house
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr char32_t glyphOf(int byte) {
  // Printable ASCII comes straight from the byte, so its table entries stay 0. Every other byte,
  // 0x7F included, takes its glyph from the table.
  return (byte >= 0x20 && byte <= 0x7E) ? static_cast<char32_t>(byte) : kGlyphs[byte];
}

// A glyph's UTF-8 form, held by value so a view into the table stays valid for the whole run.
struct Encoded {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
};

// Every glyph in the table is below U+10000, so three bytes is the longest encoding needed and
// four-byte forms are never produced.
constexpr Encoded encode(char32_t cp) {
  Encoded e;
  if (cp < 0x80) {
    e.bytes[0] = static_cast<char>(cp);
    e.length = 1;
  } else if (cp < 0x800) {
    e.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    e.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    e.length = 2;
  } else {
    e.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    e.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    e.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    e.length = 3;
  }
  return e;
}

// Built at compile time, so utf8() never encodes at run time.
constexpr std::array<Encoded, 256> kUtf8 = [] {
  std::array<Encoded, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = encode(glyphOf(b));
  return table;
}();

// Sorted by code point for a binary search; built from the one table above.
const std::array<std::pair<char32_t, std::uint8_t>, 255>& reverseMap() {
  // Built on the first call; C++ makes this static initialisation thread-safe.
  static const auto map = [] {
    std::array<std::pair<char32_t, std::uint8_t>, 255> pairs{};
    // Starts at byte 1, so the blank is found only as byte 32 and never as byte 0; the array holds
    // 255 pairs for that reason.
    for (int b = 1; b < 256; ++b) pairs[b - 1] = {glyphOf(b), static_cast<std::uint8_t>(b)};
    // Pairs sort by code point first. Because the glyphs are distinct, no two pairs share a code
    // point.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }();
  return map;
}

}  // namespace

char32_t codePoint(std::uint8_t byte) {
  return glyphOf(byte);
}

std::string_view utf8(std::uint8_t byte) {
  const Encoded& e = kUtf8[byte];
  return {e.bytes.data(), e.length};
}

std::optional<std::uint8_t> fromCodePoint(char32_t cp) {
  // ASCII needs no search, and U+0020 lands here as 32. U+007F falls outside this range and is
  // looked up in the map, where no byte has it as its glyph.
  if (cp >= 0x20 && cp <= 0x7E) return static_cast<std::uint8_t>(cp);
  const auto& map = reverseMap();
  // The comparator looks only at code points, matching the order the sort produced.
  auto it = std::lower_bound(map.begin(), map.end(), cp,
                             [](const auto& entry, char32_t key) { return entry.first < key; });
  // lower_bound gives the first entry not below cp. If that entry is a different code point, no
  // byte shows cp.
  if (it == map.end() || it->first != cp) return std::nullopt;
  return it->second;
}

}  // namespace tervik::cp437
