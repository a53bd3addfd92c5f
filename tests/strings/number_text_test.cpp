// Number text and rounding: the console's text of every kind of number, checked against
// hand-written expectations and, over many varied values, against a plain printf-based
// transcription of the same rules.
#include "strings/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "strings/rt_string.h"

namespace {

// The descriptor keeps its length beside the bytes, so the copy is taken by count and needs no
// closing NUL. The result owns its characters and stays valid after the descriptor is released.
std::string text_of(const rt_string* s) {
  return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
}

// Fresh strings for every test, temporaries released at the end like a statement does.
class NumberText : public ::testing::Test {
 protected:
  // The reset has to come first: the mark is read from the fresh temp list, so whatever a test
  // converts lands at mark_ or above and TearDown can release it from there.
  void SetUp() override {
    reset_string_system();
    mark_ = temp_next();
  }
  // The 0 is the value string_cleanup hands back to its caller, as the 7 further down shows, and
  // is dropped here. A test that already cleaned up to the same mark leaves this call nothing to
  // free.
  void TearDown() override { string_cleanup(mark_, 0); }

  // The slot the next temporary would take when the test begins. Cleanup frees from this slot
  // upward.
  uint32_t mark_ = 0;
};

// --- Text of numbers --------------------------------------------------------------------

struct TextCase {
  // Printed with a failure. The table loops use EXPECT and go on after a mismatch, so the label is
  // what tells the rows apart.
  const char* what;
  // A lambda without captures converts to this plain function pointer, so one table can hold calls
  // to converters with different argument types. The call runs when a loop reaches the row, after
  // SetUp has reset the strings, and not while the table is being initialized.
  rt_string* (*convert)();
  // The sign column is '-' for negative values and a space for positive ones, both zeros and NaN,
  // even when NaN's sign bit is set. A fraction shows no zero before its point: -0.5 gives "-.5".
  const char* expected;  // sign column, then the rest
};

// clang-format off
const TextCase text_cases[] = {
    // Single precision, as the bot's sums, differences, products and quotients show.
    {"single 2 + 3",              [] { return single_to_text(2.0f + 3.0f); },          " 5"},
    {"single -1.5",               [] { return single_to_text(-1.5f); },                "-1.5"},
    {"single 2.5",                [] { return single_to_text(2.5f); },                 " 2.5"},
    {"single 1/3",                [] { return single_to_text(1.0f / 3.0f); },          " .3333333"},
    {"single 2/3",                [] { return single_to_text(2.0f / 3.0f); },          " .6666667"},
    {"single 10/3",               [] { return single_to_text(10.0f / 3.0f); },         " 3.333333"},
    {"single 0.1",                [] { return single_to_text(0.1f); },                 " .1"},
    {"single -0.5",               [] { return single_to_text(-0.5f); },                "-.5"},
    {"single -0.25",              [] { return single_to_text(-0.25f); },               "-.25"},
    {"single 0",                  [] { return single_to_text(0.0f); },                 " 0"},
    {"single -0",                 [] { return single_to_text(-0.0f); },                " 0"},
    {"single 100",                [] { return single_to_text(100.0f); },               " 100"},
    {"single one million",        [] { return single_to_text(1e6f); },                 " 1000000"},
    {"single 1234567",            [] { return single_to_text(1234567.0f); },           " 1234567"},
    {"single -1234567",           [] { return single_to_text(-1234567.0f); },          "-1234567"},
    {"single 1e7",                [] { return single_to_text(1e7f); },                 " 1E+07"},
    {"single 12345678",           [] { return single_to_text(12345678.0f); },          " 1.234568E+07"},
    {"single 123456789",          [] { return single_to_text(123456789.0f); },         " 1.234568E+08"},
    {"single 99999999",           [] { return single_to_text(99999999.0f); },          " 1E+08"},
    {"single 1e10",               [] { return single_to_text(1e10f); },                " 1E+10"},
    {"single 1e-5",               [] { return single_to_text(1e-5f); },                " .00001"},
    {"single 1e-7",               [] { return single_to_text(1e-7f); },                " .0000001"},
    {"single 1e-8",               [] { return single_to_text(1e-8f); },                " 1E-08"},
    {"single 0.00000123",         [] { return single_to_text(0.00000123f); },          " 1.23E-06"},
    {"single -1.5e-20",           [] { return single_to_text(-1.5e-20f); },            "-1.5E-20"},
    {"single 3.402823e38",        [] { return single_to_text(3.402823e38f); },         " 3.402823E+38"},
    {"single smallest subnormal", [] { return single_to_text(0x1p-149f); },            " 1.401298E-45"},
    {"single 0.99999994",         [] { return single_to_text(0.99999994f); },          " .9999999"},
    {"single 9999999.0",          [] { return single_to_text(9999999.0f); },           " 9999999"},
    // Non-finite values, as the bot's division by zero and overflow give them.
    {"single +inf",               [] { return single_to_text(std::numeric_limits<float>::infinity()); },  " inf"},
    {"single -inf",               [] { return single_to_text(-std::numeric_limits<float>::infinity()); }, "-inf"},
    {"single nan",                [] { return single_to_text(std::numeric_limits<float>::quiet_NaN()); }, " nan"},
    {"single nan, sign bit set",  [] { return single_to_text(-std::numeric_limits<float>::quiet_NaN()); }, " nan"},
    {"single overflow 3e38 * 10", [] { volatile float big = 3e38f; return single_to_text(big * 10.0f); }, " inf"},
    {"single 0 / 0 at run time",  [] { volatile float zero = 0.0f; return single_to_text(zero / zero); }, " nan"},
    // Double precision.
    {"double 1/3",                [] { return double_to_text(1.0 / 3.0); },            " .3333333333333333"},
    {"double 1e15",               [] { return double_to_text(1e15); },                 " 1000000000000000"},
    {"double 1e16",               [] { return double_to_text(1e16); },                 " 1D+16"},
    {"double 0.1 + 0.2",          [] { return double_to_text(0.1 + 0.2); },            " .3"},
    {"double 4.35 * 100",         [] { return double_to_text(4.35 * 100); },           " 435"},
    {"double 9.95",               [] { return double_to_text(9.95); },                 " 9.95"},
    // A 9 in the 16th digit rounds the counted digits to 15, but a 16-digit integer part
    // still shows its 16 digits in fixed point (found by the number-text fuzz target).
    {"double 1000000000008218.8", [] { return double_to_text(1000000000008218.8); },   " 1000000000008219"},
    {"double 0.9999999999999999", [] { return double_to_text(0.9999999999999999); },   " 1"},
    {"double 1e-17",              [] { return double_to_text(1e-17); },                " 1D-17"},
    {"double 1e300",              [] { return double_to_text(1e300); },                " 1D+300"},
    {"double 1e-300",             [] { return double_to_text(1e-300); },               " 1D-300"},
    {"double largest",            [] { return double_to_text(std::numeric_limits<double>::max()); }, " 1.797693134862316D+308"},
    {"double 9.999999999999999e20", [] { return double_to_text(9.999999999999999e20); }, " 1D+21"},
    {"double smallest subnormal", [] { return double_to_text(0x1p-1074); },            " 4.940656458412465D-324"},
    {"double -2.5",               [] { return double_to_text(-2.5); },                 "-2.5"},
    {"double -0",                 [] { return double_to_text(-0.0); },                 " 0"},
    {"double -0.001",             [] { return double_to_text(-0.001); },               "-.001"},
    {"double 1e-16",              [] { return double_to_text(1e-16); },                " .0000000000000001"},
    {"double -inf",               [] { return double_to_text(-std::numeric_limits<double>::infinity()); }, "-inf"},
    {"double nan",                [] { return double_to_text(std::numeric_limits<double>::quiet_NaN()); }, " nan"},
    // Extended precision goes through double.
    {"extended 1/3",              [] { return extended_to_text(1.0L / 3.0L); },        " .3333333333333333"},
    {"extended 0.1",              [] { return extended_to_text(0.1L); },               " .1"},
    {"extended 1e400",            [] { return extended_to_text(1e400L); },             " inf"},
    {"extended -1e400",           [] { return extended_to_text(-1e400L); },            "-inf"},
    // Integers: sign column, digits, nothing else.
    {"int64 3",                   [] { return int64_to_text(3); },                     " 3"},
    {"int64 -1",                  [] { return int64_to_text(-1); },                    "-1"},
    {"int64 0",                   [] { return int64_to_text(0); },                     " 0"},
    {"int64 most negative",       [] { return int64_to_text(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
    {"int64 largest",             [] { return int64_to_text(std::numeric_limits<int64_t>::max()); }, " 9223372036854775807"},
    {"int32 most negative",       [] { return int32_to_text(std::numeric_limits<int32_t>::min()); }, "-2147483648"},
    {"int16 most negative",       [] { return int16_to_text(std::numeric_limits<int16_t>::min()); }, "-32768"},
    {"int8 most negative",        [] { return int8_to_text(std::numeric_limits<int8_t>::min()); },   "-128"},
    {"int8 127",                  [] { return int8_to_text(127); },                    " 127"},
    {"uint64 largest",            [] { return uint64_to_text(std::numeric_limits<uint64_t>::max()); }, " 18446744073709551615"},
    {"uint32 largest",            [] { return uint32_to_text(std::numeric_limits<uint32_t>::max()); }, " 4294967295"},
    {"uint16 largest",            [] { return uint16_to_text(std::numeric_limits<uint16_t>::max()); }, " 65535"},
    {"uint8 255",                 [] { return uint8_to_text(255); },                   " 255"},
    {"uint8 0",                   [] { return uint8_to_text(0); },                     " 0"},
};
// clang-format on

TEST_F(NumberText, ConvertsToConsoleText) {
  // The results are not freed inside the loop. They pile up in the temp list until TearDown, so
  // the table also runs the converters with many live temporaries around them.
  for (const TextCase& c : text_cases) {
    rt_string* s = c.convert();
    EXPECT_EQ(text_of(s), c.expected) << c.what;
  }
}

// Results are statement temporaries: listed in temp_list and gone after the cleanup.
TEST_F(NumberText, ResultsAreTemporariesReleasedByCleanup) {
  // Read before the first conversion, so the slots counted below belong to the loop alone.
  const uint32_t mark = temp_next();
  for (const TextCase& c : text_cases) {
    rt_string* s = c.convert();
    EXPECT_EQ(s->is_temp, 1) << c.what;
    // Slot 0 of the temp list stays unused, so a temp_index of 0 stands for a string that is not
    // listed as a temporary.
    EXPECT_NE(s->temp_index, 0u) << c.what;
    // Read-only temporaries are views of literals. Number text is written into bytes made for it,
    // so the flag must stay clear.
    EXPECT_EQ(s->is_readonly, 0) << c.what;
  }
  // Exactly one slot per row: a converter that left a helper temporary behind would push the count
  // higher.
  EXPECT_EQ(temp_next(), mark + std::size(text_cases));
  // A value other than 0 shows that the second argument really comes back. The check after it
  // shows that the list shrank to the mark.
  EXPECT_EQ(string_cleanup(mark, 7), 7);
  EXPECT_EQ(temp_next(), mark);
}

// A result survives the conversions that follow it (each has bytes of its own).
TEST_F(NumberText, EachResultKeepsItsOwnBytes) {
  // All three strings are made before the first is read. A converter that reused one shared buffer
  // would leave the earlier results showing the later text.
  rt_string* first = int64_to_text(std::numeric_limits<int64_t>::min());
  rt_string* second = double_to_text(std::numeric_limits<double>::max());
  rt_string* third = single_to_text(-1.5f);
  EXPECT_EQ(text_of(first), "-9223372036854775808");
  // A minus and 19 digits make 20 characters, and no int64 has a longer text, so this row fills
  // the string to its last byte.
  EXPECT_EQ(first->length, 20);  // the whole reserve of int64_to_text
  EXPECT_EQ(text_of(second), " 1.797693134862316D+308");
  EXPECT_EQ(text_of(third), "-1.5");
}

// --- Rounding to integers ---------------------------------------------------------------

constexpr int64_t int64_top_bit = std::numeric_limits<int64_t>::min();
// The most negative value of a width is what the rounding table expects for NaN and the
// infinities. This one is held as int64_t so it can be compared with the widened results: it stays
// -2147483648.
constexpr int64_t int32_top_bit = std::numeric_limits<int32_t>::min();

// The functions differ past their range. round_to_int64 keeps the low 64 bits of values from 2^63
// to below 2^64, so 2^64 - 1 gives -1 and 2^63 + 1 gives the top bit plus one, while
// round_to_int64_signed gives the top bit for 1e19. The rows next to 2^63 and 2^64 need a long
// double with at least 64 significant bits: with 53, the argument 2^63 - 1 would already be 2^63.
struct RoundCase {
  const char* what;
  // The int32 rows widen their result with int64_t{...}. The braces accept no narrowing, so a
  // change of the function's return type to something wider than int64_t would fail to compile.
  int64_t (*round)();
  // Range is judged after rounding. 2147483647.5 goes to the even neighbour 2147483648, which no
  // int32 holds, so the top bit is expected; -2147483648.5 goes to -2147483648, which fits and is
  // a true result.
  int64_t expected;
};

// clang-format off
const RoundCase round_cases[] = {
    {"int64 2.5",            [] { return round_to_int64(2.5L); },                     2},
    {"int64 3.5",            [] { return round_to_int64(3.5L); },                     4},
    {"int64 -2.5",           [] { return round_to_int64(-2.5L); },                    -2},
    {"int64 -3.5",           [] { return round_to_int64(-3.5L); },                    -4},
    {"int64 0.5",            [] { return round_to_int64(0.5L); },                     0},
    {"int64 -0.5",           [] { return round_to_int64(-0.5L); },                    0},
    {"int64 1.5",            [] { return round_to_int64(1.5L); },                     2},
    {"int64 2.4999",         [] { return round_to_int64(2.4999L); },                  2},
    {"int64 -7.6",           [] { return round_to_int64(-7.6L); },                    -8},
    {"int64 1e19",           [] { return round_to_int64(1e19L); },                    static_cast<int64_t>(10000000000000000000ull)},
    {"int64 1e20",           [] { return round_to_int64(1e20L); },                    int64_top_bit},
    {"int64 2^63 - 1",       [] { return round_to_int64(0x1p63L - 1); },              std::numeric_limits<int64_t>::max()},
    {"int64 2^63 - 0.5",     [] { return round_to_int64(0x1p63L - 0.5L); },           int64_top_bit},  // rounds to 2^63
    {"int64 2^63",           [] { return round_to_int64(0x1p63L); },                  int64_top_bit},
    {"int64 2^63 + 1",       [] { return round_to_int64(0x1p63L + 1); },              int64_top_bit + 1},
    {"int64 2^64 - 1",       [] { return round_to_int64(0x1p64L - 1); },              -1},
    {"int64 2^64",           [] { return round_to_int64(0x1p64L); },                  int64_top_bit},
    {"int64 -2^63",          [] { return round_to_int64(-0x1p63L); },                 std::numeric_limits<int64_t>::min()},
    {"int64 -2^63 - 1",      [] { return round_to_int64(-0x1p63L - 1); },             int64_top_bit},
    {"int64 +inf",           [] { return round_to_int64(std::numeric_limits<long double>::infinity()); },  int64_top_bit},
    {"int64 -inf",           [] { return round_to_int64(-std::numeric_limits<long double>::infinity()); }, int64_top_bit},
    {"int64 nan",            [] { return round_to_int64(std::numeric_limits<long double>::quiet_NaN()); }, int64_top_bit},
    {"int64 single 123456789 widened", [] { return round_to_int64(static_cast<long double>(123456789.0f)); }, 123456792},
    {"signed 2.5",           [] { return round_to_int64_signed(2.5L); },              2},
    {"signed -3.5",          [] { return round_to_int64_signed(-3.5L); },             -4},
    {"signed 2^63 - 1",      [] { return round_to_int64_signed(0x1p63L - 1); },       std::numeric_limits<int64_t>::max()},
    {"signed 1e19",          [] { return round_to_int64_signed(1e19L); },             int64_top_bit},
    {"signed nan",           [] { return round_to_int64_signed(std::numeric_limits<long double>::quiet_NaN()); }, int64_top_bit},
    {"int32 single 2.5",     [] { return int64_t{round_single_to_int32(2.5f)}; },     2},
    {"int32 single -2.5",    [] { return int64_t{round_single_to_int32(-2.5f)}; },    -2},
    {"int32 single 2^31-128", [] { return int64_t{round_single_to_int32(2147483520.0f)}; }, 2147483520},
    {"int32 single 2^31",    [] { return int64_t{round_single_to_int32(2147483648.0f)}; },  int32_top_bit},
    {"int32 single -2^31",   [] { return int64_t{round_single_to_int32(-2147483648.0f)}; }, -2147483648},
    {"int32 single inf",     [] { return int64_t{round_single_to_int32(std::numeric_limits<float>::infinity())}; }, int32_top_bit},
    {"int32 single nan",     [] { return int64_t{round_single_to_int32(std::numeric_limits<float>::quiet_NaN())}; }, int32_top_bit},
    {"int32 double 3.5",     [] { return int64_t{round_double_to_int32(3.5)}; },      4},
    {"int32 double 2^31-0.6", [] { return int64_t{round_double_to_int32(2147483647.4)}; }, 2147483647},
    {"int32 double 2^31-0.5", [] { return int64_t{round_double_to_int32(2147483647.5)}; }, int32_top_bit},
    {"int32 double -2^31-0.5", [] { return int64_t{round_double_to_int32(-2147483648.5)}; }, -2147483648},  // to even
    {"int32 double -2^31-1.5", [] { return int64_t{round_double_to_int32(-2147483649.5)}; }, int32_top_bit},
    {"int32 double -2^31+0.5", [] { return int64_t{round_double_to_int32(-2147483647.5)}; }, -2147483648},
    {"int32 double 1e10",    [] { return int64_t{round_double_to_int32(1e10)}; },     int32_top_bit},
};
// clang-format on

TEST(RoundToInteger, RoundsHalvesToEvenAndMarksWhatDoesNotFit) {
  // The most negative value serves both as a real result and as the mark for what does not fit.
  // The rows for 2^31 and -2^31 therefore expect the same number, and a caller cannot tell them
  // apart from the result.
  for (const RoundCase& c : round_cases) {
    EXPECT_EQ(c.round(), c.expected) << c.what;
  }
}

// --- Against a plain printf transcription of the rules ----------------------------------
//
// Written the slow, obvious way: "% .6E" / "% .15E" through snprintf, the exponent
// padded to three digits, the zero walk, then "% .nf" or the exponent form.

std::string reference_text(double value, bool single) {
  // The digit count fixes the columns of form that the code below indexes: sign at 0, first digit
  // at 1, point at 2, decimals from 3, "E" at digits + 2, its sign at digits + 3 and three
  // exponent digits from digits + 4. Infinity and NaN have no such columns, so callers must filter
  // them out first.
  const int digits = single ? 7 : 16;
  // The longest text is a double's: sign, digit, point, 15 decimals, "E", sign and three exponent
  // digits, 23 characters and the NUL.
  char form[64];
  // Each call overwrites form from value itself. That matters for the second call below, which
  // must round the number afresh and not round digits that were already rounded.
  auto exponential = [&](int decimals) {
    char format[16];
    // "%%" leaves one percent sign, so 6 decimals build "% .6E". The space flag prints a blank
    // where a plus would stand, which keeps the digits in the same columns for both signs.
    std::snprintf(format, sizeof format, "%% .%dE", decimals);
    const int length = std::snprintf(form, sizeof form, format, value);
    const int sign_at = decimals + 4;  // sign column, digit, ".", decimals, "E"
    // What follows the exponent's sign is its digits. For 1e7f the text is " 1.000000E+07": length
    // 13, sign_at 10, so 13 - 10 - 1 = 2 and the exponent becomes "+007". printf already writes
    // three digits for 1E+300, which stays as it is.
    if (length - sign_at - 1 == 2) {
      // Source and target overlap, so this has to be memmove and not memcpy.
      std::memmove(form + sign_at + 2, form + sign_at + 1, 3);  // two digits and the NUL
      form[sign_at + 1] = '0';
    }
  };
  // One digit stands before the point, so the decimals are one fewer than the significant digits.
  exponential(digits - 1);
  // Index 17 is the last of the 15 decimals, the 16th significant digit. 4.35 * 100 is slightly
  // below 435 and prints as 4.349999999999999E+02; its closing 9 sends it back for 15 digits,
  // which round to 4.35000000000000E+02 and end as " 435".
  if (!single && form[17] == '9') {
    exponential(14);
    std::memmove(form + 18, form + 17, 6);  // "E", sign, three digits, NUL
    // The zero fills the column the shorter form lacks, so the indexes based on 16 digits still
    // hold. The walk below drops it like any other trailing zero.
    form[17] = '0';
  }

  int count = digits;
  // Goes from the last decimal back to the first digit, stepping over the point and stopping at
  // the first nonzero digit. For 100 the digits 1.000000 lose six zeros and count ends at 1.
  for (int i = digits + 1; i >= 1; --i) {
    if (form[i] == '0') {
      --count;
    } else if (form[i] != '.') {
      break;
    }
  }
  // A nonzero value has a nonzero first digit, so count reaches 0 just for zero. Returning here
  // also drops the minus that printf writes for -0.
  if (count == 0) return " 0";

  // Starts at the exponent's sign, so "+007" reads as 7. atoi works in base ten, and the padding
  // zeros do not change the number.
  const int exponent = std::atoi(form + digits + 3);
  // The second condition limits the places after the point to 7 for single and 16 for double. 1e-7
  // has exponent -7 and one digit, -7 - 1 = -8, and stays fixed; 0.00000123 has exponent -6 and
  // three digits, -9, and becomes 1.23E-06 although it is the larger number.
  const bool fixed = single ? (exponent <= 6 && exponent - count >= -8)
                            : (exponent <= 15 && exponent - count >= -17);
  if (fixed) {
    // The places needed to show the last counted digit. 2.5 has count 2 and exponent 0, giving 1;
    // 100 has count 1 and exponent 2, giving -2, which is raised to 0 because a whole number needs
    // no decimals.
    const int decimals = std::max(count - exponent - 1, 0);
    char format[16];
    // The double branch writes the precision with two digits, "03" for 3, and printf reads both
    // alike.
    std::snprintf(format, sizeof format, single ? "%% .%df" : "%% .%02df", decimals);
    char text[64];
    // Prints value again and not the counted digits. 1000000000008218.8 was cut to 15 digits by
    // the 9 rule, yet with 0 decimals this call still shows all 16 digits of its integer part,
    // 1000000000008219.
    std::snprintf(text, sizeof text, format, value);
    std::string result = text;
    // Index 0 is the sign column, so index 1 is the first digit. Values below one arrive as
    // "-0.25" and leave as "-.25"; the sign column stays in place.
    if (result[1] == '0') result.erase(1, 1);
    return result;
  }
  // The first two characters are the sign column and the leading digit.
  std::string result(form, 2);
  // The point appears only with digits behind it: 1e7 gives "1E+07" and 12345678 gives
  // "1.234568E+07".
  if (count > 1) result += "." + std::string(form + 3, static_cast<size_t>(count - 1));
  result += single ? 'E' : 'D';
  result += form[digits + 3];
  // Skips the padding zero put in above, so 1e16 ends in "+16", while 1e300 keeps its three
  // digits. Small exponents keep two digits, as in "+07".
  result += std::string(form + digits + (std::abs(exponent) >= 100 ? 4 : 5));
  return result;
}

// Calls the formatter directly, without making an rt_string. That is why the comparison tests are
// plain TESTs with no reset or cleanup. The returned length sets the size of the string, so no NUL
// is expected in the buffer.
std::string formatted_single(float value) {
  char text[number_text_capacity];
  return std::string(text, format_single(value, text));
}

// Takes text and length as the single version does, but the value must arrive as a double: passing
// it through float would change its digits.
std::string formatted_double(double value) {
  char text[number_text_capacity];
  return std::string(text, format_double(value, text));
}

// Values a user types or the bot computes: short decimals and their sums and products.
double typed_value(std::mt19937_64& random) {
  // The remainder is unsigned, so it is converted before the subtraction, which could otherwise
  // wrap. Remainders 0 to 2000000 become whole numbers from -1000000 to 1000000.
  const double whole = static_cast<double>(random() % 2000001) - 1000000.0;
  // The divisor runs from 1 to 10^11. A whole of 435 with power 2 gives 4.35.
  const double scale = std::pow(10.0, static_cast<double>(random() % 12));
  // The whole can be 0, so callers that divide by a typed value may get infinity or NaN and must
  // test for it.
  return whole / scale;
}

TEST(NumberTextReference, SingleMatchesPrintfRulesForRandomBitPatterns) {
  std::mt19937_64 random(20240611);
  // Counts compared values, not draws, so skipped patterns do not shrink the sample.
  int compared = 0;
  while (compared < 300000) {
    const uint32_t bits = static_cast<uint32_t>(random());
    float value;
    // Copying the bytes reads the pattern as a float without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    // Patterns with all exponent bits set are infinities or NaNs, about one in 256 for a float.
    // The reference cannot lay them out, and the table above covers them.
    if (!std::isfinite(value)) continue;
    ++compared;
    const std::string expected = reference_text(value, true);
    // Stops at the first mismatch, since a broken rule would otherwise fail thousands of times.
    // The bits are printed because they identify the float exactly.
    ASSERT_EQ(formatted_single(value), expected) << "bits 0x" << std::hex << bits;
  }
}

TEST(NumberTextReference, SingleMatchesPrintfRulesForTypedValues) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    // Separate statements fix the order of the two draws, so the seed gives the same pair in every
    // run.
    const float a = static_cast<float>(typed_value(random));
    const float b = static_cast<float>(typed_value(random));
    // float operands keep the arithmetic results typed as float. Sums and quotients bring in
    // rounding residue such as a digit off in the last place, which short decimals alone seldom
    // show.
    for (const float value : {a, a + b, a - b, a * b, a / b}) {
      if (!std::isfinite(value)) continue;
      ASSERT_EQ(formatted_single(value), reference_text(value, true))
          << std::hexfloat << value << " from " << a << ", " << b;
    }
  }
}

TEST(NumberTextReference, DoubleMatchesPrintfRulesForRandomBitPatterns) {
  std::mt19937_64 random(1989);
  int compared = 0;
  while (compared < 300000) {
    // One draw fills all 64 bits, so sign, exponent and fraction vary together and most values
    // fall into the exponent form.
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ++compared;
    ASSERT_EQ(formatted_double(value), reference_text(value, false))
        << "bits 0x" << std::hex << bits;
  }
}

// Random bit patterns rarely land in the fixed-point range; these do, and many of them hit
// the 9-in-the-16th-digit rewrite.
TEST(NumberTextReference, DoubleMatchesPrintfRulesInTheFixedRange) {
  std::mt19937_64 random(42);
  // The powers reach past both ends of the fixed range, below 1e-16 and above 1e15, so the switch
  // to the exponent form is crossed on either side.
  std::uniform_real_distribution<double> exponent(-19.0, 17.0);
  for (int i = 0; i < 100000; ++i) {
    const double a = typed_value(random);
    const double b = typed_value(random);
    // A power with a fractional exponent seldom has a short decimal form, so this value tends to
    // use all 16 digits, unlike the typed ones beside it.
    const double scaled = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
    for (const double value : {a, a + b, a * b, a / b, scaled}) {
      if (!std::isfinite(value)) continue;
      ASSERT_EQ(formatted_double(value), reference_text(value, false)) << std::hexfloat << value;
    }
  }
}

// The text never exceeds the reserve of the string it goes into, whatever the value.
TEST(NumberTextReference, TextFitsTheReserve) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t bits = random();
    float single;
    double wide;
    // One draw serves both widths: the low half is the float and the whole is the double.
    const uint32_t low = static_cast<uint32_t>(bits);
    std::memcpy(&single, &low, sizeof single);
    std::memcpy(&wide, &bits, sizeof wide);
    char text[number_text_capacity];
    // Nothing is filtered here, so infinities and NaNs are measured too. The longest finite forms
    // are 13 characters for a single, such as "-1.234568E+07", and 23 for a double with a
    // three-digit exponent, which leaves room under both limits.
    ASSERT_LE(format_single(single, text), 16u) << std::hexfloat << single;
    ASSERT_LE(format_double(wide, text), 32u) << std::hexfloat << wide;
  }
}

}  // namespace
