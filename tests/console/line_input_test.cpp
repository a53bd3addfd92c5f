// Line input, the statement: driven by keys from a second thread the way the window's thread
// types, read back from the screen cells and the variables. The checker it relies on is
// tested on its own in value_check_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/line_input.h"
#include "console/value_check.h"
#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "strings/rt_string.h"
#include "tests/console/screen_text.h"

namespace {

constexpr int32_t double_type = input_type_floating | 64;
constexpr int32_t extended_type = input_type_floating | 256;
constexpr int32_t int16_type = 16;
constexpr int32_t uint64_type = input_type_unsigned | 64;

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

// Waits until line input has finished with `count` keys since `baseline` (a reading of
// input_keys_handled): the screen and the variables then show every key typed so far and
// the statement is waiting again. The deadline only keeps a broken statement from hanging
// the test; false when it passed.
bool wait_until_handled(uint32_t baseline, uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (input_keys_handled() - baseline < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
  // At a check_point the typist waits until the statement has finished with every key before
  // it, then runs `check`. A statement that is still waiting a while after the last key is
  // stopped; false then. Every key of these tests puts exactly one pair in the buffer.
  bool run_input(int32_t count, const std::vector<int32_t>& typed,
                 InputEcho echo = InputEcho::plain, std::function<void()> check = {}) {
    std::atomic<bool> done{false};
    const uint32_t baseline = input_keys_handled();
    typist_ = std::thread([&] {
      size_t next = 0;
      uint32_t pressed = 0;
      while (next < typed.size()) {
        while (!key_buffer_empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (typed[next] == check_point) {
          ++next;
          EXPECT_TRUE(wait_until_handled(baseline, pressed)) << "keys left unhandled";
          if (check) check();
          continue;
        }
        for (int burst = 0; burst < 14 && next < typed.size() && typed[next] != check_point;
             ++burst, ++next) {
          key_down(typed[next]);
          key_up(typed[next]);
          ++pressed;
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
                        InputEcho::plain, [&] { shown_before_enter = screen_text(); }));
  std::string expected;
  for (int line = 1; line <= 23; ++line)
    expected += "line " + std::to_string(line) + "\n";
  EXPECT_EQ(shown_before_enter, expected + prompt + "1\n");
  EXPECT_EQ(number, 1.0f);
}

// What rows left the shown page, as a history keeps them: a row taken back is dropped.
std::vector<std::string> rows_gone;
std::vector<bool> rows_gone_ran_on;  // each row's wrap mark, as the history receives it
void note_row_gone(const uint8_t* cells, int32_t columns, bool wrapped) {
  std::string row;
  for (int32_t i = 0; i < columns; ++i)
    row.push_back(static_cast<char>(cells[2 * i]));
  rows_gone.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  rows_gone_ran_on.push_back(wrapped);
}
// Given back while the page did not say it moves: a copy of it made then, with the history
// not yet shorter, would show the rows twice.
bool rows_back_on_a_still_page = false;
void note_rows_back(int64_t count) {
  rows_gone.resize(rows_gone.size() - static_cast<size_t>(count));
  rows_gone_ran_on.resize(rows_gone.size());
  if (shown_page_moves().load() % 2 == 0) rows_back_on_a_still_page = true;
}

// Line input with the rows that leave the shown page noted, under 23 printed lines.
class LineInputRowsGone : public LineInput {
 protected:
  void SetUp() override {
    LineInput::SetUp();
    rows_gone.clear();
    rows_gone_ran_on.clear();
    rows_back_on_a_still_page = false;
    set_row_leaving_hook(note_row_gone);
    set_rows_returning_hook(note_rows_back);
    for (int line = 1; line <= 23; ++line)
      print(("line " + std::to_string(line)).c_str(), true);
  }
  void TearDown() override {
    set_row_leaving_hook(nullptr);
    set_rows_returning_hook(nullptr);
    LineInput::TearDown();
  }
};

// The refused character scrolled "line 1" off; taking it back puts the row on the page again,
// and only the Enter that really scrolls it hands it over for good: it leaves once.
TEST_F(LineInputRowsGone, TakingBackAWrappedEchoGivesBackTheRowItsScrollHandedOver) {
  const std::string prompt = "Number?" + std::string(72, ' ');  // ends in column 79
  print(prompt.c_str());
  float number = 0;
  set_variable(1, input_type_bot_single, &number);
  std::vector<std::string> gone_before_enter;
  ASSERT_TRUE(run_input(1, keys("1a") + std::vector<int32_t>{check_point} + keys("\r"),
                        InputEcho::plain, [&] { gone_before_enter = rows_gone; }));
  EXPECT_EQ(gone_before_enter, std::vector<std::string>{});
  EXPECT_EQ(rows_gone, std::vector<std::string>{"line 1"});
  EXPECT_FALSE(rows_back_on_a_still_page);
}

// A redraw that keeps part of a wrap gives back only the rows the shorter line no longer
// pushes off.
TEST_F(LineInputRowsGone, ARedrawGivesBackOnlyTheRowsTheShorterLineDoesNotScroll) {
  print(">");
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  // 79 + 80 characters fill rows 24 and 25-to-be; one more wraps again; Backspace takes it back.
  const std::string typed = std::string(79, 'a') + std::string(80, 'b') + "c";
  std::vector<std::string> gone_before_enter;
  ASSERT_TRUE(run_input(1, keys(typed + "\b") + std::vector<int32_t>{check_point} + keys("\r"),
                        InputEcho::plain, [&] { gone_before_enter = rows_gone; }));
  EXPECT_EQ(gone_before_enter, std::vector<std::string>{"line 1"});
  EXPECT_EQ(text_of(answer), std::string(79, 'a') + std::string(80, 'b'));
}

struct TakeBackWrapCase {
  const char* name;
  std::string printed;  // after the 23 lines, before the prompt ">"
  std::string typed;
  std::vector<std::string> ran_on;  // the rows handed over with a wrap mark, in order
};

void PrintTo(const TakeBackWrapCase& c, std::ostream* out) {
  *out << c.name;
}

class LineInputTakeBackWraps : public LineInputRowsGone,
                               public ::testing::WithParamInterface<TakeBackWrapCase> {};

// A taken-back wrap leaves the rows' marks as they were before it, so the history keeps each
// row's line whole, neither joined to the row below it nor split from it.
TEST_P(LineInputTakeBackWraps, TheMarksAreThoseOfTheLineThatStays) {
  const TakeBackWrapCase& c = GetParam();
  if (!c.printed.empty()) print(c.printed.c_str(), true);
  print(">");
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  ASSERT_TRUE(run_input(1, keys(c.typed)));
  for (int line = 0; line < 24; ++line)
    print("after", true);  // everything above goes into the history
  std::vector<std::string> ran_on;
  for (size_t i = 0; i < rows_gone.size(); ++i) {
    if (rows_gone_ran_on[i]) ran_on.push_back(rows_gone[i]);
  }
  EXPECT_EQ(ran_on, c.ran_on);
}

const std::string a79(79, 'a');
const std::string b80(80, 'b');

// clang-format off
const TakeBackWrapCase take_back_wrap_cases[] = {
  {"AWrapTakenBackLeavesNone",      "",                          a79 + "x\b\r",         {}},
  {"AWrapAboveStaysOnItsRow",       std::string(80, 'w') + "w",  a79 + "x\b\r",         {std::string(80, 'w')}},
  {"ThePartOfTheLineKeptRunsOn",    "",                          a79 + b80 + "x\b\r",   {">" + a79}},
  {"ALineShortenedTwiceRunsOnOnce", "",                          a79 + b80 + "x\b\b\r", {">" + a79}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, LineInputTakeBackWraps, ::testing::ValuesIn(take_back_wrap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  const uint32_t baseline = input_keys_handled();
  std::thread typist([baseline] {
    for (const char c : std::string("abc")) {
      key_down(c);
      key_up(c);
    }
    EXPECT_TRUE(wait_until_handled(baseline, 3)) << "keys left unhandled";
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

TEST_F(LineInput, AnErrorRaisedWhileWaitingEndsTheStatement) {
  // Another thread raises a runtime error while the user is typing: read_key then yields
  // nothing, so the statement must leave by itself for the per-line check to report it.
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  set_source(1);
  const int32_t other_source = get_source();
  print("? ");
  const int32_t images_before = valid_images();
  const uint32_t baseline = input_keys_handled();
  std::atomic<bool> returned{false};
  std::thread other([&] {
    for (const char c : std::string("ab")) {
      key_down(c);
      key_up(c);
    }
    EXPECT_TRUE(wait_until_handled(baseline, 2)) << "keys left unhandled";
    raise_error(57);
    // Only a stop would end a statement that keeps waiting; give it a generous while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!returned) flags().stop_requested = 1;
  });
  input_values(1, true);
  returned = true;
  other.join();

  EXPECT_EQ(flags().stop_requested, 0) << "the statement kept waiting until it was stopped";
  EXPECT_EQ(flags().error_code, 57) << "the error stays pending for the per-line check";
  EXPECT_EQ(text_of(answer), "ab") << "what was typed before the error is stored";
  EXPECT_EQ(valid_images(), images_before) << "the page copies are freed";
  EXPECT_EQ(get_source(), other_source);
  EXPECT_EQ(display_image()->cursor_visible, 0);
  EXPECT_EQ(display_image()->cursor_row, 1) << "no line end while the error is pending";
}

TEST_F(LineInput, EnterHandsSourceAndAutodisplayBack) {
  rt_string* answer = string_new(0, false);
  set_variable(1, input_type_string, answer);
  const int32_t page = get_destination();
  set_source(1);
  const int32_t other_source = get_source();
  flags().autodisplay = 0;
  // Stands in for the frame builder: one more frame after -1, then display is manual again.
  std::thread builder([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flags().autodisplay != -1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    flags().autodisplay = 0;
  });
  int32_t autodisplay_while_typing = 0;
  int32_t source_while_typing = 0;
  int cursor_while_typing = 0;
  ASSERT_TRUE(run_input(1, keys("o") + std::vector<int32_t>{check_point} + keys("k\r"),
                        InputEcho::plain, [&] {
                          autodisplay_while_typing = flags().autodisplay;
                          source_while_typing = get_source();
                          cursor_while_typing = load_relaxed(display_image()->cursor_visible);
                        }));
  builder.join();
  EXPECT_EQ(autodisplay_while_typing, 1) << "frames keep being built while the user types";
  EXPECT_EQ(source_while_typing, page) << "the page typed on is the source while typing";
  EXPECT_EQ(cursor_while_typing, 1) << "the cursor shows while the user types";
  EXPECT_EQ(display_image()->cursor_visible, 0) << "and is hidden again after Enter";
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
