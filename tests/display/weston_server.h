// A Wayland desktop for tests: weston running X programs in Xwayland. weston draws into a
// window of a host X server (its X11 backend) and takes its seat's keyboard and mouse from
// there, so keys typed on the host reach the focused X program through Wayland, as on a
// desktop. (The headless backend has no seat: no X program would ever get the keyboard.)
// Each one has a runtime folder of its own, so tests never share a socket.
#pragma once

#include <sys/types.h>

#include <string>

class WestonServer {
 public:
  WestonServer() = default;
  ~WestonServer() { stop(); }
  WestonServer(const WestonServer&) = delete;
  WestonServer& operator=(const WestonServer&) = delete;

  // Starts weston on the host display and waits until it announces the X display its Xwayland
  // serves (Xwayland itself starts with the first X client). False when it did not come up.
  bool start(const std::string& host_display);
  void stop();
  // Xwayland crashes (SIGKILL) under its X clients; weston stays.
  void kill_xwayland();
  const std::string& display_name() const { return display_name_; }

 private:
  pid_t pid_ = -1;
  std::string runtime_folder_;
  std::string display_name_;
};
