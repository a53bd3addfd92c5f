// Thin Xlib helpers for the program's one window, for what the window library does not do:
// a fixed window size, keeping the window when the user asks to close it, the keyboard as
// X delivers it (every key, focus changes, the keymap at focus-in), and the keyboard's lock
// and modifier states.
//
// The window itself belongs to the window library; these helpers get its Xlib display and
// window id from the caller (main thread, with the window's OpenGL context current).
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _XDisplay Display;   // as Xlib declares it
typedef union _XEvent XEvent;       // as Xlib declares it
using X11WindowId = unsigned long;  // Xlib's Window

// From now on a lost connection to the X server, on any of the process's connections and in
// any thread, ends the process with 1 and one line on stderr (exit_for_lost_display), without
// running exit handlers or destructors under the threads that still run. Xlib's own handler
// would call exit().
void x11_end_on_lost_display();

// Calls `prepare` with the next window this thread maps, just before Xlib maps it, so that
// what a window manager reads as it takes a window over (class, icon) is there from the
// start: the window library creates and maps its window in one call. Returns the preparation
// that was still waiting, nullptr once it ran; pass nullptr to withdraw it.
using X11BeforeMap = void (*)(Display* display, X11WindowId window);
X11BeforeMap x11_prepare_next_mapped_window(X11BeforeMap prepare);

// WM_CLASS: the instance and class names a desktop matches the window to its entry by.
void x11_set_class(Display* display, X11WindowId window, const char* instance_name,
                   const char* class_name);

// _NET_WM_ICON: the icons of the window's title bar, task list and window switcher. Per
// image its width, its height and its pixels as 0xAARRGGBB, row by row; images one after
// another.
void x11_set_icon(Display* display, X11WindowId window, const uint32_t* images, size_t count);

// Smallest and largest size the same (fixed) or both lifted (full screen).
void x11_set_size_hints(Display* display, X11WindowId window, int32_t width, int32_t height,
                        bool fixed);

// From now on a close request (WM_DELETE_WINDOW) for the window calls on_close and is dropped
// before the window library can see it, so the window stays until the process ends.
// Installs an Xlib event converter on the window library's own connection.
bool x11_intercept_close(Display* display, X11WindowId window, void (*on_close)());

// From now on the window's key presses and releases are copied off the window library's own
// connection as Xlib reads them, and queued with the window's focus changes, the keymap the
// server sends after each focus-in (KeymapNotify), its mouse buttons and drags, and the
// events of its selections (x11_selection.h). The library gets them too (with no keyboard
// callbacks it ignores the keys); left in its queue, they keep its loop awake. Xlib reads
// events while the library waits in its loop; on_queued is called there, on the main thread,
// when the queue stops being empty, so that the caller can arrange to take the events once
// Xlib is done: on_queued must not call Xlib. Auto-repeat becomes detectable on that
// connection: a held key repeats its press without a release before each.
bool x11_intercept_window_events(Display* display, X11WindowId window, void (*on_queued)());
// Whether the server may have thrown the window's pixels away since the last call: it was
// exposed, its visibility changed, it was mapped or unmapped, moved or given another size.
// Needs x11_intercept_window_events; the call clears it.
bool x11_window_pixels_lost();
// The size the window's last ConfigureNotify gave, and its serial: the last request of the
// window library's connection the server had handled when it sent the event, a synthetic one
// included (the server stamps every event it delivers). A window manager that refuses a size
// answers with one that gives the size the window keeps; the window library reports only
// sizes that differ from the last. An event about a move, a restack or something earlier
// carries the size too: only one whose serial is at least the size request's can answer it.
struct X11Configured {
  unsigned long serial = 0;  // 0: none came yet
  int32_t width = 0, height = 0;
  uint64_t count = 0;  // ConfigureNotify events for the window so far, as Xlib read them
};
X11Configured x11_window_configured();
// The serial the next request on the connection gets (before a request whose answer is
// waited for).
unsigned long x11_next_request(Display* display);
// Whether the keyboard's focus is on the window now. A window manager may focus the window
// as it maps it, before anyone selected the focus events: ask once after selecting them.
bool x11_window_has_focus(Display* display, X11WindowId window);
// Hands every queued event to `handle`, oldest first, events queued meanwhile included
// (main thread, outside Xlib).
using X11EventHandler = void (*)(const XEvent& event);
void x11_take_window_events(X11EventHandler handle);

// The lock states from the keyboard's indicators. Any thread; uses a connection of its own,
// opened on first use, that the server tells of every indicator change: once open, a look
// costs no round trip to the server.
struct X11LockStates {
  bool available = false;  // false when there is no X display to ask
  bool scroll_lock_on = false, caps_lock_on = false, num_lock_on = false;
};
X11LockStates x11_lock_states();

// The lock states and the modifier keys held right now (one round trip: the keymap).
struct X11KeyboardStates : X11LockStates {
  bool scroll_lock_down = false;
  bool left_shift = false, right_shift = false;
  bool left_ctrl = false, right_ctrl = false;
  bool left_alt = false, right_alt = false;
};
X11KeyboardStates x11_keyboard_states();

// Requests the state connection has sent so far; tests see from it that a look at the lock
// states asked the server nothing.
unsigned long x11_state_connection_requests();
