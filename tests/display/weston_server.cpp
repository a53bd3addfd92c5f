/*
 * Runs weston as a child process in a temporary runtime folder and learns from its log which X
 * display it serves. That display name is then the key for finding the matching Xwayland process
 * among all those running. Stopping ends the child first and removes the folder after it, since
 * weston's log and runtime files live there.
 */
#include "tests/display/weston_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/display/helper_process.h"

bool WestonServer::start(const std::string& host_display) {
  char folder[] = "/tmp/pilo_weston_XXXXXX";  // made 0700, as a runtime folder must be
  if (mkdtemp(folder) == nullptr) return false;
  runtime_folder_ = folder;
  const std::string log = runtime_folder_ + "/weston.log";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    prepare_helper_child();
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("DISPLAY", host_display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::string log_option = "--log=" + log;
    execlp("weston", "weston", "--backend=x11-backend.so", "--xwayland", "--idle-time=0",
           "--width=1024", "--height=768", log_option.c_str(), static_cast<char*>(nullptr));
    // Reached only when weston could not be executed; _exit keeps the forked copy from running the
    // test program's exit handlers.
    _exit(127);
  }
  // "xserver listening on display :N"
  const std::string announcement = "listening on display ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    const size_t at = content.find(announcement);
    if (at != std::string::npos) {
      const size_t start = at + announcement.size();
      const size_t end = content.find_first_of(" \n", start);
      // The log can be read in the middle of a write. Without a character after the name, ":12"
      // could be taken as ":1", so the loop reads again.
      if (end != std::string::npos) {
        display_name_ = content.substr(start, end - start);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void WestonServer::kill_xwayland() {
  // weston starts it with the display as its first argument.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline");
    std::string program, display;
    std::getline(file, program, '\0');
    std::getline(file, display, '\0');
    // Entries that are no process give empty strings and fail here, so stoi sees only a process
    // number.
    if (program.ends_with("Xwayland") && display == display_name_) {
      kill(std::stoi(entry.path().filename()), SIGKILL);
    }
  }
}

void WestonServer::stop() {
  stop_helper(pid_);
  if (!runtime_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_folder_, ignored);
    runtime_folder_.clear();
  }
}
