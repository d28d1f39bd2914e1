/*
 * Checks the conversions between numbers and their text. numberText writes whole numbers, singles
 * and doubles with a sign position and a set number of significant digits, and numberValue reads
 * back the leading number of a text. toInteger, toLong and toSingle round half to even and raise
 * an overflow failure, which failureOf turns into a value the tests can compare. Typed replies go
 * through parseTypedText and parseTypedInteger, which report a status and store only an accepted
 * item. readNumberItem and readTextItem walk file data from a position they move past each item
 * and its separator.
 */
#include "core/numbers.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace tervik {
namespace {

// Runs `step` and returns the failure it raised, or nothing.
template <class Step>
std::optional<ErrorNumber> failureOf(Step&& step) {
  // Forwarding keeps the lambda as it was passed; each caller below hands in one that captures its
  // value by reference and drops the conversion's result, so only the raised failure is compared.
  return resumeNext(std::forward<Step>(step));
}

// ---- numberText -------------------------------------------------------------------------------

struct WholeCase {
  std::int64_t value;
  const char* text;
};

// Each whole number gets a blank where a minus would go, so 177 becomes " 177" and -3 stays two
// characters; the 64-bit minimum is included because that type has no positive counterpart for it.
TEST(NumberTextWhole, SignPositionThenDigits) {
  const WholeCase cases[] = {
      {0, " 0"},
      {-3, "-3"},
      {177, " 177"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {-2147483648LL, "-2147483648"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
  EXPECT_EQ(numberText(Integer{-7}), "-7");
  EXPECT_EQ(numberText(42), " 42");
}

struct SingleCase {
  Single value;
  const char* text;
};

// At most seven significant digits, rounded. The fixed form is used while it can hold them, with
// no 0 before the point; otherwise the text is one digit, a point, the rest, and E with a signed
// two-digit exponent, so 12345678 gives 1.234568E+07.
TEST(NumberTextSingle, FollowsTheSevenDigitRule) {
  const SingleCase cases[] = {
      // The reference examples.
      {5.0f, " 5"},
      {5.1f, " 5.1"},
      {0.5f, " .5"},
      {0.05f, " .05"},
      {-2.25f, "-2.25"},
      {1e6f, " 1000000"},
      {1e7f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {1e-7f, " .0000001"},
      {1e-8f, " 1E-08"},
      // Zero, either sign, is a blank and 0.
      {0.0f, " 0"},
      {-0.0f, " 0"},
      // Seven digits still fit the fixed form, in whole part and fraction.
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {0.1234567f, " .1234567"},
      {123.456f, " 123.456"},
      {1.0f / 3.0f, " .3333333"},
      {-0.5f, "-.5"},
      // A dropped part of exactly one half rounds up (even rounding would keep 6 and 8).
      {12345665.0f, " 1.234567E+07"},
      {1234568.5f, " 1234569"},
      {-1234568.5f, "-1234569"},
      {1234567.5f, " 1234568"},
      {16777215.0f, " 1.677722E+07"},
      // Binary values just below a power of ten carry into the next digit.
      {0.01f, " .01"},
      {1e-6f, " .000001"},
      // Exponent form when the last digit lies more than 7 places out or the whole part is long.
      {0.01234567f, " 1.234567E-02"},
      {1.5e-7f, " 1.5E-07"},
      {1.5e-5f, " .000015"},
      {1.5e7f, " 1.5E+07"},
      {-12345678.0f, "-1.234568E+07"},
      {FLT_MAX, " 3.402823E+38"},
      {FLT_MIN, " 1.175494E-38"},
      {std::numeric_limits<Single>::denorm_min(), " 1.401298E-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

struct DoubleCase {
  Double value;
  const char* text;
};

// The same rule with sixteen digits and D as the exponent letter; the exponent widens to three
// digits when needed, so 1e99 is 1D+99 but 1e100 is 1D+100.
TEST(NumberTextDouble, FollowsTheSixteenDigitRule) {
  const DoubleCase cases[] = {
      {0.0, " 0"},
      {5.1, " 5.1"},
      {0.5, " .5"},
      {-2.25, "-2.25"},
      {0.1, " .1"},
      {0.1 + 0.2, " .3"},
      {2.0 / 3.0, " .6666666666666666"},
      {123456789.123456789, " 123456789.1234568"},
      {1234567890123456.0, " 1234567890123456"},
      {1e15, " 1000000000000000"},
      {1e16, " 1D+16"},
      {12345678901234567.0, " 1.234567890123457D+16"},
      // Exactly one half dropped rounds up.
      {1234567890123456.5, " 1234567890123457"},
      {-1234567890123456.5, "-1234567890123457"},
      {1e-16, " .0000000000000001"},
      {1e-17, " 1D-17"},
      {1e99, " 1D+99"},
      {1e100, " 1D+100"},
      {1e-300, " 1D-300"},
      {-1.5e300, "-1.5D+300"},
      {DBL_MAX, " 1.797693134862316D+308"},
      {DBL_MIN, " 2.225073858507201D-308"},
      {std::numeric_limits<Double>::denorm_min(), " 4.940656458412465D-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(NumberTextSingle, ReadsBackWithinSevenDigits) {
  // Across the whole range, the text holds at most 7 digits and stands for the value to within
  // half a unit of the seventh digit.
  for (int power = -45; power <= 38; ++power) {
    // These mantissas sit near rounding edges; 9.9999996 rounded to seven digits carries into 10,
    // which must then be written with the next exponent.
    for (const double mantissa : {1.0, 1.2345678, 4.4444449, 9.9999996, 5.5555555}) {
      // The value is scaled in double and then narrowed, so the smallest powers can flush to zero
      // and the largest become infinite; the next line skips those, since neither has digits to
      // count.
      const auto value = static_cast<Single>(mantissa * std::pow(10.0, power));
      if (value == 0 || std::isinf(value)) continue;
      const std::string text = numberText(value);
      const std::size_t exponentAt = text.find('E');
      const std::string digits = text.substr(0, exponentAt);
      // Significant digits run from the first to the last nonzero digit, less one if the point
      // lies between them: " 1.234568" spans positions 1 to 8, eight characters with the point, so
      // 7. The point is searched from the first digit, so a leading point as in " .0000001" is not
      // subtracted.
      const std::size_t firstDigit = digits.find_first_of("123456789");
      const std::size_t lastDigit = digits.find_last_of("123456789");
      const bool pointInside = digits.find('.', firstDigit) < lastDigit;
      // Zeros that only place the point are no significant digits.
      EXPECT_LE(static_cast<int>(lastDigit - firstDigit) + 1 - (pointInside ? 1 : 0), 7) << text;
      const double back = numberValue(text);
      // Half a unit of the seventh digit is at most 5e-7 of a value whose first digit is 1, so the
      // ratio may differ from 1 by that much; 5.1e-7 leaves room for rounding in the double
      // read-back.
      EXPECT_NEAR(back / static_cast<double>(value), 1.0, 5.1e-7) << text;
    }
  }
}

// Infinities keep the sign position like numbers, and a NaN gets the blank.
TEST(NumberText, NonFiniteValuesGiveAWord) {
  EXPECT_EQ(numberText(std::numeric_limits<Double>::infinity()), " inf");
  EXPECT_EQ(numberText(-std::numeric_limits<Single>::infinity()), "-inf");
  EXPECT_EQ(numberText(std::numeric_limits<Double>::quiet_NaN()), " nan");
}

// ---- numberValue ------------------------------------------------------------------------------

struct ValueCase {
  const char* text;
  Double value;
};

// Leading blanks are skipped, then an optional sign, digits, one point and an optional E or D
// exponent in either case are read, stopping at the first character that cannot continue the
// number; with no digit at all, as in ".", "-" or "- 5", the result is 0.
TEST(NumberValue, ReadsTheLeadingNumber) {
  const ValueCase cases[] = {
      {"", 0},
      {"x", 0},
      {"5.1", 5.1},
      {" 12", 12},
      {"23:59:59", 23},
      {"1.5 hours", 1.5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"+4", 4},
      {"  -7 ", -7},
      {"00012", 12},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"1,234", 1},
      {"1 2", 1},
      {".", 0},
      {"-", 0},
      {"- 5", 0},
      {"x5", 0},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2.5D-2", 0.025},
      {"2.5d+2", 250},
      {"-1.5E+03 ", -1500},
      // An exponent letter with no digits ends the number before it.
      {"7E", 7},
      {"7E+", 7},
      {"7Ex", 7},
      {"7D-z", 7},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.000e999999999999", 0},
      {"1e-400", 0},
      {"0.00001e-320", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(numberValue(c.text), c.value) << '"' << c.text << '"';
}

// A result past the double range is infinite with its sign, however long the exponent; 12345e305
// overflows even though 1e305 alone fits.
TEST(NumberValue, BeyondTheDoubleRangeIsInfinite) {
  EXPECT_EQ(numberValue("1e400"), std::numeric_limits<Double>::infinity());
  EXPECT_EQ(numberValue("-1e99999999999999999999"), -std::numeric_limits<Double>::infinity());
  EXPECT_EQ(numberValue("12345e305"), std::numeric_limits<Double>::infinity());
  // Small and big parts that balance out stay in range.
  EXPECT_EQ(numberValue("0.0000001e310"), 1e303);
}

TEST(NumberValue, ReadsBackEveryIntegerText) {
  // ASSERT stops at the first value that does not read back, rather than reporting one failure per
  // value.
  for (int n = std::numeric_limits<Integer>::min(); n <= std::numeric_limits<Integer>::max(); ++n) {
    ASSERT_EQ(numberValue(numberText(n)), n);
  }
}

// ---- storing into whole numbers and singles ---------------------------------------------------

struct RoundCase {
  Double value;
  int result;
};

// Halves go to the even neighbour, so 30.5 gives 30, 31.5 gives 32 and -32768.5 stays at -32768;
// other fractions go to the nearest whole number, as 2.5000001 gives 3.
TEST(ToInteger, RoundsHalfToEven) {
  const RoundCase cases[] = {
      {30.5, 30}, {31.5, 32},     {-2.5, -2},       {-3.5, -4},         {0.5, 0},
      {-0.5, 0},  {1.5, 2},       {2.4999, 2},      {2.5000001, 3},     {-2.6, -3},
      {7, 7},     {32767, 32767}, {32767.4, 32767}, {-32768.5, -32768}, {-32768, -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(toInteger(c.value), c.result) << c.value;
}

// The range is checked after rounding: 32767.5 rounds to the even 32768 and -32768.6 to -32769,
// both outside, and infinities and NaN fail the same way.
TEST(ToInteger, OutOfRangeFailsWithOverflow) {
  for (const Double value :
       {32767.5, 32768.0, -32768.6, -32769.0, 40000.0, 1e300,
        std::numeric_limits<Double>::infinity(), -std::numeric_limits<Double>::infinity(),
        std::numeric_limits<Double>::quiet_NaN()}) {
    EXPECT_EQ(failureOf([&] { toInteger(value); }), ErrorNumber::overflow) << value;
  }
}

// Same rounding against the 32-bit limits: 2147483647.5 rounds to the even 2147483648 and fails,
// while -2147483648.5 rounds to -2147483648 and fits.
TEST(ToLong, RoundsHalfToEvenWithinItsRange) {
  EXPECT_EQ(toLong(2147483646.5), 2147483646);
  EXPECT_EQ(toLong(2147483647.0), 2147483647);
  // Written as a difference because 2147483648 on its own does not fit in int.
  EXPECT_EQ(toLong(-2147483648.5), -2147483647 - 1);
  EXPECT_EQ(toLong(100000.5), 100000);
  EXPECT_EQ(toLong(-100001.5), -100002);
  for (const Double value : {2147483647.5, 2147483648.0, -2147483649.0, 1e10, -1e10}) {
    EXPECT_EQ(failureOf([&] { toLong(value); }), ErrorNumber::overflow) << value;
  }
}

// Only magnitudes past the single range fail: 3.4e38 is just under FLT_MAX and 3.5e38 is over it,
// while 1e-50, too small for a single, becomes 0 with no failure.
TEST(ToSingle, OverflowsOnlyBeyondTheSingleRange) {
  EXPECT_EQ(toSingle(3.4e38), 3.4e38f);
  EXPECT_EQ(toSingle(-static_cast<Double>(FLT_MAX)), -FLT_MAX);
  EXPECT_EQ(toSingle(1e-50), 0.0f);
  EXPECT_EQ(toSingle(5.1), 5.1f);
  for (const Double value : {3.5e38, -1e39, std::numeric_limits<Double>::infinity()}) {
    EXPECT_EQ(failureOf([&] { toSingle(value); }), ErrorNumber::overflow) << value;
  }
}

// ---- typed replies ----------------------------------------------------------------------------

struct TextReplyCase {
  const char* reply;
  ReplyStatus status;
  const char* item;  // for accepted replies
};

// A reply is trimmed of outer blanks and taken as one item. Quotes keep the blanks and commas
// inside them, and an unclosed quote takes the rest of the reply. A comma outside quotes, or text
// after a closing quote, asks for the reply again.
TEST(ParseTypedText, TakesOneItem) {
  const TextReplyCase cases[] = {
      {"abc", ReplyStatus::accepted, "abc"},
      {"  abc  ", ReplyStatus::accepted, "abc"},
      {"a b", ReplyStatus::accepted, "a b"},
      {"", ReplyStatus::accepted, ""},
      {"   ", ReplyStatus::accepted, ""},
      {"C:\\DATA", ReplyStatus::accepted, "C:\\DATA"},
      {"\"a,b\"", ReplyStatus::accepted, "a,b"},
      {"  \" padded \"  ", ReplyStatus::accepted, " padded "},
      {"\"\"", ReplyStatus::accepted, ""},
      {"\"unclosed, text ", ReplyStatus::accepted, "unclosed, text "},
      {"a,b", ReplyStatus::redo, nullptr},
      {"abc,", ReplyStatus::redo, nullptr},
      {",abc", ReplyStatus::redo, nullptr},
      {"\"ab\"c", ReplyStatus::redo, nullptr},
      {"\"ab\",c", ReplyStatus::redo, nullptr},
  };
  for (const auto& c : cases) {
    // Seeded with a marker so that a refused reply that wrote anyway would show.
    std::string item = "before";
    EXPECT_EQ(parseTypedText(c.reply, item), c.status) << c.reply;
    // A refused reply stores nothing.
    EXPECT_EQ(item, c.item ? c.item : "before") << c.reply;
  }
}

struct IntegerReplyCase {
  const char* reply;
  ReplyStatus status;
  Integer item;  // for accepted replies
};

// A blank reply counts as 0. Otherwise the whole reply must be one number, rounded half to even as
// toInteger does, so 2.5 gives 2 and 3.5 gives 4. Leftover text, quotes, a lone sign or point and
// an exponent letter with no digits ask again; values that round outside the range give overflow.
TEST(ParseTypedInteger, TakesOneWholeNumber) {
  const IntegerReplyCase cases[] = {
      {"", ReplyStatus::accepted, 0},
      {"   ", ReplyStatus::accepted, 0},
      {"12", ReplyStatus::accepted, 12},
      {" -7 ", ReplyStatus::accepted, -7},
      {"+3", ReplyStatus::accepted, 3},
      {"2.5", ReplyStatus::accepted, 2},
      {"3.5", ReplyStatus::accepted, 4},
      {".5", ReplyStatus::accepted, 0},
      {"1E2", ReplyStatus::accepted, 100},
      {"1.5e1", ReplyStatus::accepted, 15},
      {"150D-1", ReplyStatus::accepted, 15},
      {"32767", ReplyStatus::accepted, 32767},
      {"-32768", ReplyStatus::accepted, -32768},
      {"32767.4", ReplyStatus::accepted, 32767},
      {"abc", ReplyStatus::redo, 0},
      {"12abc", ReplyStatus::redo, 0},
      {"1 2", ReplyStatus::redo, 0},
      {"5,", ReplyStatus::redo, 0},
      {"-", ReplyStatus::redo, 0},
      {".", ReplyStatus::redo, 0},
      {"\"5\"", ReplyStatus::redo, 0},
      {"5E", ReplyStatus::redo, 0},
      {"32768", ReplyStatus::overflow, 0},
      {"-32769", ReplyStatus::overflow, 0},
      {"32767.5", ReplyStatus::overflow, 0},
      {"1E10", ReplyStatus::overflow, 0},
      {"1E400", ReplyStatus::overflow, 0},
  };
  for (const auto& c : cases) {
    // 99 is the item of no case, so a redo or overflow that stored something would show.
    Integer item = 99;
    EXPECT_EQ(parseTypedInteger(c.reply, item), c.status) << c.reply;
    EXPECT_EQ(item, c.status == ReplyStatus::accepted ? c.item : 99) << c.reply;
  }
}

// ---- file items -------------------------------------------------------------------------------

// One read of a sequence: a number or a text item, and what it must give.
struct ItemRead {
  // Chooses between readNumberItem and readTextItem; value is compared only for numbers and text
  // only for text items.
  bool number;
  Double value;
  const char* text;
};

struct FileCase {
  const char* name;
  std::string data;
  std::vector<ItemRead> reads;
};

ItemRead num(Double value) {
  return {true, value, nullptr};
}
ItemRead txt(const char* text) {
  return {false, 0, text};
}

// Each read leaves pos past the item's separator: a comma, CR LF, or a lone CR or LF. A number
// also ends at a blank and drops letters up to the separator, text is trimmed, and a line that is
// not a number reads as 0.
TEST(FileItems, EachReadTakesOneItemAndItsSeparator) {
  const FileCase cases[] = {
      {"number line", " 7 \r\n", {num(7)}},
      {"text line", "ON\r\n", {txt("ON")}},
      {"not a number", "abc\r\n", {num(0)}},
      {"one value per line",
       " 7 \r\n-2.5 \r\nON\r\nOFF\r\n",
       {num(7), num(-2.5), txt("ON"), txt("OFF")}},
      {"commas", "1,2, 3 ,4\r\n", {num(1), num(2), num(3), num(4)}},
      {"text between commas", "a, b c ,d\r\n", {txt("a"), txt("b c"), txt("d")}},
      {"quoted text", "\"x, y\" junk,next\r\n", {txt("x, y"), txt("next")}},
      {"quoted then line end", "  \" lead\"\r\nZ", {txt(" lead"), txt("Z")}},
      {"unclosed quote", "\"abc", {txt("abc")}},
      {"lone CR and LF", "1\r2\n3", {num(1), num(2), num(3)}},
      {"blanks before comma", "1   ,2", {num(1), num(2)}},
      {"number ends at a blank", "12 34\r\n", {num(12), num(34)}},
      {"number with trailing letters", "12abc,5", {num(12), num(5)}},
      {"exponent", "1.5E+03 \r\n.25 \r\n", {num(1500), num(0.25)}},
      {"empty lines", "\r\n5\r\n\r\nX\r\n", {num(0), num(5), txt(""), txt("X")}},
      {"text keeps inner blanks", "   hello world  \r\n", {txt("hello world")}},
      {"last item without line end", "42", {num(42)}},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const ItemRead& r = c.reads[i];
      // A read may not start at the end of the data; if one would, an earlier read took too much,
      // and ASSERT ends the test there.
      ASSERT_LT(pos, c.data.size()) << c.name << ", read " << i;
      if (r.number) {
        EXPECT_EQ(readNumberItem(c.data, pos), r.value) << c.name << ", read " << i;
      } else {
        EXPECT_EQ(readTextItem(c.data, pos), r.text) << c.name << ", read " << i;
      }
    }
    // Every byte is consumed after the last read, so the final separator was taken as well.
    EXPECT_EQ(pos, c.data.size()) << c.name;
  }
}

TEST(FileItems, StartAtTheGivenPosition) {
  const std::string data = "skip me\r\n 9 \r\n";
  // Position 9 lies just past "skip me" and its CR LF, seven characters and two.
  std::size_t pos = 9;
  EXPECT_EQ(readNumberItem(data, pos), 9);
  EXPECT_EQ(pos, data.size());
}

TEST(FileItems, NumbersWrittenOnePerLineReadBack) {
  // What the program writes (the text, a blank, CR LF) comes back as the value shown.
  std::string data;
  for (const Single s : {5.1f, -2.25f, 0.5f, 12345678.0f, 1e-8f, 0.0f}) {
    data += numberText(s) + " \r\n";
  }
  for (const Integer n : {Integer{-32768}, Integer{32767}}) data += numberText(n) + " \r\n";
  std::size_t pos = 0;
  // 12345678 comes back as 12345680 because its text keeps seven digits, 1.234568E+07.
  for (const Single s : {5.1f, -2.25f, 0.5f, 12345680.0f, 1e-8f, 0.0f}) {
    EXPECT_EQ(toSingle(readNumberItem(data, pos)), s);
  }
  EXPECT_EQ(toInteger(readNumberItem(data, pos)), -32768);
  EXPECT_EQ(toInteger(readNumberItem(data, pos)), 32767);
  EXPECT_EQ(pos, data.size());
}

}  // namespace
}  // namespace tervik
