// The Yes/No box's answer, from a real box on a private Xvfb, bare and under openbox. The box
// runs in a process of its own whose exit status carries the answer: a button pressed gives
// its answer, and whatever else ends that process (a kill, an X error, a library's fatal exit)
// gives the Escape answer, No. A program started with SIGCHLD ignored still reads the answer.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/program_test.h"

namespace {

enum class Start { plain, child_signal_ignored };
enum class Action {
  press_return,
  press_escape,
  kill_box_process,
  terminate_box_process,
  owner_gone
};

struct Case {
  const char* name;
  Start start;
  Action action;
  const char* printed;  // what yes_no_box prints: the answer
};

// clang-format off
const Case cases[] = {
    {"Return_Yes",                       Start::plain,                Action::press_return,          "yes\n"},
    {"Escape_No",                        Start::plain,                Action::press_escape,          "no\n"},
    {"ChildSignalIgnored_Return_Yes",    Start::child_signal_ignored, Action::press_return,          "yes\n"},
    {"BoxProcessKilled_No",              Start::plain,                Action::kill_box_process,      "no\n"},
    {"BoxProcessTerminated_No",          Start::plain,                Action::terminate_box_process, "no\n"},
    // The box is made transient for a window that is gone: the box's process ends on the
    // X error before any box shows (Xlib's own handler would exit with 1).
    {"BoxProcessEndsOnAnXError_No",      Start::plain,                Action::owner_gone,            "no\n"},
};
// clang-format on

// A failing case names its row.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

constexpr const char* box_title = "Unhandled Error #5";
constexpr std::chrono::seconds box_timeout{20};

// The box's process: the one child of yes_no_box (the box itself may run in a grandchild).
pid_t child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

class YesNoBox : public ::testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  void SetUp() override { session = std::make_unique<XSession>(std::get<1>(GetParam())); }

  std::unique_ptr<ProgramProcess> start(Start how, const std::string& owner) {
    std::vector<std::string> arguments;
    if (!owner.empty()) arguments.push_back(owner);
    if (how == Start::plain) {
      return std::make_unique<ProgramProcess>(YES_NO_BOX_PATH, *session, arguments);
    }
    return start_with_child_signal_ignored(YES_NO_BOX_PATH, *session, arguments);
  }

  Window wait_for_box(ProgramProcess& box_program) {
    Window box = 0;
    wait_until(
        [&] {
          box = session->find_window(box_title);
          return box != 0 || !box_program.running();
        },
        box_timeout);
    return box;
  }

  std::unique_ptr<XSession> session;
};

TEST_P(YesNoBox, GivesTheButtonPressedAndOtherwiseTheEscapeAnswer) {
  const Case& c = std::get<0>(GetParam());
  Display* display = session->display();
  std::string owner;
  if (c.action == Action::owner_gone) {
    const Window gone =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    owner = std::to_string(gone);
  }
  const std::unique_ptr<ProgramProcess> program = start(c.start, owner);

  if (c.action != Action::owner_gone) {
    const Window box = wait_for_box(*program);
    ASSERT_NE(box, 0u) << "no box appeared; it said:\n" << program->error_output();
    switch (c.action) {
      case Action::press_return:
      case Action::press_escape:
        session->focus(box);
        ASSERT_TRUE(wait_until([&] { return session->input_focus() == box; }, box_timeout));
        session->tap_keysym(c.action == Action::press_return ? XK_Return : XK_Escape);
        break;
      case Action::kill_box_process:
      case Action::terminate_box_process: {
        const pid_t box_process = child_of(program->pid());
        ASSERT_GT(box_process, 0) << "the box's process is not a child of yes_no_box";
        kill(box_process, c.action == Action::kill_box_process ? SIGKILL : SIGTERM);
        break;
      }
      case Action::owner_gone:
        break;
    }
  }

  EXPECT_EQ(program->wait_exit(box_timeout), 0) << program->error_output();
  EXPECT_EQ(program->output(), c.printed) << program->error_output();
  if (c.action == Action::owner_gone) {
    // Unshown, the box leaves its title and text on stderr.
    EXPECT_NE(program->error_output().find("Unhandled Error #5: Line: 22"), std::string::npos)
        << program->error_output();
  }
  EXPECT_EQ(sanitizer_reports(program->error_output()), "");
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_Openbox" : "_BareServer");
}

INSTANTIATE_TEST_SUITE_P(Answers, YesNoBox,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(false, true)),
                         case_name);

}  // namespace
