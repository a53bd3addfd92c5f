// Key events from the window into the runtime's key codes and the BIOS-style key buffer.
//
// The window's callbacks (main thread) call translate_typed_key, translate_special_key and
// window_event_hook; they end in key_down / key_up, which keep held_keys, the key-hit ring
// and the scan-code queue (one lock) and store (character, scan code) pairs in the 16-slot
// buffer at 0x041E of conventional memory. The program thread takes them with read_key.
// Head (0x041A) and tail (0x041C) are single bytes with one writer and one reader each.
#pragma once

#include <cstdint>

struct rt_string;

// Key codes that are not characters or extended (scan * 256) keys.
inline constexpr int32_t key_pause = 100019;
inline constexpr int32_t key_num_lock = 100300;
inline constexpr int32_t key_caps_lock = 100301;
inline constexpr int32_t key_scroll_lock = 100302;
inline constexpr int32_t key_right_shift = 100303;
inline constexpr int32_t key_left_shift = 100304;
inline constexpr int32_t key_right_ctrl = 100305;
inline constexpr int32_t key_left_ctrl = 100306;
inline constexpr int32_t key_right_alt = 100307;
inline constexpr int32_t key_left_alt = 100308;
inline constexpr int32_t key_sys_req = 100317;
inline constexpr int32_t key_break = 100318;
inline constexpr int32_t key_scroll_lock_mode = 200011;
inline constexpr int32_t key_insert_mode = 200012;
inline constexpr int32_t key_character_zero = 200013;

// Fresh keyboard state: nothing held, empty rings, buffer head and tail at 30.
void reset_keyboard();

void key_down(int32_t code);
void key_up(int32_t code);
bool is_key_held(int32_t code);
void hold_key(int32_t code);
void unhold_key(int32_t code);
void update_keyboard_status();

// Window side. The modifier state (Shift 1, Ctrl 2, Alt 4) comes from the source below.
void translate_typed_key(int32_t character, bool down);
void translate_special_key(int32_t special, bool down);
void window_event_hook(int32_t kind, int64_t a, int64_t b);

// Program thread: the oldest buffered key as a temporary string of 0, 1 or 2 characters.
rt_string* read_key();

// What the operating system says about the lock and modifier keys.
struct OsKeyStates {
  bool scroll_lock_on = false, caps_lock_on = false, num_lock_on = false;
  bool scroll_lock_down = false;
  bool left_shift = false, right_shift = false;
  bool left_ctrl = false, right_ctrl = false;
  bool left_alt = false, right_alt = false;
};
// The main loop's passes ask only for the lock states, often, so that answer must be cheap;
// start-up asks for the held keys too.
enum class OsKeyQuery { lock_states, lock_and_held_keys };
using OsKeyStateSource = OsKeyStates (*)(OsKeyQuery query);
using ModifierSource = int32_t (*)();  // Shift 1, Ctrl 2, Alt 4, during a key callback
using FullScreenCycleHook = void (*)();

// nullptr puts the default back: nothing held, nothing lit, no full-screen switching hook.
// reset_keyboard() leaves these as they are set.
void set_os_key_state_source(OsKeyStateSource source);
void set_modifier_source(ModifierSource source);
void set_full_screen_cycle_hook(FullScreenCycleHook hook);

// Start-up: enters the lock and modifier states as key-down events, updates the status
// bytes and empties the buffer. Keys held at launch never make Pause or Break here.
void enter_start_key_states();

// Main-loop thread, on even ticks: aligns Scroll, Caps and Num Lock with the system.
void reconcile_lock_keys();
