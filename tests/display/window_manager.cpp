#include "tests/display/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/display/helper_process.h"

namespace {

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

}  // namespace

bool window_manager_wanted() {
  const char* wanted = std::getenv("PILO_TEST_WINDOW_MANAGER");
  return wanted != nullptr && std::string(wanted) == "openbox";
}

bool WindowManager::start(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  pid_ = fork();
  if (pid_ < 0) {
    XCloseDisplay(display);
    return false;
  }
  if (pid_ == 0) {
    prepare_helper_child();
    setenv("DISPLAY", display_name.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool up = false;
  while (!(up = managed(display)) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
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
  stop_helper(pid_);
}
