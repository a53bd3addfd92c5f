// Fuzz target: number text over arbitrary bit patterns: single_to_text, double_to_text, the
// integer forms, and the roundings to integers. Invariants:
//   - the text fits its reserve and the longest form stated for it (13 characters for a
//     single, 23 for a double, the integer widths' own);
//   - a floating text reads back as the value rounded at the precision it shows, as the C
//     library's "%.*f" or "%.*E" round it;
//   - its digits are the counted ones: the C library's "%.*E" of the value with 7
//     significant digits for single, 16 or (with a 9 as the 16th) 15 for double, trailing
//     zeros dropped; fixed point is used exactly inside the stated exponent range, with
//     just the decimals those digits need, the E or D form outside it;
//   - integer texts are the C library's "% lld" / " %llu";
//   - roundings agree with nearbyint in round-to-nearest-even, or give the top-bit pattern.
#include <algorithm>
#include <cfenv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "strings/number_text.h"
#include "strings/rt_string.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool initialised = [] {
  reset_string_system();
  return true;
}();

std::string text_of(const rt_string* s) {
  return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
}

// A decimal number as its significant digits (no leading or trailing zeros) and the
// decimal exponent of its first digit; zero is no digits.
struct Decimal {
  std::string digits;
  int exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal normalised(const std::string& mantissa, int exponent_of_point) {
  // mantissa: digits with at most one '.'; exponent_of_point: the value is mantissa * 10^e.
  std::string digits;
  int point = -1;
  for (const char c : mantissa) {
    if (c == '.') {
      point = static_cast<int>(digits.size());
    } else {
      digits.push_back(c);
    }
  }
  if (point < 0) point = static_cast<int>(digits.size());
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {};
  const size_t last = digits.find_last_not_of('0');
  Decimal result;
  result.digits = digits.substr(first, last - first + 1);
  result.exponent = point - static_cast<int>(first) - 1 + exponent_of_point;
  return result;
}

// The console's text without its sign column, as a Decimal; also says whether it used an
// exponent letter.
Decimal read_back(const std::string& text, char letter, bool& exponent_form) {
  const std::string body = text.substr(1);
  const size_t at = body.find(letter);
  exponent_form = at != std::string::npos;
  if (!exponent_form) return normalised(body, 0);
  const std::string exponent = body.substr(at + 1);
  FUZZ_CHECK(exponent.size() >= 3 && (exponent[0] == '+' || exponent[0] == '-'),
             "exponent \"%s\" in \"%s\"", exponent.c_str(), text.c_str());
  return normalised(body.substr(0, at), std::stoi(exponent));
}

// The reference: "%.*E" with the given significant digits, trailing zeros dropped.
Decimal reference(double value, int significant) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*E", significant - 1, std::fabs(value));
  const std::string text(buffer);
  const size_t at = text.find('E');
  return normalised(text.substr(0, at), std::stoi(text.substr(at + 1)));
}

void check_floating(double value, const std::string& text, bool single) {
  const size_t reserve = single ? 16 : 32;
  const size_t longest = single ? 13 : 23;
  FUZZ_CHECK(text.size() <= longest && text.size() <= reserve, "\"%s\" is too long", text.c_str());
  if (std::isnan(value)) {
    FUZZ_CHECK(text == " nan", "NaN reads \"%s\"", text.c_str());
    return;
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(text == (value < 0 ? "-inf" : " inf"), "infinity reads \"%s\"", text.c_str());
    return;
  }
  // The digits that count: 7 (single) or 16 (double; 15 when the 16th is a 9), rounded
  // from the exact value, trailing zeros dropped. They decide the form.
  int significant = single ? 7 : 16;
  if (!single) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15E", std::fabs(value));
    if (buffer[16] == '9') significant = 15;  // d.ddddddddddddddd: the 16th digit
  }
  const Decimal counted = reference(value, significant);
  if (counted.digits.empty()) {
    FUZZ_CHECK(text == " 0", "zero reads \"%s\"", text.c_str());
    return;
  }
  FUZZ_CHECK(text[0] == (value < 0 ? '-' : ' '), "sign column of \"%s\"", text.c_str());
  bool exponent_form = false;
  const Decimal shown = read_back(text, single ? 'E' : 'D', exponent_form);
  const int count = static_cast<int>(counted.digits.size());
  const bool fixed = single ? counted.exponent <= 6 && counted.exponent - count >= -8
                            : counted.exponent <= 15 && counted.exponent - count >= -17;
  FUZZ_CHECK(fixed != exponent_form, "%.17g in the wrong form: \"%s\"", value, text.c_str());
  if (exponent_form) {
    // The mantissa is exactly the counted digits.
    FUZZ_CHECK(shown == counted, "%.17g reads \"%s\", expected digits %s at exponent %d", value,
               text.c_str(), counted.digits.c_str(), counted.exponent);
    return;
  }
  FUZZ_CHECK(text.size() < 3 || text.compare(1, 2, "0.") != 0, "a 0 before the point: \"%s\"",
             text.c_str());
  // Fixed point: the value rounded to the decimals shown. That is the counted digits, except
  // where the integer part alone is longer than them (a 16-digit integer part after a 9).
  const size_t point = text.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(value));
  const Decimal rounded = normalised(buffer, 0);
  FUZZ_CHECK(shown == rounded, "%.17g reads \"%s\", not \"%s\" at its precision", value,
             text.c_str(), buffer);
  FUZZ_CHECK(decimals == std::max(count - counted.exponent - 1, 0),
             "%.17g shows %d decimals in \"%s\"", value, decimals, text.c_str());
}

template <typename Integer>
void check_integer(Integer value, rt_string* (*convert)(Integer), size_t reserve) {
  const uint32_t mark = temp_next();
  const std::string text = text_of(convert(value));
  string_cleanup(mark, 0);
  char expected[32];
  if constexpr (std::is_signed_v<Integer>) {
    std::snprintf(expected, sizeof expected, "% lld", static_cast<long long>(value));
  } else {
    std::snprintf(expected, sizeof expected, " %llu", static_cast<unsigned long long>(value));
  }
  FUZZ_CHECK(text == expected, "\"%s\", expected \"%s\"", text.c_str(), expected);
  FUZZ_CHECK(text.size() <= reserve, "\"%s\" passes its reserve", text.c_str());
}

// nearbyint in round-to-nearest-even, or the top-bit pattern when it does not fit.
template <typename Result>
Result reference_round(long double value, long double low, long double high) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyint(value);
  std::fesetround(saved);
  if (!(rounded >= low && rounded < high)) return std::numeric_limits<Result>::min();
  return static_cast<Result>(rounded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)initialised;
  FuzzInput input(data, size);
  while (!input.empty()) {
    const uint32_t mark = temp_next();
    switch (input.byte() % 6) {
      case 0: {
        const float value = input.bits<float>();
        check_floating(static_cast<double>(value), text_of(single_to_text(value)), true);
        const int32_t expected = reference_round<int32_t>(value, -2147483648.0L, 2147483648.0L);
        FUZZ_CHECK(round_single_to_int32(value) == expected, "round_single_to_int32(%.9g)",
                   static_cast<double>(value));
        break;
      }
      case 1: {
        const double value = input.bits<double>();
        check_floating(value, text_of(double_to_text(value)), false);
        const int32_t expected = reference_round<int32_t>(value, -2147483648.0L, 2147483648.0L);
        FUZZ_CHECK(round_double_to_int32(value) == expected, "round_double_to_int32(%.17g)", value);
        const int64_t expected64 = reference_round<int64_t>(value, -0x1p63L, 0x1p63L);
        FUZZ_CHECK(round_to_int64_signed(value) == expected64, "round_to_int64_signed(%.17g)",
                   value);
        // From 2^63 up to 2^64: the unsigned pattern.
        int64_t expected_unsigned = expected64;
        if (value >= 0x1p63 && value < 0x1p64) {
          expected_unsigned = static_cast<int64_t>(
              static_cast<uint64_t>(reference_round<int64_t>(value - 0x1p63L, 0, 0x1p63L)) |
              (uint64_t{1} << 63));
        }
        FUZZ_CHECK(round_to_int64(value) == expected_unsigned, "round_to_int64(%.17g)", value);
        break;
      }
      case 2:
        check_integer<int64_t>(input.bits<int64_t>(), int64_to_text, 20);
        check_integer<uint64_t>(input.bits<uint64_t>(), uint64_to_text, 21);
        break;
      case 3:
        check_integer<int32_t>(input.bits<int32_t>(), int32_to_text, 11);
        check_integer<uint32_t>(input.bits<uint32_t>(), uint32_to_text, 11);
        break;
      case 4:
        check_integer<int16_t>(input.bits<int16_t>(), int16_to_text, 6);
        check_integer<uint16_t>(input.bits<uint16_t>(), uint16_to_text, 6);
        break;
      default:
        check_integer<int8_t>(input.bits<int8_t>(), int8_to_text, 4);
        check_integer<uint8_t>(input.bits<uint8_t>(), uint8_to_text, 4);
        break;
    }
    string_cleanup(mark, 0);
  }
  return 0;
}
