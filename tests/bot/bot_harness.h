// Runs the bot on its own thread against the real console, line input and key buffer, with
// no window and no main-loop thread: keys go in through key_down, the screen comes back
// from the cells of the shown page, and every message box is recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "tests/console/screen_text.h"

// One row (1-based) of the shown page, trailing spaces dropped.
std::string screen_line(int row);

// Polls until the condition holds; false after the timeout.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 20000);

class BotTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh runtime (flags, memory, strings, console, keyboard, first screen); the program
  // thread is not started.
  void reset_runtime();

  // Starts bot_main on a detached thread, as the program thread does.
  void start_bot();

  // Stops the program thread the way the main-loop thread does and waits until it has
  // parked; from then on the test may read the bot's variables.
  void stop_bot();

  // Types the text: every byte a key press and release ('\r' is Enter). Waits whenever the
  // 15-key buffer is nearly full, so nothing is dropped.
  void type(const std::string& keys);

  // Waits until the shown page reads exactly as expected (rows separated by '\n', trailing
  // spaces of a row not significant); on a timeout the comparison fails with the screen as
  // it stood.
  void expect_screen(const std::string& expected);

  // Waits until the screen contains the text.
  void wait_for_text(const std::string& text);

  // Sign-up with the given name and password, Enter at the continue step; returns once the
  // command list and the first prompt are on the screen.
  void sign_up(const std::string& name, const std::string& password);

  // Types a key repeatedly until the program has finished; true when it did.
  bool press_keys_until_finished();

  std::vector<BoxRequest> boxes() const;

 private:
  bool bot_started_ = false;  // a program thread runs in this process
  mutable std::mutex boxes_mutex_;
  std::vector<BoxRequest> boxes_;
};
