// The window's keyboard: X key events in, the deliveries of the key path out.
//
// X tells which key went down, with the modifier state of that moment; the key path wants
// what a PC window hands over: typed characters (translate_typed_key), special-key numbers
// (translate_special_key), Pause and Break through window_event_hook, and the six modifier
// keys as special keys whose state follows the real keys. See window_keys.cpp.
#pragma once

#include <cstdint>

typedef struct _XDisplay Display;  // as Xlib declares it
typedef union _XEvent XEvent;      // as Xlib declares it

// What the window does with what the keys hand on: the paste, the focus, and the events of
// the same connection that are not the keyboard's. References: every hook is named where the
// struct is made, and none can be missing when a key comes.
struct WindowKeyHooks {
  void (&paste_pressed)(unsigned long time);  // Shift+Insert, at its event's time
  void (&other_key_pressed)();                // any other key but a modifier, the window's too
  void (&focus_changed)(bool focused);        // the keyboard came or went
  bool (&other_event)(const XEvent& event);   // the mouse, the selections
  // A key the window keeps for itself (the history's), by its X key symbol and Shift 1,
  // Ctrl 2, Alt 4: true when it took the key, which then never reaches the key path.
  bool (&window_key)(unsigned long keysym, int32_t modifiers);
  // A key pressed, other than a modifier, Pause or Break, goes down the key path (not one a
  // paste types).
  void (&key_to_program)();
};

// Reads the window's keys off the window library's connection from now on (main thread,
// once the window exists). The window library's own keyboard callbacks are never called.
void install_window_keys(Display* display, unsigned long window, const WindowKeyHooks& hooks);

// Shift 1, Ctrl 2, Alt 4 of the key being delivered (for a release: as it was pressed);
// outside a delivery, the modifier keys held in the key path.
int32_t window_key_modifiers();

// One key of a paste, pressed and released as if typed with no modifier: a code page byte,
// 13 for Enter or 9 for Tab.
void type_pasted_key(uint8_t key);

// Drops a dead key or Compose sequence still waiting for its next key: a paste starts a new
// one, as the loss of the focus does, so the key typed after it is not composed with the
// keys typed before.
void forget_key_sequence();
