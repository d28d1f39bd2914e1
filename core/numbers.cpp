#include "core/numbers.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/errors.hpp"

namespace tervik {

namespace {

constexpr char blank = ' ';

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isBlank(char c) {
  return c == blank;
}
bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}
bool isExponentLetter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// The significant digits of a positive finite value, and the power of ten of the first one.
struct Expansion {
  std::string digits;
  int exponent = 0;
};

// printf prints the leading `precision + 1` significant digits, rounded; with enough of them the
// expansion is exact (a double never needs more than 767).
Expansion expand(double magnitude, int precision) {
  std::string buffer(static_cast<std::size_t>(precision) + 16, '\0');
  const int length = std::snprintf(buffer.data(), buffer.size(), "%.*e", precision, magnitude);
  buffer.resize(static_cast<std::size_t>(length));
  Expansion result;
  result.digits.reserve(static_cast<std::size_t>(precision) + 1);
  std::size_t i = 0;
  for (; i < buffer.size() && buffer[i] != 'e'; ++i) {
    if (isDigit(buffer[i])) result.digits.push_back(buffer[i]);
  }
  result.exponent = std::stoi(buffer.substr(i + 1));
  return result;
}

// Whether the part of the expansion after `kept` digits is one half or more. A tail that
// reads as exactly one half may be printf's rounding of a value just below or above it,
// so that case is decided on the exact expansion.
bool dropsHalfOrMore(const Expansion& e, std::size_t kept, bool exact) {
  if (e.digits.size() <= kept) return false;
  const char first = e.digits[kept];
  if (first != '5') return first > '5';
  if (exact) return true;
  return e.digits.find_first_not_of('0', kept + 1) != std::string::npos;
}

// Rounds to `significant` digits, a dropped half going up, and drops trailing zeros.
Expansion roundedDigits(double magnitude, int significant) {
  constexpr int quickPrecision = 40;
  constexpr int exactPrecision = 800;
  const auto kept = static_cast<std::size_t>(significant);
  Expansion e = expand(magnitude, quickPrecision);
  bool up = false;
  if (e.digits.size() > kept && e.digits[kept] == '5' &&
      e.digits.find_first_not_of('0', kept + 1) == std::string::npos) {
    e = expand(magnitude, exactPrecision);
    up = dropsHalfOrMore(e, kept, true);
  } else {
    up = dropsHalfOrMore(e, kept, false);
  }
  e.digits.resize(kept);
  if (up) {
    std::size_t i = kept;
    while (i > 0 && e.digits[i - 1] == '9') e.digits[--i] = '0';
    if (i == 0) {
      e.digits.insert(e.digits.begin(), '1');
      e.digits.pop_back();
      ++e.exponent;
    } else {
      ++e.digits[i - 1];
    }
  }
  const std::size_t last = e.digits.find_last_not_of('0');
  e.digits.resize(last == std::string::npos ? 1 : last + 1);
  return e;
}

std::string floatText(double value, int significant, char exponentLetter) {
  if (std::isnan(value)) return " nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : " inf";
  std::string text(1, value < 0 ? '-' : blank);
  if (value == 0) return text + "0";

  const Expansion e = roundedDigits(std::fabs(value), significant);
  const int k = static_cast<int>(e.digits.size());
  const int lastPower = e.exponent - (k - 1);  // value = digits x 10^lastPower
  const int wholeDigits = lastPower + k;

  if (std::abs(lastPower) <= significant && wholeDigits <= significant) {
    if (wholeDigits > 0) {
      if (wholeDigits >= k) {
        text += e.digits;
        text.append(static_cast<std::size_t>(wholeDigits - k), '0');
      } else {
        text.append(e.digits, 0, static_cast<std::size_t>(wholeDigits));
        text += '.';
        text.append(e.digits, static_cast<std::size_t>(wholeDigits));
      }
    } else {
      text += '.';
      text.append(static_cast<std::size_t>(-wholeDigits), '0');
      text += e.digits;
    }
    return text;
  }

  text += e.digits[0];
  if (k > 1) {
    text += '.';
    text.append(e.digits, 1);
  }
  text += exponentLetter;
  text += e.exponent < 0 ? '-' : '+';
  const int power = std::abs(e.exponent);
  if (power < 10) text += '0';
  text += std::to_string(power);
  return text;
}

// The extent of a number at the start of `text`: sign, digits, point, digits, exponent.
struct NumberScan {
  std::size_t end = 0;  // one past the number; 0 when there is none
  bool negative = false;
  std::string_view mantissa;  // digits and point
  std::string_view exponent;  // sign and digits, empty when there is none
};

NumberScan scanNumber(std::string_view text) {
  NumberScan scan;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    scan.negative = text[i] == '-';
    ++i;
  }
  const std::size_t mantissaStart = i;
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return NumberScan{};
  scan.mantissa = text.substr(mantissaStart, i - mantissaStart);
  scan.end = i;

  // An exponent letter without digits after it is not part of the number.
  if (i < text.size() && isExponentLetter(text[i])) {
    std::size_t j = i + 1;
    const std::size_t exponentStart = j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exponentDigits = j;
    while (j < text.size() && isDigit(text[j])) ++j;
    if (j > exponentDigits) {
      scan.exponent = text.substr(exponentStart, j - exponentStart);
      scan.end = j;
    }
  }
  return scan;
}

// The power of ten of the first non-zero digit, the exponent included, kept within +-10^6.
long leadingPower(const NumberScan& scan) {
  const std::size_t lead = scan.mantissa.find_first_of("123456789");
  if (lead == std::string_view::npos) return 0;
  const std::size_t point = std::min(scan.mantissa.find('.'), scan.mantissa.size());
  long power =
      lead < point ? static_cast<long>(point - lead) - 1 : -static_cast<long>(lead - point);
  long exponent = 0;
  for (const char c : scan.exponent) {
    if (isDigit(c) && exponent < 1000000) exponent = exponent * 10 + (c - '0');
  }
  power += !scan.exponent.empty() && scan.exponent.front() == '-' ? -exponent : exponent;
  return power;
}

// The value of a scanned number; too large gives infinity, too small gives zero.
Double scannedValue(const NumberScan& scan) {
  if (scan.end == 0) return 0;
  std::string clean;
  clean.reserve(scan.mantissa.size() + scan.exponent.size() + 3);
  if (scan.mantissa.front() == '.') clean += '0';
  clean += scan.mantissa;
  if (!scan.exponent.empty()) {
    clean += 'e';
    clean += scan.exponent;
  }
  Double value = 0;
  const char* first = clean.data();
  const char* last = first + clean.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Only the extremes are out of range, so the sign of the order of magnitude decides.
    value = leadingPower(scan) > 0 ? std::numeric_limits<Double>::infinity() : 0;
  }
  return scan.negative ? -value : value;
}

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  return pos;
}

// Past one comma or line end (CR LF, or a lone CR or LF) at `pos`, if there is one.
std::size_t pastSeparator(std::string_view data, std::size_t pos) {
  if (pos >= data.size()) return pos;
  if (data[pos] == ',' || data[pos] == '\n') return pos + 1;
  if (data[pos] == '\r') {
    ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
  }
  return pos;
}

// Rounds to the nearest whole number, a half going to the even neighbour.
Double roundHalfEven(Double value) {
  const Double below = std::floor(value);
  const Double fraction = value - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

template <class Whole>
Whole toWhole(Double value) {
  if (std::isnan(value)) fail(ErrorNumber::overflow);
  const Double rounded = roundHalfEven(value);
  if (rounded < static_cast<Double>(std::numeric_limits<Whole>::min()) ||
      rounded > static_cast<Double>(std::numeric_limits<Whole>::max())) {
    fail(ErrorNumber::overflow);
  }
  return static_cast<Whole>(rounded);
}

}  // namespace

std::string numberText(std::int64_t n) {
  if (n < 0) return "-" + std::to_string(0 - static_cast<std::uint64_t>(n));
  return " " + std::to_string(n);
}

std::string numberText(Single n) {
  return floatText(static_cast<double>(n), 7, 'E');
}

std::string numberText(Double n) {
  return floatText(n, 16, 'D');
}

Double numberValue(std::string_view text) {
  const std::size_t start = skipBlanks(text, 0);
  return scannedValue(scanNumber(text.substr(start)));
}

std::optional<Double> wholeNumberValue(std::string_view text) {
  const std::size_t start = skipBlanks(text, 0);
  const NumberScan scan = scanNumber(text.substr(start));
  if (scan.end == 0 || skipBlanks(text, start + scan.end) != text.size()) return std::nullopt;
  return scannedValue(scan);
}

Integer toInteger(Double value) {
  return toWhole<Integer>(value);
}

Long toLong(Double value) {
  return toWhole<Long>(value);
}

Single toSingle(Double value) {
  if (std::fabs(value) > static_cast<Double>(FLT_MAX)) fail(ErrorNumber::overflow);
  return static_cast<Single>(value);
}

ReplyStatus parseTypedText(std::string_view reply, std::string& item) {
  std::size_t pos = skipBlanks(reply, 0);
  std::string_view text;
  if (pos < reply.size() && reply[pos] == '"') {
    const std::size_t close = reply.find('"', pos + 1);
    const std::size_t end = close == std::string_view::npos ? reply.size() : close;
    text = reply.substr(pos + 1, end - pos - 1);
    pos = close == std::string_view::npos ? reply.size() : close + 1;
  } else {
    const std::size_t comma = reply.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? reply.size() : comma;
    text = reply.substr(pos, end - pos);
    const std::size_t lastChar = text.find_last_not_of(blank);
    text = text.substr(0, lastChar == std::string_view::npos ? 0 : lastChar + 1);
    pos = end;
  }
  if (skipBlanks(reply, pos) != reply.size()) return ReplyStatus::redo;
  item = std::string(text);
  return ReplyStatus::accepted;
}

ReplyStatus parseTypedInteger(std::string_view reply, Integer& item) {
  const std::size_t start = skipBlanks(reply, 0);
  if (start == reply.size()) {
    item = 0;
    return ReplyStatus::accepted;
  }
  const NumberScan scan = scanNumber(reply.substr(start));
  if (scan.end == 0) return ReplyStatus::redo;
  if (skipBlanks(reply, start + scan.end) != reply.size()) return ReplyStatus::redo;
  const Double rounded = roundHalfEven(scannedValue(scan));
  if (rounded < std::numeric_limits<Integer>::min() ||
      rounded > std::numeric_limits<Integer>::max()) {
    return ReplyStatus::overflow;
  }
  item = static_cast<Integer>(rounded);
  return ReplyStatus::accepted;
}

std::string readTextItem(std::string_view data, std::size_t& pos) {
  std::size_t i = skipBlanks(data, pos);
  std::string item;
  if (i < data.size() && data[i] == '"') {
    const std::size_t close = data.find('"', i + 1);
    const std::size_t end = close == std::string_view::npos ? data.size() : close;
    item.assign(data.substr(i + 1, end - i - 1));
    // Whatever stands between the closing quote and the separator is not part of the item.
    i = end;
    while (i < data.size() && data[i] != ',' && !isLineEnd(data[i])) ++i;
  } else {
    const std::size_t begin = i;
    while (i < data.size() && data[i] != ',' && !isLineEnd(data[i])) ++i;
    std::string_view text = data.substr(begin, i - begin);
    const std::size_t lastChar = text.find_last_not_of(blank);
    item.assign(text.substr(0, lastChar == std::string_view::npos ? 0 : lastChar + 1));
  }
  pos = pastSeparator(data, i);
  return item;
}

Double readNumberItem(std::string_view data, std::size_t& pos) {
  std::size_t i = skipBlanks(data, pos);
  const std::size_t begin = i;
  while (i < data.size() && !isBlank(data[i]) && data[i] != ',' && !isLineEnd(data[i])) ++i;
  const Double value = numberValue(data.substr(begin, i - begin));
  pos = pastSeparator(data, skipBlanks(data, i));
  return value;
}

}  // namespace tervik
