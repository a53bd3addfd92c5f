#include "platform/message_box.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/process.h"

namespace {

std::mutex handler_mutex;
MessageBoxHandler handler;  // guarded by handler_mutex

std::atomic<unsigned long> owner_window{0};  // X window id; 0 until the window exists
std::atomic<int> open_boxes{0};

struct OpenBoxMark {
  OpenBoxMark() { open_boxes.fetch_add(1); }
  ~OpenBoxMark() { open_boxes.fetch_sub(1); }
  OpenBoxMark(const OpenBoxMark&) = delete;
  OpenBoxMark& operator=(const OpenBoxMark&) = delete;
};

// Without a window manager nobody places the box or gives it the keyboard; a window manager
// frames the box before it is mapped, so this sees only boxes that stand on the bare root.
// It uses xcb, whose errors belong to the request (the box may be gone by the time it is
// looked at) instead of a process-wide Xlib error handler.
class BareRootWatch {
 public:
  explicit BareRootWatch(unsigned long owner) : owner_(static_cast<xcb_window_t>(owner)) {
    if (owner == 0) return;
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Asked and answered before the box exists, so its map is never missed.
    xcb_discard_reply(connection_, xcb_change_window_attributes_checked(connection_, root_,
                                                                        XCB_CW_EVENT_MASK, &mask)
                                       .sequence);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    watching_ = true;
  }
  ~BareRootWatch() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  BareRootWatch(const BareRootWatch&) = delete;
  BareRootWatch& operator=(const BareRootWatch&) = delete;

  // Waits up to timeout_ms for the server, and takes care of a box that was mapped.
  void look(int timeout_ms) {
    if (!watching_) {
      poll(nullptr, 0, timeout_ms);
      return;
    }
    pollfd fd = {xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&fd, 1, timeout_ms);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->event == root_) take_care_of(map->window);
      }
      free(event);
    }
    if (xcb_connection_has_error(connection_)) watching_ = false;
  }

 private:
  void take_care_of(xcb_window_t box) {
    xcb_get_property_reply_t* transient = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, box, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool ours = transient != nullptr && xcb_get_property_value_length(transient) == 4 &&
                      *static_cast<xcb_window_t*>(xcb_get_property_value(transient)) == owner_;
    free(transient);
    if (!ours) return;
    // Centred on the window.
    xcb_get_geometry_reply_t* window =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, owner_), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, owner_, root_, 0, 0), nullptr);
    xcb_get_geometry_reply_t* size =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, box), nullptr);
    if (window != nullptr && origin != nullptr && size != nullptr) {
      const int32_t place[2] = {origin->dst_x + (window->width - size->width) / 2,
                                origin->dst_y + (window->height - size->height) / 2};
      xcb_configure_window(connection_, box, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    }
    free(window);
    free(origin);
    free(size);
    // The keyboard, when the window had it (or nobody had it): never from another program.
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const bool ours_to_give = focus != nullptr && (focus->focus == owner_ || focus->focus <= 1);
    free(focus);
    if (ours_to_give) {
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, box, XCB_CURRENT_TIME);
    }
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t owner_ = 0;
  xcb_window_t root_ = 0;
  bool watching_ = false;
};

// ---- The box's own process -------------------------------------------------------------

// A box runs in a process of its own, started from the program's image afresh (never a bare
// fork of it: a fork of a process with threads may find a lock held forever, and would keep
// the window library's X connection, and the frozen window with it, for as long as the box
// stays). The request travels in the environment; the child's exit code is the answer.
constexpr std::string_view box_variable_prefix = "PILO_BOT_BOX_";
constexpr const char* parent_variable = "PILO_BOT_BOX_PARENT";    // the parent's pid
constexpr const char* owner_variable = "PILO_BOT_BOX_OWNER";      // X window id, 0 for none
constexpr const char* buttons_variable = "PILO_BOT_BOX_BUTTONS";  // "ok" or "yes_no"
constexpr const char* title_variable = "PILO_BOT_BOX_TITLE";      // UTF-8
constexpr const char* text_variable = "PILO_BOT_BOX_TEXT";        // UTF-8

// Exit codes of the box's process. They stand apart from every code a failure ends a process
// with (1 from Xlib's default error handler or a library's fatal path, 2, 126 and 127 from
// exec, 128 and up as shells report signals), so that no failure reads as a button.
constexpr int child_answered = 100;      // plus the BoxAnswer of the button pressed (0-2)
constexpr int child_closed_box = 110;    // closed by its title bar: no button
constexpr int child_no_display = 111;    // no box could be shown
constexpr int child_lost_display = 112;  // the X server went away under the box

// The process that shows the box. SDL shows it from a process it forks off this one, which
// must end with this one as this one ends with the program.
pid_t box_process = 0;

void end_with_box_process() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != box_process) _exit(child_lost_display);  // it ended before the line above
}

// The box's title and text, for the line it leaves on stderr when it cannot be shown.
const char* box_title = "";
const char* box_text = "";

[[noreturn]] void end_unshown() {
  // In the process SDL draws with, the box's process sees it fail and says it once.
  if (getpid() == box_process) {
    std::fprintf(stderr, "%s: %s\n", box_title, box_text);
    std::fflush(stderr);
  }
  _exit(child_no_display);
}

// Xlib's own handlers would print their lines and exit with 1, running the exit handlers
// while SDL's threads run. When the server goes away under the box, the program's window went
// with it, and the program says so itself.
int on_lost_display(Display*) {
  _exit(child_lost_display);
}

// Any protocol error (the program's window gone before the box could be made transient for
// it, say) ends the box unshown: the parent takes the Escape-key answer.
int on_protocol_error(Display*, XErrorEvent*) {
  end_unshown();
}

[[noreturn]] void show_box(SDL_MessageBoxData data, unsigned long owner) {
  prctl(PR_SET_NAME, "pilo-bot");  // not "exe", after the image's path
  box_process = getpid();
  box_title = data.title;
  box_text = data.message;
  pthread_atfork(nullptr, nullptr, end_with_box_process);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Before SDL's video starts: SDL's own handlers pass an error on to the one they found,
  // which would otherwise be Xlib's, and that exits with 1 and runs the exit handlers.
  XSetErrorHandler(on_protocol_error);
  XSetIOErrorHandler(on_lost_display);
  const bool owned = owner != 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // And again after it, which set handlers of its own.
  XSetErrorHandler(on_protocol_error);
  XSetIOErrorHandler(on_lost_display);
  if (owned) {
    // An SDL window of the program's window, for the box to be transient for.
    data.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(owner));
  }
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) == 0) {
    _exit(pressed < 0 ? child_closed_box : child_answered + pressed);
  }
  if (owner != 0) {
    // The window was on this display: has it gone since?
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) _exit(child_lost_display);
    XCloseDisplay(display);
  }
  // No box can be shown: say it on stderr; the parent takes the Escape-key answer.
  end_unshown();
}

// Before main, in every image that can show a box: when this process was started as a box,
// it shows the box and ends. The parent's pid must match, so a stray variable inherited from
// a user's environment never turns the program into a box.
const bool started_as_box = [] {
  const char* parent = std::getenv(parent_variable);
  if (parent == nullptr || std::strtol(parent, nullptr, 10) != getppid()) return false;
  const auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  SDL_MessageBoxButtonData ok_button = {
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
      static_cast<int>(BoxAnswer::ok), "OK"};
  SDL_MessageBoxButtonData yes_no_buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(BoxAnswer::yes), "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(BoxAnswer::no), "No"},
  };
  const bool yes_no = std::strcmp(value(buttons_variable), "yes_no") == 0;
  // SDL has no system modality; a box with an owner is modal for it and stays above it.
  SDL_MessageBoxData data = {};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.title = value(title_variable);
  data.message = value(text_variable);
  data.numbuttons = yes_no ? 2 : 1;
  data.buttons = yes_no ? yes_no_buttons : &ok_button;
  show_box(data, std::strtoul(value(owner_variable), nullptr, 10));
}();

// The environment of a box's process: this process's own, less any box request it may have
// inherited, and the request. One block of text and the pointers into it, both made before
// the fork, after which the child may not allocate.
class BoxEnvironment {
 public:
  BoxEnvironment(const std::string& text, const std::string& title, BoxButtons buttons,
                 unsigned long owner) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(box_variable_prefix)) add(*entry);
    }
    add(parent_variable, std::to_string(getpid()));
    add(owner_variable, std::to_string(owner));
    add(buttons_variable, buttons == BoxButtons::yes_no ? "yes_no" : "ok");
    add(title_variable, title.c_str());  // a text ends at its first NUL, as a C string does
    add(text_variable, text.c_str());
    for (size_t at = 0; at < block_.size(); at += std::strlen(block_.data() + at) + 1)
      pointers_.push_back(block_.data() + at);
    pointers_.push_back(nullptr);
  }

  char* const* pointers() const { return pointers_.data(); }

 private:
  void add(std::string_view entry) { block_.append(entry).push_back('\0'); }
  void add(std::string_view name, std::string_view value) {
    block_.append(name).append("=").append(value).push_back('\0');
  }

  std::string block_;
  std::vector<char*> pointers_;
};

// Starts the box's process; -1 when there is none. The child ends with its parent (the
// calling thread, which lives as long as the process: no thread of the program ends before
// it), and keeps only the standard streams.
pid_t start_box_process(const BoxEnvironment& environment, const std::string& failure_line) {
  char name[] = "pilo-bot";
  char* const argv[] = {name, nullptr};
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  // Only async-signal-safe calls from here to exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(child_no_display);  // the parent died before the line above
  close_range(3, ~0U, 0);
  execve("/proc/self/exe", argv, environment.pointers());
  // No image to start: the line a box that cannot be shown leaves instead.
  if (write(STDERR_FILENO, failure_line.data(), failure_line.size()) < 0) _exit(child_no_display);
  _exit(child_no_display);
}

BoxAnswer show_real_box(const BoxRequest& request) {
  const std::string text = cp437_to_utf8(request.text);
  const std::string title = cp437_to_utf8(request.title);
  const bool yes_no = request.buttons == BoxButtons::yes_no;
  const BoxAnswer escape_answer = yes_no ? BoxAnswer::no : BoxAnswer::ok;
  const unsigned long owner = owner_window.load();
  const BoxEnvironment environment(text, title, request.buttons, owner);
  // What a box that cannot be shown says instead.
  const std::string failure_line = title + ": " + text + "\n";

  // Only this thread waits for the answer, looking after the box meanwhile.
  BareRootWatch watch(owner);
  const pid_t child = start_box_process(environment, failure_line);
  if (child < 0) {
    std::fputs(failure_line.c_str(), stderr);
    return escape_answer;
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return escape_answer;
    watch.look(20);
  }
  if (!WIFEXITED(status)) return escape_answer;  // killed: no button was pressed
  const int code = WEXITSTATUS(status);
  // The server is gone: the window went with it, and so does the program.
  if (code == child_lost_display) exit_for_lost_display(std::getenv("DISPLAY"));
  // Only the box's own buttons answer; a failure's code is the Escape answer.
  const BoxAnswer own_buttons[2] = {yes_no ? BoxAnswer::yes : BoxAnswer::ok, escape_answer};
  for (const BoxAnswer answer : own_buttons) {
    if (code == child_answered + static_cast<int>(answer)) return answer;
  }
  return escape_answer;
}

}  // namespace

void set_message_box_owner(unsigned long x_window) {
  owner_window.store(x_window);
}

bool message_box_open() {
  return open_boxes.load() > 0;
}

void set_message_box_handler(MessageBoxHandler new_handler) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(new_handler);
}

BoxAnswer show_message_box(std::string_view text, std::string_view title, BoxButtons buttons,
                           bool system_modal) {
  // A box that cannot be built for lack of memory (the request's copies, the code-page
  // conversion, the box itself) ends the process quietly with 0, as an error dialog that
  // cannot be formatted does: there is nothing left to show the user anything with, and an
  // exception escaping here would abort the process from whatever thread asked for the box.
  try {
    const BoxRequest request{std::string(text), std::string(title), buttons, system_modal};
    MessageBoxHandler current;
    {
      std::lock_guard lock(handler_mutex);
      current = handler;
    }
    const OpenBoxMark open;  // the window takes no keys until the box is answered
    return current ? current(request) : show_real_box(request);
  } catch (const std::bad_alloc&) {
    exit_process(0);
  }
}
