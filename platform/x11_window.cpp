#include "platform/x11_window.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent; it also defines min and max as macros
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef min
#undef max

#include "platform/key_trace.h"
#include "platform/process.h"

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// ---- Before the window is mapped -----------------------------------------------------------

struct MapPreparation {
  std::atomic<X11BeforeMap> prepare{nullptr};
  std::atomic<std::thread::id> thread{};  // the one that asked; a dialog's thread maps too
};
MapPreparation map_preparation;

// ---- Close requests ------------------------------------------------------------------------

struct CloseIntercept {
  Window window = 0;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  void (*on_close)() = nullptr;
  WireToEvent previous = nullptr;  // Xlib's own converter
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

// ---- Window events -------------------------------------------------------------------------

// The converters run inside Xlib's reading, with the connection locked: they only copy the
// event. Everything that looks the key up or asks the server waits for x11_take_window_events.
//
// The events stay in Xlib's queue as well. The window library, with no keyboard callbacks,
// does nothing with them, but an event in the queue is what keeps its loop from going to
// sleep: it reads while deciding whether to sleep until its next timer, and a key dropped
// there would wait that long (up to the display timer's 12 ms) for the timer that takes it.
struct EventIntercept {
  Window window = 0;
  void (*on_queued)() = nullptr;
  bool take_due = false;                 // on_queued was called and the queue not yet taken
  bool pixels_lost = false;              // an event said the window's pixels may be gone
  X11Configured configured;              // the window's last ConfigureNotify
  std::deque<XEvent> queue;              // oldest first
  WireToEvent previous[LASTEvent] = {};  // Xlib's own converters, by event type
};
EventIntercept event_intercept;  // main thread only

Bool convert_window_event(Display* display, XEvent* event, xEvent* wire) {
  EventIntercept& k = event_intercept;
  const int type = wire->u.u.type & 0x7F;
  const WireToEvent previous = type < LASTEvent ? k.previous[type] : nullptr;
  const Bool keep = previous != nullptr ? previous(display, event, wire) : True;
  if (!keep) return False;
  bool ours = false;
  switch (event->type) {
    case Expose:
    case VisibilityNotify:
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
      // Nothing to queue: the window library handles these. What matters is that the server
      // may have thrown the window's pixels away (exposed, uncovered, unmapped, moved, a new
      // size), whoever asks for the next redraw.
      if (event->xany.window != k.window) return keep;
      k.pixels_lost = true;
      if (event->type == ConfigureNotify && event->xconfigure.window == k.window) {
        k.configured.serial = event->xconfigure.serial;
        k.configured.width = event->xconfigure.width;
        k.configured.height = event->xconfigure.height;
        ++k.configured.count;
      }
      return keep;
    case KeyPress:
    case KeyRelease:
      ours = event->xkey.window == k.window;
      if (ours && event->type == KeyPress) key_trace_mark(KeyStage::x_event_read);
      break;
    case FocusIn:
    case FocusOut:
      ours = event->xfocus.window == k.window;
      break;
    case KeymapNotify:
      // Follows a focus-in or an enter of the one window on this connection that asks for it.
      ours = true;
      break;
    case ButtonPress:
    case ButtonRelease:
      ours = event->xbutton.window == k.window;
      break;
    case MotionNotify:
      // Only a drag selects; plain pointer motion over the window is not worth a wake-up.
      ours = event->xmotion.window == k.window &&
             (event->xmotion.state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
      break;
    case SelectionRequest:
      ours = event->xselectionrequest.owner == k.window;
      break;
    case SelectionClear:
      ours = event->xselectionclear.window == k.window;
      break;
    case SelectionNotify:
      ours = event->xselection.requestor == k.window;
      break;
    case PropertyNotify:
      ours = event->xproperty.window == k.window;
      break;
    default:
      break;
  }
  if (!ours) return keep;
  k.queue.push_back(*event);
  if (!k.take_due && k.on_queued != nullptr) {
    k.take_due = true;
    k.on_queued();
  }
  return True;
}

// ---- Keyboard states ------------------------------------------------------------------------

// The main-loop thread looks at the lock states about every 32 ms. The server tells this
// connection of every indicator change, so a look only reads what already arrived and asks
// the server nothing. Where the indicators sit and which keycodes the modifier keys have is
// looked up once, when the connection opens.
struct StateConnection {
  std::mutex lock;
  Display* display = nullptr;  // under lock
  bool tried = false;          // opening failed once: do not try on every tick
  int xkb_event_base = -1;     // -1: no XKB, so every look asks the server
  unsigned int lit = 0;        // indicator bits as the last event or answer told them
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
  if (XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
    c.xkb_event_base = event;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask,
                          XkbAllIndicatorsMask);
  }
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
  // Asked once after the selection: every change from here on arrives as an event.
  if (XkbGetIndicatorState(display, XkbUseCoreKbd, &c.lit) != Success) c.lit = 0;
  return true;
}

// The caller holds the lock. False when there is no display.
bool ready(StateConnection& c) {
  if (c.display != nullptr) return true;
  if (c.tried) return false;
  c.tried = true;
  return open_state_connection(c);
}

void read_indicator_events(StateConnection& c) {
  Display* display = c.display;
  if (c.xkb_event_base < 0) {
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &c.lit) != Success) c.lit = 0;
    return;
  }
  // Reads what the server already sent, without waiting and without a request.
  while (XEventsQueued(display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != c.xkb_event_base) continue;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbIndicatorStateNotify) c.lit = xkb.indicators.state;
  }
}

X11LockStates lock_states(const StateConnection& c) {
  const auto on = [&c](int bit) { return bit >= 0 && (c.lit & (1u << bit)) != 0; };
  X11LockStates states;
  states.available = true;
  states.caps_lock_on = on(c.caps_bit);
  states.num_lock_on = on(c.num_bit);
  states.scroll_lock_on = on(c.scroll_bit);
  return states;
}

bool key_held(const char keys[32], KeyCode code) {
  if (code == 0) return false;
  return (keys[code >> 3] & (1 << (code & 7))) != 0;
}

}  // namespace

void x11_end_on_lost_display() {
  XSetIOErrorHandler(
      [](Display* display) -> int { exit_for_lost_display(DisplayString(display)); });
}

X11BeforeMap x11_prepare_next_mapped_window(X11BeforeMap prepare) {
  MapPreparation& m = map_preparation;
  m.thread.store(std::this_thread::get_id());
  return m.prepare.exchange(prepare);
}

void x11_set_class(Display* display, X11WindowId window, const char* instance_name,
                   const char* class_name) {
  if (display == nullptr || window == 0) return;
  std::string instance = instance_name, name = class_name;  // XClassHint wants them writable
  XClassHint hint{instance.data(), name.data()};
  XSetClassHint(display, window, &hint);
}

void x11_set_icon(Display* display, X11WindowId window, const uint32_t* images, size_t count) {
  if (display == nullptr || window == 0 || count == 0) return;
  // Format 32 property data goes to Xlib as longs, whatever their size.
  const std::vector<long> data(images, images + count);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(count));
}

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

bool x11_intercept_window_events(Display* display, X11WindowId window, void (*on_queued)()) {
  if (display == nullptr || window == 0) return false;
  EventIntercept& k = event_intercept;
  k.window = window;
  k.on_queued = on_queued;
  for (const int type :
       {KeyPress, KeyRelease, FocusIn, FocusOut, KeymapNotify, ButtonPress, ButtonRelease,
        MotionNotify, SelectionRequest, SelectionClear, SelectionNotify, PropertyNotify, Expose,
        VisibilityNotify, MapNotify, UnmapNotify, ConfigureNotify}) {
    const WireToEvent previous = XESetWireToEvent(display, type, convert_window_event);
    if (previous != convert_window_event) k.previous[type] = previous;
  }
  // The window library takes the mouse through XInput 2, and a connection that selects those
  // events on a window gets no core button events for it. The window needs none of them:
  // dropping the selection brings the core events, with their times, back.
  int opcode = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    for (const int device : {XIAllDevices, XIAllMasterDevices}) {
      XIEventMask none{device, 0, nullptr};
      XISelectEvents(display, window, &none, 1);
    }
  }
  // Focus changes, and the keymap at each focus-in, beside what the window library selects.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) != 0) {
    XSelectInput(display, window,
                 attributes.your_event_mask | FocusChangeMask | KeymapStateMask | ExposureMask |
                     VisibilityChangeMask | StructureNotifyMask);
  }
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XFlush(display);
  return true;
}

bool x11_window_pixels_lost() {
  return std::exchange(event_intercept.pixels_lost, false);
}

X11Configured x11_window_configured() {
  return event_intercept.configured;
}

unsigned long x11_next_request(Display* display) {
  return display != nullptr ? NextRequest(display) : 0;
}

bool x11_window_has_focus(Display* display, X11WindowId window) {
  if (display == nullptr || window == 0) return false;
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  return focus == window;
}

void x11_take_window_events(X11EventHandler handle) {
  EventIntercept& k = event_intercept;
  k.take_due = false;
  // A handler may make Xlib read, which may queue more: those are taken in this pass too.
  while (!k.queue.empty()) {
    const XEvent event = k.queue.front();
    k.queue.pop_front();
    handle(event);
  }
}

X11LockStates x11_lock_states() {
  StateConnection& c = state_connection();
  std::lock_guard<std::mutex> guard(c.lock);
  if (!ready(c)) return {};
  read_indicator_events(c);
  return lock_states(c);
}

X11KeyboardStates x11_keyboard_states() {
  StateConnection& c = state_connection();
  std::lock_guard<std::mutex> guard(c.lock);
  X11KeyboardStates states;
  if (!ready(c)) return states;
  Display* display = c.display;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // After the round trip: every indicator event sent before it has arrived.
  read_indicator_events(c);
  static_cast<X11LockStates&>(states) = lock_states(c);
  states.scroll_lock_down = key_held(keys, c.scroll_lock);
  states.left_shift = key_held(keys, c.left_shift);
  states.right_shift = key_held(keys, c.right_shift);
  states.left_ctrl = key_held(keys, c.left_ctrl);
  states.right_ctrl = key_held(keys, c.right_ctrl);
  states.left_alt = key_held(keys, c.left_alt);
  states.right_alt = key_held(keys, c.right_alt);
  return states;
}

unsigned long x11_state_connection_requests() {
  StateConnection& c = state_connection();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.display != nullptr ? XNextRequest(c.display) : 0;
}

// The window library's XMapWindow call reaches this one: the dynamic linker binds a symbol the
// program itself defines before the one of any library. It runs the waiting preparation, on
// the thread that asked for it, then maps through Xlib's own.
extern "C" int XMapWindow(Display* display, Window window) {
  using Map = int (*)(Display*, Window);
  static const Map xlib_map = reinterpret_cast<Map>(dlsym(RTLD_NEXT, "XMapWindow"));
  if (xlib_map == nullptr) exit_for_fatal_error("no XMapWindow in Xlib");
  MapPreparation& m = map_preparation;
  if (m.prepare.load() != nullptr && m.thread.load() == std::this_thread::get_id()) {
    if (const X11BeforeMap prepare = m.prepare.exchange(nullptr)) prepare(display, window);
  }
  return xlib_map(display, window);
}
