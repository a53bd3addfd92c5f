// The window's keyboard.
//
// Key events are copied off the window library's connection as Xlib reads them
// (platform/x11_window.h) and handled here once Xlib is done, from a zero-delay timer of
// the window library, in the order they happened. For each key:
//
//   1. The modifier keys follow the real keys: the event carries the Shift, Ctrl and Alt
//      state of its moment, and a modifier that the key path holds but the event says is up
//      (its release went to another window) is released, one that is down but not held is
//      pressed. At each focus-in the server's keymap does the same for all six keys, and at
//      each focus-out every key held through this window is released: nothing that goes up
//      while another window has the keyboard stays held here. Another client's keyboard grab
//      is no focus change; at its end the keymap releases what went up during it.
//   2. The key is looked up (key_delivery) as a PC window would hand it over: the character
//      it types, Ctrl+letters as control codes, Ctrl+Enter as 10, Ctrl+Backspace as 127,
//      Ctrl+@ as 0, Shift+Tab as Tab; the special-key numbers; Pause and Break. With Ctrl or
//      Alt a letter key is the PC key's letter on any layout (a Russian or Greek one too),
//      so the key table's Ctrl and Alt columns find it; with AltGr held as well, a key with
//      an AltGr level keeps that level's symbol. What a press delivered is remembered
//      by X keycode, and the release delivers the same, whatever the modifiers do in between.
//   3. Dead keys and the Compose key compose by the desktop's rules (key_compose.h) before
//      that: the keys of a sequence type nothing, its last key types the result, and a key
//      that ends a sequence with no result goes with it, as in X. A character is typed as
//      its code page 437 byte, as a PC's national keyboard driver stores it; one the code
//      page lacks types nothing rather than another glyph. Focus loss and a paste drop a
//      sequence: the next key starts a new one.
//   4. A held key repeats its press without a release (detectable auto-repeat): typed
//      characters come again, and the key path sees Ins as already held, so insert mode
//      toggles once per press.
//   5. While a message box is open nothing is pressed: the keys are the box's. Releases of
//      keys pressed before still go through.
//   6. Shift+Insert asks the window for a paste and types nothing itself; any other key
//      pressed (the history's too), and the loss of the focus, end a paste still typing
//      (WindowKeyHooks). The window's mouse and selection events come through here too and
//      go on to the window.
//   7. Keys the window keeps for itself (the history's) go no further; any other key pressed
//      that goes down the key path tells the window first, which brings its view to the
//      bottom. Pause and Break do not, nor do the keys a paste types.
// clang-format off
#include <GL/freeglut.h>
// clang-format on

#include "desktop/keyboard_layouts/window_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "desktop/keyboard_layouts/key_compose.h"
#include "input/keyboard.h"
#include "platform/code_page.h"
#include "platform/message_box.h"
#include "platform/x11_window.h"

namespace {

constexpr int32_t modifier_shift = 1;
constexpr int32_t modifier_ctrl = 2;
constexpr int32_t modifier_alt = 4;

// ---- What a key delivers (no state) ----------------------------------------------------------

enum class KeyRoute {
  none,            // nothing: the key is not one the key path knows
  typed,           // translate_typed_key(value)
  special,         // translate_special_key(value)
  key_code,        // key_down / key_up(value) as it is, past the typed-key fix-ups
  window_key,      // window_event_hook(2, value): Pause and Break
  modifier,        // translate_special_key(value) for a modifier key: follows its state
  paste,           // nothing: Shift+Insert pasted the clipboard at its press
  kept_by_window,  // nothing: the window took the key for itself (the history's keys)
};

struct KeyDelivery {
  KeyRoute route = KeyRoute::none;
  int32_t value = 0;
  bool operator==(const KeyDelivery&) const = default;
};

struct KeyLookup {
  KeySym plain = NoSymbol;   // the key's symbol without modifiers (group 1, level 1)
  KeySym keysym = NoSymbol;  // its symbol with the event's modifiers (Ctrl+Pause is Break)
  KeySym typed = NoSymbol;   // its symbol without Ctrl: what it types, or starts composing;
                             // with Ctrl or Alt, a letter key's is the PC key's letter
  int32_t character = -1;    // the code page byte it types without Ctrl; -1 none
  bool ctrl = false;
};

struct SymbolKey {
  KeySym keysym;
  int32_t special;  // the window library's special-key number
};

// clang-format off
// Keypad symbols are those of Num Lock off; with it on the keypad types characters.
constexpr SymbolKey special_symbols[] = {
  {XK_F1, 1},  {XK_F2, 2},  {XK_F3, 3},   {XK_F4, 4},   {XK_F5, 5},   {XK_F6, 6},    //  0
  {XK_F7, 7},  {XK_F8, 8},  {XK_F9, 9},   {XK_F10, 10}, {XK_F11, 11}, {XK_F12, 12},  //  6
  {XK_Left, 100},  {XK_Up, 101},    {XK_Right, 102},   {XK_Down, 103},               // 12
  {XK_Prior, 104}, {XK_Next, 105},  {XK_Home, 106},    {XK_End, 107},                // 16
  {XK_Insert, 108},                                                                 // 20
  {XK_KP_Left, 100},  {XK_KP_Up, 101},   {XK_KP_Right, 102}, {XK_KP_Down, 103},      // 21
  {XK_KP_Prior, 104}, {XK_KP_Next, 105}, {XK_KP_Home, 106},  {XK_KP_End, 107},       // 25
  {XK_KP_Insert, 108},                                                              // 29
};
constexpr SymbolKey modifier_symbols[] = {
  {XK_Shift_L, 112}, {XK_Shift_R, 113}, {XK_Control_L, 114},                        //  0
  {XK_Control_R, 115}, {XK_Alt_L, 116}, {XK_Alt_R, 117},                            //  3
};
// clang-format on
static_assert(std::size(special_symbols) == 30);
static_assert(std::size(modifier_symbols) == 6);

KeyDelivery key_delivery(const KeyLookup& key) {
  for (const SymbolKey& modifier : modifier_symbols) {
    if (key.plain == modifier.keysym) return {KeyRoute::modifier, modifier.special};
  }
  if (key.keysym == XK_Break || (key.plain == XK_Pause && key.ctrl)) {
    return {KeyRoute::window_key, key_break};
  }
  if (key.plain == XK_Pause || key.keysym == XK_Pause) return {KeyRoute::window_key, key_pause};
  for (const SymbolKey& special : special_symbols) {
    if (key.keysym == special.keysym) return {KeyRoute::special, special.special};
  }
  // The Delete key is character 127 (the key path makes it Del), on the keypad too.
  if (key.keysym == XK_Delete || key.keysym == XK_KP_Delete) return {KeyRoute::typed, 127};
  // Shift+Tab is X's ISO_Left_Tab, which types nothing; the key path wants Tab with Shift.
  const int32_t character = key.keysym == XK_ISO_Left_Tab ? 9 : key.character;
  if (character < 0 || character > 255) return {};
  if (key.ctrl) {
    // What a PC window hands over with Ctrl, so that translate_typed_key finds the key:
    // Ctrl+Enter as 10, Ctrl+letters as their control codes 1-26.
    if (key.keysym == XK_Return || key.keysym == XK_KP_Enter) return {KeyRoute::typed, 10};
    const int32_t letter = character | 0x20;
    if (letter >= 'a' && letter <= 'z') return {KeyRoute::typed, character & 0x1F};
    // Ctrl+Backspace is the character 127, which the key path makes Del; Ctrl+@ is the
    // character 0.
    if (character == 8) return {KeyRoute::typed, 127};
    if (character == '@') return {KeyRoute::typed, 0};
    // Tab is a control code itself: as a typed character the key path would take it for
    // Ctrl+I. It goes to it as the key it is.
    if (character == 9) return {KeyRoute::key_code, character};
  }
  return {KeyRoute::typed, character};
}

// ---- The window's key state (main thread) ----------------------------------------------------

struct PressedKey {
  KeyDelivery delivery;   // route none: not pressed through this window
  int32_t modifiers = 0;  // Shift 1, Ctrl 2, Alt 4 at the press
};

struct ModifierGroup {
  unsigned int mask;  // the event state bit
  int32_t left_special, right_special;
  int32_t left_code, right_code;
  bool X11KeyboardStates::*left_down;  // the keymap's word on each key
  bool X11KeyboardStates::*right_down;
};

struct WindowKeys {
  Display* display = nullptr;  // the window library's connection
  unsigned long window = 0;
  std::array<ModifierGroup, 3> groups{};   // Shift, Ctrl, Alt
  unsigned int level3_mask = 0;            // the event state bit of AltGr (level 3)
  std::array<KeyCode, 6> modifier_keys{};  // keycodes of modifier_symbols, 0 none
  std::array<PressedKey, 256> pressed{};   // by X keycode
  bool focused = false;                    // the keyboard is this window's
  bool in_delivery = false;                // window_key_modifiers answers from below
  int32_t delivery_modifiers = 0;
  std::unique_ptr<KeyComposer> composer;  // dead keys and Compose; made at install
  std::optional<WindowKeyHooks> hooks;    // the window's, given at install before any event
};
WindowKeys window_keys;

void deliver(const KeyDelivery& delivery, int32_t modifiers, bool down) {
  WindowKeys& w = window_keys;
  w.in_delivery = true;
  w.delivery_modifiers = modifiers;
  switch (delivery.route) {
    case KeyRoute::typed:
      translate_typed_key(delivery.value, down);
      break;
    case KeyRoute::special:
    case KeyRoute::modifier:
      translate_special_key(delivery.value, down);
      break;
    case KeyRoute::key_code:
      if (down) {
        key_down(delivery.value);
      } else {
        key_up(delivery.value);
      }
      break;
    case KeyRoute::window_key:
      window_event_hook(2, delivery.value, down ? 1 : -1);
      break;
    case KeyRoute::none:
    case KeyRoute::paste:
    case KeyRoute::kept_by_window:
      break;
  }
  w.in_delivery = false;
}

int32_t modifier_code(int32_t special) {
  switch (special) {
    case 112:
      return key_left_shift;
    case 113:
      return key_right_shift;
    case 114:
      return key_left_ctrl;
    case 115:
      return key_right_ctrl;
    case 116:
      return key_left_alt;
    default:
      return key_right_alt;
  }
}

// Presses or releases one modifier key when the key path's idea of it differs.
void follow_modifier(int32_t special, bool down) {
  if (is_key_held(modifier_code(special)) == down) return;
  if (down && message_box_open()) return;
  deliver({KeyRoute::modifier, special}, 0, down);
}

int32_t event_modifiers(unsigned int state) {
  const WindowKeys& w = window_keys;
  int32_t modifiers = 0;
  if (state & w.groups[0].mask) modifiers |= modifier_shift;
  if (state & w.groups[1].mask) modifiers |= modifier_ctrl;
  if (state & w.groups[2].mask) modifiers |= modifier_alt;
  return modifiers;
}

// Step 1 for a key event: its state says which modifier groups were down at its moment.
void follow_event_state(unsigned int state) {
  for (const ModifierGroup& group : window_keys.groups) {
    const bool left = is_key_held(group.left_code);
    const bool right = is_key_held(group.right_code);
    if ((state & group.mask) == 0) {
      if (left) follow_modifier(group.left_special, false);
      if (right) follow_modifier(group.right_special, false);
    } else if (!left && !right && !message_box_open()) {
      // Pressed where this window did not see it; the keymap tells which one.
      const X11KeyboardStates now = x11_keyboard_states();
      const bool right_only = now.*group.right_down && !(now.*group.left_down);
      follow_modifier(right_only ? group.right_special : group.left_special, true);
    }
  }
}

// Whether the keyboard is this window's; the window hears it too.
void note_focus(bool focused) {
  window_keys.focused = focused;
  window_keys.hooks->focus_changed(focused);
}

// Whether a focus event moves the keyboard to or from this window. Another client's grab of the
// keyboard (a window manager's switcher, a global shortcut, a screen reader's own keys) borrows
// it and gives it back; the focus stays here meanwhile, for the screen reader, a paste and a
// dead key alike. A focus that moves while a grab lasts (NotifyWhileGrabbed) moves for good:
// the grab's end is then told to the new window, not to this one.
bool is_focus_change(const XFocusChangeEvent& event) {
  return event.detail != NotifyInferior && event.mode != NotifyGrab && event.mode != NotifyUngrab;
}

// At each focus-in, and at the end of a grab, which also brings the server's keymap of that
// moment: what went up or down meanwhile, where this window could not see it.
void follow_keymap(const char keys[32]) {
  WindowKeys& w = window_keys;
  const auto is_down = [keys](size_t code) { return (keys[code >> 3] & (1 << (code & 7))) != 0; };
  // Keys pressed here and let go during a grab; a real focus-out let every one go already.
  for (size_t code = 0; code < w.pressed.size(); ++code) {
    PressedKey& key = w.pressed[code];
    if (key.delivery.route == KeyRoute::none || is_down(code)) continue;
    const PressedKey was = key;
    key = PressedKey{};
    if (was.delivery.route != KeyRoute::modifier) deliver(was.delivery, was.modifiers, false);
  }
  for (size_t i = 0; i < w.modifier_keys.size(); ++i) {
    const KeyCode code = w.modifier_keys[i];
    if (code == 0) continue;
    follow_modifier(modifier_symbols[i].special, is_down(code));
  }
}

// At focus-out: the keys go up where this window cannot see them.
void release_everything() {
  WindowKeys& w = window_keys;
  for (PressedKey& key : w.pressed) {
    const PressedKey was = key;
    key = PressedKey{};
    // Modifiers follow below, by what the key path holds.
    if (was.delivery.route == KeyRoute::none || was.delivery.route == KeyRoute::modifier) continue;
    deliver(was.delivery, was.modifiers, false);
  }
  for (const SymbolKey& modifier : modifier_symbols)
    follow_modifier(modifier.special, false);
  forget_key_sequence();
}

int32_t code_page_byte(char32_t character) {
  return character == 0 ? -1 : unicode_to_code_page_437(character);
}

// The XKB name of a key's place on the keyboard ("AC01"), asked of the server; empty when it
// has none to give.
std::string key_position_name(KeyCode code) {
  Display* display = window_keys.display;
  XkbDescPtr keymap = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keymap == nullptr) return {};
  std::string name;
  if (XkbGetNames(display, XkbKeyNamesMask, keymap) == Success && keymap->names != nullptr &&
      keymap->names->keys != nullptr && code >= keymap->min_key_code &&
      code <= keymap->max_key_code) {
    const char* key_name = keymap->names->keys[code].name;  // not NUL-terminated when full
    name.assign(key_name, strnlen(key_name, XkbKeyNameLength));
  }
  XkbFreeKeyboard(keymap, 0, True);
  return name;
}

// Step 2 for a key typed with Ctrl or Alt (AltGr is neither): the symbol of the PC key it
// stands for, a Latin letter on any layout (key_compose.h says which).
KeySym shortcut_symbol(const XKeyEvent& event, KeySym typed) {
  Display* display = window_keys.display;
  const KeyCode code = static_cast<KeyCode>(event.keycode);
  const unsigned int active_group = XkbGroupForCoreState(event.state);
  // The key's first level in each group, as X types it there (a key with fewer groups than the
  // keymap wraps round), and whether each group gives any key a Latin letter.
  std::array<uint32_t, XkbNumKbdGroups> symbols{};
  uint32_t latin_groups = 0;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  size_t groups = 0;
  for (unsigned int group = 0; group < XkbNumKbdGroups; ++group) {
    bool exists = false, latin = false;
    for (int other = min_code; other <= max_code && !latin; ++other) {
      const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(other), group, 0);
      exists = exists || symbol != NoSymbol;
      latin = is_latin_letter(static_cast<uint32_t>(symbol));
    }
    if (!exists) break;
    if (latin) latin_groups |= 1u << group;
    KeySym symbol = NoSymbol;
    unsigned int modifiers_used = 0;
    XkbLookupKeySym(display, code, XkbBuildCoreState(0, group), &modifiers_used, &symbol);
    symbols[group] = static_cast<uint32_t>(symbol);
    groups = group + 1;
  }
  const ShortcutKey key{{symbols.data(), groups}, latin_groups, active_group};
  const uint32_t letter = shortcut_letter(key, [code] { return key_position_name(code); });
  if (letter == 0) return typed;
  // What the US key gives with Shift; the key table reads both cases alike.
  return (event.state & ShiftMask) != 0 ? letter - (XK_a - XK_A) : letter;
}

// AltGr held on a key that has an AltGr level: with Ctrl or Alt too the key keeps that level's
// symbol, as AltGr alone types it, and is no shortcut letter. A key whose levels AltGr does not
// choose between is the shortcut's letter as with Ctrl or Alt alone.
bool picks_altgr_level(const XKeyEvent& event) {
  const WindowKeys& w = window_keys;
  if ((event.state & w.level3_mask) == 0) return false;
  KeySym symbol = NoSymbol;
  unsigned int modifiers_used = 0;  // those the key's type chooses its level by
  XkbLookupKeySym(w.display, static_cast<KeyCode>(event.keycode), event.state & ~ControlMask,
                  &modifiers_used, &symbol);
  return (modifiers_used & w.level3_mask) != 0;
}

KeyLookup look_up(const XKeyEvent& event) {
  WindowKeys& w = window_keys;
  KeyLookup key;
  key.plain = XkbKeycodeToKeysym(w.display, static_cast<KeyCode>(event.keycode), 0, 0);
  key.ctrl = (event.state & ControlMask) != 0;
  // X's lookup picks the symbol by group, Shift, AltGr and Caps Lock. Its text would be
  // Latin-1, and without Ctrl: X makes Ctrl+2 a 0 and Ctrl+[ an Esc; the symbol is taken
  // instead and turned into the code page's byte.
  XKeyEvent copy = event;
  char text[8] = {};
  XLookupString(&copy, text, sizeof text, &key.keysym, nullptr);
  copy.state &= ~ControlMask;
  XLookupString(&copy, text, sizeof text, &key.typed, nullptr);
  if ((event.state & (ControlMask | w.groups[2].mask)) != 0 && !picks_altgr_level(event))
    key.typed = shortcut_symbol(event, key.typed);
  key.character = code_page_byte(keysym_character(static_cast<uint32_t>(key.typed)));
  return key;
}

// Step 3 for a press that types or starts to: false when the composer keeps the key.
bool compose(KeyLookup& key) {
  KeyComposer* composer = window_keys.composer.get();
  if (composer == nullptr || key.typed == NoSymbol) return true;
  const KeyComposer::Step step = composer->feed(static_cast<uint32_t>(key.typed));
  switch (step.result) {
    case KeyComposer::Result::not_composing:
      return true;
    case KeyComposer::Result::composed:
      key.character = code_page_byte(step.character);
      return key.character >= 0;
    case KeyComposer::Result::composing:
    case KeyComposer::Result::cancelled:
      break;
  }
  return false;
}

bool is_paste_key(const KeyLookup& key, unsigned int state) {
  const unsigned int others = ControlMask | window_keys.groups[2].mask;
  return (key.keysym == XK_Insert || key.keysym == XK_KP_Insert) && (state & ShiftMask) != 0 &&
         (state & others) == 0;
}

void on_key(const XKeyEvent& event) {
  WindowKeys& w = window_keys;
  if (event.keycode >= w.pressed.size()) return;
  follow_event_state(event.state);
  PressedKey& slot = w.pressed[event.keycode];
  const bool down = event.type == KeyPress;
  if (!down) {
    const PressedKey was = slot;
    slot = PressedKey{};
    if (was.delivery.route == KeyRoute::modifier) {
      follow_modifier(was.delivery.value, false);
    } else if (was.delivery.route != KeyRoute::none) {
      deliver(was.delivery, was.modifiers, false);
    } else {
      // Pressed before this window had the keyboard: a modifier still goes up.
      const KeyDelivery delivery = key_delivery(look_up(event));
      if (delivery.route == KeyRoute::modifier) follow_modifier(delivery.value, false);
    }
    return;
  }
  if (message_box_open()) return;
  KeyLookup key = look_up(event);
  KeyDelivery delivery = key_delivery(key);
  if (delivery.route == KeyRoute::modifier) {
    slot = PressedKey{delivery, 0};
    follow_modifier(delivery.value, true);
    return;
  }
  // The window's own keys (the history's) go no further, repeats included; a repeat that
  // turned into one (Shift pressed meanwhile) lets the key it was go first.
  if (w.hooks->window_key(key.keysym, event_modifiers(event.state))) {
    // The user pressed it: it ends a paste still typing, as any other key does.
    w.hooks->other_key_pressed();
    if (slot.delivery.route != KeyRoute::none && slot.delivery.route != KeyRoute::kept_by_window)
      deliver(slot.delivery, slot.modifiers, false);
    slot = PressedKey{{KeyRoute::kept_by_window, 0}, 0};
    return;
  }
  // Shift+Insert pastes, once per press: the line input has no use for it. Any other key
  // typed ends a paste that is still typing.
  if (slot.delivery.route == KeyRoute::paste) return;
  if (is_paste_key(key, event.state)) {
    slot = PressedKey{{KeyRoute::paste, 0}, 0};
    window_keys.hooks->paste_pressed(event.time);
    return;
  }
  window_keys.hooks->other_key_pressed();
  // Pause and Break stay the program's whatever is being composed.
  if (delivery.route != KeyRoute::window_key) {
    const bool types = compose(key);
    delivery = types ? key_delivery(key) : KeyDelivery{};
  }
  if (delivery.route == KeyRoute::none) {
    // A repeat of a key that now types nothing lets the first one go.
    if (slot.delivery.route != KeyRoute::none) deliver(slot.delivery, slot.modifiers, false);
    slot = PressedKey{};
    return;
  }
  const int32_t modifiers = event_modifiers(event.state);
  // A repeat that now means another key (Shift pressed meanwhile) lets the first one go.
  if (slot.delivery.route != KeyRoute::none &&
      (slot.delivery != delivery || slot.modifiers != modifiers)) {
    deliver(slot.delivery, slot.modifiers, false);
  }
  slot = PressedKey{delivery, modifiers};
  // A key the program is to read brings the view back to its prompt. Pause and Break leave it:
  // the paused picture is the one from before the pause, and the view must stay on it.
  if (delivery.route != KeyRoute::window_key) w.hooks->key_to_program();
  deliver(delivery, modifiers, true);
}

void on_window_event(const XEvent& event) {
  WindowKeys& w = window_keys;
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      on_key(event.xkey);
      break;
    case FocusIn:
      if (is_focus_change(event.xfocus)) note_focus(true);
      break;
    case FocusOut:
      if (is_focus_change(event.xfocus)) {
        note_focus(false);
        release_everything();
      }
      break;
    case KeymapNotify:
      if (w.focused) follow_keymap(event.xkeymap.key_vector);
      break;
    default:
      w.hooks->other_event(event);
      break;
  }
}

void take_window_events(int) {
  x11_take_window_events(on_window_event);
}

// Inside Xlib's reading: only a timer of the window library, which runs once Xlib is done.
void on_events_queued() {
  glutTimerFunc(0, take_window_events, 0);
}

}  // namespace

void install_window_keys(Display* display, unsigned long window, const WindowKeyHooks& hooks) {
  WindowKeys& w = window_keys;
  w.hooks.emplace(hooks);
  w.display = display;
  w.window = window;
  unsigned int alt_mask = XkbKeysymToModifiers(display, XK_Alt_L);
  if (alt_mask == 0) alt_mask = Mod1Mask;
  w.level3_mask = XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
  if (w.level3_mask == 0) w.level3_mask = Mod5Mask;
  using K = X11KeyboardStates;
  w.groups = {{
      {ShiftMask, 112, 113, key_left_shift, key_right_shift, &K::left_shift, &K::right_shift},
      {ControlMask, 114, 115, key_left_ctrl, key_right_ctrl, &K::left_ctrl, &K::right_ctrl},
      {alt_mask, 116, 117, key_left_alt, key_right_alt, &K::left_alt, &K::right_alt},
  }};
  for (size_t i = 0; i < w.modifier_keys.size(); ++i) {
    w.modifier_keys[i] = XKeysymToKeycode(display, modifier_symbols[i].keysym);
  }
  if (!w.composer) w.composer = std::make_unique<KeyComposer>();
  x11_intercept_window_events(display, window, on_events_queued);
  // Focused before its focus events were selected: no FocusIn will say so.
  if (x11_window_has_focus(display, window)) note_focus(true);
}

int32_t window_key_modifiers() {
  const WindowKeys& w = window_keys;
  if (w.in_delivery) return w.delivery_modifiers;
  int32_t modifiers = 0;
  if (is_key_held(key_left_shift) || is_key_held(key_right_shift)) modifiers |= modifier_shift;
  if (is_key_held(key_left_ctrl) || is_key_held(key_right_ctrl)) modifiers |= modifier_ctrl;
  if (is_key_held(key_left_alt) || is_key_held(key_right_alt)) modifiers |= modifier_alt;
  return modifiers;
}

void type_pasted_key(uint8_t key) {
  // Typed as with no modifier held, whatever the user holds meanwhile.
  const KeyDelivery delivery{KeyRoute::typed, key};
  deliver(delivery, 0, true);
  deliver(delivery, 0, false);
}

void forget_key_sequence() {
  if (window_keys.composer) window_keys.composer->reset();
}
