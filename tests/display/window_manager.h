// A real window manager (openbox, from Debian) on a test's private X server, so that tests
// see the window framed, placed and focused as users do.
#pragma once

#include <sys/types.h>

#include <string>

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts openbox on the display and waits until it manages the screen. False when it did
  // not come up.
  bool start(const std::string& display_name);
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The window-test binaries run once on the bare server and once more with this set to
// "openbox" in their environment.
bool window_manager_wanted();
