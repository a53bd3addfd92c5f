#include "tests/display/xvfb_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/display/helper_process.h"

bool XvfbServer::start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    prepare_helper_child();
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
  stop_helper(pid_);
}

void XvfbServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  const std::string number = display_name_.substr(1);
  std::remove(("/tmp/.X" + number + "-lock").c_str());
  std::remove(("/tmp/.X11-unix/X" + number).c_str());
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
