// The private servers themselves: a killed server's display number, how a server that went
// away is told in a failed test's output, and a helper that will not stop.
#include "tests/display/xvfb_server.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/display/helper_process.h"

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

// A helper stuck on its way out (this one ignores SIGTERM) is killed once its time is up, so
// the test that stops it still ends.
TEST(StopHelper, KillsAHelperThatOutlastsItsTime) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;)
      pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  const pid_t helper = pid;
  stop_helper(pid, std::chrono::milliseconds(200));
  EXPECT_EQ(pid, -1);
  const bool gone = ::kill(helper, 0) == -1 && errno == ESRCH;
  EXPECT_TRUE(gone) << "the helper is still there, or was never reaped";
  if (!gone) {
    // It holds this test's output open: the runner would wait on it for ever.
    ::kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
  }
}

}  // namespace
