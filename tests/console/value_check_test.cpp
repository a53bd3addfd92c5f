// The checker behind line input: typed values judged keystroke by keystroke, the numbers
// and bit patterns they store, and lines split into values; by tables and by fuzzing.
#include "console/value_check.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The low bits of a type are its width in bits, and flags are combined with it: floating with 32
// is a single, with 64 a double and with 256 the extended type. Without the unsigned flag an
// integer is signed.
constexpr int32_t single_type = input_type_floating | 32;
constexpr int32_t double_type = input_type_floating | 64;
constexpr int32_t extended_type = input_type_floating | 256;
constexpr int32_t int8_type = 8;
constexpr int32_t int16_type = 16;
constexpr int32_t uint16_type = input_type_unsigned | 16;
constexpr int32_t int32_type = 32;
constexpr int32_t uint32_type = input_type_unsigned | 32;
constexpr int32_t int64_type = 64;
constexpr int32_t uint64_type = input_type_unsigned | 64;

// Index of the first keystroke that the checker takes back when `text` is typed one
// character at a time, or -1 when every prefix is accepted.
int first_refusal(std::string_view text, int32_t type, int32_t fixed_length = -1) {
  // n starts at 0, so the empty text is tested too. A refused prefix of n characters puts the
  // blame on character n - 1: for "5a", the prefixes "" and "5" pass, the one of length 2 fails
  // and 1 is returned.
  for (size_t n = 0; n <= text.size(); ++n) {
    // A fixed_length of -1 stands for no limit, while 0 is a real length that admits no character.
    if (!check_value(text.substr(0, n), type, fixed_length).accepted)
      return static_cast<int>(n) - 1;
  }
  return -1;
}

// ---- Typing numbers: what is taken back, and where ----------------------------------------

struct TypingCase {
  const char* text;
  int32_t type;
  int refused_at;  // index of the character that is taken back, -1 for none
};

// clang-format off
const TypingCase typing_cases[] = {
  // States that must stay acceptable while a number is typed.
  {"", single_type, -1},            {"-", single_type, -1},
  {".", single_type, -1},           {"-.", single_type, -1},
  {"5.", single_type, -1},          {"1E", single_type, -1},
  {"1e-", single_type, -1},         {"1E+", single_type, -1},
  {"0", single_type, -1},           {"-0", single_type, -1},
  {"0.", single_type, -1},          {"-0.25", single_type, -1},
  {"1E0", single_type, -1},         {"1E-0", single_type, -1},
  {"&", single_type, -1},           {"&H", single_type, -1},
  {"&hff", single_type, -1},        {"&o17", single_type, -1},
  // Malformed keystrokes.
  {"a", single_type, 0},            {"5a", single_type, 1},
  {" 5", single_type, 0},           {"5 ", single_type, 1},
  {"1.2.", single_type, 3},         {"05", single_type, 1},
  {"-05", single_type, 2},          {"00", single_type, 1},
  {"--", single_type, 1},           {"5-", single_type, 1},
  {"E5", single_type, 0},           {"-E", single_type, 1},
  {".E", single_type, 1},           {"5.E3", single_type, 2},
  {"0.0E1", single_type, 3},        {"1E05", single_type, 3},
  {"1E--", single_type, 3},         {"1E+-", single_type, 3},
  {"1E5.", single_type, 3},         {"&X", single_type, 1},
  {"&1", single_type, 1},           {"&HG", single_type, 2},
  {"&O8", single_type, 2},          {"+5", single_type, 0},
  // Single precision: range and precision limits.
  {"3.402823E38", single_type, -1}, {"3.5E38", single_type, 5},
  {"3.402824E38", single_type, 10}, {"3E38", single_type, -1},
  {"3.4028235E38", single_type, -1},
  {"340282300000000000000000000000000000000", single_type, -1},
  {"3402823000000000000000000000000000000000", single_type, 39},
  {"1E39", single_type, 3},
  {"1.401298E-45", single_type, -1}, {"9E-46", single_type, 4},
  {"1.4E-45", single_type, -1},     {"1.3E-45", single_type, 6},
  {"1D5", single_type, 1},          {"123456789", single_type, -1},
  {"1.23456789", single_type, 9},   {"1234567.1", single_type, -1},
  {"12345678.1", single_type, 9},   {"123456789.0", single_type, -1},
  {"123456789.00", single_type, 11}, {".12345678", single_type, -1},
  {".123456789", single_type, 9},   {".00012345678", single_type, -1},
  {".000123456789", single_type, 12},
  {"5.0", single_type, -1},
  // 43 zeros after the point are the most a single may carry, even for zero itself.
  {".0000000000000000000000000000000000000000001", single_type, -1},
  {".00000000000000000000000000000000000000000000", single_type, 44},
  // Double precision: D is an exponent letter; its own limits.
  {"1D5", double_type, -1},          {"2.5d-1", double_type, -1},
  {"1.7976931E308", double_type, -1}, {"1.8E308", double_type, 6},
  {"4.940656E-324", double_type, -1}, {"4.9E-324", double_type, -1},
  {"4.8E-324", double_type, 7},      {"1E-324", double_type, 5},
  {"1.234567890123456", double_type, -1},
  {"1.2345678901234567", double_type, 17},
  // Extended precision: the same grammar without the limits.
  {"1D400", extended_type, -1},      {"1.2345678901234567890", extended_type, -1},
  {"05", extended_type, 1},          {"1D05", extended_type, 3},
};
// clang-format on

TEST(ValueCheckTyping, TakesBackExactlyTheMalformedKeystroke) {
  // A value can go bad late: "3.5E3" is fine, and the 8 that would make it 3.5E38 is taken back at
  // index 5. Zeros right after the point do not use up precision, so .00012345678 passes as a
  // single with eight digits and a ninth is refused. For a double, 1.234567890123456 passes with
  // sixteen digits and a seventeenth is refused.
  for (const TypingCase& c : typing_cases) {
    EXPECT_EQ(first_refusal(c.text, c.type), c.refused_at)
        << "typing \"" << c.text << "\" for type 0x" << std::hex << c.type;
  }
}

// ---- Floating values received -------------------------------------------------------------

struct FloatCase {
  const char* text;
  int32_t type;
  // A long double, because the extended cases go beyond a double: 1e400 is above the largest
  // double, and 18446744073709551615 has more digits than a double can hold exactly.
  long double value;
};

// clang-format off
const FloatCase float_cases[] = {
  {"", single_type, 0},               {"5", single_type, 5},
  {"2.5", single_type, 2.5},          {"-", single_type, 0},
  {".", single_type, 0},              {"-.", single_type, 0},
  {".5", single_type, 0.5},           {"-.25", single_type, -0.25},
  // An unfinished exponent stores the mantissa typed so far.
  {"1E", single_type, 1},             {"1E-", single_type, 1},
  {"2.5E1", single_type, 25},
  {"123456789", single_type, 123456792},  // the nearest single
  {"0.1", single_type, static_cast<float>(0.1)},
  {"3.4028235E38", single_type, FLT_MAX},
  // Accepted by the limits but beyond the largest single: the largest single, not infinity.
  {"340282359000000000000000000000000000000", single_type, FLT_MAX},
  {"-340282359000000000000000000000000000000", single_type, -FLT_MAX},
  {"1.401298E-45", single_type, std::numeric_limits<float>::denorm_min()},
  {"&HFF", single_type, 255},         {"&O17", single_type, 15},
  {"&H", single_type, 0},
  {"1D5", double_type, 1e5},          {"2.5d-1", double_type, 0.25},
  {"0.1", double_type, 0.1},
  {"&HFFFFFFFFFFFFFFFF", double_type, 18446744073709551615.0},
  {"1.5", extended_type, 1.5},        {"0.1", extended_type, 0.1},  // read as a double
  {"1D400", extended_type, 1e400L},   {"-1E99999", extended_type, -LDBL_MAX},
  {"&HFFFFFFFFFFFFFFFF", extended_type, 18446744073709551615.0L},
};
// clang-format on

TEST(ValueCheckFloating, StoresTheNumberTyped) {
  for (const FloatCase& c : float_cases) {
    const CheckedValue v = check_value(c.text, c.type);
    ASSERT_TRUE(v.accepted) << c.text;
    // Extended results are delivered in the field extended, singles and doubles both in number.
    // The kind in stored says which one to read.
    if (c.type == extended_type) {
      EXPECT_EQ(v.stored, StoredKind::extended) << c.text;
      EXPECT_EQ(v.extended, c.value) << c.text;
    } else {
      EXPECT_EQ(v.stored,
                c.type == single_type ? StoredKind::single_precision : StoredKind::double_precision)
          << c.text;
      // Compared exactly, without tolerance: for a single, number must hold the rounded value, as
      // with 123456789, which becomes 123456792, or 0.1, whose nearest single differs from its
      // nearest double.
      EXPECT_EQ(v.number, static_cast<double>(c.value)) << c.text;
    }
  }
}

// ---- Integers -----------------------------------------------------------------------------

struct IntegerCase {
  const char* text;
  int32_t type;
  bool accepted;
  uint64_t stored;  // the bytes stored, read as an unsigned number
};

// clang-format off
const IntegerCase integer_cases[] = {
  {"", int16_type, true, 0},                  {"-", int16_type, true, 0},
  {"0", int16_type, true, 0},                 {"-0", int16_type, true, 0},
  {"05", int16_type, false, 0},               {"-05", int16_type, false, 0},
  {"5a", int16_type, false, 0},               {"1.5", int16_type, false, 0},
  {"32767", int16_type, true, 32767},         {"32768", int16_type, false, 0},
  {"-32768", int16_type, true, 0x8000},       {"-32769", int16_type, false, 0},
  {"&HFFFF", int16_type, true, 0xFFFF},       {"&H0FFF", int16_type, true, 0x0FFF},
  {"&H00FFF", int16_type, false, 0},          {"&H10000", int16_type, false, 0},
  {"&O177777", int16_type, true, 0xFFFF},     {"&O0177777", int16_type, false, 0},
  {"&O200000", int16_type, false, 0},         {"&", int16_type, true, 0},
  {"65535", uint16_type, true, 65535},        {"65536", uint16_type, false, 0},
  {"-", uint16_type, false, 0},               {"-1", uint16_type, false, 0},
  {"127", int8_type, true, 127},              {"-128", int8_type, true, 0x80},
  {"128", int8_type, false, 0},               {"&HFF", int8_type, true, 0xFF},
  {"&O377", int8_type, true, 0xFF},           {"&O400", int8_type, false, 0},
  {"2147483647", int32_type, true, 2147483647},
  {"2147483648", int32_type, false, 0},
  {"-2147483648", int32_type, true, 0x80000000},
  {"-2147483649", int32_type, false, 0},
  {"99999999999999999999", int32_type, false, 0},
  {"&HFFFFFFFF", int32_type, true, 0xFFFFFFFF},
  {"&O37777777777", int32_type, true, 0xFFFFFFFF},
  {"&O40000000000", int32_type, false, 0},
  {"4294967295", uint32_type, true, 4294967295},
  {"4294967296", uint32_type, false, 0},
  {"9223372036854775807", int64_type, true, 9223372036854775807ull},
  {"9223372036854775808", int64_type, false, 0},
  {"-9223372036854775808", int64_type, true, 0x8000000000000000ull},
  {"-9223372036854775809", int64_type, false, 0},
  {"-1", int64_type, true, 0xFFFFFFFFFFFFFFFFull},
  {"999999999999999999", int64_type, true, 999999999999999999ull},
  {"10000000000000000000", int64_type, false, 0},
  {"-", int64_type, true, 0},                 {"05", int64_type, false, 0},
  {"&HFFFFFFFFFFFFFFFF", int64_type, true, 0xFFFFFFFFFFFFFFFFull},
  {"&H1FFFFFFFFFFFFFFFF", int64_type, false, 0},
  {"&O1777777777777777777777", int64_type, true, 0xFFFFFFFFFFFFFFFFull},
  {"&O2000000000000000000000", int64_type, false, 0},
  {"18446744073709551615", uint64_type, true, 0xFFFFFFFFFFFFFFFFull},
  {"18446744073709551616", uint64_type, false, 0},
  {"-1", uint64_type, false, 0},
  // A 12-bit integer is checked against its 12 bits but occupies 12 / 8 = 1 byte.
  {"2047", 12, true, 0xFF},                   {"2048", 12, false, 0},
};
// clang-format on

TEST(ValueCheckInteger, ChecksRangeAndStoresTheBitPattern) {
  // Hex and octal are limited by digits as well as by value. For 16 bits &H0FFF passes with four
  // digits, while &H00FFF is refused for its fifth although the value fits; &O200000 has the
  // allowed six octal digits but is 65536, one too many. Such patterns may fill the sign bit too:
  // &HFFFF is accepted for a signed type where decimal 32768 is not.
  for (const IntegerCase& c : integer_cases) {
    const CheckedValue v = check_value(c.text, c.type);
    ASSERT_EQ(v.accepted, c.accepted) << c.text << " for type 0x" << std::hex << c.type;
    if (!c.accepted) continue;
    ASSERT_EQ(v.stored, StoredKind::integer) << c.text;
    const int32_t bytes = input_type_byte_count(c.type);
    // The mask covers the bytes that are stored: two bytes give 0x10000 - 1 = 0xFFFF. Eight bytes
    // need their own branch, because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    EXPECT_EQ(v.byte_count, bytes) << c.text;
    // Only the stored bytes count. Whatever v.bits holds above them, such as an extended sign for
    // -32768, is masked off, leaving 0x8000. In the 12-bit case 2047 is 0x7FF, and its single byte
    // is 0xFF.
    EXPECT_EQ(v.bits & mask, c.stored) << c.text << " for type 0x" << std::hex << c.type;
  }
}

TEST(ValueCheckInteger, BitFieldReferencesAreCheckedButNeverStored) {
  const int32_t bit_field = input_type_bit_field | 16;
  EXPECT_FALSE(check_value("40000", bit_field).accepted);
  const CheckedValue v = check_value("5", bit_field);
  EXPECT_TRUE(v.accepted);
  EXPECT_EQ(v.stored, StoredKind::nothing);
}

TEST(ValueCheckInteger, UnsupportedWidthsAcceptAnythingAndStoreNothing) {
  // Neither these integer widths nor these floating ones have rules, so there is no ground to take
  // a keystroke back, even a letter. Unusual widths are not unsupported as such: 12 bits is
  // range-checked in the integer table.
  for (const int32_t type : {0, 48, 128, input_type_floating | 16, input_type_floating | 0}) {
    const CheckedValue v = check_value("not a number", type);
    EXPECT_TRUE(v.accepted) << type;
    EXPECT_EQ(v.stored, StoredKind::nothing) << type;
  }
}

// ---- Strings ------------------------------------------------------------------------------

TEST(ValueCheckString, TakesTheTextAsTypedWithinAFixedLength) {
  // Spaces, commas, quotes and the & that would start a hex number have no meaning for a string:
  // the text comes back unchanged, the empty one included. Cutting at commas and quotes is the
  // work of split_line, which line_accepted runs first.
  for (const char* text : {"", " ", "  a, b ", "\"", "&H"}) {
    const CheckedValue v = check_value(text, input_type_string);
    EXPECT_TRUE(v.accepted) << text;
    EXPECT_EQ(v.stored, StoredKind::text);
    EXPECT_EQ(v.text, text);
  }
  // With length 3 the fourth character, at index 3, is taken back, while three fill the limit
  // exactly. Length 0 refuses even the first.
  EXPECT_EQ(first_refusal("abcd", input_type_string, 3), 3);
  EXPECT_EQ(first_refusal("abc", input_type_string, 3), -1);
  EXPECT_EQ(first_refusal("a", input_type_string, 0), 0);
}

// ---- Splitting a line ---------------------------------------------------------------------

struct SplitCase {
  const char* line;
  // The number of variables waiting for values; a line that holds more values than this is
  // refused.
  int32_t count;
  // When set, the line is one value as it stands, with its commas and quotes.
  bool whole_line;
  bool accepted;
  std::vector<std::string> values;
};

// A quote opens a quoted value only as its first character: a"b" and a value that begins with a
// space keep their quotes. After the closing quote only a comma or the end may follow, so a space,
// a letter or a second quote is refused, and doubling a quote does not put one in the text. A
// comma starts the next value at once, so "5," is already two values, the second empty.
const SplitCase split_cases[] = {
    {"", 1, false, true, {""}},
    {"2,3", 2, false, true, {"2", "3"}},
    {"5,", 2, false, true, {"5", ""}},
    {"2,3,", 2, false, false, {}},  // a third value for two variables
    {"a, b", 1, false, false, {}},
    {"\"a, b\"", 1, false, true, {"a, b"}},
    {"\"a, b", 1, false, true, {"a, b"}},  // still inside the quotes
    {"\"a\"x", 1, false, false, {}},
    {"\"a\" ", 1, false, false, {}},
    {"\"a\"\"", 1, false, false, {}},
    {"\"a\",b", 2, false, true, {"a", "b"}},
    {"\"\",x", 2, false, true, {"", "x"}},
    {"a\"b\"", 1, false, true, {"a\"b\""}},  // quotes inside a value are kept
    {" \"a\"", 1, false, true, {" \"a\""}},
    {",,,", 4, false, true, {"", "", "", ""}},
    {"a, b", 1, true, true, {"a, b"}},
    {"\"x\",y", 2, true, true, {"\"x\",y"}},
};

TEST(LineSplit, CutsAtCommasOutsideQuotes) {
  for (const SplitCase& c : split_cases) {
    const LineSplit split = split_line(c.line, c.count, c.whole_line);
    ASSERT_EQ(split.accepted, c.accepted) << "line [" << c.line << "]";
    if (!c.accepted) continue;
    ASSERT_EQ(split.value_count, static_cast<int32_t>(c.values.size())) << c.line;
    for (size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(split.values[k], c.values[k]) << "line [" << c.line << "] value " << k + 1;
  }
}

TEST(LineSplit, TakesUpTo256Values) {
  // 255 commas separate 256 empty values. One comma more starts value 257, beyond the count of
  // 256.
  const std::string commas(255, ',');
  EXPECT_EQ(split_line(commas, 256, false).value_count, 256);
  EXPECT_FALSE(split_line(commas + ",", 256, false).accepted);
}

// ---- Fuzzing: random keystrokes, taken back as the statement does -------------------------

// What the statement does with a typed line: split it and check the value being typed.
bool line_accepted(std::string_view line, const std::vector<int32_t>& types) {
  const int32_t count = static_cast<int32_t>(types.size());
  const LineSplit split = split_line(line, count, false);
  if (!split.accepted) return false;
  // Only the last value is checked: the earlier ones were checked while they were last, since the
  // line grows by one character at a time. An accepted split has at least one value, even for an
  // empty line, and at most one for each type, so last - 1 is a valid index.
  const int32_t last = split.value_count;
  return check_value(split.values[static_cast<size_t>(last - 1)],
                     types[static_cast<size_t>(last - 1)])
      .accepted;
}

TEST(ValueCheckFuzz, EveryPrefixOfAnAcceptedLineIsAccepted) {
  // Backspace relies on this: removing the last character always leads to a good line.
  const std::string keys = "0123456789012345678901234567.-+eEdD&HhOoFf,\" x";
  // Sets of two types let a comma lead on to a value with other rules; with a single numeric type
  // a comma is taken back. The string type brings in quotes, inside which commas belong to the
  // text.
  const std::vector<std::vector<int32_t>> type_sets = {{single_type, single_type},
                                                       {double_type},
                                                       {extended_type},
                                                       {int16_type, uint32_type},
                                                       {int64_type, uint64_type},
                                                       {int8_type},
                                                       {input_type_string, single_type}};
  // A fixed seed makes each run type the same keys, since the standard fixes the sequence of
  // mt19937. Picking the key with % keeps this true across libraries, whereas the results of the
  // standard distributions may differ between them.
  std::mt19937 random(20250626);
  for (const auto& types : type_sets) {
    for (int round = 0; round < 400; ++round) {
      std::string line;
      for (int stroke = 0; stroke < 40; ++stroke) {
        line.push_back(keys[random() % keys.size()]);
        if (!line_accepted(line, types)) line.pop_back();
      }
      for (size_t n = 0; n <= line.size(); ++n)
        ASSERT_TRUE(line_accepted(std::string_view(line).substr(0, n), types))
            << "prefix " << n << " of [" << line << "]";
    }
  }
}

TEST(ValueCheckFuzz, AcceptedNumbersReadBackWithinRange) {
  // Digits weigh heavily so that long mantissas and exponents near the limits occur.
  const std::string keys = "01234567890123456789012345678901234567890123456789.-eED+";
  std::mt19937 random(4711);
  for (int round = 0; round < 3000; ++round) {
    // Both texts get the same keys but drift apart: D is dropped from the single and may stay in
    // the double, which also takes more digits and larger exponents. Each has to drop its own
    // refused key, or it would go on from a malformed text.
    std::string single_text, double_text;
    for (int stroke = 0; stroke < 24; ++stroke) {
      const char key = keys[random() % keys.size()];
      single_text.push_back(key);
      const CheckedValue s = check_value(single_text, single_type);
      if (!s.accepted) {
        single_text.pop_back();
      } else {
        // The accepted range is slightly wider than the type: 340282359 followed by thirty zeros
        // is accepted though it lies above FLT_MAX, and it has to be stored as FLT_MAX rather than
        // infinity.
        ASSERT_TRUE(std::isfinite(s.number)) << single_text;
        ASSERT_LE(std::fabs(s.number), FLT_MAX) << single_text;
        // A trip through float changes nothing only if the number is a single already; 0.1 kept as
        // a double would fail here.
        ASSERT_EQ(s.number, static_cast<double>(static_cast<float>(s.number))) << single_text;
      }
      double_text.push_back(key);
      const CheckedValue d = check_value(double_text, double_type);
      if (!d.accepted) {
        double_text.pop_back();
      } else {
        ASSERT_TRUE(std::isfinite(d.number)) << double_text;
      }
    }
  }
}
}  // namespace
