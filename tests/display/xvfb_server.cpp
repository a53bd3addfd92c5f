/*
 * Forks Xvfb, reads the display number it picked from a pipe, and exports that as DISPLAY, so
 * start() must come before a test opens its connection. One static server is shared by the
 * environment's set-up and tear-down. A positive process id marks a child that kill() may signal
 * and reap.
 */
#include "tests/display/xvfb_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/display/helper_process.h"

XvfbSharedMemory shared_memory_wanted() {
  const char* wanted = std::getenv("PILO_TEST_XVFB_NO_SHM");
  return wanted != nullptr && std::string(wanted) == "1" ? XvfbSharedMemory::absent
                                                         : XvfbSharedMemory::offered;
}

bool XvfbServer::start(const std::string& screen, XvfbSharedMemory shared_memory) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Made before the fork: the child of a process with threads may only exec.
  std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                        "-screen",   "0",          screen,
                                        "-nolisten", "tcp",        "-noreset"};
  if (shared_memory == XvfbSharedMemory::absent) {
    arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
  }
  // These pointers borrow the strings' own buffers, so the argument list must not change from here
  // until the exec.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    close(fds[0]);
    prepare_helper_child();
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // With this copy of the write end open, a server that dies before reporting would leave the read
  // below waiting forever instead of meeting end of file.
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
  // Passing -1 on to kill(2) would signal every process this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Drops the colon: ":7" gives /tmp/.X7-lock and /tmp/.X11-unix/X7.
  const std::string number = display_name_.substr(1);
  std::remove(("/tmp/.X" + number + "-lock").c_str());
  std::remove(("/tmp/.X11-unix/X" + number).c_str());
}

XvfbServer& XvfbEnvironment::server() {
  static XvfbServer instance;
  return instance;
}

void XvfbEnvironment::SetUp() {
  ASSERT_TRUE(server().start(XvfbServer::default_screen, shared_memory_wanted()))
      << "Xvfb did not start";
}

void XvfbEnvironment::TearDown() {
  server().stop();
}
