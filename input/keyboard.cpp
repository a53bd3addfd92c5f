// Key presses and releases: held keys, the special combinations, and the buffered pair.
//
// Every key event ends here, as key_down or key_up of a key code, from the window callbacks
// on the main thread (key_events.cpp) or from lock-key reconciling on the main-loop thread.
// A press is first added to held_keys, then checked for the combinations that never reach
// the program (Break, Alt+F4, Pause, the key that ends a pause, Alt+Enter); anything else is
// recorded in the key-hit ring and, through key_table, stored as a (character, scan code)
// pair in the key buffer that read_key drains on the program thread (key_buffer.cpp).
//
// One lock covers held_keys, the key-hit ring and the scan-code queue, and it is held for a
// whole press or release, so presses from the two threads never interleave. The full-screen
// hook runs after the lock is released: it belongs to the display and may take its time.
#include "input/keyboard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "input/key_buffer.h"
#include "input/key_table.h"
#include "input/keyboard_state.h"
#include "platform/key_trace.h"

namespace {

// A second code that means Break when Ctrl is held, beside Ctrl+Scroll Lock.
constexpr int32_t key_break_alternate = 100296;
constexpr int32_t key_f4 = 0x3E00;
constexpr int32_t key_ins = 0x5200;
constexpr int32_t key_enter = 13;
constexpr int32_t largest_extended_code = 0xFFFF;

constexpr uint32_t status_address = 0x0417;
constexpr uint32_t status_extra_address = 0x0418;
constexpr uint32_t status_right_keys_address = 0x0496;

// ---- held_keys (the caller holds the lock) ----

bool held_contains(const KeyboardState& state, int32_t code) {
  const auto end = state.held_keys.begin() + static_cast<std::ptrdiff_t>(state.held_count);
  return std::find(state.held_keys.begin(), end, code) != end;
}

void held_add(KeyboardState& state, int32_t code) {
  if (held_contains(state, code)) return;
  if (state.held_count == state.held_keys.size()) {
    try {
      state.held_keys.resize(state.held_keys.size() + 1);
    } catch (const std::bad_alloc&) {
      raise_error(257);  // out of memory: critical, the process ends
      return;
    }
  }
  state.held_keys[state.held_count++] = code;
}

void held_remove(KeyboardState& state, int32_t code) {
  const auto begin = state.held_keys.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(state.held_count);
  const auto found = std::find(begin, end, code);
  if (found == end) return;
  std::copy(found + 1, end, found);  // close the gap; the order of the rest stays
  --state.held_count;
}

void held_toggle(KeyboardState& state, int32_t code) {
  if (held_contains(state, code)) {
    held_remove(state, code);
  } else {
    held_add(state, code);
  }
}

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

Modifiers held_modifiers(const KeyboardState& state) {
  return {held_contains(state, key_right_shift) || held_contains(state, key_left_shift),
          held_contains(state, key_right_ctrl) || held_contains(state, key_left_ctrl),
          held_contains(state, key_right_alt) || held_contains(state, key_left_alt)};
}

// ---- status bytes, key-hit ring, scan-code queue (the caller holds the lock) ----

uint8_t bit_if(bool condition, int bit) {
  return condition ? static_cast<uint8_t>(1u << bit) : 0;
}

void write_keyboard_status(const KeyboardState& state) {
  const auto held = [&state](int32_t code) { return held_contains(state, code); };
  const uint8_t status = bit_if(held(key_right_shift), 0) | bit_if(held(key_left_shift), 1) |
                         bit_if(held(key_right_ctrl) || held(key_left_ctrl), 2) |
                         bit_if(held(key_right_alt) || held(key_left_alt), 3) |
                         bit_if(held(key_scroll_lock_mode), 4) | bit_if(held(key_num_lock), 5) |
                         bit_if(held(key_caps_lock), 6) | bit_if(held(key_insert_mode), 7);
  const uint8_t extra = bit_if(held(key_left_ctrl), 0) | bit_if(held(key_left_alt), 1) |
                        bit_if(held(key_sys_req), 2) | bit_if(held(key_pause), 3) |
                        bit_if(held(key_scroll_lock), 4) | bit_if(held(key_ins), 7);
  const uint8_t right_keys =
      bit_if(held(key_right_ctrl), 0) | bit_if(held(key_right_alt), 1) | bit_if(true, 4);
  store_relaxed(conventional_memory[status_address], status);
  store_relaxed(conventional_memory[status_extra_address], extra);
  store_relaxed(conventional_memory[status_right_keys_address], right_keys);
}

void append_key_hit(KeyboardState& state, int32_t code_or_negation, bool keypad) {
  const uint64_t entry = static_cast<uint64_t>(static_cast<uint32_t>(code_or_negation)) |
                         (static_cast<uint64_t>(keypad ? 1 : 0) << 32);
  const uint32_t next = (state.key_hit_write + 1) % key_hit_ring_size;
  if (next == state.key_hit_read) state.key_hit_read = (state.key_hit_read + 1) % key_hit_ring_size;
  state.key_hit_ring[state.key_hit_write] = entry;
  state.key_hit_write = next;
}

void queue_scan_byte(KeyboardState& state, uint8_t byte) {
  uint8_t* queue = state.scan_code_queue.data();
  // A held key repeats its press; the port would not send the same byte twice.
  if (state.scan_code_count > 0 && queue[state.scan_code_count - 1] == byte) return;
  if (state.scan_code_count == scan_code_queue_size) {
    std::memmove(queue, queue + 1, scan_code_queue_size - 1);
    --state.scan_code_count;
  }
  queue[state.scan_code_count++] = byte;
}

void queue_scan_code(KeyboardState& state, int32_t make_code) {
  queue_scan_byte(state, static_cast<uint8_t>(make_code));
}

void queue_scan_release(KeyboardState& state, int32_t make_code) {
  queue_scan_byte(state, static_cast<uint8_t>(make_code + 128));
}

// Make codes of the modifier and lock keys; 0 for every other large code.
int32_t modifier_make_code(int32_t code) {
  switch (code) {
    case key_left_shift:
      return 42;
    case key_right_shift:
      return 54;
    case key_left_alt:
    case key_right_alt:
      return 56;
    case key_left_ctrl:
    case key_right_ctrl:
      return 29;
    case key_num_lock:
      return 69;
    case key_caps_lock:
      return 58;
    case key_scroll_lock:
      return 70;
    default:
      return 0;
  }
}

bool is_character_code(int32_t code) {
  return code >= 0 && code <= 255;
}
bool is_extended_code(int32_t code) {
  return code >= 256 && code <= largest_extended_code;
}
int32_t extended_row(int32_t code) {
  return 256 + code / 256;
}

// Alt wins over Ctrl, Ctrl over Shift.
int32_t modifier_column(const Modifiers& modifiers) {
  if (modifiers.alt) return key_column_alt;
  if (modifiers.ctrl) return key_column_ctrl;
  if (modifiers.shift) return key_column_shift;
  return key_column_none;
}

// Stores a table value: 0 nothing, a character with the row's make code, or an extended
// code as character 0 with its high byte.
void store_table_value(int32_t value, int32_t make_code) {
  if (value == 0) return;
  if (value >= 256) {
    store_key_pair(0, static_cast<uint8_t>(value >> 8));
  } else {
    store_key_pair(static_cast<uint8_t>(value), static_cast<uint8_t>(make_code));
  }
}

// The buffering step of a press that got past every special combination.
void buffer_press(KeyboardState& state, int32_t code, bool was_held, const Modifiers& modifiers) {
  if (code == key_character_zero || is_character_code(code)) {
    const int32_t character = code == key_character_zero ? 0 : code;
    const int32_t make_code = key_table_value(character, key_column_scan);
    if (make_code == 0) {
      store_key_pair(static_cast<uint8_t>(character), 0);
      return;
    }
    queue_scan_code(state, make_code);
    store_table_value(key_table_value(character, modifier_column(modifiers)), make_code);
    return;
  }
  if (is_extended_code(code)) {
    const int32_t row = extended_row(code);
    if (key_table_value(row, key_column_none) == 0) {
      store_key_pair(0, static_cast<uint8_t>(code / 256));
      return;
    }
    const int32_t make_code = key_table_value(row, key_column_scan);
    queue_scan_code(state, make_code);
    store_table_value(key_table_value(row, modifier_column(modifiers)), make_code);
    if (code == key_ins) {
      // Only a fresh, plain press toggles: auto-repeat of a held Ins must not flicker it.
      if (!was_held && !modifiers.shift && !modifiers.ctrl && !modifiers.alt) {
        held_toggle(state, key_insert_mode);
      }
      write_keyboard_status(state);
    }
    return;
  }
  const int32_t make_code = modifier_make_code(code);
  if (make_code == 0) return;  // other large codes are held and recorded, never buffered
  queue_scan_code(state, make_code);
  if (code == key_scroll_lock && !was_held && !modifiers.ctrl) {
    held_toggle(state, key_scroll_lock_mode);
  }
  write_keyboard_status(state);
}

// A press; true when it was Alt+Enter and the full-screen hook is due.
bool press(KeyboardState& state, int32_t code) {
  ProgramFlags& program = flags();
  if (code == 0) code = key_character_zero;
  const bool was_held = (code == key_ins || code == key_scroll_lock) && held_contains(state, code);
  held_add(state, code);
  const Modifiers modifiers = held_modifiers(state);

  const bool is_break =
      code == key_break ||
      (modifiers.ctrl && (code == key_scroll_lock || code == key_break_alternate));
  if (is_break) {
    if (program.exit_handling.load() != 0) {
      program.exit_requested.fetch_or(2);
    } else {
      program.program_finished.store(1);
    }
    return false;
  }
  if (code == key_f4 && modifiers.alt) {
    if (program.exit_handling.load() != 0) {
      program.exit_requested.fetch_or(1);
    } else {
      program.program_finished.store(1);
    }
    return false;
  }
  if (code == key_pause || (code == key_num_lock && modifiers.ctrl)) {
    program.pause_state.fetch_or(1);
    program.event_pending.store(1);  // the statement frame waits while paused
    return false;
  }
  if (program.paused()) {
    program.pause_state.fetch_and(static_cast<uint8_t>(~1u));  // the key only resumes
    return false;
  }
  // Full-screen switching is never turned off in this program, so Alt+Enter is always
  // taken here, whether or not the display has installed its hook yet.
  if (code == key_enter && modifiers.alt) return true;

  append_key_hit(state, code, false);
  buffer_press(state, code, was_held, modifiers);
  return false;
}

void release(KeyboardState& state, int32_t code) {
  if (code == 0) code = key_character_zero;
  held_remove(state, code);
  append_key_hit(state, -code, false);
  if (is_character_code(code)) {
    if (key_table_value(code, key_column_none) != 0) {
      queue_scan_release(state, key_table_value(code, key_column_scan));
    }
  } else if (is_extended_code(code)) {
    const int32_t row = extended_row(code);
    if (key_table_value(row, key_column_none) != 0) {
      queue_scan_release(state, key_table_value(row, key_column_scan));
      if (code == key_ins) write_keyboard_status(state);
    }
  } else if (const int32_t make_code = modifier_make_code(code); make_code != 0) {
    queue_scan_release(state, make_code);
    write_keyboard_status(state);
  }
}

}  // namespace

KeyboardState& keyboard_state() {
  static KeyboardState instance;
  return instance;
}

void reset_keyboard() {
  KeyboardState& state = keyboard_state();
  {
    std::lock_guard guard(state.lock);
    state.held_keys.clear();
    state.held_count = 0;
    state.key_hit_ring.fill(0);
    state.key_hit_write = 0;
    state.key_hit_read = 0;
    state.scan_code_queue.fill(0);
    state.scan_code_count = 0;
    write_keyboard_status(state);
  }
  empty_key_buffer();
}

// Codes below 0 come from no source and would alias releases in the key-hit ring (and -code
// of the most negative one does not exist), so both directions ignore them.
void key_down(int32_t code) {
  if (code < 0) return;
  KeyboardState& state = keyboard_state();
  bool cycle_full_screen = false;
  {
    std::lock_guard guard(state.lock);
    cycle_full_screen = press(state, code);
  }
  key_trace_mark(KeyStage::key_down);
  if (cycle_full_screen) {
    if (const FullScreenCycleHook hook = state.full_screen_cycle_hook.load()) hook();
  }
  flags().key_event_flag.store(1);
}

void key_up(int32_t code) {
  if (code < 0) return;
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  release(state, code);
}

bool is_key_held(int32_t code) {
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  return held_contains(state, code);
}

void hold_key(int32_t code) {
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  held_add(state, code);
}

void unhold_key(int32_t code) {
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  held_remove(state, code);
}

void update_keyboard_status() {
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  write_keyboard_status(state);
}
