/*
 * Runs a program under test against an X display and drives it through Xlib and XTest. A session
 * starts or joins a display, and a program process is spawned with DISPLAY naming it. Tests then
 * poll with wait_until until a window, a pixel rectangle or an exit code is there. Open sessions
 * stand in a list shared with the process-wide I/O error handler, so a connection has to be closed
 * and unlisted before its server is stopped. Captures go through one shared memory image kept
 * between calls and fall back to the socket. A program writes into temporary files and leads its
 * own process group, through which leftovers are found and killed.
 */
#include "tests/e2e/x_session.h"

#include "tests/display/gl_test_support.h"
#include "tests/display/helper_process.h"
#include "tests/display/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

// The predicate is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. With a 50 ms timeout, a 20 ms poll and a quick predicate, the
// tests fall at about 0, 20, 40 and 60 ms, and the one at 60 gives false. The call can thus
// overrun its timeout by a poll and the predicate's own time. The steady clock keeps changes of
// the system time out of it.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

namespace {

// The sessions whose connections are open, for the handler of a connection that breaks.
std::mutex sessions_lock;
std::vector<const XSession*> open_sessions;

void watch(const XSession* session) {
  std::lock_guard<std::mutex> guard(sessions_lock);
  open_sessions.push_back(session);
}

// Removing a session that is not listed does nothing, which the destructor relies on after
// disconnect() has already taken the session out.
void unwatch(const XSession* session) {
  std::lock_guard<std::mutex> guard(sessions_lock);
  std::erase(open_sessions, session);
}

// Xlib ends the process once this returns: the failure says which server went and how,
// where the test would only have stopped.
int on_broken_connection(Display* display) {
  const XSession* broken = nullptr;
  {
    // The lock is held for the lookup alone and not for the wait below, which can last two
    // seconds.
    std::lock_guard<std::mutex> guard(sessions_lock);
    for (const XSession* session : open_sessions) {
      if (session->display() == display) broken = session;
    }
  }
  // This text stays when the broken display belongs to none of the listed sessions.
  std::string report = "no session of this test's\n";
  if (broken != nullptr) {
    // Its socket closes a moment before its end can be seen.
    wait_until(
        [&] { return (report = broken->report()).find("still running") == std::string::npos; },
        std::chrono::seconds(2));
  }
  ADD_FAILURE() << "the test's connection to X server " << DisplayString(display) << " broke\n"
                << report;
  std::fflush(nullptr);
  return 0;
}

}  // namespace

XSession::XSession(bool with_window_manager)
    : XSession(with_window_manager ? WindowManagerKind::openbox : WindowManagerKind::none) {}

// The destructor does not run when this constructor throws, so a window manager that fails to
// start has its connection closed and the server stopped by hand, in that order. The session is
// listed last, so a failed one never leaves its pointer in open_sessions.
XSession::XSession(WindowManagerKind window_manager, const std::string& screen,
                   XvfbSharedMemory shared_memory) {
  if (!server_.start(screen, shared_memory)) throw std::runtime_error("cannot start Xvfb");
  display_name_ = server_.display_name();
  display_ = XOpenDisplay(display_name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to Xvfb");
  // The handler is one for the whole process, not per connection, which is why it has to look up
  // the session by its display.
  XSetIOErrorHandler(on_broken_connection);
  if (window_manager != WindowManagerKind::none &&
      !window_manager_.start(display_name_, window_manager)) {
    XCloseDisplay(display_);
    display_ = nullptr;
    server_.stop();
    throw std::runtime_error(std::string("cannot start ") + window_manager_name(window_manager));
  }
  watch(this);
}

// server_ and window_manager_ are left unstarted here. report() recognises such a session by the
// server's empty display name.
XSession::XSession(const std::string& display_name) : display_name_(display_name) {
  display_ = XOpenDisplay(display_name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to " + display_name_);
  XSetIOErrorHandler(on_broken_connection);
  watch(this);
}

// The order matters: the shared image is released while the connection still stands, so that the
// server can be told to detach. A second call finds nothing to release or close, so the destructor
// may follow this one.
void XSession::disconnect() {
  unwatch(this);
  release_shared_image();
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

// Disconnecting comes first because a connection that is still open when the server dies would
// reach on_broken_connection, after which Xlib ends the test process.
void XSession::kill_server() {
  disconnect();
  server_.kill();
  window_manager_.stop();
}

Window XSession::wait_for_window(ProgramProcess& program, const std::string& title,
                                 std::chrono::milliseconds timeout) const {
  Window window = 0;
  // The window is looked for before the program's state is asked, so a window found in the same
  // round counts even if the program has just ended. The timeout covers this search only: placing
  // can add up to 5 seconds and focusing up to 10.
  wait_until(
      [&] {
        window = find_window(title);
        return window != 0 || !program.running();
      },
      timeout);
  if (window == 0) return 0;
  place_on_screen(window);
  focus(window);
  return window;
}

std::string XSession::report() const {
  if (server_.display_name().empty()) return "display " + display_name_ + ": not this session's\n";
  std::string text = server_.report();
  if (window_manager_.kind() != WindowManagerKind::none)
    text += std::string(window_manager_name(window_manager_.kind())) + ": " +
            window_manager_.state() + "\n";
  return text;
}

// The connection is closed before the window manager and the server stop, for otherwise the
// server's end would count as a broken connection and finish the process.
XSession::~XSession() {
  // Before they are stopped: how they stand now is what the failure met.
  if (::testing::Test::HasFailure()) std::cout << report() << std::flush;
  unwatch(this);
  release_shared_image();
  if (display_ != nullptr) XCloseDisplay(display_);
  window_manager_.stop();
  server_.stop();
}

namespace {

// WM_NAME as text, whatever encoding the window's owner used (GLUT writes STRING, the
// message box COMPOUND_TEXT).
std::string window_name(Display* display, Window window) {
  XTextProperty property = {};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return {};
  std::string name;
  char** list = nullptr;
  int count = 0;
  // A positive result counts characters that could not be converted, and the list is still filled,
  // so it is accepted like Success. On a negative one the raw bytes serve as the name, with their
  // length taken from nitems.
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0) {
    name = list[0];
    XFreeStringList(list);
  } else {
    name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
  }
  XFree(property.value);
  return name;
}

// Searches depth first, a window before its children, so a program's window is also found inside a
// window manager's frame. Windows without a name read as empty text, so an empty title matches the
// first unnamed window, possibly the root itself. A window that can't be queried ends its own
// branch only.
Window find_named(Display* display, Window window, const std::string& title) {
  if (window_name(display, window) == title) return window;
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root_return, &parent_return, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    found = find_named(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Ignores errors about windows that vanish while we look at them.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

Window XSession::find_window(const std::string& title) const {
  // The handler holds for the whole process and stays set after the return. Without it, Xlib's
  // default handler would end the test when a window is destroyed between being listed and being
  // asked for its name.
  XSetErrorHandler(ignore_x_errors);
  return find_named(display_, DefaultRootWindow(display_), title);
}

void XSession::place_on_screen(Window window) const {
  if (has_window_manager()) return;
  XMoveWindow(display_, window, 0, 0);
  XSync(display_, False);
  // The move is done once the window reports its new place.
  wait_until(
      [&] {
        Window child;
        // Starting off the target keeps a translation that fails without writing its results from
        // passing for a window at 0, 0.
        int x = -1, y = -1;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return x == 0 && y == 0;
      },
      std::chrono::seconds(5));
}

// The server refuses focus to a window that is not viewable, and viewable means that its ancestors
// are mapped too. When the 10 seconds run out the request is sent all the same.
void XSession::focus(Window window) const {
  // Focus can only go to a mapped window; a fresh window may not be mapped yet.
  wait_until(
      [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
      },
      std::chrono::seconds(10));
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

// Only the key that carries the symbol is sent, not the Shift or AltGr its level may need: 'a' and
// 'A' normally give the same key code. Callers add modifiers themselves, or use type_keysym(),
// which works out the whole stroke.
void XSession::press_keysym(unsigned long keysym, bool down) const {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  XSync(display_, False);
}

// Modifiers go down in the order given and come up in reverse, around the key. With Control and
// Shift for modifiers: Control down, Shift down, key down, key up, Shift up, Control up.
void XSession::tap_keysym(unsigned long keysym, const std::vector<unsigned long>& modifiers) const {
  for (const unsigned long modifier : modifiers)
    press_keysym(modifier, true);
  press_keysym(keysym, true);
  press_keysym(keysym, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    press_keysym(*it, false);
  // A short gap lets the program's 10 ms key poll take each key in order, as typing would.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// A character the layout has no key for is left out and the rest is still typed, whereas
// type_keysyms() stops at the first such symbol. The cast to unsigned char matters where char is
// signed: byte 0xE9 would otherwise be -23 and turn into a huge symbol number instead of 0xE9.
void XSession::type_text(const std::string& text) const {
  for (const char c : text) {
    // Latin-1 bytes are their own key symbols.
    type_keysym(c == '\n' ? XK_Return : static_cast<unsigned char>(c));
  }
}

bool XSession::set_layout(const std::string& arguments) const {
  return set_keyboard_layout(display_, arguments);
}

bool XSession::type_keysym(unsigned long keysym) const {
  const std::optional<KeyStroke> stroke = stroke_for(display_, keysym);
  if (!stroke) return false;
  tap_stroke(display_, *stroke);
  // As tap_keysym: the program's 10 ms key poll takes each key in order.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return true;
}

bool XSession::type_keysyms(const std::vector<unsigned long>& keysyms) const {
  for (const unsigned long keysym : keysyms) {
    if (!type_keysym(keysym)) return false;
  }
  return true;
}

// Safe to call with no image held. The segment's address is read from shared_segment_ after the
// image is destroyed, so the struct is cleared last.
void XSession::release_shared_image() const {
  if (shared_image_ == nullptr) return;
  // Only while connected: a server that ended has let go of the segment already.
  if (display_ != nullptr) XShmDetach(display_, &shared_segment_);
  XDestroyImage(shared_image_);  // the shared image's own destroy leaves the segment alone
  shmdt(shared_segment_.shmaddr);
  shared_image_ = nullptr;
  shared_segment_ = {};
}

// A false return has two meanings that capture() tells apart. Either shared memory is refused for
// good, with no image left behind, or this one read failed and the image is kept, since the window
// may simply not be on view.
bool XSession::capture_shared(Window window, int x0, int y0, int width, int height,
                              std::vector<uint32_t>& pixels) const {
  if (shared_memory_refused_ || display_ == nullptr) return false;
  // The image and its segment are sized for one width and height, so another size replaces both,
  // while moving the rectangle within the window reuses them.
  if (shared_image_ == nullptr || shared_image_->width != width ||
      shared_image_->height != height) {
    release_shared_image();
    if (!XShmQueryExtension(display_)) {
      shared_memory_refused_ = true;
      return false;
    }
    const int screen = DefaultScreen(display_);
    XImage* image =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                        ZPixmap, nullptr, &shared_segment_, width, height);
    if (image == nullptr) {
      shared_memory_refused_ = true;
      return false;
    }
    // The segment is sized by the image's own row length, which may include padding. At four bytes
    // a pixel, 640 x 400 takes 2560 * 400 = 1,024,000 bytes. Mode 0600 limits it to this user.
    shared_segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* address = shared_segment_.shmid < 0 ? nullptr : shmat(shared_segment_.shmid, nullptr, 0);
    // Null stands for a failed shmget here, and -1 is how shmat reports failure. The segment is
    // removed by hand in the second case, as nothing is attached to it yet.
    if (address == nullptr || address == reinterpret_cast<void*>(-1)) {
      if (shared_segment_.shmid >= 0) shmctl(shared_segment_.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      shared_segment_ = {};
      shared_memory_refused_ = true;
      return false;
    }
    shared_segment_.shmaddr = image->data = static_cast<char*>(address);
    shared_segment_.readOnly = False;
    const bool attached = XShmAttach(display_, &shared_segment_) != 0;
    // Waits until the server has handled the attach, so that the segment is not marked for removal
    // before the server has tried it. A refusal by the server comes as an X error, not in
    // XShmAttach's result, and shows only when the read below fails.
    XSync(display_, False);
    // Marked for removal at once: it goes when both processes have let go, however this ends.
    shmctl(shared_segment_.shmid, IPC_RMID, nullptr);
    shared_image_ = image;
    // The image is already in shared_image_, so release_shared_image() can undo the mapping and
    // the image together.
    if (!attached) {
      release_shared_image();
      shared_memory_refused_ = true;
      return false;
    }
  }
  if (!XShmGetImage(display_, window, shared_image_, x0, y0, AllPlanes)) return false;
  pixels = image_pixels(shared_image_, width, height);
  return true;
}

// Tries shared memory first, then the socket. If both fail, the result is empty and the shared
// image stays for the next poll. If only the socket succeeds while a shared image exists, shared
// memory is given up for the rest of the session, so later captures don't try it in vain.
std::vector<uint32_t> XSession::capture(Window window, int x0, int y0, int width,
                                        int height) const {
  // Reading a window that is unmapped or gone raises an X error, which must not end a test that is
  // polling for that window.
  XSetErrorHandler(ignore_x_errors);
  std::vector<uint32_t> pixels;
  if (capture_shared(window, x0, y0, width, height, pixels)) return pixels;
  XImage* image = XGetImage(display_, window, x0, y0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};  // not on view: neither way can read it
  if (shared_image_ != nullptr) {
    // The socket read what shared memory could not: the server did not attach the segment.
    release_shared_image();
    shared_memory_refused_ = true;
  }
  pixels = image_pixels(image, width, height);
  XDestroyImage(image);
  return pixels;
}

XSession::Geometry XSession::geometry(Window window) const {
  XSetErrorHandler(ignore_x_errors);
  Geometry g;
  XWindowAttributes attributes;
  // A window that is gone gives a geometry of all zeros.
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return g;
  Window child;
  // The attributes hold a position relative to the parent, which under a window manager is the
  // frame, so the place on the screen is found by translating the window's origin to the root.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
  g.width = attributes.width;
  g.height = attributes.height;
  return g;
}

// Climbs from parent to parent until the next one is the root. If a query fails on the way, the
// window reached so far is returned. The root itself has parent 0 and comes back unchanged.
Window XSession::frame_of(Window window) const {
  XSetErrorHandler(ignore_x_errors);
  const Window root = DefaultRootWindow(display_);
  for (;;) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root_return, &parent, &children, &count) == 0) return window;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// The server may also answer with None or PointerRoot, which are not windows to be queried.
Window XSession::input_focus() const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

Window XSession::transient_for(Window window) const {
  XSetErrorHandler(ignore_x_errors);
  Window owner = 0;
  if (XGetTransientForHint(display_, window, &owner) == 0) return 0;
  return owner;
}

std::vector<XSession::Icon> XSession::read_icons(Display* display, Window window) {
  std::vector<Icon> icons;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4 MiB of the property are read. A property
  // of another type yields no items and so no icons.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                         False, XA_CARDINAL, &type, &format, &count, &left, &data) != Success ||
      data == nullptr) {
    return icons;
  }
  // Format 32 comes as longs.
  const auto* numbers = reinterpret_cast<const unsigned long*>(data);
  // Each icon is its width, its height, then width * height pixels. A single 2 x 2 icon has 6
  // numbers: i goes from 0 to 2 past the header, the 4 pixels fit in the 4 left, and i ends at 6.
  // Fewer than two numbers left over end the loop.
  for (unsigned long i = 0; format == 32 && i + 2 <= count;) {
    Icon icon;
    icon.width = static_cast<int>(numbers[i]);
    icon.height = static_cast<int>(numbers[i + 1]);
    const unsigned long pixels = numbers[i] * numbers[i + 1];
    i += 2;
    // An icon cut short is dropped and the complete ones before it are kept. With 5 numbers for a
    // 2 x 2 icon, 4 pixels are wanted and 3 are left. The loop condition keeps i within count, so
    // the subtraction can't wrap.
    if (pixels > count - i) break;
    for (unsigned long p = 0; p < pixels; ++p)
      icon.argb.push_back(static_cast<uint32_t>(numbers[i + p]));
    i += pixels;
    icons.push_back(std::move(icon));
  }
  XFree(data);
  return icons;
}

// Screen -1 means the one the pointer is on. XSync returns once the server has processed the
// events, not once the program has reacted, so tests still have to wait for the effect.
void XSession::click(int x, int y) const {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XSession::move_pointer(int x, int y) const {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void XSession::wheel(int button) const {
  XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), True, CurrentTime);
  XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), False, CurrentTime);
  XSync(display_, False);
}

void XSession::click_close_button(Window window) const {
  // openbox's default theme puts the close button last in the title bar: its middle stands
  // 12 pixels in from the frame's right edge and 10 down from its top.
  const Geometry frame = geometry(frame_of(window));
  click(frame.x + frame.width - 12, frame.y + 10);
}

void XSession::request_close(Window window) const {
  send_close_request(display_, window);
}

namespace {

// An empty file of its own for one of the program's streams.
std::string stream_file(const char* stream) {
  std::string path = std::string("/tmp/pilo_e2e_") + stream + "_XXXXXX";
  // mkstemp writes the unique name into the string in place, so the path returned is that of the
  // created file. The descriptor is closed because the program opens the file by name.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error(std::string("cannot make a file for ") + stream);
  close(fd);
  return path;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// An inherited DISPLAY is dropped before the new one is added, since with two entries the program
// could read the old one. WAYLAND_DISPLAY is removed only when no display is wanted, and is
// otherwise passed on.
std::vector<std::string> environment_on_display(const std::string& display_name) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string e = *entry;
    const bool names_a_display = e.rfind("DISPLAY=", 0) == 0 ||
                                 (display_name.empty() && e.rfind("WAYLAND_DISPLAY=", 0) == 0);
    if (!names_a_display) entries.push_back(e);
  }
  if (!display_name.empty()) entries.push_back("DISPLAY=" + display_name);
  return entries;
}

// The pointers lead into the strings, so the vector must outlive the array and must not be changed
// after this call: growing it could move the strings.
std::vector<char*> argument_array(std::vector<std::string>& strings) {
  std::vector<char*> array;
  for (std::string& s : strings)
    array.push_back(s.data());
  array.push_back(nullptr);
  return array;
}

ProgramProcess::ProgramProcess(const std::string& path, const std::string& display_name,
                               const std::vector<std::string>& arguments)
    : stdout_path_(stream_file("stdout")), stderr_path_(stream_file("stderr")) {
  std::vector<std::string> env_strings = environment_on_display(display_name);
  std::vector<char*> envp = argument_array(env_strings);
  std::vector<std::string> args = {path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argument_array(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No O_CREAT is needed, as stream_file() has made both files before the constructor's body runs.
  // Standard input is not redirected and stays the test's own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the program's own pid the group id. The destructor's kill(-pid_) and
  // processes_left_after() depend on this.
  posix_spawnattr_setpgroup(&attributes, 0);
  // posix_spawn returns the error number itself, with 0 for success. It takes the path as given,
  // without searching PATH.
  const int spawned =
      posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + path);
}

ProgramProcess::~ProgramProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Only a process stuck in the kernel outlives SIGKILL; the test must still end.
    if (!reap_within(pid_, helper_stop_timeout))
      std::cout << "the program (pid " << pid_ << ") did not end on SIGKILL\n" << std::flush;
  }
  // Whatever of it a failed test left (a box's process): never past the test, where it would
  // hold the test's output open.
  kill(-pid_, SIGKILL);
  std::remove(stdout_path_.c_str());
  std::remove(stderr_path_.c_str());
}

// Asking also reaps the program once it has ended and stores its exit code. That can be done only
// once, so the stored code answers later calls before waitpid is tried again.
bool ProgramProcess::running() {
  if (exit_code_) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // Death by a signal is mapped as shells do it: exit(3) gives 3, while SIGKILL (9) gives 128 + 9
  // = 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// The code is stored by running() as a side effect of the polling. On a timeout there is none, and
// the program is left running.
std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds timeout) {
  wait_until([this] { return !running(); }, timeout);
  return exit_code_;
}

std::string sanitizer_reports(const std::string& errors) {
  // Two marks are needed because the undefined behaviour sanitizer's messages say "runtime error"
  // without having to name a sanitizer, while names such as AddressSanitizer contain the first.
  for (const char* mark : {"Sanitizer", "runtime error"}) {
    if (errors.find(mark) != std::string::npos) return errors;
  }
  return {};
}

std::string ProgramProcess::processes_left_after(std::chrono::milliseconds timeout) const {
  std::string left;
  // Each poll overwrites the list, so what is returned is the state at the last look, not every
  // process seen along the way.
  wait_until([&] { return (left = running_group_members(pid_)).empty(); }, timeout);
  return left;
}

std::string ProgramProcess::output() const {
  return file_text(stdout_path_);
}

std::string ProgramProcess::error_output() const {
  return file_text(stderr_path_);
}

std::unique_ptr<ProgramProcess> start_with_child_signal_ignored(
    const std::string& path, const XSession& session, const std::vector<std::string>& arguments) {
  // After the script, bash takes the next argument as $0, here the program's path, and the rest as
  // "$@", whose quoting keeps an argument such as "a b" whole. Because exec replaces the shell,
  // the program keeps the spawned pid, and pid(), the process group and the exit code are its own.
  std::vector<std::string> shell_arguments = {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", path};
  shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
  return std::make_unique<ProgramProcess>("/bin/bash", session, shell_arguments);
}
