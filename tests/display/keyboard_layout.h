// Keyboard layouts on a test's private X server, as users set them with setxkbmap, and the
// keys a person presses there for a character: the key that has it and the Shift and AltGr
// its level needs.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

// Runs `setxkbmap <arguments>` (e.g. "de", "us -variant intl -option compose:menu") on the
// connection's server, and makes the connection see the new keys. False when it failed.
// The connection must stay open while the layout is wanted: Xvfb resets itself, keymap and
// all, when its last client goes.
bool set_keyboard_layout(Display* display, const std::string& arguments);

struct KeyStroke {
  KeyCode key = 0;
  std::vector<KeyCode> modifiers;  // pressed before the key, released after it
};

// The lowest level of the current layout's first group that gives the symbol; none when no
// key has it.
std::optional<KeyStroke> stroke_for(Display* display, KeySym keysym);

// Presses and releases the stroke through XTest.
void tap_stroke(Display* display, const KeyStroke& stroke);
