// The private servers themselves: a killed server's display number, and how a server that
// went away is told in a failed test's output.
#include "tests/display/xvfb_server.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <string>

namespace {

// A client that connects after its server was killed (a program still starting up) must
// find no server, not one that a test beside it started on the freed number.
TEST(XvfbServer, AKilledServersNumberGoesToNoOtherServerWhileItsTestLasts) {
  XvfbServer killed, next;
  ASSERT_TRUE(killed.start("640x480x24"));
  const std::string number = killed.display_name();
  killed.kill();
  ASSERT_TRUE(next.start("640x480x24"));
  EXPECT_NE(next.display_name(), number) << "the next server took the killed one's number";
  Display* late = XOpenDisplay(number.c_str());
  EXPECT_EQ(late, nullptr) << "a client reached a server on " << number;
  if (late != nullptr) XCloseDisplay(late);
  EXPECT_EQ(killed.state(), "killed by the test (SIGKILL)");
  next.stop();
  killed.stop();
}

TEST(XvfbServer, TellsWhetherItRunsAndHowItEnded) {
  XvfbServer server;
  ASSERT_TRUE(server.start("640x480x24"));
  EXPECT_EQ(server.state(), "still running");
  ::kill(server.pid(), SIGKILL);  // as an out-of-memory kill would
  std::string state;
  while ((state = server.state()) == "still running") {
  }
  EXPECT_EQ(state, "killed by signal 9 (Killed)");
  EXPECT_NE(server.report().find(server.display_name() + ": killed by signal 9"), std::string::npos)
      << server.report();
  server.stop();
}

}  // namespace
