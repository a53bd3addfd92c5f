// A private X server (Xvfb) and the real program running in it, driven as a person would:
// keys typed through XTest, the window's pixels read back with XGetImage.
#pragma once

// Before Xlib, whose macros (None, Bool) clash with GoogleTest's names.
#include "tests/display/window_manager.h"
#include "tests/display/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Polls until the predicate holds or the time is up; the tests wait for the screen to
// settle instead of sleeping for fixed times.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20));

class ProgramProcess;

class XSession {
 public:
  // Starts Xvfb on a free display and connects to it; with a window manager, openbox runs
  // on it too and frames, places and focuses the windows as on a desktop.
  explicit XSession(bool with_window_manager = false);
  // The same under any window manager (none: the bare server), on a screen of that size
  // ("WIDTHxHEIGHTxDEPTH"), with or without MIT-SHM.
  explicit XSession(WindowManagerKind window_manager,
                    const std::string& screen = XvfbServer::default_screen,
                    XvfbSharedMemory shared_memory = XvfbSharedMemory::offered);
  // Connects to a display that something else runs (weston's Xwayland).
  explicit XSession(const std::string& display_name);
  // Prints report() when the test that ends it has failed.
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  Display* display() const { return display_; }
  const std::string& display_name() const { return display_name_; }

  // The first top-level window whose name is exactly `title`, or 0.
  Window find_window(const std::string& title) const;
  // Waits for the program's window `title`, then places it on the screen and gives it the
  // keyboard as a user's click would; 0 when the program ends or no window comes in time.
  Window wait_for_window(ProgramProcess& program, const std::string& title,
                         std::chrono::milliseconds timeout) const;

  // How its X server and window manager stand (running, or how they ended) and what the
  // server wrote on stderr: why a program may have lost its display.
  std::string report() const;

  bool has_window_manager() const { return window_manager_.running(); }
  const WindowManager& window_manager() const { return window_manager_; }

  // The X server goes away under its clients (SIGKILL), as at a crash or a dropped remote
  // session; the window manager goes with it. Nothing of the session can be used after.
  void kill_server();
  // Closes this connection, before a server that someone else runs is killed.
  void disconnect();

  // Without a window manager the window may stand partly off the screen, where its pixels
  // can't be read; this moves it to the top-left corner as a window manager would place it.
  // A window manager places windows itself: then this does nothing.
  void place_on_screen(Window window) const;

  // The window's place on the screen and its size.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry geometry(Window window) const;
  // The top-level window that holds it: the window manager's frame, or the window itself.
  Window frame_of(Window window) const;
  // The window that has the keyboard focus (the frame's client under a window manager).
  Window input_focus() const;
  // The window named in WM_TRANSIENT_FOR, or 0.
  Window transient_for(Window window) const;
  // The images of the window's _NET_WM_ICON, in the order given; none when it has none.
  struct Icon {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // row by row
  };
  std::vector<Icon> icons(Window window) const { return read_icons(display_, window); }
  static std::vector<Icon> read_icons(Display* display, Window window);
  // A click of the first mouse button at a place on the screen.
  void click(int x, int y) const;
  // The pointer moved to a place on the screen.
  void move_pointer(int x, int y) const;
  // One notch of the mouse wheel where the pointer is, as the server reports a wheel: a press
  // and release of core button 4 (up) or 5 (down).
  void wheel(int button) const;
  // Under a window manager: the close button of the window's frame, pressed with the mouse.
  void click_close_button(Window window) const;

  // Keyboard: characters (Latin-1 bytes, '\n' for Enter) are typed on the key and level the
  // current layout has them, with Shift and AltGr where it needs them.
  void focus(Window window) const;
  void type_text(const std::string& text) const;
  void tap_keysym(unsigned long keysym, const std::vector<unsigned long>& modifiers = {}) const;
  void press_keysym(unsigned long keysym, bool down) const;
  // The keyboard layout, as `setxkbmap <arguments>` sets it (e.g. "us -variant intl").
  bool set_layout(const std::string& arguments) const;
  // Each symbol typed as the current layout has it: its key with the Shift and AltGr that
  // its level needs. False when the layout has no key for one (nothing is typed from there).
  bool type_keysyms(const std::vector<unsigned long>& keysyms) const;
  bool type_keysym(unsigned long keysym) const;

  // A rectangle of the window as 0xRRGGBB pixels, row by row; empty if it can't be read.
  std::vector<uint32_t> capture(Window window, int width, int height) const {
    return capture(window, 0, 0, width, height);
  }
  std::vector<uint32_t> capture(Window window, int x, int y, int width, int height) const;

  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  void request_close(Window window) const;

 private:
  // Reads the rectangle through shared memory when the server offers it, into an image kept
  // from one capture to the next; false when it cannot, and capture() asks over the socket.
  bool capture_shared(Window window, int x, int y, int width, int height,
                      std::vector<uint32_t>& pixels) const;
  void release_shared_image() const;

  XvfbServer server_;
  WindowManager window_manager_;
  std::string display_name_;
  Display* display_ = nullptr;
  // Tests poll the window many times a second. Over the socket, each look at 640 x 400 would
  // carry a megabyte through the kernel twice and allocate it anew in both processes.
  mutable XImage* shared_image_ = nullptr;  // of the last size captured, or none
  mutable XShmSegmentInfo shared_segment_{};
  mutable bool shared_memory_refused_ = false;  // no MIT-SHM, or it failed once
};

// This process's environment for a program started on a display: DISPLAY names
// `display_name`; when that is empty it names no display at all (neither DISPLAY nor
// WAYLAND_DISPLAY).
std::vector<std::string> environment_on_display(const std::string& display_name);
// The strings as the null-terminated array that exec and posix_spawn take; it points into
// them.
std::vector<char*> argument_array(std::vector<std::string>& strings);

// The sanitizer reports in what a program wrote on stderr: all of it when there is one, empty
// otherwise.
std::string sanitizer_reports(const std::string& errors);

// The program under test, started with DISPLAY pointing at the session.
class ProgramProcess {
 public:
  ProgramProcess(const std::string& path, const XSession& session,
                 const std::vector<std::string>& arguments = {})
      : ProgramProcess(path, session.display_name(), arguments) {}
  // DISPLAY names `display_name`; when that is empty the environment names no display at all
  // (neither DISPLAY nor WAYLAND_DISPLAY).
  ProgramProcess(const std::string& path, const std::string& display_name,
                 const std::vector<std::string>& arguments);
  ~ProgramProcess();  // kills the program if it still runs, and what is left of its group

  // The exit code once the process has ended within the timeout; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // The program leads a process group of its own, which every process it starts joins.
  pid_t pid() const { return pid_; }
  // Waits up to the timeout for every process of the program's group to end (a zombie
  // nobody reaped runs nothing); those still running then, one "pid (name) state" line each.
  std::string processes_left_after(std::chrono::milliseconds timeout) const;
  // What the program wrote on stdout and stderr so far (each collected into a file).
  std::string output() const;
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::string stdout_path_, stderr_path_;
};

// `path` started as a launcher that leaves SIGCHLD ignored starts it: through bash's
// `trap '' CHLD`, whose ignore an exec keeps (dash's trap does not ignore it).
std::unique_ptr<ProgramProcess> start_with_child_signal_ignored(
    const std::string& path, const XSession& session, const std::vector<std::string>& arguments);
