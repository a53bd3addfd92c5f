// Test helpers shared by the console's test files: runtime strings over test-owned text,
// print statements the way the bot makes them, and a fixture with a fresh 80 x 25 screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "strings/rt_string.h"

// A runtime string over test-owned bytes; the console only reads bytes and length.
class Text {
 public:
  explicit Text(std::string_view text) : storage_(text) {
    descriptor_.bytes = reinterpret_cast<uint8_t*>(storage_.data());
    descriptor_.length = static_cast<int32_t>(storage_.size());
    descriptor_.is_readonly = 1;
  }
  rt_string* get() { return &descriptor_; }

 private:
  std::string storage_;
  rt_string descriptor_;
};

inline void print(std::string_view text, bool newline) {
  print_string(Text(text).get(), newline);
}

// One item of a print statement: fit_to_line, then the text without line end.
inline void item(std::string_view text) {
  Text t(text);
  fit_to_line(t.get());
  print_string(t.get(), 0);
}

inline void end_line() {
  print("", true);
}

// A statement printing its items one after the other, then the line end.
inline void say(std::string_view text) {
  item(text);
  end_line();
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_flags();
    clear_conventional_memory();
    reset_console();
    set_screen_mode(0, 0, 0, 1);
  }

  image_record& page() { return *destination_image(); }
  int32_t column() { return page().cursor_column; }
  int32_t row() { return page().cursor_row; }
  void move_to(int32_t at_row, int32_t at_column) {
    page().cursor_row = static_cast<int16_t>(at_row);
    page().cursor_column = static_cast<int16_t>(at_column);
  }
  int32_t error() { return flags().error_code.load(); }
};

inline std::string repeat(char c, size_t count) {
  return std::string(count, c);
}
