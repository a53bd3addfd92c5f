// The checker behind line input: is this text an acceptable value for a variable of this
// type, and what does the variable receive?
//
// Line input reads the whole typed line again after every keystroke: split_line cuts it into
// comma-separated values, and check_value judges the last one (the one being typed). Both
// are pure functions of their arguments, so the rules can be tested by tables and fuzzed
// without a screen or a keyboard. Texts are plain bytes; nothing here allocates.
//
// A value is checked as it is typed, so every rule must also accept each unfinished prefix
// of a good answer: "-", ".", "-.", "5.", "1E", "1E-" and "&H" are all acceptable states.
//
// Decimal texts are turned into numbers with std::from_chars, not the C library's scan
// conversion, because from_chars ignores the process locale: a window library that switches
// LC_NUMERIC to a decimal comma cannot change how "2.5" is read.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

// ---- Type codes ------------------------------------------------------------------------

inline constexpr int32_t input_type_string = 0x40000000;
inline constexpr int32_t input_type_floating = 0x20000000;
inline constexpr int32_t input_type_unsigned = 0x10000000;
inline constexpr int32_t input_type_bit_field = 0x01000000;   // checked, never stored
inline constexpr int32_t input_type_whole_line = 0x00000200;  // with the string bit, slot 1
inline constexpr int32_t input_type_width_mask = 0x000001FF;  // width in bits

// The two codes the bot passes.
inline constexpr int32_t input_type_bot_string = input_type_string;
inline constexpr int32_t input_type_bot_single = input_type_floating | 32;

// Bytes a numeric variable occupies: width / 8, as the code shifted right by 3, low 6 bits.
constexpr int32_t input_type_byte_count(int32_t type_code) {
  return (type_code >> 3) & 63;
}

// ---- Result of checking one value -------------------------------------------------------

enum class StoredKind {
  nothing,           // bit-field references and unsupported widths: checked only
  text,              // string variables: `text`
  single_precision,  // `number` holds the float exactly
  double_precision,  // `number`
  extended,          // `extended`, first 10 bytes of a 32-byte slot
  integer,           // `bits`, `byte_count` bytes, least significant first
};

struct CheckedValue {
  bool accepted = false;
  StoredKind stored = StoredKind::nothing;
  std::string_view text;     // string variables: the value as typed, nothing trimmed
  double number = 0;         // single and double precision
  long double extended = 0;  // extended precision
  uint64_t bits = 0;         // integers: two's complement bit pattern
  int32_t byte_count = 0;    // integers: how many bytes of `bits` are stored
};

// ---- Prefixed values: "&H" hexadecimal and "&O" octal ------------------------------------

enum class PrefixKind { none, hexadecimal, octal };

struct PrefixedValue {
  bool accepted = false;  // false also for texts that do not start with "&"
  PrefixKind kind = PrefixKind::none;
  int32_t digit_count = 0;
  uint64_t value = 0;
};

// Reads "&", "&H...", "&O..." (either case). A bare "&" or a prefix without digits yet is
// the value 0, so the user can type on. Up to 16 hex digits, or 22 octal digits of which a
// 22nd-from-the-right must be 0 or 1, fill exactly the 64 bits.
constexpr PrefixedValue read_prefixed_value(std::string_view text) {
  PrefixedValue result;
  if (text.empty() || text[0] != '&') return result;
  if (text.size() == 1) {
    result.accepted = true;
    return result;
  }
  const char letter = text[1];
  if (letter == 'H' || letter == 'h') {
    result.kind = PrefixKind::hexadecimal;
  } else if (letter == 'O' || letter == 'o') {
    result.kind = PrefixKind::octal;
  } else {
    return result;  // "&" with another letter is no prefix, and no decimal number either
  }
  const std::string_view digits = text.substr(2);
  const bool hex = result.kind == PrefixKind::hexadecimal;
  if (digits.size() > (hex ? 16u : 22u)) return result;
  if (!hex && digits.size() == 22 && digits[0] != '0' && digits[0] != '1') return result;
  for (const char c : digits) {
    uint64_t digit = 0;
    if (c >= '0' && c <= (hex ? '9' : '7')) {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return result;
    }
    result.value = (result.value << (hex ? 4 : 3)) | digit;
  }
  result.digit_count = static_cast<int32_t>(digits.size());
  result.accepted = true;
  return result;
}

// ---- Decimal floating-point texts --------------------------------------------------------

struct FloatLimits {
  int32_t max_leading_zeros;      // zeros between the point and the first non-zero digit
  int32_t upper_exponent;         // largest p, where the value is 0.ddd x 10^p
  std::string_view upper_digits;  // significant digits of the largest value
  int32_t digit_limit;            // digits a value with a fraction may carry
  int32_t lower_exponent;         // smallest p
  std::string_view lower_digits;  // significant digits of the smallest value
};

// clang-format off
// Range and precision of the two checked floating types: their largest values and their
// smallest denormals, written as significant digits at a decimal exponent.
inline constexpr FloatLimits float_limits[] = {
  /* 0 single */ {43, 39, "3402823", 8, -44, "1401298"},
  /* 1 double */ {322, 309, "17976931", 16, -323, "4940656"},
};
// clang-format on
static_assert(std::size(float_limits) == 2);

// What the scan of a decimal mantissa and exponent found. Only the first eight significant
// digits are kept: no reference of float_limits is longer.
struct DecimalScan {
  bool accepted = false;
  bool negative = false;
  int32_t integer_digits = 0;
  int32_t fraction_digits = 0;
  int32_t leading_zeros = 0;  // fraction zeros before the first non-zero digit
  bool fraction_is_one_zero = false;
  int32_t significant_count = 0;
  std::array<char, 8> significant{};
  int32_t exponent = 0;  // saturated far beyond any limit, so it cannot overflow
};

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_exponent_letter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// The mantissa and exponent rules shared by single, double and extended precision. `allow_d`
// is false for single precision, whose exponent letter is E alone.
constexpr DecimalScan scan_decimal(std::string_view text, bool allow_d) {
  DecimalScan scan;
  size_t i = 0;
  const size_t length = text.size();
  bool nonzero_seen = false;
  auto keep = [&](char c) {
    if (scan.significant_count < static_cast<int32_t>(scan.significant.size()))
      scan.significant[static_cast<size_t>(scan.significant_count)] = c;
    ++scan.significant_count;
  };
  auto exponent_part = [&]() -> DecimalScan {
    const char letter = text[i - 1];
    if (!allow_d && (letter == 'D' || letter == 'd')) return DecimalScan{};
    if (i == length) {  // "1E": still being typed
      scan.accepted = true;
      return scan;
    }
    bool exponent_negative = false;
    if (text[i] == '-' || text[i] == '+') {
      exponent_negative = text[i] == '-';
      if (++i == length) {  // "1E-"
        scan.accepted = true;
        return scan;
      }
    }
    if (text[i] == '0' && i + 1 < length) return DecimalScan{};  // "1E05"
    int32_t exponent = 0;
    for (; i < length; ++i) {
      if (!is_digit(text[i])) return DecimalScan{};
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    scan.exponent = exponent_negative ? -exponent : exponent;
    scan.accepted = true;
    return scan;
  };

  if (length == 0) {
    scan.accepted = true;
    return scan;
  }
  if (text[0] == '-') {
    scan.negative = true;
    if (++i == length) {  // a lone "-"
      scan.accepted = true;
      return scan;
    }
  }
  bool in_fraction = false;
  if (text[i] == '0') {
    if (i + 1 == length) {  // "0" or "-0"
      scan.accepted = true;
      return scan;
    }
    if (text[i + 1] != '.') return scan;  // no leading zeros: "05" is refused
    i += 2;
    in_fraction = true;
  } else {
    const size_t start = i;
    for (; i < length; ++i) {
      const char c = text[i];
      if (is_digit(c)) {
        ++scan.integer_digits;
        nonzero_seen = true;  // the first integer digit is never 0
        keep(c);
      } else if (c == '.') {
        ++i;
        in_fraction = true;
        break;
      } else if (is_exponent_letter(c)) {
        if (i == start) return scan;  // "E5" is no number
        ++i;
        return exponent_part();
      } else {
        return scan;
      }
    }
  }
  if (in_fraction) {
    const size_t start = i;
    for (; i < length; ++i) {
      const char c = text[i];
      if (is_digit(c)) {
        ++scan.fraction_digits;
        if (c == '0' && !nonzero_seen) {
          ++scan.leading_zeros;
        } else {
          nonzero_seen = true;
          keep(c);
        }
      } else if (is_exponent_letter(c)) {
        // An exponent needs a digit that counts before it, and never follows the point.
        if (i == start || !nonzero_seen) return scan;
        scan.fraction_is_one_zero = scan.fraction_digits == 1 && text[start] == '0';
        ++i;
        return exponent_part();
      } else {
        return scan;
      }
    }
    scan.fraction_is_one_zero = scan.fraction_digits == 1 && text[start] == '0';
  }
  scan.accepted = true;
  return scan;
}

// Compares the significant digits with a reference, no further than the shorter of the two:
// negative when the first differing digit is smaller, positive when larger, 0 when none
// differs.
constexpr int compare_significant(const DecimalScan& scan, std::string_view reference) {
  const int32_t kept = scan.significant_count < 8 ? scan.significant_count : 8;
  const size_t n =
      static_cast<size_t>(kept) < reference.size() ? static_cast<size_t>(kept) : reference.size();
  for (size_t k = 0; k < n; ++k) {
    if (scan.significant[k] != reference[k]) return scan.significant[k] < reference[k] ? -1 : 1;
  }
  return 0;
}

// The decimal exponent p of the value read as 0.ddd x 10^p; meaningful for non-zero values.
constexpr int32_t decimal_position(const DecimalScan& scan) {
  const int32_t leading = scan.fraction_is_one_zero ? 0 : scan.leading_zeros;
  return (scan.integer_digits > 0 ? scan.integer_digits : -leading) + scan.exponent;
}

// Step 7 of the floating rules: range and precision of single and double precision.
constexpr bool within_float_limits(const DecimalScan& scan, const FloatLimits& limits) {
  // "5.0" has no fraction as far as the limits go.
  const int32_t fraction = scan.fraction_is_one_zero ? 0 : scan.fraction_digits;
  const int32_t leading = scan.fraction_is_one_zero ? 0 : scan.leading_zeros;
  if (leading > limits.max_leading_zeros) return false;
  const bool zero = scan.integer_digits == 0 && fraction - leading == 0;
  if (zero) return true;
  const int32_t p = decimal_position(scan);
  if (p > limits.upper_exponent) return false;
  if (p == limits.upper_exponent && compare_significant(scan, limits.upper_digits) > 0)
    return false;
  if (fraction > 0) {
    const int32_t digits =
        scan.integer_digits > 0 ? scan.integer_digits + fraction : fraction - leading;
    if (digits > limits.digit_limit) return false;
  }
  if (p < limits.lower_exponent) return false;
  if (p == limits.lower_exponent && compare_significant(scan, limits.lower_digits) < 0)
    return false;
  return true;
}

// Reads an accepted decimal text. "." and "-." read as 0, "1E" and "1E-" as the digits
// before the letter (from_chars stops there): an unfinished exponent stores the mantissa,
// so the variable already holds 1 while the user is still typing "1E-5". A value beyond
// the type's range, which the limits let through in their last digits
// ("340282359000000000000000000000000000000"), stores the largest finite value instead of an
// infinity; one below it stores 0.
template <typename Float>
Float read_decimal(std::string_view text, const DecimalScan& scan) {
  Float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    const Float magnitude = decimal_position(scan) > 0 ? std::numeric_limits<Float>::max() : 0;
    return scan.negative ? -magnitude : magnitude;
  }
  if (error != std::errc{}) return 0;
  return value;
}

// ---- Checking one value -------------------------------------------------------------------

namespace value_check_detail {

// A text with a D exponent, rewritten with E for from_chars. 255 bytes is the longest line.
struct ExponentText {
  std::array<char, 256> bytes{};
  std::string_view view;
};

inline ExponentText with_e_exponent(std::string_view text) {
  ExponentText result;
  const size_t n = text.size() < result.bytes.size() ? text.size() : result.bytes.size();
  for (size_t k = 0; k < n; ++k)
    result.bytes[k] = (text[k] == 'D' || text[k] == 'd') ? 'E' : text[k];
  result.view = std::string_view(result.bytes.data(), n);
  return result;
}

inline CheckedValue check_floating(std::string_view text, int32_t width, CheckedValue result) {
  const bool single = width == 32;
  result.stored = single        ? StoredKind::single_precision
                  : width == 64 ? StoredKind::double_precision
                                : StoredKind::extended;
  if (text.empty()) {
    result.accepted = true;
    return result;
  }
  if (text[0] == '&') {
    const PrefixedValue prefixed = read_prefixed_value(text);
    if (!prefixed.accepted) return result;
    result.accepted = true;
    if (single) {
      result.number = static_cast<float>(prefixed.value);
    } else if (width == 64) {
      result.number = static_cast<double>(prefixed.value);
    } else {
      result.extended = static_cast<long double>(prefixed.value);
    }
    return result;
  }
  const DecimalScan scan = scan_decimal(text, !single);
  if (!scan.accepted) return result;
  if (single) {
    if (!within_float_limits(scan, float_limits[0])) return result;
    result.number = read_decimal<float>(text, scan);
  } else {
    const ExponentText e_text = with_e_exponent(text);
    if (width == 64) {
      if (!within_float_limits(scan, float_limits[1])) return result;
      result.number = read_decimal<double>(e_text.view, scan);
    } else {
      // Extended values are read as doubles and widened. Beyond the double range they are
      // read at full width instead, rather than collapsing to the double's largest value.
      double narrow = 0;
      const auto [end, error] =
          std::from_chars(e_text.view.data(), e_text.view.data() + e_text.view.size(), narrow);
      (void)end;
      result.extended = error == std::errc::result_out_of_range
                            ? read_decimal<long double>(e_text.view, scan)
                            : static_cast<long double>(error == std::errc{} ? narrow : 0.0);
    }
  }
  result.accepted = true;
  return result;
}

// Digits needed to write `max` in base 16 (bits 4) or base 8 (bits 3).
constexpr int32_t digits_of(uint64_t max, int32_t bits_per_digit) {
  int32_t digits = 1;
  while (max >>= bits_per_digit)
    ++digits;
  return digits;
}

// Decimal digits with an optional "-": no leading zero before further digits, digits only.
// Returns false when malformed; `magnitude_digits` is the text after the sign.
constexpr bool split_sign(std::string_view text, bool allow_minus, bool& negative,
                          std::string_view& magnitude_digits) {
  negative = !text.empty() && text[0] == '-';
  if (negative && !allow_minus) return false;
  magnitude_digits = text.substr(negative ? 1 : 0);
  if (magnitude_digits.size() > 1 && magnitude_digits[0] == '0') return false;
  for (const char c : magnitude_digits)
    if (!is_digit(c)) return false;
  return true;
}

inline CheckedValue check_integer(std::string_view text, int32_t width, bool is_unsigned,
                                  CheckedValue result) {
  result.stored = StoredKind::integer;
  const uint64_t max = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  if (text.empty()) {
    result.accepted = true;
    return result;
  }
  if (text[0] == '&') {
    const PrefixedValue prefixed = read_prefixed_value(text);
    if (!prefixed.accepted) return result;
    if (width != 64) {
      const bool hex = prefixed.kind == PrefixKind::hexadecimal;
      if (prefixed.value > max || prefixed.digit_count > digits_of(max, hex ? 4 : 3)) return result;
    }
    result.bits = prefixed.value;  // the bit pattern: &HFFFF is -1 in a signed 16-bit
    result.accepted = true;
    return result;
  }
  bool negative = false;
  std::string_view digits;
  if (!split_sign(text, !is_unsigned, negative, digits)) return result;
  if (width == 64) {
    // 64-bit magnitudes are judged by their digits, then read at full width.
    const std::string_view reference = is_unsigned ? "18446744073709551615"
                                       : negative  ? "9223372036854775808"
                                                   : "9223372036854775807";
    if (digits.size() > reference.size()) return result;
    if (digits.size() == reference.size() && digits > reference) return result;
    if (digits.empty()) {
      result.accepted = true;
      return result;
    }
    if (is_unsigned) {
      std::from_chars(digits.data(), digits.data() + digits.size(), result.bits);
    } else {
      int64_t value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      result.bits = static_cast<uint64_t>(value);
    }
    result.accepted = true;
    return result;
  }
  const uint64_t limit = is_unsigned ? max : max / 2 + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (const char c : digits) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > limit) return result;  // also keeps the sum far from overflowing
  }
  result.bits = negative ? ~magnitude + 1 : magnitude;
  result.accepted = true;
  return result;
}

}  // namespace value_check_detail

// Checks `text` as the value of a variable of type `type_code`. `fixed_length` is the length
// of a fixed-length string variable, or -1 for any other variable.
inline CheckedValue check_value(std::string_view text, int32_t type_code,
                                int32_t fixed_length = -1) {
  using namespace value_check_detail;
  CheckedValue result;
  const int32_t width = type_code & input_type_width_mask;
  if (type_code & input_type_string) {
    // Strings take anything as typed; only a fixed length can refuse a value.
    result.accepted = fixed_length < 0 || text.size() <= static_cast<size_t>(fixed_length);
    result.stored = StoredKind::text;
    result.text = text;
  } else if (type_code & input_type_floating) {
    if (width == 32 || width == 64 || width == 256) {
      result = check_floating(text, width, result);
    } else {
      result.accepted = true;  // no floating type of that width: nothing to check or store
    }
  } else if ((width >= 1 && width <= 32) || width == 64) {
    // Width 0 has no bytes to hold a value; it counts with the other unsupported widths.
    result = check_integer(text, width, (type_code & input_type_unsigned) != 0, result);
    result.byte_count = input_type_byte_count(type_code);
  } else {
    result.accepted = true;
  }
  if (result.accepted && (type_code & input_type_bit_field)) result.stored = StoredKind::nothing;
  if (!result.accepted) result.stored = StoredKind::nothing;
  return result;
}

// ---- Splitting a line into values ---------------------------------------------------------

inline constexpr int32_t max_input_values = 256;

struct LineSplit {
  bool accepted = false;    // false: more values than variables, or text after a closing quote
  int32_t value_count = 0;  // 1 or more when accepted: an empty line is one empty value
  std::array<std::string_view, max_input_values> values{};  // views into the line
};

// Splits a typed line for `count` variables. A value that starts with a double quote runs to
// the next double quote, commas included, and only a comma may follow it; quotes elsewhere
// are ordinary characters. In whole-line mode the whole line is the first value. Quotes are
// never part of a value, so every value is one unbroken stretch of the line.
inline LineSplit split_line(std::string_view line, int32_t count, bool whole_line) {
  LineSplit split;
  if (count < 1) count = 1;
  if (count > max_input_values) count = max_input_values;
  if (whole_line) {
    split.accepted = true;
    split.value_count = 1;
    split.values[0] = line;
    return split;
  }
  enum class Quote { none, open, closed };
  Quote quote = Quote::none;
  bool at_start = true;
  int32_t value = 0;  // index of the current value
  size_t begin = 0;   // where its text starts
  size_t end = 0;     // one past its last character
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ',' && quote != Quote::open) {
      split.values[static_cast<size_t>(value)] = line.substr(begin, end - begin);
      if (++value >= count) return split;
      quote = Quote::none;
      at_start = true;
      begin = end = i + 1;
    } else if (c == '"' && at_start) {
      // The opening quote ends the value's start, so that "" closes again at once: an
      // explicitly empty value that a comma may follow.
      quote = Quote::open;
      at_start = false;
      begin = end = i + 1;
    } else if (c == '"' && quote == Quote::open) {
      quote = Quote::closed;
    } else if (quote == Quote::closed) {
      return split;
    } else {
      at_start = false;
      end = i + 1;
    }
  }
  split.values[static_cast<size_t>(value)] = line.substr(begin, end - begin);
  split.value_count = value + 1;
  split.accepted = true;
  return split;
}
