// End-to-end on a desktop: the real program in a private Xvfb, once on the bare server and
// once under a real window manager (openbox), typed at through XTest and read back from the
// window's pixels. What users meet within minutes there: a modifier let go in another
// window, Ctrl+Enter, the frame's close button, and a dialog that must own the keyboard.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/program_test.h"

namespace {

// The parameter: true under openbox.
class Desktop : public ProgramTest<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    open_session(GetParam());
    before_launch();
    launch();
  }

  // What the user does before the program starts.
  virtual void before_launch() {}

  // Divides by a number that rounds to 0: the critical box of the remainder's division.
  Window open_division_by_zero_box() {
    sign_up("Ivy");
    answer(">  ", "Divide");
    answer("<Pilo-Bot> Enter 2 numbers = ", "5,0.5");
    answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "D");
    Window box = 0;
    wait_until(
        [&] {
          box = session->find_window("Critical Error");
          return box != 0;
        },
        screen_timeout);
    EXPECT_NE(box, 0u) << "no box appeared; the program said:\n" << program->error_output();
    return box;
  }
};

// Alt+Tab: Alt goes down in the bot's window and up in another one. Back in the bot, typing
// must not take the Alt column, and Enter must not switch to full screen.
TEST_P(Desktop, AltReleasedInAnotherWindowLeavesTypingAlone) {
  sign_up("Ann");
  wait_for_prompt(">  ");
  Display* display = session->display();
  const Window other =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 900, 700, 200, 100, 0, 0, 0);
  XStoreName(display, other, "other");
  XMapWindow(display, other);
  XSync(display, False);
  // Alt+Tab cycles only through the windows the window manager has taken on (framed); on a
  // busy machine that comes well after the map.
  if (session->has_window_manager()) {
    ASSERT_TRUE(wait_until([&] { return session->frame_of(other) != other; }, screen_timeout));
  }
  session->focus(other);  // mapped and taking keys
  session->focus(window);
  ASSERT_TRUE(wait_until([&] { return session->input_focus() == window; }, screen_timeout));
  session->press_keysym(XK_Alt_L, true);
  if (session->has_window_manager()) {
    // The real Alt+Tab: the window manager takes the keyboard and hands it to the other
    // window once Alt goes up.
    session->tap_keysym(XK_Tab);
  } else {
    session->focus(other);
  }
  session->press_keysym(XK_Alt_L, false);
  EXPECT_TRUE(wait_until([&] { return session->input_focus() == other; }, screen_timeout));
  session->focus(window);
  session->type_text("Hi\n");
  expect_text("<Pilo-Bot> Why, Hello There, Ann!");
  const XSession::Geometry size = session->geometry(window);
  EXPECT_EQ(size.width, frame_width);
  EXPECT_EQ(size.height, frame_height);
  XDestroyWindow(display, other);
}

// Line input takes no 10: Ctrl+Enter leaves the line as it is, and Enter then sends it.
TEST_P(Desktop, CtrlEnterDoesNotSubmitAndEnterThenDoes) {
  sign_up("Bo");
  const int prompt_row = wait_for_prompt(">  ");
  session->type_text("Hi");
  session->tap_keysym(XK_Return, {XK_Control_L});
  session->tap_keysym(XK_Return);
  // Once the next command's answer shows, every key before it has been handled.
  session->type_text("Alph\n");
  expect_text("Aa Bb Cc");
  // Had Ctrl+Enter sent "Hi", Enter would have sent an empty line: one more prompt row.
  EXPECT_EQ(last.row(prompt_row), ">  Hi") << last.text();
  EXPECT_EQ(last.row(prompt_row + 1), "<Pilo-Bot> Why, Hello There, Bo!") << last.text();
  EXPECT_EQ(last.row(prompt_row + 2), ">  Alph") << last.text();
}

// The window manager's close button, pressed with the mouse; on the bare server the request
// a window manager would send.
TEST_P(Desktop, ClosingTheWindowEndsWithZero) {
  sign_up("Cy");
  wait_for_prompt(">  ");
  if (session->has_window_manager()) {
    session->click_close_button(window);
  } else {
    session->request_close(window);
  }
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

// The box stands above the window, centred on it, owns the keyboard, and Return answers it.
TEST_P(Desktop, DivisionByZeroBoxTakesTheKeyboardAndReturnAnswersIt) {
  const Window box = open_division_by_zero_box();
  ASSERT_NE(box, 0u);
  EXPECT_EQ(session->transient_for(box), window);
  EXPECT_TRUE(wait_until([&] { return session->input_focus() == box; }, screen_timeout))
      << "the keyboard is with window " << session->input_focus();
  const XSession::Geometry w = session->geometry(window);
  const XSession::Geometry b = session->geometry(box);
  EXPECT_NEAR(b.x + b.width / 2, w.x + w.width / 2, 8);
  EXPECT_NEAR(b.y + b.height / 2, w.y + w.height / 2, 80);
  EXPECT_TRUE(program->running());
  session->tap_keysym(XK_Return);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

// Closed by its title bar, the box gives the Escape answer (its only button, OK), quietly.
TEST_P(Desktop, DivisionByZeroBoxClosedByItsTitleBarEndsQuietly) {
  const Window box = open_division_by_zero_box();
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(wait_until([&] { return session->input_focus() == box; }, screen_timeout));
  if (session->has_window_manager()) {
    session->click_close_button(box);
  } else {
    session->request_close(box);
  }
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

// Started with Ctrl held (from the keys that launched it) and Num Lock on.
class LaunchedWithCtrlHeld : public Desktop {
 protected:
  void before_launch() override {
    session->tap_keysym(XK_Num_Lock);
    session->press_keysym(XK_Control_L, true);
  }
};

// Start-up enters Num Lock and the held Ctrl; that must not be Ctrl+Num Lock, a Pause that
// would swallow the first key the user types.
TEST_P(LaunchedWithCtrlHeld, TheFirstKeyTypedCounts) {
  wait_for_prompt(username_prompt);
  session->press_keysym(XK_Control_L, false);
  session->type_text("Ann\n");
  expect_text("Enter Password (ONLY LETTERS): ");
  EXPECT_TRUE(last.contains(std::string(username_prompt) + "Ann")) << last.text();
}

// Started with -display and no DISPLAY in its environment, as from another session's
// terminal: every connection of the program, and the box's process, must use the display the
// window opened on. A box that cannot open one is never seen, and its answer is taken as given.
class DisplayOnTheCommandLine : public Desktop {
 protected:
  void SetUp() override {
    open_session(GetParam());
    launch(std::make_unique<ProgramProcess>(
        program_under_test(), "", std::vector<std::string>{"-display", session->display_name()}));
  }
};

TEST_P(DisplayOnTheCommandLine, TheDivisionByZeroBoxShowsThereAndReturnAnswersIt) {
  const Window box = open_division_by_zero_box();
  ASSERT_NE(box, 0u);
  EXPECT_EQ(session->transient_for(box), window);
  ASSERT_TRUE(wait_until([&] { return session->input_focus() == box; }, screen_timeout));
  session->tap_keysym(XK_Return);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

// Started with SIGCHLD ignored, as some launchers leave it: the kernel would reap the box's
// process before the program could read its answer.
class LaunchedWithChildSignalIgnored : public Desktop {
 protected:
  void SetUp() override {
    open_session(GetParam());
    launch(start_with_child_signal_ignored(program_under_test(), *session, {}));
  }
};

TEST_P(LaunchedWithChildSignalIgnored, TheDivisionByZeroBoxIsAnsweredByReturn) {
  const Window box = open_division_by_zero_box();
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(wait_until([&] { return session->input_focus() == box; }, screen_timeout));
  session->tap_keysym(XK_Return);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

// At --scale 2, on a screen with room for it: the box stands centred on the 1280 x 800
// window.
class ScaledDesktop : public Desktop {
 protected:
  void SetUp() override {
    scale = 2;
    session = std::make_unique<XSession>(
        GetParam() ? WindowManagerKind::openbox : WindowManagerKind::none, "2560x1600x24");
    launch(std::make_unique<ProgramProcess>(program_under_test(), *session,
                                            std::vector<std::string>{"--scale", "2"}));
  }
};

TEST_P(ScaledDesktop, TheDivisionByZeroBoxStandsCentredOnTheWindow) {
  const Window box = open_division_by_zero_box();
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(wait_until([&] { return session->input_focus() == box; }, screen_timeout));
  const XSession::Geometry w = session->geometry(window);
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  const XSession::Geometry b = session->geometry(box);
  EXPECT_NEAR(b.x + b.width / 2, w.x + w.width / 2, 8);
  EXPECT_NEAR(b.y + b.height / 2, w.y + w.height / 2, 80);
  session->tap_keysym(XK_Return);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Desktop, ::testing::Values(false, true), server_name);
INSTANTIATE_TEST_SUITE_P(Servers, ScaledDesktop, ::testing::Values(false, true), server_name);
INSTANTIATE_TEST_SUITE_P(Servers, LaunchedWithCtrlHeld, ::testing::Values(false, true),
                         server_name);
INSTANTIATE_TEST_SUITE_P(Servers, DisplayOnTheCommandLine, ::testing::Values(false, true),
                         server_name);
INSTANTIATE_TEST_SUITE_P(Servers, LaunchedWithChildSignalIgnored, ::testing::Values(false, true),
                         server_name);

}  // namespace
