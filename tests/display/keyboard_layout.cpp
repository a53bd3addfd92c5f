/*
 * Changes the X server's layout with setxkbmap and types symbols on it. The steps build on one
 * another: set_keyboard_layout refreshes this connection's key tables, stroke_for searches them
 * for a symbol, and tap_stroke plays the stroke found. A stroke holds keycodes of the layout it
 * was looked up in, so look it up again after a layout change.
 */
#include "tests/display/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

bool set_keyboard_layout(Display* display, const std::string& arguments) {
  const std::string command =
      "timeout 20 setxkbmap -display '" + std::string(DisplayString(display)) + "' " + arguments;
  if (std::system(command.c_str()) != 0) return false;
  // The server told every client of the new keys; this connection takes the news now, so
  // that XKeysymToKeycode and the level lookups below see them.
  XSync(display, False);
  // This empties the connection's whole event queue; events other than MappingNotify are dropped.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
  return true;
}

std::optional<KeyStroke> stroke_for(Display* display, KeySym keysym) {
  int min_key = 0, max_key = 0;
  XDisplayKeycodes(display, &min_key, &max_key);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode altgr = XKeysymToKeycode(display, XK_ISO_Level3_Shift);
  // Levels 1-4 of a key: none, Shift, AltGr, Shift+AltGr.
  for (unsigned level = 0; level < 4; ++level) {
    // Keys are the inner loop, so a lower level on any key wins over a higher level on an earlier
    // key.
    for (int key = min_key; key <= max_key; ++key) {
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(key), 0, level) != keysym) continue;
      KeyStroke stroke;
      stroke.key = static_cast<KeyCode>(key);
      // The level's bits name the modifiers: level 3 is binary 11, so AltGr and then Shift are
      // added.
      if (level & 2) {
        if (altgr == 0) continue;
        stroke.modifiers.push_back(altgr);
      }
      if (level & 1) stroke.modifiers.push_back(shift);
      return stroke;
    }
  }
  return std::nullopt;
}

void tap_stroke(Display* display, const KeyStroke& stroke) {
  for (const KeyCode modifier : stroke.modifiers)
    XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.key, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.key, False, CurrentTime);
  // Modifiers go up in reverse order, as nested presses do.
  for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it)
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XSync(display, False);
}
