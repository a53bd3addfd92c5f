#include "platform/x11_window.h"

#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent; it also defines min and max as macros
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef min
#undef max

namespace {

// ---- Close requests ------------------------------------------------------------------------

struct CloseIntercept {
  Window window = 0;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  void (*on_close)() = nullptr;
  Bool (*previous)(Display*, XEvent*, xEvent*) = nullptr;  // Xlib's own converter
};
CloseIntercept close_intercept;  // main thread; Xlib calls the converter on that thread

Bool convert_client_message(Display* display, XEvent* event, xEvent* wire) {
  const CloseIntercept& c = close_intercept;
  const Bool keep = c.previous != nullptr ? c.previous(display, event, wire) : True;
  if (keep && event->type == ClientMessage && event->xclient.window == c.window &&
      event->xclient.message_type == c.wm_protocols && event->xclient.format == 32 &&
      static_cast<Atom>(event->xclient.data.l[0]) == c.wm_delete_window) {
    if (c.on_close != nullptr) c.on_close();
    return False;  // Xlib drops the event: the window library never destroys the window
  }
  return keep;
}

// ---- Pause and Break ---------------------------------------------------------------------

struct SpecialKeyWatch {
  Display* display = nullptr;  // our own connection, main thread only
  Window window = 0;
  // What a key press reported, so that its release reports the same key even when Ctrl
  // was let go in between. Index = keycode; 0 none, 1 Pause, 2 Break.
  uint8_t pressed_as[256] = {};
};
SpecialKeyWatch key_watch;

// ---- Keyboard states ------------------------------------------------------------------------

// The main-loop thread asks about every 32 ms, so each look costs two round trips to the
// server and nothing more: the indicator bits in one request, the pressed keys in another.
// Where the indicators sit and which keycodes the keys have is looked up once, when the
// connection opens (Xlib keeps the keymap it read then in any case).
struct StateConnection {
  std::mutex lock;
  Display* display = nullptr;  // under lock
  bool tried = false;          // opening failed once: do not try on every tick
  int caps_bit = -1, num_bit = -1, scroll_bit = -1;          // indicator numbers; -1 not found
  KeyCode scroll_lock = 0, left_shift = 0, right_shift = 0;  // 0: no such key
  KeyCode left_ctrl = 0, right_ctrl = 0, left_alt = 0, right_alt = 0;
};
StateConnection& state_connection() {
  static StateConnection connection;
  return connection;
}

int indicator_bit(Display* display, const char* name) {
  const Atom atom = XInternAtom(display, name, False);
  int index = -1;
  if (atom == None || !XkbGetNamedIndicator(display, atom, &index, nullptr, nullptr, nullptr)) {
    return -1;
  }
  return index >= 0 && index < XkbNumIndicators ? index : -1;
}

bool open_state_connection(StateConnection& c) {
  c.display = XOpenDisplay(nullptr);
  if (c.display == nullptr) return false;
  Display* display = c.display;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbQueryExtension(display, &opcode, &event, &error, &major, &minor);
  // Indicators are named; their numbers differ between keymaps.
  c.caps_bit = indicator_bit(display, "Caps Lock");
  c.num_bit = indicator_bit(display, "Num Lock");
  c.scroll_bit = indicator_bit(display, "Scroll Lock");
  c.scroll_lock = XKeysymToKeycode(display, XK_Scroll_Lock);
  c.left_shift = XKeysymToKeycode(display, XK_Shift_L);
  c.right_shift = XKeysymToKeycode(display, XK_Shift_R);
  c.left_ctrl = XKeysymToKeycode(display, XK_Control_L);
  c.right_ctrl = XKeysymToKeycode(display, XK_Control_R);
  c.left_alt = XKeysymToKeycode(display, XK_Alt_L);
  c.right_alt = XKeysymToKeycode(display, XK_Alt_R);
  return true;
}

bool key_held(const char keys[32], KeyCode code) {
  if (code == 0) return false;
  return (keys[code >> 3] & (1 << (code & 7))) != 0;
}

bool indicator_on(unsigned int lit, int bit) {
  return bit >= 0 && (lit & (1u << bit)) != 0;
}

}  // namespace

void x11_set_size_hints(Display* display, X11WindowId window, int32_t width, int32_t height,
                        bool fixed) {
  if (display == nullptr || window == 0) return;
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  if (fixed) {
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  } else {
    hints->flags = 0;
  }
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  XFlush(display);
}

bool x11_intercept_close(Display* display, X11WindowId window, void (*on_close)()) {
  if (display == nullptr || window == 0) return false;
  CloseIntercept& c = close_intercept;
  c.window = window;
  c.on_close = on_close;
  c.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  c.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  auto previous = XESetWireToEvent(display, ClientMessage, convert_client_message);
  // Installing twice must not make the converter call itself.
  if (previous != convert_client_message) c.previous = previous;
  return true;
}

bool x11_special_keys_open(X11WindowId window) {
  SpecialKeyWatch& w = key_watch;
  if (w.display != nullptr) return true;
  w.display = XOpenDisplay(nullptr);
  if (w.display == nullptr) return false;
  w.window = window;
  // Key events go to every client that selects them, so this does not take them from the
  // window library.
  XSelectInput(w.display, window, KeyPressMask | KeyReleaseMask);
  Bool supported = False;
  // A held key then repeats presses only, without a release before each.
  XkbSetDetectableAutoRepeat(w.display, True, &supported);
  XFlush(w.display);
  return true;
}

void x11_special_keys_poll(X11SpecialKeyHandler handler) {
  SpecialKeyWatch& w = key_watch;
  if (w.display == nullptr) return;
  while (XPending(w.display) > 0) {
    XEvent event;
    XNextEvent(w.display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const unsigned keycode = event.xkey.keycode;
    if (keycode > 255) continue;
    if (event.type == KeyRelease) {
      const uint8_t as = w.pressed_as[keycode];
      if (as == 0) continue;
      w.pressed_as[keycode] = 0;
      handler(as == 1 ? X11SpecialKey::pause : X11SpecialKey::ctrl_break, false);
      continue;
    }
    KeySym sym = NoSymbol;
    unsigned int consumed = 0;
    XkbLookupKeySym(w.display, static_cast<KeyCode>(keycode), event.xkey.state, &consumed, &sym);
    const KeySym plain = XkbKeycodeToKeysym(w.display, static_cast<KeyCode>(keycode), 0, 0);
    const bool ctrl = (event.xkey.state & ControlMask) != 0;
    uint8_t as = 0;
    if (sym == XK_Break || ((sym == XK_Pause || plain == XK_Pause) && ctrl)) {
      as = 2;
    } else if (sym == XK_Pause || plain == XK_Pause) {
      as = 1;
    }
    if (as == 0) continue;
    w.pressed_as[keycode] = as;
    handler(as == 1 ? X11SpecialKey::pause : X11SpecialKey::ctrl_break, true);
  }
}

void x11_special_keys_close() {
  SpecialKeyWatch& w = key_watch;
  if (w.display != nullptr) XCloseDisplay(w.display);
  w = SpecialKeyWatch{};
}

X11KeyboardStates x11_keyboard_states() {
  StateConnection& c = state_connection();
  std::lock_guard<std::mutex> guard(c.lock);
  X11KeyboardStates states;
  if (c.display == nullptr) {
    if (c.tried) return states;
    c.tried = true;
    if (!open_state_connection(c)) return states;
  }
  Display* display = c.display;
  states.available = true;
  unsigned int lit = 0;
  if (XkbGetIndicatorState(display, XkbUseCoreKbd, &lit) != Success) lit = 0;
  states.caps_lock_on = indicator_on(lit, c.caps_bit);
  states.num_lock_on = indicator_on(lit, c.num_bit);
  states.scroll_lock_on = indicator_on(lit, c.scroll_bit);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  states.scroll_lock_down = key_held(keys, c.scroll_lock);
  states.left_shift = key_held(keys, c.left_shift);
  states.right_shift = key_held(keys, c.right_shift);
  states.left_ctrl = key_held(keys, c.left_ctrl);
  states.right_ctrl = key_held(keys, c.right_ctrl);
  states.left_alt = key_held(keys, c.left_alt);
  states.right_alt = key_held(keys, c.right_alt);
  return states;
}
