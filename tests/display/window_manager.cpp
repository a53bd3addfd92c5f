#include "tests/display/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/display/helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// A window manager that manages the screen names its check window on the root window.
bool managed(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  const int result = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &value);
  if (value != nullptr) XFree(value);
  return result == Success && type == XA_WINDOW && count == 1;
}

// Without a config of its own i3 takes the system's, which starts the first-run wizard and
// a bar. This one starts nothing and binds no keys, so Alt+Enter and the rest reach the
// program. Without the version line i3 takes the file for an old one and converts it.
void write_i3_config(const std::string& path, const std::string& socket) {
  std::ofstream config(path);
  config << "# i3 config file (v4)\n"
         << "font pango:monospace 8\n"
         << "floating_modifier Mod4\n"
         << "ipc-socket " << socket << "\n";
}

[[noreturn]] void exec_window_manager(WindowManagerKind kind, const std::string& scratch) {
  const std::string i3_config = scratch + "/i3.config";
  switch (kind) {
    case WindowManagerKind::openbox:
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      break;
    // xfwm4 and mutter talk to xfconfd and gsettings over the session bus and won't run
    // without one; dbus-run-session gives each a private bus that ends with it.
    case WindowManagerKind::xfwm4:
      execlp("dbus-run-session", "dbus-run-session", "--", "xfwm4", "--compositor=off",
             static_cast<char*>(nullptr));
      break;
    case WindowManagerKind::mutter:
      execlp("dbus-run-session", "dbus-run-session", "--", "mutter", "--x11", "--replace",
             "--sm-disable", static_cast<char*>(nullptr));
      break;
    case WindowManagerKind::i3:
      execlp("i3", "i3", "-c", i3_config.c_str(), static_cast<char*>(nullptr));
      break;
    case WindowManagerKind::none:
      break;
  }
  _exit(127);
}

}  // namespace

const char* window_manager_name(WindowManagerKind kind) {
  switch (kind) {
    case WindowManagerKind::none:
      return "bare server";
    case WindowManagerKind::openbox:
      return "openbox";
    case WindowManagerKind::xfwm4:
      return "xfwm4";
    case WindowManagerKind::i3:
      return "i3";
    case WindowManagerKind::mutter:
      return "mutter";
  }
  return "?";
}

bool window_manager_wanted() {
  const char* wanted = std::getenv("PILO_TEST_WINDOW_MANAGER");
  return wanted != nullptr && std::string(wanted) == "openbox";
}

bool WindowManager::start(const std::string& display_name, WindowManagerKind kind) {
  stop();
  if (kind == WindowManagerKind::none) return false;
  // openbox runs as it always has: the window tests' binaries end with _exit once their
  // server goes, and a scratch folder would stay behind.
  if (kind != WindowManagerKind::openbox) {
    char scratch[] = "/tmp/pilo_wm_XXXXXX";
    if (mkdtemp(scratch) == nullptr) return false;
    scratch_ = scratch;
    // mutter's and GLib's runtime files go to XDG_RUNTIME_DIR, which must be private to us.
    for (const char* folder : {"/run", "/config", "/cache", "/data"}) {
      mkdir((scratch_ + folder).c_str(), 0700);
    }
  }
  if (kind == WindowManagerKind::i3) write_i3_config(scratch_ + "/i3.config", scratch_ + "/ipc");

  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    stop();
    return false;
  }
  kind_ = kind;
  pid_ = fork();
  if (pid_ < 0) {
    XCloseDisplay(display);
    stop();
    return false;
  }
  if (pid_ == 0) {
    prepare_helper_child();
    // A group of its own, so that stopping it reaches the bus and what the bus started.
    setpgid(0, 0);
    setenv("DISPLAY", display_name.c_str(), 1);
    if (!scratch_.empty()) {
      setenv("XDG_RUNTIME_DIR", (scratch_ + "/run").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (scratch_ + "/config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (scratch_ + "/cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (scratch_ + "/data").c_str(), 1);
      // No settings written anywhere, and no accessibility bus started beside the window
      // manager: GTK would launch one for xfwm4 and leave its address on the root window.
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    exec_window_manager(kind, scratch_);
  }
  setpgid(pid_, pid_);  // either side may come first
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  bool up = false;
  for (;;) {
    up = managed(display) &&
         (kind != WindowManagerKind::i3 || std::filesystem::exists(scratch_ + "/ipc"));
    if (up || Clock::now() >= deadline) break;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // what it started may outlive it
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  if (!up) stop();
  return up;
}

void WindowManager::stop() {
  if (pid_ > 0) {
    const pid_t group = pid_;
    kill(-group, SIGTERM);
    if (!reap_within(pid_, std::chrono::seconds(5))) {
      kill(-group, SIGKILL);
      reap_within(pid_, helper_stop_timeout);
    }
    // dbus-run-session ends its bus as it goes, but the bus's own children may take a moment.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!running_group_members(group).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!running_group_members(group).empty()) kill(-group, SIGKILL);
  }
  pid_ = -1;
  kind_ = WindowManagerKind::none;
  if (!scratch_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
    scratch_.clear();
  }
}

std::string WindowManager::state() const {
  if (pid_ <= 0) return "not started";
  const std::string ended = how_child_ended(pid_);
  return ended.empty() ? "still running" : ended;
}

bool WindowManager::i3_command(const std::string& command) const {
  if (kind() != WindowManagerKind::i3) return false;
  const std::string socket = scratch_ + "/ipc";
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // Bounded: an i3 that stopped answering must fail the command, not hold the test.
    execlp("timeout", "timeout", "20", "i3-msg", "-s", socket.c_str(), command.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
