// Where key codes come from: the window's typed and special keys, its window-event hook, and
// the operating system's lock and modifier states at start-up and on the main loop's passes.
#include <iterator>

#include "frame/program_flags.h"
#include "input/key_buffer.h"
#include "input/keyboard.h"
#include "input/keyboard_state.h"

namespace {

constexpr int32_t modifier_shift = 1;
constexpr int32_t modifier_ctrl = 2;
constexpr int32_t window_closing = 1;
constexpr int32_t window_key = 2;

struct SpecialKey {
  int32_t special;  // the window library's special-key number
  int32_t code;     // our key code
};

// clang-format off
constexpr SpecialKey special_keys[] = {
  {1,   0x3B00},           //  0 F1
  {2,   0x3C00},           //  1 F2
  {3,   0x3D00},           //  2 F3
  {4,   0x3E00},           //  3 F4
  {5,   0x3F00},           //  4 F5
  {6,   0x4000},           //  5 F6
  {7,   0x4100},           //  6 F7
  {8,   0x4200},           //  7 F8
  {9,   0x4300},           //  8 F9
  {10,  0x4400},           //  9 F10
  {11,  0x8500},           // 10 F11
  {12,  0x8600},           // 11 F12
  {100, 0x4B00},           // 12 Left
  {101, 0x4800},           // 13 Up
  {102, 0x4D00},           // 14 Right
  {103, 0x5000},           // 15 Down
  {104, 0x4900},           // 16 PgUp
  {105, 0x5100},           // 17 PgDn
  {106, 0x4700},           // 18 Home
  {107, 0x4F00},           // 19 End
  {108, 0x5200},           // 20 Ins
  {112, key_left_shift},   // 21
  {113, key_right_shift},  // 22
  {114, key_left_ctrl},    // 23
  {115, key_right_ctrl},   // 24
  {116, key_left_alt},     // 25
  {117, key_right_alt},    // 26
};
// clang-format on
static_assert(std::size(special_keys) == 27);

void press_or_release(int32_t code, bool down) {
  if (down) {
    key_down(code);
  } else {
    key_up(code);
  }
}

// Brings one lock key in line with the system when they differ.
void align_lock_key(int32_t code, bool system_on, bool as_key_event) {
  if (is_key_held(code) == system_on) return;
  if (as_key_event) {
    press_or_release(code, system_on);
  } else if (system_on) {
    hold_key(code);
  } else {
    unhold_key(code);
  }
  update_keyboard_status();
}

}  // namespace

int32_t no_modifiers() {
  return 0;
}
OsKeyStates no_os_key_states(OsKeyQuery) {
  return {};
}

void set_os_key_state_source(OsKeyStateSource source) {
  keyboard_state().os_key_state_source.store(source != nullptr ? source : no_os_key_states);
}

void set_modifier_source(ModifierSource source) {
  keyboard_state().modifier_source.store(source != nullptr ? source : no_modifiers);
}

void set_full_screen_cycle_hook(FullScreenCycleHook hook) {
  keyboard_state().full_screen_cycle_hook.store(hook);
}

void translate_typed_key(int32_t character, bool down) {
  // The window delivers one byte; anything else is not a typed character.
  if (character < 0 || character > 255) return;
  const int32_t modifiers = keyboard_state().modifier_source.load()();
  if ((modifiers & modifier_ctrl) != 0) {
    // With Ctrl the window hands over control characters; look them up as the key that was
    // typed, so the key table's Ctrl column decides what is stored.
    if (character == 10) {
      character = 13;
    } else if (character >= 1 && character <= 26) {
      character += (modifiers & modifier_shift) != 0 ? 64 : 96;
    }
  }
  press_or_release(character == 127 ? 0x5300 : character, down);  // 127 is the Del key
}

void translate_special_key(int32_t special, bool down) {
  for (const SpecialKey& key : special_keys) {
    if (key.special == special) {
      press_or_release(key.code, down);
      return;
    }
  }
}

void window_event_hook(int32_t kind, int64_t a, int64_t b) {
  if (kind == window_closing) {
    flags().exit_requested.fetch_or(1);
    return;
  }
  if (kind == window_key && (a == key_pause || a == key_break)) {
    press_or_release(static_cast<int32_t>(a), b > 0);
  }
}

void enter_start_key_states() {
  const OsKeyStates system =
      keyboard_state().os_key_state_source.load()(OsKeyQuery::lock_and_held_keys);
  if (system.scroll_lock_on) hold_key(key_scroll_lock_mode);
  // The lit locks go first: entered after a held Ctrl, Num Lock would be Ctrl+Num Lock, a
  // Pause that swallows the user's first key. The Scroll Lock key goes before Ctrl for the
  // same reason (Ctrl+Scroll Lock is Break). Nothing else of start-up depends on the order.
  if (system.caps_lock_on) key_down(key_caps_lock);
  if (system.num_lock_on) key_down(key_num_lock);
  const struct {
    bool down;
    int32_t code;
  } physically_down[] = {
      {system.scroll_lock_down, key_scroll_lock}, {system.left_shift, key_left_shift},
      {system.right_shift, key_right_shift},      {system.left_ctrl, key_left_ctrl},
      {system.right_ctrl, key_right_ctrl},        {system.left_alt, key_left_alt},
      {system.right_alt, key_right_alt},
  };
  for (const auto& key : physically_down) {
    if (key.down) key_down(key.code);
  }
  update_keyboard_status();
  empty_key_buffer();
}

void reconcile_lock_keys() {
  const OsKeyStates system = keyboard_state().os_key_state_source.load()(OsKeyQuery::lock_states);
  // Scroll Lock mode is a state only; Caps and Num Lock go through the key path, so a Num
  // Lock that lights up while Ctrl is held pauses like the key itself would.
  align_lock_key(key_scroll_lock_mode, system.scroll_lock_on, false);
  align_lock_key(key_caps_lock, system.caps_lock_on, true);
  align_lock_key(key_num_lock, system.num_lock_on, true);
}
