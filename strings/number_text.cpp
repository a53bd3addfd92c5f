// Number text: the console's text of integers and floating values, and rounding to integers.
//
// A floating value takes three steps. First it is written in exponential form with a
// fixed number of significant digits (7 for single, 16 for double) and a three-digit
// exponent: the "intermediate form", indexed from 0 as
//
//   single  [0] sign  [1] digit  [2] "."  [3..8]  digits  [9]  E  [10] sign  [11..13] exp
//   double  [0] sign  [1] digit  [2] "."  [3..17] digits  [18] E  [19] sign  [20..22] exp
//
// Then the trailing zeros of that form tell how many digits are significant. Last, a value
// of modest size is written again in fixed point with just enough decimals for those
// digits (and the 0 before the point dropped), and anything else is cut out of the
// intermediate form as mantissa and exponent.
//
// The digits come from std::to_chars, which rounds correctly from the exact binary value
// like a printf "%E" / "%f" conversion, but is locale-free and several times faster. The
// sign column is written here: a space for a value that is not negative, "-" otherwise.
//
// Each conversion formats into a buffer on its own stack, so unlike a shared scratch
// buffer the core is re-entrant; only the string heap ties the wrappers to one thread.
#include "strings/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// How single and double precision differ. The index positions of the intermediate form
// follow from `digits`: the last digit sits at digits + 1, the exponent letter at
// digits + 2, the exponent sign at digits + 3 and the exponent's three digits after it.
struct FloatLayout {
  int digits;              // significant digits of the intermediate form
  int max_fixed_exponent;  // fixed point only up to this exponent...
  int min_fixed_gap;       // ...and while exponent minus digit count is at least this
  char exponent_letter;    // letter of the exponent form in the result
  bool reformat_on_nine;   // a 9 as last digit: redo with one digit less (see below)
  uint32_t reserve;        // bytes reserved for the result string
};

// clang-format off
constexpr FloatLayout float_layouts[] = {
    /* 0 single */ {7,  6,  -8, 'E', false, 16},
    /* 1 double */ {16, 15, -17, 'D', true,  32},
};
// clang-format on
static_assert(std::size(float_layouts) == 2);

constexpr const FloatLayout& single_layout = float_layouts[0];
constexpr const FloatLayout& double_layout = float_layouts[1];

// Writes `value` as "% .<decimals>E" would, with the exponent widened to three digits:
// sign column, one digit, ".", the decimals, "E", exponent sign, three exponent digits.
// Returns the length, decimals + 8. `value` must be finite.
size_t write_exponential_form(double value, int decimals, char* form) {
  char scratch[number_text_capacity];
  const auto written = std::to_chars(scratch, scratch + sizeof scratch, std::fabs(value),
                                     std::chars_format::scientific, decimals);
  // scratch holds "d.ddd...e+XX", or "e+XXX" for exponents of 100 and more.
  const size_t mantissa = static_cast<size_t>(decimals) + 2;
  const size_t exponent_digits = static_cast<size_t>(written.ptr - scratch) - mantissa - 2;

  form[0] = std::signbit(value) ? '-' : ' ';
  std::memcpy(form + 1, scratch, mantissa);
  form[mantissa + 1] = 'E';
  form[mantissa + 2] = scratch[mantissa + 1];
  char* exponent = form + mantissa + 3;
  if (exponent_digits == 2) {
    exponent[0] = '0';
    exponent[1] = scratch[mantissa + 2];
    exponent[2] = scratch[mantissa + 3];
  } else {
    std::memcpy(exponent, scratch + mantissa + 2, 3);
  }
  return mantissa + 6;
}

// Infinities keep their sign column: " inf", "-inf". A NaN always shows " nan": it has no
// sign worth showing, and the sign bit of 0/0 depends on whether the processor or the
// compiler did the division (the processor's default NaN has the bit set, the folded
// constant does not), so following it would print 0/0 differently from build to build.
size_t write_non_finite(double value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, " nan", 4);
  } else {
    std::memcpy(out, value < 0 ? "-inf" : " inf", 4);
  }
  return 4;
}

size_t format_floating(double value, const FloatLayout& layout, char* out) {
  if (!std::isfinite(value)) return write_non_finite(value, out);

  const int last_digit = layout.digits + 1;
  char form[number_text_capacity];
  write_exponential_form(value, layout.digits - 1, form);

  // Double precision: a 9 in the 16th digit is noise of the binary value more often than a
  // digit the user meant (4.35 * 100 is 434.99999999999994). Round to 15 digits instead
  // and let the 16th be a 0, so that the walk below drops it.
  if (layout.reformat_on_nine && form[last_digit] == '9') {
    write_exponential_form(value, layout.digits - 2, form);
    std::memmove(form + last_digit + 1, form + last_digit, 5);  // "E", sign, 3 digits
    form[last_digit] = '0';
  }

  // Significant digits: every trailing 0 of the mantissa takes one away.
  int count = layout.digits;
  for (int i = last_digit; i >= 1; --i) {
    if (form[i] == '0') {
      --count;
    } else if (form[i] != '.') {
      break;
    }
  }
  if (count == 0) {  // zero, negative zero included
    out[0] = ' ';
    out[1] = '0';
    return 2;
  }

  const char exponent_sign = form[layout.digits + 3];
  const char* exponent_digits = form + layout.digits + 4;
  int exponent = (exponent_digits[0] - '0') * 100 + (exponent_digits[1] - '0') * 10 +
                 (exponent_digits[2] - '0');
  if (exponent_sign == '-') exponent = -exponent;

  if (exponent <= layout.max_fixed_exponent && exponent - count >= layout.min_fixed_gap) {
    // Fixed point with just the decimals the significant digits need; the range above keeps
    // them within 7 (single) or 16 (double).
    const int decimals = std::max(count - exponent - 1, 0);
    out[0] = form[0];
    const auto written = std::to_chars(out + 1, out + number_text_capacity, std::fabs(value),
                                       std::chars_format::fixed, decimals);
    size_t length = static_cast<size_t>(written.ptr - out);
    // " 0.5" becomes " .5", "-0.25" becomes "-.25".
    if (out[1] == '0' && length > 2) {
      std::memmove(out + 1, out + 2, length - 2);
      --length;
    }
    return length;
  }

  // Exponent form: first digit, the other significant digits after a point, the letter,
  // and the exponent in two digits unless it needs three.
  size_t length = 0;
  out[length++] = form[0];
  out[length++] = form[1];
  if (count > 1) {
    out[length++] = '.';
    std::memcpy(out + length, form + 3, static_cast<size_t>(count - 1));
    length += static_cast<size_t>(count - 1);
  }
  out[length++] = layout.exponent_letter;
  out[length++] = exponent_sign;
  const size_t shown = (exponent >= 100 || exponent <= -100) ? 3 : 2;
  std::memcpy(out + length, exponent_digits + (3 - shown), shown);
  return length + shown;
}

// A temporary heap string of `reserve` bytes holding the first `length` bytes of `text`.
rt_string* text_result(const char* text, size_t length, uint32_t reserve) {
  rt_string* result = string_new(reserve, true);
  std::memcpy(result->bytes, text, length);
  result->length = static_cast<int32_t>(length);
  return result;
}

rt_string* signed_result(int64_t value, uint32_t reserve) {
  char text[number_text_capacity];
  return text_result(text, format_int64(value, text), reserve);
}

rt_string* unsigned_result(uint64_t value, uint32_t reserve) {
  char text[number_text_capacity];
  return text_result(text, format_uint64(value, text), reserve);
}

// Nearest integer, halves to the even neighbour. Done by hand rather than through the
// floating-point environment, so no other code's rounding mode can change the answer.
long double round_half_even(long double value) {
  long double rounded = std::round(value);  // halves away from zero
  if (std::fabs(rounded - value) == 0.5L && std::fmod(rounded, 2.0L) != 0.0L) {
    rounded -= std::copysign(1.0L, value);
  }
  return rounded;
}

constexpr long double two_to_31 = 2147483648.0L;
constexpr long double two_to_63 = 9223372036854775808.0L;
constexpr uint64_t top_bit_64 = uint64_t{1} << 63;

// The rounded value as int64, or the top-bit pattern when it does not fit (NaN included).
int64_t int64_or_top_bit(long double rounded) {
  if (!(rounded >= -two_to_63 && rounded < two_to_63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

int32_t int32_or_top_bit(long double rounded) {
  if (!(rounded >= -two_to_31 && rounded < two_to_31)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// Narrowing an extended value beyond the double range is undefined in C++; give the
// infinity that IEEE rounding would give. The threshold is the largest double plus half
// its unit in the last place, from where round-to-nearest goes to infinity.
double narrow_to_double(long double value) {
  constexpr long double overflow_threshold =
      static_cast<long double>(std::numeric_limits<double>::max()) + 0x1p970L;
  if (std::isfinite(value) && std::fabs(value) >= overflow_threshold) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return value < 0 ? -infinity : infinity;
  }
  return static_cast<double>(value);
}

}  // namespace

size_t format_int64(int64_t value, char* out) {
  out[0] = value < 0 ? '-' : ' ';
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return static_cast<size_t>(std::to_chars(out + 1, out + number_text_capacity, magnitude).ptr -
                             out);
}

size_t format_uint64(uint64_t value, char* out) {
  out[0] = ' ';
  return static_cast<size_t>(std::to_chars(out + 1, out + number_text_capacity, value).ptr - out);
}

size_t format_single(float value, char* out) {
  return format_floating(static_cast<double>(value), single_layout, out);
}

size_t format_double(double value, char* out) {
  return format_floating(value, double_layout, out);
}

rt_string* int64_to_text(int64_t value) {
  return signed_result(value, 20);
}
rt_string* int32_to_text(int32_t value) {
  return signed_result(value, 11);
}
rt_string* int16_to_text(int16_t value) {
  return signed_result(value, 6);
}
rt_string* int8_to_text(int8_t value) {
  return signed_result(value, 4);
}
rt_string* uint64_to_text(uint64_t value) {
  return unsigned_result(value, 21);
}
rt_string* uint32_to_text(uint32_t value) {
  return unsigned_result(value, 11);
}
rt_string* uint16_to_text(uint16_t value) {
  return unsigned_result(value, 6);
}
rt_string* uint8_to_text(uint8_t value) {
  return unsigned_result(value, 4);
}

rt_string* single_to_text(float value) {
  char text[number_text_capacity];
  return text_result(text, format_single(value, text), single_layout.reserve);
}

rt_string* double_to_text(double value) {
  char text[number_text_capacity];
  return text_result(text, format_double(value, text), double_layout.reserve);
}

rt_string* extended_to_text(long double value) {
  return double_to_text(narrow_to_double(value));
}

int64_t round_to_int64(long double value) {
  // From 2^63 up: round what lies above 2^63 and put the top bit back, which gives the
  // unsigned 64-bit pattern of values below 2^64.
  if (value > 9223372036854775807.0L) {
    const long double rounded = round_half_even(value - two_to_63);
    if (!(rounded < two_to_63)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(static_cast<uint64_t>(rounded) | top_bit_64);
  }
  return int64_or_top_bit(round_half_even(value));
}

int64_t round_to_int64_signed(long double value) {
  return int64_or_top_bit(round_half_even(value));
}

int32_t round_single_to_int32(float value) {
  return int32_or_top_bit(round_half_even(static_cast<long double>(value)));
}

int32_t round_double_to_int32(double value) {
  return int32_or_top_bit(round_half_even(static_cast<long double>(value)));
}
