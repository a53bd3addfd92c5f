/*
 * Drives the program by typed keys and judges it by what can be read from outside: the pixels of
 * its window, its exit status and its entry in /proc. A RunningProgram starts the session and the
 * program; enter_state then types its way forward, waiting for the screen to show one step before
 * it types the next. Screen reads go through screen(), which keeps the latest picture so that a
 * failure can print it. ended_cleanly comes last, since it reaps the process.
 */
#include "tests/e2e/program_states.h"

#include <X11/keysym.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int frame_width = 640;
constexpr int frame_height = 400;
constexpr const char* username_prompt =
    "Enter Username (The name you want to be called in the chat)(ONLY LETTERS): ";
constexpr const char* password_prompt = "Enter Password (ONLY LETTERS): ";

// Threads of a process as /proc says, -1 when it is gone.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The number follows the 8 characters of "Threads:"; stoi skips the tab, so "Threads:\t3" gives
  // 3.
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace

// Becomes part of GoogleTest case names, so it must stay free of spaces and punctuation.
std::string session_name(SessionKind kind) {
  return kind == SessionKind::openbox ? "Openbox" : "BareServer";
}

void PrintTo(SessionKind kind, std::ostream* out) {
  *out << session_name(kind);
}

// The session comes first because the program is started in it; being declared first, it is also
// destroyed after the program.
RunningProgram::RunningProgram(SessionKind kind, Start start) {
  session_ = std::make_unique<XSession>(kind == SessionKind::openbox);
  if (start == Start::clock_aligning) {
    // The window library's start is not caught: its GL library reads a reply that a server
    // gone by then never sent, and crashes.
    const std::time_t now = std::time(nullptr);
    // Polling each millisecond lets the program start within moments of the new second, leaving
    // nearly all of that second before the next.
    while (std::time(nullptr) == now)
      std::this_thread::sleep_for(milliseconds(1));
  }
  program_ = std::make_unique<ProgramProcess>(program_under_test(), *session_);
  // window_ stays 0 on this path, so the screen must not be read; enter_state with State::starting
  // returns before it would.
  if (start == Start::clock_aligning) return;
  window_ = session_->wait_for_window(*program_, "Untitled", state_timeout);
  if (window_ == 0) throw std::runtime_error("no window: " + program_->error_output());
}

ScreenText RunningProgram::screen() {
  last_ = decode_screen(session_->capture(window_, frame_width, frame_height));
  return last_;
}

// Takes a new picture for every try; after a timeout last() holds the one that failed.
bool RunningProgram::wait_for(const std::function<bool(const ScreenText&)>& predicate) {
  return wait_until([&] { return predicate(screen()); }, state_timeout);
}

bool RunningProgram::wait_for_text(const std::string& text) {
  return wait_for([&](const ScreenText& s) { return s.contains(text); });
}

bool RunningProgram::wait_for_prompt(const std::string& prompt) {
  return wait_for([&](const ScreenText& s) { return s.prompt_row(prompt) != 0; });
}

::testing::AssertionResult enter_state(RunningProgram& f, State state) {
  // The states up to the command prompt lie on one path, and the walk stops at the one asked for;
  // the others branch off from the command prompt. It begins by waiting for the name prompt, so it
  // works once per program, before anything has been typed.
  XSession& x = f.session();
  const auto failed = [&f](const std::string& what) {
    return ::testing::AssertionFailure() << "never reached " << what << "; the screen:\n"
                                         << f.last().text();
  };
  if (state == State::starting) return ::testing::AssertionSuccess();
  if (!f.wait_for_prompt(username_prompt)) return failed("the name prompt");
  if (state == State::name_prompt) return ::testing::AssertionSuccess();
  x.type_text("Exit\n");
  if (!f.wait_for_prompt(password_prompt)) return failed("the password prompt");
  if (state == State::masked_password) {
    // No Enter follows, so the password stays unfinished on its row, one star for each letter.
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
    case State::typing:
      x.type_text("Mult");
      if (!f.wait_for_text(">  Mult")) return failed("the typed letters");
      break;
    case State::division_choice:
      x.type_text("Divide\n");
      if (!f.wait_for_prompt(numbers_prompt)) return failed("the numbers prompt");
      x.type_text("7,2\n");
      if (!f.wait_for_prompt(choice_prompt)) return failed("the D/ND prompt");
      break;
    // Returns as soon as the key is tapped; nothing here waits for the pause to take effect.
    case State::paused:
      x.tap_keysym(XK_Pause);
      break;
    case State::full_screen: {
      // Alt+Enter counts as done once the window is wider than its usual 640 pixels.
      x.tap_keysym(XK_Return, {XK_Alt_L});
      const bool full = wait_until(
          [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(x.display(), f.window(), &attributes) != 0 &&
                   attributes.width > frame_width;
          },
          state_timeout);
      if (!full) return failed("full screen");
      break;
    }
    case State::help_printing:
      // The way out follows the Enter at once, while the answer is still being printed.
      x.type_text("Help\n");
      break;
    case State::box_open:
      x.type_text("Divide\n");
      if (!f.wait_for_prompt(numbers_prompt)) return failed("the numbers prompt");
      x.type_text("5,0.5\n");  // 0.5 rounds to the integer divisor 0
      if (!f.wait_for_prompt(choice_prompt)) return failed("the D/ND prompt");
      x.type_text("D\n");
      if (!wait_until([&] { return x.find_window("Critical Error") != 0; }, state_timeout)) {
        return ::testing::AssertionFailure() << "no box; the program said:\n"
                                             << f.program().error_output();
      }
      break;
    // The command prompt itself ends here: it was reached above.
    default:
      break;
  }
  return ::testing::AssertionSuccess();
}

bool has_exited(ProgramProcess& program) {
  // With WNOHANG, waitid also returns 0 while the child still runs, leaving si_pid at 0; hence the
  // zeroed info and the comparison with the pid. WNOWAIT leaves the exit status for wait_exit to
  // collect.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == program.pid();
}

std::chrono::milliseconds exit_limit() {
  const char* wanted = std::getenv("PILO_TEST_EXIT_LIMIT_MS");
  // Unset, not a number, zero or negative all come out as 5000 ms.
  const long limit_ms = wanted != nullptr ? std::strtol(wanted, nullptr, 10) : 0;
  return std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 5000);
}

::testing::AssertionResult ended_cleanly(ProgramProcess& program, Clock::time_point since,
                                         int& exit_code) {
  // Waits well past the default limit, so that an exit after 8 s, say, is reported with its time
  // and not just as still running. The time is taken before the reaping, which therefore does not
  // count.
  const bool exited = wait_until([&] { return has_exited(program); }, seconds(20), milliseconds(5));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
  if (!exited) return ::testing::AssertionFailure() << "still running after 20 s";
  // A zombie whose exit finished has given up every thread but the one being reaped.
  const int threads = thread_count(program.pid());
  const std::optional<int> code = program.wait_exit(seconds(5));
  if (!code) return ::testing::AssertionFailure() << "could not be reaped";
  // Set before the remaining checks, so the caller has the code even when one of them fails; on
  // the earlier failures it is left untouched.
  exit_code = *code;
  if (threads > 1) return ::testing::AssertionFailure() << threads << " threads left behind";
  // Here -1 is the good answer: a reaped process has no entry in /proc.
  if (thread_count(program.pid()) != -1)
    return ::testing::AssertionFailure() << "still in /proc after reaping";
  if (took > exit_limit())
    return ::testing::AssertionFailure() << "took " << took.count() << " ms to end";
  return ::testing::AssertionSuccess();
}
