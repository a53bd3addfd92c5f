// Thin Xlib helpers for the program's one window, for what the window library does not do:
// a fixed window size, keeping the window when the user asks to close it, the Pause and
// Break keys, and the keyboard's lock and modifier states.
//
// The window itself belongs to the window library; these helpers get its Xlib display and
// window id from the caller (main thread, with the window's OpenGL context current).
#pragma once

#include <cstdint>

typedef struct _XDisplay Display;   // as Xlib declares it
using X11WindowId = unsigned long;  // Xlib's Window

// Smallest and largest size the same (fixed) or both lifted (full screen).
void x11_set_size_hints(Display* display, X11WindowId window, int32_t width, int32_t height,
                        bool fixed);

// From now on a close request (WM_DELETE_WINDOW) for the window calls on_close and is dropped
// before the window library can see it, so the window stays until the process ends.
// Installs an Xlib event converter on the window library's own connection.
bool x11_intercept_close(Display* display, X11WindowId window, void (*on_close)());

// Keys the window library never reports. Watched on a second connection of our own.
enum class X11SpecialKey { pause, ctrl_break };
using X11SpecialKeyHandler = void (*)(X11SpecialKey key, bool down);

bool x11_special_keys_open(X11WindowId window);
// Delivers what arrived since the last call (main thread, from a short timer).
void x11_special_keys_poll(X11SpecialKeyHandler handler);
void x11_special_keys_close();

// Toggle states from the keyboard's indicators and the modifier keys held right now.
// Any thread; uses a connection of its own, opened on first use.
struct X11KeyboardStates {
  bool available = false;  // false when there is no X display to ask
  bool scroll_lock_on = false, caps_lock_on = false, num_lock_on = false;
  bool scroll_lock_down = false;
  bool left_shift = false, right_shift = false;
  bool left_ctrl = false, right_ctrl = false;
  bool left_alt = false, right_alt = false;
};
X11KeyboardStates x11_keyboard_states();
