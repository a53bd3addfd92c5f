// A real window manager from Debian on a test's private X server, so that tests see the
// window framed, placed and focused as users do: openbox and xfwm4 (stacking), i3 (tiling)
// and mutter (compositing).
#pragma once

#include <sys/types.h>

#include <string>

enum class WindowManagerKind {
  none,     // the bare server: nobody frames, places or iconifies anything
  openbox,  // stacking, no compositor
  xfwm4,    // stacking, its compositor off; wants a D-Bus session
  i3,       // tiling: the window takes its tile's size; no minimise
  mutter,   // stacking and compositing (X11 mode); wants a D-Bus session
};

// Its program's name, for test names and messages ("bare server" for none).
const char* window_manager_name(WindowManagerKind kind);

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Starts the window manager on the display and waits until it manages the screen. False
  // when it did not come up (nothing of it is left then).
  bool start(const std::string& display_name, WindowManagerKind kind = WindowManagerKind::openbox);
  // Ends it with every process it started (a D-Bus session and what that activated), and
  // removes its scratch folder.
  void stop();
  bool running() const { return pid_ > 0; }
  // How it stands, for a failed test's output: "still running", "exited with code N",
  // "killed by signal N (...)", or "not started".
  std::string state() const;
  WindowManagerKind kind() const { return running() ? kind_ : WindowManagerKind::none; }

  // Under i3: runs one i3-msg command on this i3's socket (e.g. "workspace 2"); true when i3
  // took it. False under any other window manager.
  bool i3_command(const std::string& command) const;

 private:
  pid_t pid_ = -1;  // leads a process group of its own, which its helpers share
  WindowManagerKind kind_ = WindowManagerKind::none;
  std::string scratch_;  // config, runtime and cache folders, so no home folder is touched
};

// The window-test binaries run once on the bare server and once more with this set to
// "openbox" in their environment.
bool window_manager_wanted();
