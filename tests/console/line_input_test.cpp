// Line input: the value checker and line splitter by tables and fuzzing, then the statement
// itself, driven by keys from a second thread and read back from the screen cells.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/line_input.h"
#include "console/value_check.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "strings/rt_string.h"
#include "tests/console/screen_text.h"

namespace {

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
  for (size_t n = 0; n <= text.size(); ++n) {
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
  for (const TypingCase& c : typing_cases) {
    EXPECT_EQ(first_refusal(c.text, c.type), c.refused_at)
        << "typing \"" << c.text << "\" for type 0x" << std::hex << c.type;
  }
}

// ---- Floating values received -------------------------------------------------------------

struct FloatCase {
  const char* text;
  int32_t type;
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
    if (c.type == extended_type) {
      EXPECT_EQ(v.stored, StoredKind::extended) << c.text;
      EXPECT_EQ(v.extended, c.value) << c.text;
    } else {
      EXPECT_EQ(v.stored,
                c.type == single_type ? StoredKind::single_precision : StoredKind::double_precision)
          << c.text;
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
  for (const IntegerCase& c : integer_cases) {
    const CheckedValue v = check_value(c.text, c.type);
    ASSERT_EQ(v.accepted, c.accepted) << c.text << " for type 0x" << std::hex << c.type;
    if (!c.accepted) continue;
    ASSERT_EQ(v.stored, StoredKind::integer) << c.text;
    const int32_t bytes = input_type_byte_count(c.type);
    const uint64_t mask = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    EXPECT_EQ(v.byte_count, bytes) << c.text;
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
  for (const int32_t type : {0, 48, 128, input_type_floating | 16, input_type_floating | 0}) {
    const CheckedValue v = check_value("not a number", type);
    EXPECT_TRUE(v.accepted) << type;
    EXPECT_EQ(v.stored, StoredKind::nothing) << type;
  }
}

// ---- Strings ------------------------------------------------------------------------------

TEST(ValueCheckString, TakesTheTextAsTypedWithinAFixedLength) {
  for (const char* text : {"", " ", "  a, b ", "\"", "&H"}) {
    const CheckedValue v = check_value(text, input_type_string);
    EXPECT_TRUE(v.accepted) << text;
    EXPECT_EQ(v.stored, StoredKind::text);
    EXPECT_EQ(v.text, text);
  }
  EXPECT_EQ(first_refusal("abcd", input_type_string, 3), 3);
  EXPECT_EQ(first_refusal("abc", input_type_string, 3), -1);
  EXPECT_EQ(first_refusal("a", input_type_string, 0), 0);
}

// ---- Splitting a line ---------------------------------------------------------------------

struct SplitCase {
  const char* line;
  int32_t count;
  bool whole_line;
  bool accepted;
  std::vector<std::string> values;
};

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
  const int32_t last = split.value_count;
  return check_value(split.values[static_cast<size_t>(last - 1)],
                     types[static_cast<size_t>(last - 1)])
      .accepted;
}

TEST(ValueCheckFuzz, EveryPrefixOfAnAcceptedLineIsAccepted) {
  // Backspace relies on this: removing the last character always leads to a good line.
  const std::string keys = "0123456789012345678901234567.-+eEdD&HhOoFf,\" x";
  const std::vector<std::vector<int32_t>> type_sets = {{single_type, single_type},
                                                       {double_type},
                                                       {extended_type},
                                                       {int16_type, uint32_type},
                                                       {int64_type, uint64_type},
                                                       {int8_type},
                                                       {input_type_string, single_type}};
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
    std::string single_text, double_text;
    for (int stroke = 0; stroke < 24; ++stroke) {
      const char key = keys[random() % keys.size()];
      single_text.push_back(key);
      const CheckedValue s = check_value(single_text, single_type);
      if (!s.accepted) {
        single_text.pop_back();
      } else {
        ASSERT_TRUE(std::isfinite(s.number)) << single_text;
        ASSERT_LE(std::fabs(s.number), FLT_MAX) << single_text;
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

// ---- The statement ------------------------------------------------------------------------

constexpr int32_t key_left = 0x4B00;
constexpr int32_t key_home = 0x4700;
constexpr int32_t key_end = 0x4F00;
constexpr int32_t key_delete = 0x5300;
constexpr int32_t key_arrow_up = 0x4800;
constexpr int32_t check_point = -1;  // in a key list: run the test's check here

std::vector<int32_t> keys(std::string_view typed) {
  std::vector<int32_t> codes;
  for (const char c : typed)
    codes.push_back(static_cast<uint8_t>(c));
  return codes;
}

std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

uint8_t key_buffer_byte(uint32_t address) {
  return std::atomic_ref<uint8_t>(conventional_memory[address]).load(std::memory_order_acquire);
}

bool key_buffer_empty() {
  return key_buffer_byte(0x041A) == key_buffer_byte(0x041C);
}

std::string text_of(const rt_string* s) {
  return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
}

int32_t valid_images() {
  int32_t valid = 0;
  for (int32_t i = 0; i < images_handed_out(); ++i)
    valid += image_at(i)->valid;
  return valid;
}

class LineInput : public ::testing::Test {
 protected:
  void SetUp() override { fresh_runtime(); }
  void TearDown() override {
    if (typist_.joinable()) typist_.join();
  }

  static void fresh_runtime() {
    reset_flags();
    clear_conventional_memory();
    reset_string_system();
    reset_console();
    set_screen_mode(0, 0, 0, 1);
    reset_keyboard();
    line_input_tables() = LineInputTables{};
  }

  static void print(const char* text, bool newline = false) {
    print_string(string_new_text(text), newline ? 1 : 0);
  }

  static void set_variable(int32_t k, int32_t type, void* target) {
    line_input_tables().input_types[k] = type;
    line_input_tables().input_targets[k] = target;
  }

  // Runs the statement while a second thread types `typed` the way the window's thread does:
  // in bursts that fit the key buffer, each burst once the statement has taken the last one.
  // At a check_point the typist waits for the buffer to drain and runs `check`. A statement
  // that is still waiting a while after the last key is stopped; false then.
  bool run_input(int32_t count, const std::vector<int32_t>& typed,
                 InputEcho echo = InputEcho::plain, std::function<void()> check = {}) {
    std::atomic<bool> done{false};
    typist_ = std::thread([&] {
      size_t next = 0;
      while (next < typed.size()) {
        while (!key_buffer_empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A check point runs once the statement has taken every key before it.
        if (typed[next] == check_point) {
          ++next;
          if (check) check();
          continue;
        }
        for (int burst = 0; burst < 14 && next < typed.size() && typed[next] != check_point;
             ++burst, ++next) {
          key_down(typed[next]);
          key_up(typed[next]);
        }
      }
      for (int waited_ms = 0; waited_ms < 10000 && !done; ++waited_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!done) flags().stop_requested = 1;
    });
    input_values(count, true, echo);
    const bool stopped = flags().stop_requested != 0;
    done = true;
    typist_.join();
    return !stopped;
  }

  std::thread typist_;
};

TEST_F(LineInput, EnterAtOnceLeavesAnEmptyStringAndZero) {
  rt_string* answer = string_new(0, false);
  string_set(answer, string_new_text("old"));
  float number = 7;
  set_variable(1, input_type_bot_string, answer);
  set_variable(2, input_type_bot_single, &number);
  print("? ");
  const int32_t images_before = valid_images();

  ASSERT_TRUE(run_input(2, keys("\r")));

  EXPECT_EQ(text_of(answer), "");
  EXPECT_EQ(number, 0.0f);
  EXPECT_EQ(screen_text(), "?\n");
  const image_record& page = *display_image();
  EXPECT_EQ(page.cursor_row, 2);
  EXPECT_EQ(page.cursor_column, 1);
  EXPECT_EQ(page.cursor_visible, 0) << "the cursor is hidden again";
  EXPECT_EQ(valid_images(), images_before) << "the snapshot and scratch page are freed";
}

struct NumbersCase {
  const char* typed;
  const char* screen;  // the answer line as shown
  float first, second;
};

const NumbersCase numbers_cases[] = {
    {"2,3\r", "? 2,3", 2, 3},
    {"5\r", "? 5", 5, 0},
    {"5,3\b\b\r", "? 5", 5, 0},       // deleting back to 5 clears the second again
    {"1,2,3\r", "? 1,23", 1, 23},     // the third comma is taken back
    {"1a2\r", "? 12", 12, 0},         // a letter
    {"1 2\r", "? 12", 12, 0},         // a space
    {"1.2.5\r", "? 1.25", 1.25f, 0},  // a second point
    {"05\r", "? 0", 0, 0},            // a leading zero before more digits
    {"-.\r", "? -.", 0, 0},
    {"2.5E\r", "? 2.5E", 2.5f, 0},  // an unfinished exponent stores the mantissa
    {"3.5E38,9\r", "? 3.5E3,9", 3500, 9},
    {"\t5,\t\t7\r", "? 5,7", 5, 7},  // Tab's spaces are refused one by one
    {"\b\b1\r", "? 1", 1, 0},        // Backspace on an empty line does nothing
};

TEST_F(LineInput, TypingTwoSingles) {
  for (const NumbersCase& c : numbers_cases) {
    fresh_runtime();
    float numbers[2] = {-1, -1};
    set_variable(1, input_type_bot_single, &numbers[0]);
    set_variable(2, input_type_bot_single, &numbers[1]);
    print("? ");
    ASSERT_TRUE(run_input(2, keys(c.typed))) << c.typed;
    EXPECT_EQ(screen_text(), std::string(c.screen) + "\n") << "typing " << c.typed;
    EXPECT_EQ(numbers[0], c.first) << "typing " << c.typed;
    EXPECT_EQ(numbers[1], c.second) << "typing " << c.typed;
  }
}

struct StringCase {
  const char* typed;
  int32_t type;
  const char* screen;
  const char* stored;
};

const StringCase string_cases[] = {
    {"a, b\r", input_type_string, "? a b", "a b"},  // the comma is refused
    {"\"a, b\"\r", input_type_string, "? \"a, b\"", "a, b"},
    {"\"a\"x\r", input_type_string, "? \"a\"", "a"},
    {"a, \"b\"\r", input_type_string | input_type_whole_line, "? a, \"b\"", "a, \"b\""},
    {"\tx\r", input_type_string, "?         x", "        x"},  // 8 spaces
    {"abc\tx\r", input_type_string, "? abc     x", "abc     x"},
    {"a\a\n\v\f\x1c\x1d\x1e\x1f"
     "b\r",
     input_type_string, "? ab", "ab"},
};

TEST_F(LineInput, TypingAString) {
  for (const StringCase& c : string_cases) {
    fresh_runtime();
    rt_string* answer = string_new(0, false);
    set_variable(1, c.type, answer);
    print("? ");
    ASSERT_TRUE(run_input(1, keys(c.typed))) << c.typed;
    EXPECT_EQ(screen_text(), std::string(c.screen) + "\n") << "typing " << c.typed;
    EXPECT_EQ(text_of(answer), c.stored) << "typing " << c.typed;
  }
}

TEST_F(LineInput, ExtendedKeysDoNothing) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  print("? ");
  ASSERT_TRUE(run_input(
      1, keys("ab") + std::vector<int32_t>{key_left, key_home, key_end, key_delete, key_arrow_up} +
             keys("c\r")));
  EXPECT_EQ(text_of(answer), "abc");
  EXPECT_EQ(screen_text(), "? abc\n");
}

TEST_F(LineInput, TheLineHoldsAt255Characters) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  ASSERT_TRUE(run_input(1, keys(std::string(254, 'a') + "bc\r")));
  EXPECT_EQ(text_of(answer), std::string(254, 'a') + "b");
  const image_record& page = *display_image();
  EXPECT_EQ(screen_row(page, 4), std::string(14, 'a') + "b" + std::string(65, ' '));
}

TEST_F(LineInput, FixedLengthStringRefusesWhatDoesNotFit) {
  uint8_t storage[3] = {'x', 'x', 'x'};
  rt_string fixed;
  fixed.bytes = storage;
  fixed.length = 3;
  fixed.is_fixed = 1;
  set_variable(1, input_type_string, &fixed);
  ASSERT_TRUE(run_input(1, keys("ab\r")));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 3), "ab ");
  fresh_runtime();
  set_variable(1, input_type_string, &fixed);
  ASSERT_TRUE(run_input(1, keys("abcd\r")));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 3), "abc");
  EXPECT_EQ(screen_text(), "abc\n");
}

TEST_F(LineInput, OtherTypesStoreTheirOwnBytes) {
  struct Variables {
    uint8_t before = 0xAA;
    int16_t short_integer = 5;
    uint8_t after = 0xAA;
    double double_number = 5;
    uint8_t extended[32];
    uint64_t wide = 5;
    int16_t bit_field = 1234;
  } v;
  std::memset(v.extended, 0xEE, sizeof v.extended);
  set_variable(1, int16_type, &v.short_integer);
  set_variable(2, double_type, &v.double_number);
  set_variable(3, extended_type, v.extended);
  set_variable(4, uint64_type, &v.wide);
  set_variable(5, input_type_bit_field | 16, &v.bit_field);
  ASSERT_TRUE(run_input(5, keys("&HFFFF,1D3,2.5,18446744073709551615,99999\r")));
  EXPECT_EQ(v.short_integer, -1);
  EXPECT_EQ(v.before, 0xAA);
  EXPECT_EQ(v.after, 0xAA);
  EXPECT_EQ(v.double_number, 1000.0);
  long double extended = 0;
  std::memcpy(&extended, v.extended, 10);
  EXPECT_EQ(extended, 2.5L);
  for (size_t b = 10; b < sizeof v.extended; ++b)
    EXPECT_EQ(v.extended[b], 0) << "the 32-byte slot is cleared at the start";
  EXPECT_EQ(v.wide, 18446744073709551615ull);
  EXPECT_EQ(v.bit_field, 1234) << "a bit-field reference is checked, never stored";
  EXPECT_EQ(screen_text(), "&HFFFF,1D3,2.5,18446744073709551615,9999\n");
}

TEST_F(LineInput, TakingBackUndoesTheScrollOfAWrappedEcho) {
  for (int line = 1; line <= 23; ++line)
    print(("line " + std::to_string(line)).c_str(), true);
  const std::string prompt = "Number?" + std::string(72, ' ');  // ends in column 79
  print(prompt.c_str());
  float number = 0;
  set_variable(1, input_type_bot_single, &number);
  std::string shown_before_enter;
  // "1" fills column 80; "a" wraps onto a new line, scrolling the screen, and is refused.
  ASSERT_TRUE(run_input(1, keys("1a") + std::vector<int32_t>{check_point} + keys("\r"),
                        InputEcho::plain, [&] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          shown_before_enter = screen_text();
                        }));
  std::string expected;
  for (int line = 1; line <= 23; ++line)
    expected += "line " + std::to_string(line) + "\n";
  EXPECT_EQ(shown_before_enter, expected + prompt + "1\n");
  EXPECT_EQ(number, 1.0f);
}

TEST_F(LineInput, AfterARedrawAFullRowStillWrapsBeforeTheNextCharacter) {
  const std::string prompt(78, '>');
  print(prompt.c_str());
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  // "ab" ends in column 80; "c" wraps; Backspace redraws; "d" must go to the next row.
  ASSERT_TRUE(run_input(1, keys("abc\bd\r")));
  EXPECT_EQ(text_of(answer), "abd");
  EXPECT_EQ(screen_text(), prompt + "ab\nd\n");
}

TEST_F(LineInput, MaskedEchoNeverShowsTheText) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  print("Password: ");
  // The typist looks at every text image there is, the snapshot and scratch page included.
  std::string leaked;
  auto look_for_the_secret = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int32_t i = 0; i < images_handed_out(); ++i) {
      const image_record& image = *image_at(i);
      if (!image.valid || !image.is_text) continue;
      const std::string text = screen_text(image);
      if (text.find_first_of("XYZ") != std::string::npos) leaked += text;
    }
  };
  ASSERT_TRUE(run_input(1,
                        keys("XY") + std::vector<int32_t>{check_point} + keys("\bZ") +
                            std::vector<int32_t>{check_point} + keys("\r"),
                        InputEcho::masked, look_for_the_secret));
  EXPECT_EQ(leaked, "");
  EXPECT_EQ(text_of(answer), "XZ");
  EXPECT_EQ(screen_text(), "Password: **\n");
}

TEST_F(LineInput, MaskedTakeBackRedrawsTheMask) {
  float number = 0;
  set_variable(1, input_type_bot_single, &number);
  ASSERT_TRUE(run_input(1, keys("12a3\r"), InputEcho::masked));
  EXPECT_EQ(number, 123.0f);
  EXPECT_EQ(screen_text(), "***\n");
}

TEST_F(LineInput, StopRequestReturnsWithoutFinishing) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  set_source(1);  // some other page
  const int32_t other_source = get_source();
  flags().autodisplay = 0;
  print("? ");
  std::thread typist([] {
    for (const char c : std::string("abc")) {
      key_down(c);
      key_up(c);
    }
    while (!key_buffer_empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flags().stop_requested = 1;
  });
  input_values(1, true);
  typist.join();

  EXPECT_EQ(text_of(answer), "abc") << "values typed so far are already stored";
  EXPECT_EQ(screen_text(), "? abc\n");
  const image_record& page = *display_image();
  EXPECT_EQ(page.cursor_row, 1) << "no line end";
  EXPECT_EQ(page.cursor_column, 6);
  EXPECT_EQ(page.cursor_visible, 1);
  EXPECT_EQ(flags().autodisplay, 1);
  EXPECT_NE(get_source(), other_source);
}

TEST_F(LineInput, EnterHandsSourceAndAutodisplayBack) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  set_source(1);
  const int32_t other_source = get_source();
  flags().autodisplay = 0;
  // Stands in for the frame builder: one more frame after -1, then display is manual again.
  std::atomic<bool> saw_typing_with_autodisplay{false};
  std::thread builder([&] {
    for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
      const int32_t autodisplay = flags().autodisplay;
      if (autodisplay == 1) saw_typing_with_autodisplay = true;
      if (autodisplay == -1) {
        flags().autodisplay = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(run_input(1, keys("ok\r")));
  builder.join();
  EXPECT_TRUE(saw_typing_with_autodisplay);
  EXPECT_EQ(flags().autodisplay, 0);
  EXPECT_EQ(get_source(), other_source);
}

TEST_F(LineInput, DoesNothingWhileAnErrorIsPending) {
  float number = 7;
  set_variable(1, input_type_bot_single, &number);
  flags().error_code = 5;
  input_values(1, true);
  EXPECT_EQ(number, 7.0f);
  EXPECT_EQ(display_image()->cursor_row, 1);
}

TEST_F(LineInput, RefusesACountOutsideTheTables) {
  for (const int32_t count : {0, 257}) {
    fresh_runtime();
    input_values(count, true);
    EXPECT_EQ(flags().error_code, 5) << count;
  }
}

// ---- The cursor of a pixel page -----------------------------------------------------------

TEST_F(LineInput, PixelCursorInvertsTheCellAndRestoresIt) {
  struct Case {
    int32_t mode;
    bool bar;
    int32_t inverted;  // pixels changed in an 8 x 8 cell
  };
  const Case cases[] = {{13, false, 64}, {256, true, 8}, {32, true, 8}};
  for (const Case& c : cases) {
    image_record& page = *image_at(create_image(64, 32, c.mode));
    ASSERT_EQ(pixel_cursor_is_bar(page), c.bar) << c.mode;
    page.font = 8;
    page.cursor_column = 2;
    page.cursor_row = 2;
    const size_t bytes = size_t{64} * 32 * page.bytes_per_pixel;
    const std::vector<uint8_t> before(page.pixels, page.pixels + bytes);
    toggle_pixel_cursor(page, c.bar);
    int32_t changed = 0;
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        const size_t at = (static_cast<size_t>(y) * 64 + x) * page.bytes_per_pixel;
        if (std::memcmp(page.pixels + at, before.data() + at, page.bytes_per_pixel) == 0) continue;
        ++changed;
        EXPECT_TRUE(x >= 8 && x < 16 && y >= 8 && y < 16) << "mode " << c.mode;
      }
    }
    EXPECT_EQ(changed, c.inverted) << "mode " << c.mode;
    toggle_pixel_cursor(page, c.bar);
    EXPECT_EQ(std::vector<uint8_t>(page.pixels, page.pixels + bytes), before) << c.mode;
    // A cursor off the page draws nothing and touches nothing outside it.
    page.cursor_column = 9;
    page.cursor_row = 5;
    toggle_pixel_cursor(page, c.bar);
    EXPECT_EQ(std::vector<uint8_t>(page.pixels, page.pixels + bytes), before) << c.mode;
  }
}

TEST(PixelCursor, BarBlinksWithTheClock) {
  EXPECT_TRUE(bar_cursor_shown(0));
  EXPECT_TRUE(bar_cursor_shown(511));
  EXPECT_FALSE(bar_cursor_shown(512));
  EXPECT_TRUE(bar_cursor_shown(1024));
}

}  // namespace
