// Every way out of the real program, from every state it can be in: one table.
//
// Ways out: the window manager's close request, Alt+F4, Ctrl+Break, and "Terminate" followed
// by a key. States: the name prompt, the masked password, the continue prompt, the command
// prompt, Divide's D/ND prompt, paused, full screen and while Help is printing. Each
// combination must end the process with 0 within 5 s of the last key or request, with no
// sanitizer report on stderr and no thread left behind: the process becomes a zombie with
// its one thread, and after reaping it /proc has nothing of it. Combinations that make no
// sense are listed apart with the reason, instead of a made-up behaviour, and not run.
//
// The table runs twice: on a bare Xvfb and under openbox. Under the window manager the close
// request comes from the frame's close button (its own request while the window is full
// screen and has no frame), and Alt+F4 is the window manager's key: it becomes a close
// request before the program sees it.
// program_states.h first: through x_session.h it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_states.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "tests/e2e/screen_reader.h"

namespace {

using std::chrono::milliseconds;

enum class Way { close_request, alt_f4, ctrl_break, terminate_then_key };

struct ExitCase {
  const char* name;
  Way way;
  State state;
};

struct LeftOutCase {
  const char* name;
  const char* reason;
};

// Test names and failure messages show the case by its name.
void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the way out; `last_sent` is when its last key or request went out.
::testing::AssertionResult take_way(RunningProgram& f, const ExitCase& c,
                                    Clock::time_point& last_sent) {
  XSession& x = f.session();
  last_sent = Clock::now();
  switch (c.way) {
    case Way::close_request:
      if (x.has_window_manager() && c.state != State::full_screen) {
        x.click_close_button(f.window());
      } else {
        x.request_close(f.window());
      }
      break;
    case Way::alt_f4:
      x.tap_keysym(XK_F4, {XK_Alt_L});
      break;
    case Way::ctrl_break:
      x.tap_keysym(XK_Break, {XK_Control_L});
      break;
    case Way::terminate_then_key:
      x.type_text("Terminate\n");
      if (c.state == State::full_screen) {
        // The stretched picture cannot be read back as text. Keys pressed before the closing
        // prompt showed are discarded, so a key goes every 300 ms until one ends the program.
        for (int attempt = 0; attempt < 100 && !has_exited(f.program()); ++attempt) {
          last_sent = Clock::now();
          x.tap_keysym(XK_space);
          wait_until([&] { return has_exited(f.program()); }, milliseconds(300), milliseconds(5));
        }
        break;
      }
      if (!f.wait_for([](const ScreenText& s) { return s.row(25) == "Press any key to continue"; }))
        return ::testing::AssertionFailure() << "no closing prompt; the screen:\n"
                                             << f.last().text();
      last_sent = Clock::now();
      x.tap_keysym(XK_space);
      break;
  }
  return ::testing::AssertionSuccess();
}

class EveryWayOut : public ::testing::TestWithParam<std::tuple<ExitCase, SessionKind>> {};

TEST_P(EveryWayOut, EndsWithZero) {
  const auto& [c, session] = GetParam();
  RunningProgram f(session);
  ASSERT_TRUE(enter_state(f, c.state));
  ASSERT_TRUE(f.program().running()) << f.program().error_output();
  Clock::time_point sent;
  ASSERT_TRUE(take_way(f, c, sent));
  int exit_code = -1;
  EXPECT_TRUE(ended_cleanly(f.program(), sent, exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(sanitizer_reports(f.program().error_output()), "");
}

// clang-format off
const ExitCase exit_cases[] = {
  {"CloseRequest_NamePrompt",        Way::close_request,      State::name_prompt},
  {"CloseRequest_MaskedPassword",    Way::close_request,      State::masked_password},
  {"CloseRequest_ContinuePrompt",    Way::close_request,      State::continue_prompt},
  {"CloseRequest_CommandPrompt",     Way::close_request,      State::command_prompt},
  {"CloseRequest_DivisionChoice",    Way::close_request,      State::division_choice},
  {"CloseRequest_Paused",            Way::close_request,      State::paused},
  {"CloseRequest_FullScreen",        Way::close_request,      State::full_screen},
  {"CloseRequest_HelpPrinting",      Way::close_request,      State::help_printing},
  {"AltF4_NamePrompt",               Way::alt_f4,             State::name_prompt},
  {"AltF4_MaskedPassword",           Way::alt_f4,             State::masked_password},
  {"AltF4_ContinuePrompt",           Way::alt_f4,             State::continue_prompt},
  {"AltF4_CommandPrompt",            Way::alt_f4,             State::command_prompt},
  {"AltF4_DivisionChoice",           Way::alt_f4,             State::division_choice},
  {"AltF4_Paused",                   Way::alt_f4,             State::paused},
  {"AltF4_FullScreen",               Way::alt_f4,             State::full_screen},
  {"AltF4_HelpPrinting",             Way::alt_f4,             State::help_printing},
  {"CtrlBreak_NamePrompt",           Way::ctrl_break,         State::name_prompt},
  {"CtrlBreak_MaskedPassword",       Way::ctrl_break,         State::masked_password},
  {"CtrlBreak_ContinuePrompt",       Way::ctrl_break,         State::continue_prompt},
  {"CtrlBreak_CommandPrompt",        Way::ctrl_break,         State::command_prompt},
  {"CtrlBreak_DivisionChoice",       Way::ctrl_break,         State::division_choice},
  {"CtrlBreak_Paused",               Way::ctrl_break,         State::paused},
  {"CtrlBreak_FullScreen",           Way::ctrl_break,         State::full_screen},
  {"CtrlBreak_HelpPrinting",         Way::ctrl_break,         State::help_printing},
  {"Terminate_CommandPrompt",        Way::terminate_then_key, State::command_prompt},
  {"Terminate_FullScreen",           Way::terminate_then_key, State::full_screen},
  {"Terminate_HelpPrinting",         Way::terminate_then_key, State::help_printing},
};

// "Terminate" is a command only where a command is read.
const LeftOutCase left_out_cases[] = {
  {"Terminate_NamePrompt",
   "the sign-up reads a name here, not a command: \"Terminate\" becomes the user name"},
  {"Terminate_MaskedPassword",
   "the sign-up reads a password here: \"Terminate\" becomes the password"},
  {"Terminate_ContinuePrompt",
   "any text at the continue step restarts the sign-up; no command is read there"},
  {"Terminate_DivisionChoice",
   "\"Terminate\" is taken as the D/ND answer (an invalid one); the command prompt comes after"},
  {"Terminate_Paused",
   "the first key only ends the pause and is not typed; \"Terminate\" would then be typed at "
   "the command prompt, which the command-prompt row covers"},
};
// clang-format on
// Every way out from every state is either run or left out with its reason.
static_assert(std::size(exit_cases) + std::size(left_out_cases) == 4 * 8);

INSTANTIATE_TEST_SUITE_P(Table, EveryWayOut,
                         ::testing::Combine(::testing::ValuesIn(exit_cases), every_session()),
                         case_on_session_name<ExitCase>);

// A close request while the division-by-zero box is open: a dialog the program thread shows
// delays the end until it is answered. The box stays, the process waits for it, and
// answering it ends the process with 0.
class CloseWhileADialogIsOpen : public ::testing::TestWithParam<SessionKind> {};

TEST_P(CloseWhileADialogIsOpen, WaitsForTheAnswerThenEndsWithZero) {
  RunningProgram f(GetParam());
  XSession& x = f.session();
  ASSERT_TRUE(enter_state(f, State::box_open));
  const Window dialog = x.find_window("Critical Error");

  x.request_close(f.window());
  // The ending waits for the program thread, which waits for the box: both stay. Looked at
  // over a while, as long as the main loop would need many times over to end the process.
  const auto watch_until = Clock::now() + milliseconds(1500);
  while (Clock::now() < watch_until) {
    ASSERT_TRUE(f.program().running()) << "ended before the box was answered";
    ASSERT_NE(x.find_window("Critical Error"), 0u) << "the box went away by itself";
    std::this_thread::sleep_for(milliseconds(50));
  }

  // The 5 s count from the answer, not from the box getting the keyboard, which a loaded
  // machine may take longer to hand over. Return goes again until the process ends, in case
  // the box had the focus before it read keys.
  ASSERT_TRUE(wait_until(
      [&] {
        x.focus(dialog);
        return x.input_focus() == dialog;
      },
      state_timeout))
      << "the box never took the keyboard";
  const Clock::time_point answered = Clock::now();
  wait_until(
      [&] {
        if (x.find_window("Critical Error") != 0) {
          x.focus(dialog);
          x.tap_keysym(XK_Return);
        }
        return has_exited(f.program());
      },
      state_timeout, milliseconds(100));
  int exit_code = -1;
  EXPECT_TRUE(ended_cleanly(f.program(), answered, exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(sanitizer_reports(f.program().error_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, CloseWhileADialogIsOpen, every_session(),
                         [](const auto& info) { return session_name(info.param); });

}  // namespace
