// Every way out of the real program, from every state it can be in: one table.
//
// Ways out: the window manager's close request, Alt+F4, Ctrl+Break, and "Terminate" followed
// by a key. States: the name prompt, the masked password, the continue prompt, the command
// prompt, Divide's D/ND prompt, paused, full screen and while Help is printing. Each
// combination must end the process with 0 within 2 s of the last key or request, with no
// sanitizer report on stderr and no thread left behind: the process becomes a zombie with
// its one thread, and after reaping it /proc has nothing of it. Combinations that make no
// sense are listed with the reason instead of a made-up behaviour.
//
// The table runs twice: on a bare Xvfb and under openbox. Under the window manager the close
// request comes from the frame's close button (its own request while the window is full
// screen and has no frame), and Alt+F4 is the window manager's key: it becomes a close
// request before the program sees it.
// program_test.h first: through x_session.h it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_test.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/screen_reader.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int frame_width = 640;
constexpr int frame_height = 400;
const auto screen_timeout = seconds(30);
const auto exit_limit = milliseconds(2000);

const char* const username_prompt =
    "Enter Username (The name you want to be called in the chat)(ONLY LETTERS): ";
const char* const password_prompt = "Enter Password (ONLY LETTERS): ";
const char* const numbers_prompt = "<Pilo-Bot> Enter 2 numbers = ";
const char* const choice_prompt = "<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ";

enum class Way { close_request, alt_f4, ctrl_break, terminate_then_key };
enum class State {
  name_prompt,
  masked_password,
  continue_prompt,
  command_prompt,
  division_choice,
  paused,
  full_screen,
  help_printing,
};
enum class SessionKind { bare_xvfb, openbox };

struct ExitCase {
  const char* name;
  Way way;
  State state;
  const char* not_applicable = nullptr;  // why this combination is left out
};

// Test names and failure messages show the case by its name.
void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

std::string session_name(SessionKind kind) {
  return kind == SessionKind::openbox ? "Openbox" : "BareServer";
}

void PrintTo(SessionKind kind, std::ostream* out) {
  *out << session_name(kind);
}

// Driving the real program in its own X server.
class ExitFixture {
 public:
  explicit ExitFixture(SessionKind kind) {
    session_ = std::make_unique<XSession>(kind == SessionKind::openbox);
    program_ = std::make_unique<ProgramProcess>(program_under_test(), *session_);
    window_ = session_->wait_for_window(*program_, "Untitled", screen_timeout);
    if (window_ == 0) throw std::runtime_error("no window: " + program_->error_output());
  }

  XSession& session() { return *session_; }
  ProgramProcess& program() { return *program_; }
  Window window() const { return window_; }

  ScreenText screen() {
    last_ = decode_screen(session_->capture(window_, frame_width, frame_height));
    return last_;
  }
  const ScreenText& last() const { return last_; }

  bool wait_for(const std::function<bool(const ScreenText&)>& predicate) {
    return wait_until([&] { return predicate(screen()); }, screen_timeout);
  }
  bool wait_for_text(const std::string& text) {
    return wait_for([&](const ScreenText& s) { return s.contains(text); });
  }
  // The last printed row is exactly the prompt, the cursor after it.
  bool wait_for_prompt(const std::string& prompt) {
    return wait_for([&](const ScreenText& s) { return s.prompt_row(prompt) != 0; });
  }

 private:
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ProgramProcess> program_;
  Window window_ = 0;
  ScreenText last_;
};

// Brings the program into the state; false (with a message) when it never got there.
::testing::AssertionResult enter_state(ExitFixture& f, State state) {
  XSession& x = f.session();
  const auto failed = [&f](const std::string& what) {
    return ::testing::AssertionFailure() << "never reached " << what << "; the screen:\n"
                                         << f.last().text();
  };
  if (!f.wait_for_prompt(username_prompt)) return failed("the name prompt");
  if (state == State::name_prompt) return ::testing::AssertionSuccess();
  x.type_text("Exit\n");
  if (!f.wait_for_prompt(password_prompt)) return failed("the password prompt");
  if (state == State::masked_password) {
    x.type_text("abc");
    if (!f.wait_for_text(std::string(password_prompt) + "***")) return failed("the masked echo");
    return ::testing::AssertionSuccess();
  }
  x.type_text("pw\n");
  if (!f.wait_for_text("Initialization complete. Press Enter to Continue"))
    return failed("the continue prompt");
  if (state == State::continue_prompt) return ::testing::AssertionSuccess();
  x.type_text("\n");
  if (!f.wait_for_prompt(">  ")) return failed("the command prompt");
  switch (state) {
    case State::division_choice:
      x.type_text("Divide\n");
      if (!f.wait_for_prompt(numbers_prompt)) return failed("the numbers prompt");
      x.type_text("7,2\n");
      if (!f.wait_for_prompt(choice_prompt)) return failed("the D/ND prompt");
      break;
    case State::paused:
      x.tap_keysym(XK_Pause);
      break;
    case State::full_screen: {
      x.tap_keysym(XK_Return, {XK_Alt_L});
      const bool full = wait_until(
          [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(x.display(), f.window(), &attributes) != 0 &&
                   attributes.width > frame_width;
          },
          screen_timeout);
      if (!full) return failed("full screen");
      break;
    }
    case State::help_printing:
      // The way out follows the Enter at once, while the answer is still being printed.
      x.type_text("Help\n");
      break;
    default:
      break;
  }
  return ::testing::AssertionSuccess();
}

bool has_exited(ProgramProcess& program) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == program.pid();
}

// Takes the way out; `last_sent` is when its last key or request went out.
::testing::AssertionResult take_way(ExitFixture& f, const ExitCase& c,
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

// Threads of a process as /proc says, -1 when it is gone.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Waits until the process has exited without reaping it (it stays a zombie), then checks
// that nothing of it is left running, reaps it and gives its exit code.
::testing::AssertionResult ended_cleanly(ProgramProcess& program, Clock::time_point since,
                                         int& exit_code) {
  const bool exited = wait_until([&] { return has_exited(program); }, seconds(20), milliseconds(5));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
  if (!exited) return ::testing::AssertionFailure() << "still running after 20 s";
  // A zombie whose exit finished has given up every thread but the one being reaped.
  const int threads = thread_count(program.pid());
  const std::optional<int> code = program.wait_exit(seconds(5));
  if (!code) return ::testing::AssertionFailure() << "could not be reaped";
  exit_code = *code;
  if (threads > 1) return ::testing::AssertionFailure() << threads << " threads left behind";
  if (thread_count(program.pid()) != -1)
    return ::testing::AssertionFailure() << "still in /proc after reaping";
  if (took > exit_limit)
    return ::testing::AssertionFailure() << "took " << took.count() << " ms to end";
  return ::testing::AssertionSuccess();
}

class EveryWayOut : public ::testing::TestWithParam<std::tuple<ExitCase, SessionKind>> {};

TEST_P(EveryWayOut, EndsWithZero) {
  const auto& [c, session] = GetParam();
  if (c.not_applicable != nullptr) GTEST_SKIP() << c.not_applicable;
  ExitFixture f(session);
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
constexpr const char* by_name_prompt =
    "the sign-up reads a name here, not a command: \"Terminate\" becomes the user name";
constexpr const char* by_password =
    "the sign-up reads a password here: \"Terminate\" becomes the password";
constexpr const char* by_continue =
    "any text at the continue step restarts the sign-up; no command is read there";
constexpr const char* by_choice =
    "\"Terminate\" is taken as the D/ND answer (an invalid one); the command prompt comes after";
constexpr const char* by_pause =
    "the first key only ends the pause and is not typed; \"Terminate\" would then be typed at "
    "the command prompt, which the command-prompt row covers";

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
  {"Terminate_NamePrompt",           Way::terminate_then_key, State::name_prompt,      by_name_prompt},
  {"Terminate_MaskedPassword",       Way::terminate_then_key, State::masked_password,  by_password},
  {"Terminate_ContinuePrompt",       Way::terminate_then_key, State::continue_prompt,  by_continue},
  {"Terminate_CommandPrompt",        Way::terminate_then_key, State::command_prompt},
  {"Terminate_DivisionChoice",       Way::terminate_then_key, State::division_choice,  by_choice},
  {"Terminate_Paused",               Way::terminate_then_key, State::paused,           by_pause},
  {"Terminate_FullScreen",           Way::terminate_then_key, State::full_screen},
  {"Terminate_HelpPrinting",         Way::terminate_then_key, State::help_printing},
};
// clang-format on
static_assert(std::size(exit_cases) == 4 * 8);

INSTANTIATE_TEST_SUITE_P(Table, EveryWayOut,
                         ::testing::Combine(::testing::ValuesIn(exit_cases),
                                            ::testing::Values(SessionKind::bare_xvfb,
                                                              SessionKind::openbox)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  session_name(std::get<1>(info.param));
                         });

// A close request while the division-by-zero box is open: a dialog the program thread shows
// delays the end until it is answered. The box stays, the process waits for it, and
// answering it ends the process with 0.
class CloseWhileADialogIsOpen : public ::testing::TestWithParam<SessionKind> {};

TEST_P(CloseWhileADialogIsOpen, WaitsForTheAnswerThenEndsWithZero) {
  ExitFixture f(GetParam());
  XSession& x = f.session();
  ASSERT_TRUE(f.wait_for_prompt(username_prompt));
  x.type_text("Box\npw\n");
  ASSERT_TRUE(f.wait_for_text("Initialization complete. Press Enter to Continue"));
  x.type_text("\n");
  ASSERT_TRUE(f.wait_for_prompt(">  "));
  x.type_text("Divide\n");
  ASSERT_TRUE(f.wait_for_prompt(numbers_prompt));
  x.type_text("5,0.5\n");  // 0.5 rounds to the integer divisor 0
  ASSERT_TRUE(f.wait_for_prompt(choice_prompt));
  x.type_text("D\n");
  Window dialog = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        dialog = x.find_window("Critical Error");
        return dialog != 0;
      },
      screen_timeout))
      << "no dialog; the program said:\n"
      << f.program().error_output();

  x.request_close(f.window());
  // The ending waits for the program thread, which waits for the box: both stay. Looked at
  // over a while, as long as the main loop would need many times over to end the process.
  const auto watch_until = Clock::now() + milliseconds(1500);
  while (Clock::now() < watch_until) {
    ASSERT_TRUE(f.program().running()) << "ended before the box was answered";
    ASSERT_NE(x.find_window("Critical Error"), 0u) << "the box went away by itself";
    std::this_thread::sleep_for(milliseconds(50));
  }

  // The 2 s count from the answer, not from the box getting the keyboard, which a loaded
  // machine may take longer to hand over. Return goes again until the process ends, in case
  // the box had the focus before it read keys.
  ASSERT_TRUE(wait_until(
      [&] {
        x.focus(dialog);
        return x.input_focus() == dialog;
      },
      screen_timeout))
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
      screen_timeout, milliseconds(100));
  int exit_code = -1;
  EXPECT_TRUE(ended_cleanly(f.program(), answered, exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(sanitizer_reports(f.program().error_output()), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, CloseWhileADialogIsOpen,
                         ::testing::Values(SessionKind::bare_xvfb, SessionKind::openbox),
                         [](const auto& info) { return session_name(info.param); });

}  // namespace
