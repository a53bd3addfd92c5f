// On a Wayland desktop: the program as an X client of Xwayland under weston, as users of
// GNOME or KDE on Wayland run it. weston runs nested in a bare Xvfb, whose keyboard is its
// seat's: keys typed there go through Wayland and Xwayland to the program. Start, sign up,
// greet, close.
#include "tests/e2e/program_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/display/weston_server.h"

namespace {

class WaylandDesktop : public ProgramTest<> {
 protected:
  void SetUp() override {
    host = std::make_unique<XSession>();
    ASSERT_TRUE(weston.start(host->display_name())) << "weston did not come up";
    session = std::make_unique<XSession>(weston.display_name());
    keyboard_session = host.get();
    launch();
  }

  void TearDown() override {
    ProgramTest::TearDown();
    // The program and its connection go before the servers they use.
    program.reset();
    session.reset();
    weston.stop();
    host.reset();
  }

  std::unique_ptr<XSession> host;
  WestonServer weston;
};

TEST_F(WaylandDesktop, SignsUpGreetsAndClosesWithZero) {
  sign_up("Wes");
  command("Hi");
  expect_text("<Pilo-Bot> Why, Hello There, Wes!");
  session->request_close(window);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(sanitizer_reports(program->error_output()), "");
}

// Xwayland crashes while the Division by zero box is open: the program ends with 1 and one
// line, and the box's process goes with it.
TEST_F(WaylandDesktop, XwaylandCrashingUnderAnOpenBoxEndsWithOne) {
  sign_up("Wes");
  command("Divide");
  answer("<Pilo-Bot> Enter 2 numbers = ", "5,0.5");
  answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "D");
  ASSERT_TRUE(
      wait_until([&] { return session->find_window("Critical Error") != 0; }, screen_timeout));
  session->disconnect();
  weston.kill_xwayland();
  EXPECT_EQ(program->wait_exit(screen_timeout), 1);
  const std::string errors = program->error_output();
  EXPECT_TRUE(errors.rfind("pilo-bot: lost the connection", 0) == 0 &&
              errors.find('\n') == errors.size() - 1)
      << errors;
  EXPECT_EQ(program->processes_left_after(std::chrono::seconds(5)), "");
}

}  // namespace
