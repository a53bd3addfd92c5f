#include "tests/display/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/helper_process.h"

XvfbSharedMemory shared_memory_wanted() {
  const char* wanted = std::getenv("PILO_TEST_XVFB_NO_SHM");
  return wanted != nullptr && std::string(wanted) == "1" ? XvfbSharedMemory::absent
                                                         : XvfbSharedMemory::offered;
}

namespace {

// The name on which an X server of display `number` listens, bound by this process to no
// listener: no other server can take the number, and a client's connection is refused at
// once. -1 while someone else holds it.
int bind_display_number(const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Linux's abstract name, where -displayfd looks for a free number, without the NUL after.
  const std::string name = "/tmp/.X11-unix/X" + number;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
  close(fd);
  return -1;
}

// The number the server writes once it is ready, up to its newline; empty when it ended
// first. in_time turns false when ready_timeout passes before either.
std::string read_display_number(int fd, bool& in_time) {
  const auto deadline = std::chrono::steady_clock::now() + XvfbServer::ready_timeout;
  std::string number;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready = {fd, POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      in_time = false;
      return {};
    }
    char c = 0;
    if (polled < 0 || read(fd, &c, 1) != 1 || c == '\n') return number;
    number.push_back(c);
  }
}

}  // namespace

bool XvfbServer::start(const std::string& screen, XvfbSharedMemory shared_memory) {
  const Started first = start_once(screen, shared_memory);
  if (first != Started::never_ready) return first == Started::ready;
  // A server that sits in its own start-up is no fault of the test's: one more try before
  // the test fails for it.
  std::fprintf(stderr, "starting another Xvfb\n");
  return start_once(screen, shared_memory) == Started::ready;
}

XvfbServer::Started XvfbServer::start_once(const std::string& screen,
                                           XvfbSharedMemory shared_memory) {
  display_name_.clear();
  char stderr_path[] = "/tmp/pilo_xvfb_stderr_XXXXXX";
  const int stderr_fd = mkostemp(stderr_path, O_CLOEXEC);
  if (stderr_fd < 0) return Started::failed;
  stderr_path_ = stderr_path;
  killed_ = false;
  int fds[2];
  if (pipe(fds) != 0) {
    close(stderr_fd);
    return Started::failed;
  }
  // Made before the fork: the child of a process with threads may only exec.
  std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                        "-screen",   "0",          screen,
                                        "-nolisten", "tcp",        "-noreset"};
  if (shared_memory == XvfbSharedMemory::absent) {
    arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    close(stderr_fd);
    return Started::failed;
  }
  if (pid_ == 0) {
    close(fds[0]);
    prepare_helper_child();
    // Its stderr is the one account of why it went, should it go under a test.
    dup2(stderr_fd, 2);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(stderr_fd);
  close(fds[1]);
  bool in_time = true;
  const std::string number = read_display_number(fds[0], in_time);
  close(fds[0]);
  if (!in_time) {
    ::kill(pid_, SIGKILL);
    std::fprintf(stderr, "Xvfb named no display within %lld s and was killed; its stderr:\n%s",
                 static_cast<long long>(ready_timeout.count()), error_output().c_str());
    stop();
    return Started::never_ready;
  }
  if (number.empty()) {
    stop();
    return Started::failed;
  }
  display_name_ = ":" + number;
  setenv("DISPLAY", display_name_.c_str(), 1);
  return Started::ready;
}

void XvfbServer::stop() {
  stop_helper(pid_);
  if (held_number_ >= 0) close(held_number_);
  held_number_ = -1;
  if (!stderr_path_.empty()) std::remove(stderr_path_.c_str());
  stderr_path_.clear();
}

void XvfbServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Its name is free the moment its files close, before it can be reaped: taken at once, no
  // server that a test beside this one starts meanwhile gets the number.
  const std::string number = display_name_.substr(1);
  for (;;) {
    held_number_ = bind_display_number(number);
    if (held_number_ >= 0) break;
    if (!how_child_ended(pid_).empty()) {
      held_number_ = bind_display_number(number);  // once more: it was still closing
      break;
    }
    std::this_thread::yield();
  }
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  killed_ = true;
  std::remove(("/tmp/.X11-unix/X" + number).c_str());
}

std::string XvfbServer::state() const {
  if (killed_) return "killed by the test (SIGKILL)";
  if (pid_ <= 0) return "not running";
  const std::string ended = how_child_ended(pid_);
  return ended.empty() ? "still running" : ended;
}

std::string XvfbServer::error_output() const {
  std::ifstream file(stderr_path_);
  std::string text, line;
  while (std::getline(file, line)) {
    // -displayfd tries each number in turn; these say only that one was taken.
    if (line.rfind("_XSERVTrans", 0) == 0) continue;
    text += line + "\n";
  }
  return text;
}

std::string XvfbServer::report() const {
  std::string text = "X server " + display_name_ + ": " + state();
  const std::string errors = error_output();
  return text + (errors.empty() ? ", nothing on its stderr\n" : "; its stderr:\n" + errors);
}

void XvfbReportOnFailure::OnTestEnd(const ::testing::TestInfo& test) {
  if (test.result() != nullptr && test.result()->Failed())
    std::cout << XvfbEnvironment::server().report() << std::flush;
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
