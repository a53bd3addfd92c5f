// The real program brought into one of its states in a private X session, and the checks of
// how it ended: what the exit and fault tables share.
#pragma once

// program_test.h first: through x_session.h it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/e2e/screen_reader.h"

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds state_timeout{30};
// How soon after the last key, request or fault the program must have ended: 5 s, or
// PILO_TEST_EXIT_LIMIT_MS for a build that runs several times slower (ThreadSanitizer's). An
// ending that waits on something (a box, a dead connection) takes far longer; an ASan build
// on a machine that runs several cases side by side and more besides took up to 3.5 s.
std::chrono::milliseconds exit_limit();

inline constexpr const char* numbers_prompt = "<Pilo-Bot> Enter 2 numbers = ";
inline constexpr const char* choice_prompt = "<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ";

enum class State {
  starting,  // just started, before the window exists: nothing is waited for
  name_prompt,
  masked_password,
  continue_prompt,
  command_prompt,
  typing,  // part of a command typed at the command prompt
  division_choice,
  paused,
  full_screen,
  help_printing,
  box_open,  // the Division by zero box
};

enum class SessionKind { bare_xvfb, openbox };
std::string session_name(SessionKind kind);
void PrintTo(SessionKind kind, std::ostream* out);

// Every kind of session a table runs on.
inline auto every_session() {
  return ::testing::Values(SessionKind::bare_xvfb, SessionKind::openbox);
}

// The test name of a table's case on one kind of session: "<case>_<session>".
template <class Case>
std::string case_on_session_name(
    const ::testing::TestParamInfo<std::tuple<Case, SessionKind>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + session_name(std::get<1>(info.param));
}

// The real program in its own X session.
class RunningProgram {
 public:
  enum class Start {
    window_shown,  // waits for the window
    // Starts the program just after a wall-clock second has begun and returns: start-up waits
    // for the next second to align its clock, so it makes no connection to the server and no
    // window for most of a second, whatever the load.
    clock_aligning,
  };
  explicit RunningProgram(SessionKind kind, Start start = Start::window_shown);

  XSession& session() { return *session_; }
  ProgramProcess& program() { return *program_; }
  Window window() const { return window_; }

  ScreenText screen();
  const ScreenText& last() const { return last_; }

  bool wait_for(const std::function<bool(const ScreenText&)>& predicate);
  bool wait_for_text(const std::string& text);
  // The last printed row is exactly the prompt, the cursor after it.
  bool wait_for_prompt(const std::string& prompt);

 private:
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ProgramProcess> program_;
  Window window_ = 0;
  ScreenText last_;
};

// Brings the program into the state; false (with a message) when it never got there.
::testing::AssertionResult enter_state(RunningProgram& f, State state);

// The process has exited; it is not reaped.
bool has_exited(ProgramProcess& program);

// Waits until the process has exited without reaping it (it stays a zombie), then checks
// that nothing of it is left running, reaps it and gives its exit code (128 + the signal when
// a signal ended it). It must end within exit_limit() of `since`.
::testing::AssertionResult ended_cleanly(ProgramProcess& program, Clock::time_point since,
                                         int& exit_code);
