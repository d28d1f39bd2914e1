#pragma once
// The one rule for numbers as text and text as numbers, and the item rules of typed and file input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervik {

using Integer = std::int16_t;
using Long = std::int32_t;
using Single = float;
using Double = double;

// A sign position (blank or "-") and the digits; singles to 7, doubles to 16 significant digits.
std::string numberText(std::int64_t n);
std::string numberText(Single n);
std::string numberText(Double n);
inline std::string numberText(int n) {
  return numberText(static_cast<std::int64_t>(n));
}
inline std::string numberText(Integer n) {
  return numberText(static_cast<std::int64_t>(n));
}

// The leading number of the text (sign, digits, point, exponent), 0 when there is none.
Double numberValue(std::string_view text);

// The value when the whole text, blanks around it aside, is one number as numberValue reads it.
std::optional<Double> wholeNumberValue(std::string_view text);

// Storing into a whole-number type rounds half to even; out of range fails with Overflow.
Integer toInteger(Double value);
Long toLong(Double value);
// Out of the single range fails with Overflow.
Single toSingle(Double value);

// Typed replies: what a reply to a prompt parses to.
enum class ReplyStatus { accepted, redo, overflow };
ReplyStatus parseTypedText(std::string_view reply, std::string& item);
ReplyStatus parseTypedInteger(std::string_view reply, Integer& item);

// File items. Pre: `pos` indexes `data`, the file's data up to its end of data.
// Each call skips leading blanks, reads one item, consumes the comma or line end after it
// and leaves `pos` past it.
std::string readTextItem(std::string_view data, std::size_t& pos);
// The item's text as numberValue reads it: not a number gives 0 and is no failure.
Double readNumberItem(std::string_view data, std::size_t& pos);

}  // namespace tervik
