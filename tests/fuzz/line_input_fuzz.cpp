// Fuzz target: the line-input checker, split_line and check_value, for every type code and
// both line modes.
//
// Input: a mode byte (variable count, whole-line mode, fixed length), one type byte per
// variable, then the typed line (at most 255 bytes, as line input keeps). The line is judged
// the way line input holds it: split, and every value checked against its variable's type.
// Invariants:
//   - the split agrees with a slow reference splitter written here from the rules;
//   - every prefix of an accepted line is accepted too (with one exception, below);
//   - what an accepted value stores matches a reference parse (strtold for floating values,
//     exact integer arithmetic for integers) within the type's precision.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "console/value_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// clang-format off
// Every kind of type code the checker tells apart, including widths it does not store.
constexpr int32_t type_codes[] = {
  /*  0 */ input_type_string,
  /*  1 */ input_type_string | input_type_whole_line,
  /*  2 */ input_type_floating | 32,
  /*  3 */ input_type_floating | 64,
  /*  4 */ input_type_floating | 256,
  /*  5 */ input_type_floating | 16,                       // no such floating type
  /*  6 */ 1,  /*  7 */ 8,  /*  8 */ 16,  /*  9 */ 31,  /* 10 */ 32,  /* 11 */ 64,
  /* 12 */ input_type_unsigned | 1,
  /* 13 */ input_type_unsigned | 8,
  /* 14 */ input_type_unsigned | 16,
  /* 15 */ input_type_unsigned | 32,
  /* 16 */ input_type_unsigned | 64,
  /* 17 */ 0,  /* 18 */ 33,  /* 19 */ 63,  /* 20 */ 65,  /* 21 */ 0x1FF,  // unsupported widths
  /* 22 */ input_type_bit_field | 16,
  /* 23 */ input_type_bit_field | input_type_floating | 32,
  /* 24 */ input_type_bit_field | input_type_string,
};
// clang-format on
static_assert(std::size(type_codes) == 25);

struct Setup {
  int32_t count = 1;
  bool whole_line = false;
  int32_t fixed_length = -1;  // for string variables
  int32_t types[5] = {};      // slots 1..count
};

bool is_string(int32_t type) {
  return (type & input_type_string) != 0;
}

// ---- Reference splitter: the rules, one character at a time ------------------------------

struct ReferenceSplit {
  bool accepted = false;
  std::vector<std::string> values;
};

ReferenceSplit reference_split(std::string_view line, int32_t count, bool whole_line) {
  ReferenceSplit split;
  enum { none, open, closed } quote = none;
  bool at_start = true;
  split.values.emplace_back();
  for (const char c : line) {
    if (!whole_line && c == ',' && quote != open) {
      quote = none;
      at_start = true;
      split.values.emplace_back();
      if (static_cast<int32_t>(split.values.size()) > count) return split;
    } else if (!whole_line && c == '"' && at_start) {
      quote = open;
      at_start = false;  // so that "" closes at once: an explicitly empty value
    } else if (!whole_line && c == '"' && quote == open) {
      quote = closed;
    } else if (!whole_line && quote == closed) {
      return split;
    } else {
      split.values.back().push_back(c);
      at_start = false;
    }
  }
  split.accepted = true;
  return split;
}

// ---- The line as line input judges it -----------------------------------------------------

// Line input checks the value being typed after every keystroke, so a line it holds has had
// each of its values accepted in turn: every value passes its variable's check.
bool line_acceptable(std::string_view line, const Setup& setup) {
  const LineSplit split = split_line(line, setup.count, setup.whole_line);
  if (!split.accepted) return false;
  for (int32_t k = 1; k <= split.value_count; ++k) {
    const int32_t type = setup.types[k];
    if (!check_value(split.values[static_cast<size_t>(k - 1)], type,
                     is_string(type) ? setup.fixed_length : -1)
             .accepted)
      return false;
  }
  return true;
}

// ---- Reference parsing of numbers ---------------------------------------------------------

// The text without its unfinished exponent ("1E", "1E-" read as "1"), D written as E.
std::string finished_decimal(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c == 'D' || c == 'd') c = 'E';
  while (!result.empty() && (result.back() == 'E' || result.back() == 'e' || result.back() == '-' ||
                             result.back() == '+')) {
    if (result.size() == 1 && result[0] == '-') break;
    result.pop_back();
  }
  return result;
}

long double reference_decimal(std::string_view text) {
  const std::string finished = finished_decimal(text);
  if (finished.empty() || finished == "-" || finished == "." || finished == "-.") return 0;
  errno = 0;
  char* end = nullptr;
  const long double value = std::strtold(finished.c_str(), &end);
  FUZZ_CHECK(end == finished.c_str() + finished.size(), "strtold stopped early in \"%s\"",
             finished.c_str());
  return value;
}

// "&H..." / "&O..." accumulated digit by digit; the text is known to be accepted as prefixed.
uint64_t reference_prefixed(std::string_view text) {
  uint64_t value = 0;
  if (text.size() < 2) return 0;
  const bool hex = text[1] == 'H' || text[1] == 'h';
  for (const char c : text.substr(2)) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 8) + static_cast<uint64_t>(digit);
  }
  return value;
}

// `Float` is the precision the value is read at. Single and double precision stop at their
// largest value; extended values beyond the double range are read at full width instead.
// `Held` is the type the variable holds: a prefixed value is converted straight to it.
template <typename Float, typename Held = Float>
void check_floating(std::string_view text, long double stored, bool clamps = true) {
  if (!text.empty() && text[0] == '&') {
    const long double expected = static_cast<Held>(reference_prefixed(text));
    FUZZ_CHECK(stored == expected, "\"%.*s\" stored %Lg, not %Lg", static_cast<int>(text.size()),
               text.data(), stored, expected);
    return;
  }
  const long double expected = reference_decimal(text);
  const long double largest = std::numeric_limits<Float>::max();
  if (clamps && std::fabs(expected) >= largest) {
    // Beyond the largest value (its last digits pass the range check): the largest value.
    FUZZ_CHECK(std::fabs(stored) == largest, "\"%.*s\" stored %Lg beyond the range",
               static_cast<int>(text.size()), text.data(), stored);
    return;
  }
  const long double tolerance =
      std::max<long double>(std::numeric_limits<Float>::denorm_min(),
                            std::fabs(expected) * std::numeric_limits<Float>::epsilon());
  FUZZ_CHECK(std::fabs(stored - expected) <= tolerance, "\"%.*s\" stored %.21Lg, expected %.21Lg",
             static_cast<int>(text.size()), text.data(), stored, expected);
}

void check_integer(std::string_view text, int32_t type, const CheckedValue& value) {
  const int32_t width = type & input_type_width_mask;
  const bool is_unsigned = (type & input_type_unsigned) != 0;
  const unsigned __int128 modulus = static_cast<unsigned __int128>(1) << width;
  unsigned __int128 expected = 0;
  if (!text.empty() && text[0] == '&') {
    expected = reference_prefixed(text);
  } else {
    const bool negative = !text.empty() && text[0] == '-';
    __int128 magnitude = 0;
    for (const char c : text.substr(negative ? 1 : 0)) {
      FUZZ_CHECK(c >= '0' && c <= '9', "accepted a non-digit in \"%.*s\"",
                 static_cast<int>(text.size()), text.data());
      magnitude = magnitude * 10 + (c - '0');
      FUZZ_CHECK(magnitude <= static_cast<__int128>(modulus), "accepted too many digits");
    }
    const __int128 limit = is_unsigned ? static_cast<__int128>(modulus) - 1
                           : negative  ? static_cast<__int128>(modulus / 2)
                                       : static_cast<__int128>(modulus / 2) - 1;
    FUZZ_CHECK(magnitude <= limit, "\"%.*s\" is out of range for width %d",
               static_cast<int>(text.size()), text.data(), width);
    const __int128 signed_value = negative ? -magnitude : magnitude;
    expected = static_cast<unsigned __int128>(signed_value) % modulus;
  }
  const unsigned __int128 stored = static_cast<unsigned __int128>(value.bits) % modulus;
  FUZZ_CHECK(stored == expected % modulus, "\"%.*s\" stored %llx", static_cast<int>(text.size()),
             text.data(), static_cast<unsigned long long>(value.bits));
  FUZZ_CHECK(value.byte_count == ((type >> 3) & 63), "byte count %d for type %x", value.byte_count,
             type);
}

void check_stored(std::string_view text, int32_t type, const CheckedValue& value) {
  const int32_t width = type & input_type_width_mask;
  if (type & input_type_bit_field) {
    FUZZ_CHECK(value.stored == StoredKind::nothing, "a bit-field reference stores");
    return;
  }
  if (is_string(type)) {
    FUZZ_CHECK(value.stored == StoredKind::text && value.text == text, "string value differs");
    return;
  }
  if (type & input_type_floating) {
    if (width == 32) {
      FUZZ_CHECK(value.stored == StoredKind::single_precision, "single not stored");
      FUZZ_CHECK(static_cast<double>(static_cast<float>(value.number)) == value.number,
                 "a single holds more than a float");
      check_floating<float>(text, value.number);
    } else if (width == 64) {
      FUZZ_CHECK(value.stored == StoredKind::double_precision, "double not stored");
      check_floating<double>(text, value.number);
    } else if (width == 256) {
      FUZZ_CHECK(value.stored == StoredKind::extended, "extended not stored");
      check_floating<double, long double>(text, value.extended, false);
    } else {
      FUZZ_CHECK(value.stored == StoredKind::nothing, "an unknown floating width stores");
    }
    return;
  }
  if ((width >= 1 && width <= 32) || width == 64) {
    FUZZ_CHECK(value.stored == StoredKind::integer, "integer not stored");
    check_integer(text, type, value);
  } else {
    FUZZ_CHECK(value.stored == StoredKind::nothing, "an unsupported width stores");
  }
}

// The one class of accepted values whose prefixes are refused, as the range rule is written:
// a mantissa too large on its own, brought back into range by a negative exponent
// ("<50 digits>E-20"). Line input can never reach such a value, because it refuses the
// mantissa while it is typed.
bool mantissa_alone_refused(std::string_view value, int32_t type) {
  const size_t letter = value.find_first_of("EeDd");
  if (letter == std::string_view::npos) return false;
  const std::string_view exponent = value.substr(letter + 1);
  if (exponent.empty() || exponent[0] != '-') return false;
  return !check_value(value.substr(0, letter), type).accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  Setup setup;
  const uint8_t mode = input.byte();
  setup.count = 1 + mode % 4;
  setup.whole_line = (mode & 0x10) != 0;
  setup.fixed_length = (mode & 0x20) != 0 ? (mode >> 6) * 3 : -1;
  for (int32_t k = 1; k <= setup.count; ++k)
    setup.types[k] = type_codes[input.byte() % std::size(type_codes)];
  // Whole-line mode is the string bit with 0x200 on variable 1.
  if (setup.whole_line) setup.types[1] = input_type_string | input_type_whole_line;
  std::string_view line = input.rest();
  if (line.size() > 255) line = line.substr(0, 255);

  const LineSplit split = split_line(line, setup.count, setup.whole_line);
  const ReferenceSplit reference = reference_split(line, setup.count, setup.whole_line);
  FUZZ_CHECK(split.accepted == reference.accepted, "split accepted %d, reference %d",
             split.accepted, reference.accepted);
  if (!split.accepted) return 0;
  FUZZ_CHECK(split.value_count == static_cast<int32_t>(reference.values.size()),
             "%d values, reference %zu", split.value_count, reference.values.size());
  for (size_t v = 0; v < reference.values.size(); ++v)
    FUZZ_CHECK(split.values[v] == reference.values[v], "value %zu differs", v);

  for (int32_t k = 1; k <= split.value_count; ++k) {
    const int32_t type = setup.types[k];
    const std::string_view text = split.values[static_cast<size_t>(k - 1)];
    const CheckedValue value = check_value(text, type, is_string(type) ? setup.fixed_length : -1);
    if (!value.accepted) return 0;  // line input never holds this line
    check_stored(text, type, value);
  }

  // Every prefix of the line passed on the way, when it was typed.
  for (size_t length = 0; length < line.size(); ++length) {
    const std::string_view prefix = line.substr(0, length);
    if (line_acceptable(prefix, setup)) continue;
    // Only the prefix's last value can fail: the values before it are the line's own.
    const LineSplit prefix_split = split_line(prefix, setup.count, setup.whole_line);
    const int32_t k = prefix_split.value_count;
    FUZZ_CHECK(prefix_split.accepted &&
                   mantissa_alone_refused(split.values[static_cast<size_t>(k - 1)], setup.types[k]),
               "\"%.*s\" is accepted but its prefix \"%.*s\" is not", static_cast<int>(line.size()),
               line.data(), static_cast<int>(prefix.size()), prefix.data());
  }
  return 0;
}
