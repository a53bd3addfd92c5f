// The fixture the end-to-end tests share: a private X session, the real program in it with
// its window placed and focused, and the screen read back out of the window's pixels.
#pragma once

// x_session.h first: it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/screen_reader.h"

// The program under test: PILO_BOT names another build (the ThreadSanitizer one in CI, the
// installed one in the package check), otherwise the one built beside the tests.
std::string program_under_test();

// Characters in a UTF-8 text (its bytes that are not continuation bytes).
inline size_t characters_in(const std::string& utf8) {
  size_t count = 0;
  for (const char c : utf8)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Names the cases of a suite whose parameter is true under openbox.
inline std::string server_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Openbox" : "BareServer";
}

// Base is ::testing::Test or a ::testing::TestWithParam.
template <class Base = ::testing::Test>
class ProgramTest : public Base {
 protected:
  static constexpr int frame_width = 640;
  static constexpr int frame_height = 400;
  static constexpr std::chrono::seconds screen_timeout{20};
  static constexpr const char* username_prompt =
      "Enter Username (The name you want to be called in the chat)(ONLY LETTERS): ";
  static constexpr const char* password_prompt = "Enter Password (ONLY LETTERS): ";
  // The 113-character command list wraps after "Alph, " (the row's trailing space is trimmed).
  static constexpr const char* command_list_row_1 =
      "<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, Alph,";
  static constexpr const char* command_list_row_2 = "Morse, Update Log, Ter, Terminate";

  // Starts the X server, under openbox when asked; launch() then starts the program in it.
  void open_session(bool with_window_manager = false) {
    session = std::make_unique<XSession>(with_window_manager);
  }

  void launch() { launch(std::make_unique<ProgramProcess>(program_under_test(), *session)); }

  // The program as a launcher of its own started it (other arguments, environment or
  // signals); waits for its window.
  void launch(std::unique_ptr<ProgramProcess> started) {
    program = std::move(started);
    window = session->wait_for_window(*program, "Untitled", screen_timeout);
    ASSERT_NE(window, 0u) << "no window appeared; the program said:\n" << program->error_output();
  }

  void TearDown() override {
    if (program) {
      EXPECT_EQ(sanitizer_reports(program->error_output()), "");
    }
  }

  // The screen now; the password typed at sign-up must never be on it. At a scale above 1 every
  // read is of the whole picture, which must be made of whole blocks.
  ScreenText screen() {
    std::vector<uint32_t> pixels =
        session->capture(window, frame_width * scale, frame_height * scale);
    if (scale > 1 && !pixels.empty()) {
      std::string why;
      pixels = frame_of_blocks(pixels, frame_width, frame_height, scale, why);
      EXPECT_EQ(why, "") << "at scale " << scale;
    }
    last = decode_screen(pixels);
    if (!password.empty()) {
      EXPECT_FALSE(last.contains(password)) << "password visible:\n" << last.text();
    }
    return last;
  }

  // Waits until the screen satisfies the predicate; fails the test with the last screen.
  void expect_screen(const std::function<bool(const ScreenText&)>& predicate,
                     const std::string& what) {
    const bool seen = wait_until([&] { return predicate(screen()); }, screen_timeout);
    EXPECT_TRUE(seen) << "waiting for " << what << ", the screen shows:\n" << last.text();
    if (!seen) throw std::runtime_error("screen did not settle");
  }

  void expect_text(const std::string& needle) {
    expect_screen([&](const ScreenText& s) { return s.contains(needle); }, "\"" + needle + "\"");
  }

  // The cursor stands right after `prompt` on the last printed row; that row's number.
  int wait_for_prompt(const std::string& prompt) {
    int row = 0;
    expect_screen([&](const ScreenText& s) { return (row = s.prompt_row(prompt)) != 0; },
                  "the prompt \"" + prompt + "\"");
    return row;
  }

  void answer(const std::string& prompt, const std::string& text) {
    wait_for_prompt(prompt);
    keyboard().type_text(text + "\n");
  }

  void sign_up(const std::string& name, const std::string& secret = "Hidden") {
    answer(username_prompt, name);
    password = secret;
    answer(password_prompt, secret);
    expect_text("Initialization complete. Press Enter to Continue");
    keyboard().type_text("\n");
    expect_screen([](const ScreenText& s) { return s.row(1) == command_list_row_1; },
                  "the command list");
  }

  void command(const std::string& text) { answer(">  ", text); }

  // Where keys are typed: the session itself, unless the program's display takes its keys
  // from another (a nested desktop's host).
  XSession& keyboard() { return keyboard_session != nullptr ? *keyboard_session : *session; }

  // The window's scale (--scale): each pixel of the frame an N x N block.
  int scale = 1;
  std::unique_ptr<XSession> session;
  XSession* keyboard_session = nullptr;
  std::unique_ptr<ProgramProcess> program;
  Window window = 0;
  ScreenText last;
  std::string password;
};
