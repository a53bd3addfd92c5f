// What the program leaves when its world ends under it: one table of state × fault.
//
// Faults: the X server killed (a crash, a logout, a dropped remote session), and the program
// sent SIGKILL, SIGTERM, SIGHUP or SIGINT. A lost display ends the program with 1 and one line
// on stderr; the signals keep their default meaning and end it at once. In every case the
// program ends within 5 s, leaves no thread, no process of its process group (the box's
// process included) and no window of it on a display that is still there, and no sanitizer
// report.
//
// The table runs on a bare Xvfb and under openbox.
// program_states.h first: through x_session.h it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_states.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

enum class Fault { server_killed, sigkill, sigterm, sighup, sigint };

struct FaultCase {
  const char* name;
  Fault fault;
  State state;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

int signal_of(Fault fault) {
  switch (fault) {
    case Fault::sigkill:
      return SIGKILL;
    case Fault::sigterm:
      return SIGTERM;
    case Fault::sighup:
      return SIGHUP;
    case Fault::sigint:
      return SIGINT;
    case Fault::server_killed:
      break;
  }
  return 0;
}

class EveryFault : public ::testing::TestWithParam<std::tuple<FaultCase, SessionKind>> {};

TEST_P(EveryFault, EndsAsTheFaultSaysAndLeavesNothing) {
  const auto& [c, session] = GetParam();
  RunningProgram f(session, c.state == State::starting ? RunningProgram::Start::clock_aligning
                                                       : RunningProgram::Start::window_shown);
  ASSERT_TRUE(enter_state(f, c.state));
  if (c.state == State::starting) {
    // Inside start-up: the clock is being aligned until the next second, the window not yet
    // made.
    std::this_thread::sleep_for(milliseconds(250));
  }
  ASSERT_TRUE(f.program().running()) << f.program().error_output();

  const Clock::time_point sent = Clock::now();
  if (c.fault == Fault::server_killed) {
    f.session().kill_server();
  } else {
    kill(f.program().pid(), signal_of(c.fault));
  }
  int exit_code = -1;
  EXPECT_TRUE(ended_cleanly(f.program(), sent, exit_code));
  const std::string errors = f.program().error_output();
  if (c.fault == Fault::server_killed) {
    EXPECT_EQ(exit_code, 1);
    // One line, the program's own.
    EXPECT_TRUE(errors.rfind("pilo-bot: ", 0) == 0 && errors.find('\n') == errors.size() - 1)
        << errors;
  } else {
    EXPECT_EQ(exit_code, 128 + signal_of(c.fault));
    EXPECT_EQ(sanitizer_reports(errors), "");
  }

  EXPECT_EQ(f.program().processes_left_after(seconds(5)), "") << "the program said:\n" << errors;
  if (c.fault != Fault::server_killed) {
    XSession& x = f.session();
    EXPECT_TRUE(wait_until(
        [&] { return x.find_window("Untitled") == 0 && x.find_window("Critical Error") == 0; },
        seconds(5)))
        << "a window of the program is still on the display";
  }
}

// clang-format off
const FaultCase fault_cases[] = {
  {"ServerKilled_Starting",     Fault::server_killed, State::starting},
  {"ServerKilled_NamePrompt",   Fault::server_killed, State::name_prompt},
  {"ServerKilled_Typing",       Fault::server_killed, State::typing},
  {"ServerKilled_Paused",       Fault::server_killed, State::paused},
  {"ServerKilled_FullScreen",   Fault::server_killed, State::full_screen},
  {"ServerKilled_BoxOpen",      Fault::server_killed, State::box_open},
  {"SigKill_CommandPrompt",     Fault::sigkill,       State::command_prompt},
  {"SigKill_BoxOpen",           Fault::sigkill,       State::box_open},
  {"SigTerm_CommandPrompt",     Fault::sigterm,       State::command_prompt},
  {"SigTerm_BoxOpen",           Fault::sigterm,       State::box_open},
  {"SigHup_CommandPrompt",      Fault::sighup,        State::command_prompt},
  {"SigHup_BoxOpen",            Fault::sighup,        State::box_open},
  {"SigInt_CommandPrompt",      Fault::sigint,        State::command_prompt},
  {"SigInt_BoxOpen",            Fault::sigint,        State::box_open},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, EveryFault,
                         ::testing::Combine(::testing::ValuesIn(fault_cases), every_session()),
                         case_on_session_name<FaultCase>);

}  // namespace
