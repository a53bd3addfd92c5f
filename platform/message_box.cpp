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

#include "platform/process.h"

namespace {

std::mutex handler_mutex;
MessageBoxHandler handler;  // guarded by handler_mutex

// Unicode code points of bytes 128-255 in code page 437.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};
static_assert(sizeof(cp437_high) / sizeof(cp437_high[0]) == 128);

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

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out.push_back(c);
      continue;
    }
    const char16_t code = cp437_high[byte - 128];
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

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
