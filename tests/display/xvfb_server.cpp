#include "tests/display/xvfb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

bool XvfbServer::start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // The server goes when the test process goes, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Quiet, and holding none of the test's output pipes open: Xvfb reports missing fonts
    // and the keymap compiler's warnings.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    stop();
    return false;
  }
  display_name_ = ":" + number;
  setenv("DISPLAY", display_name_.c_str(), 1);
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

XvfbServer& XvfbEnvironment::server() {
  static XvfbServer instance;
  return instance;
}

void XvfbEnvironment::SetUp() {
  ASSERT_TRUE(server().start()) << "Xvfb did not start";
}

void XvfbEnvironment::TearDown() {
  server().stop();
}
