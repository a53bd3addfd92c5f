#include "platform/message_box.h"

#include <SDL2/SDL.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/code_page.h"
#include "platform/process.h"

namespace {

std::mutex handler_mutex;
MessageBoxHandler handler;  // guarded by handler_mutex

// Exit codes of the child that shows a box, beside the BoxAnswer values 0-2.
constexpr int child_closed_box = 10;  // closed by its title bar: no button
constexpr int child_no_display = 11;  // no box could be shown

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

// Runs in a child process of its own: SDL's video is brought up there, to make an SDL window
// of the program's window for the box to be transient for, and goes with the child.
[[noreturn]] void show_box_in_child(SDL_MessageBoxData data, unsigned long owner) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (owner != 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    data.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(owner));
  }
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    // No display to show it on: say it on stderr; the parent takes the Escape-key answer.
    std::fprintf(stderr, "%s: %s\n", data.title, data.message);
    std::fflush(stderr);
    _exit(child_no_display);
  }
  _exit(pressed < 0 ? child_closed_box : pressed);
}

BoxAnswer show_real_box(const BoxRequest& request) {
  const std::string text = cp437_to_utf8(request.text);
  const std::string title = cp437_to_utf8(request.title);

  SDL_MessageBoxButtonData ok_button = {
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
      static_cast<int>(BoxAnswer::ok), "OK"};
  SDL_MessageBoxButtonData yes_no_buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(BoxAnswer::yes), "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(BoxAnswer::no), "No"},
  };
  const bool yes_no = request.buttons == BoxButtons::yes_no;
  const BoxAnswer escape_answer = yes_no ? BoxAnswer::no : BoxAnswer::ok;

  // SDL has no system modality; a box with an owner is modal for it and stays above it.
  SDL_MessageBoxData data = {};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;
  data.title = title.c_str();
  data.message = text.c_str();
  data.numbuttons = yes_no ? 2 : 1;
  data.buttons = yes_no ? yes_no_buttons : &ok_button;

  // Only this thread waits for the answer, looking after the box meanwhile.
  const unsigned long owner = owner_window.load();
  BareRootWatch watch(owner);
  const pid_t child = fork();
  if (child == 0) show_box_in_child(data, owner);
  if (child < 0) {
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
      std::fprintf(stderr, "%s: %s\n", data.title, data.message);
      return escape_answer;
    }
    return pressed < 0 ? escape_answer : static_cast<BoxAnswer>(pressed);
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return escape_answer;
    watch.look(20);
  }
  if (!WIFEXITED(status)) return escape_answer;
  const int code = WEXITSTATUS(status);
  if (code == static_cast<int>(BoxAnswer::yes) || code == static_cast<int>(BoxAnswer::no) ||
      code == static_cast<int>(BoxAnswer::ok)) {
    const auto answer = static_cast<BoxAnswer>(code);
    // A box has only its own buttons; anything else is its Escape answer.
    if (yes_no ? answer != BoxAnswer::ok : answer == BoxAnswer::ok) return answer;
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
