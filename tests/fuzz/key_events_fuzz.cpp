// Fuzz target: key events. Any sequence of key_down and key_up with any codes (negative,
// huge, lock, modifier, Pause, Break), presses through the window-event hook, and read_key
// in between. Invariants, after every step:
//   - the buffer's head and tail stay even offsets from 30 to 60;
//   - read_key gives 0, 1 or 2 characters, two only as 0 and a scan code;
//   - held_keys holds no code twice and nothing but keys pressed and not released, plus the
//     Scroll Lock and insert mode states;
//   - the status bytes at 0x0417, 0x0418 and 0x0496 show held_keys as it stood at the last
//     event that updates them (a press or release of a modifier, lock or Ins key that is
//     not taken as Break or Pause or the key that ends a pause).
#include <algorithm>
#include <climits>
#include <set>

#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "input/keyboard_state.h"
#include "strings/rt_string.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// clang-format off
// Codes worth pressing: the special ones, the edges of each range and codes from no source.
constexpr int32_t interesting_codes[] = {
  /*  0 */ 0,       13,      27,      8,       9,       127,     255,     1,
  /*  8 */ 0x3E00,  0x5200,  0x5300,  0x4800,  0x0100,  0xFF00,  0xFFFF,  0x8600,
  /* 16 */ key_pause, key_num_lock, key_caps_lock, key_scroll_lock, key_right_shift,
  /* 21 */ key_left_shift, key_right_ctrl, key_left_ctrl, key_right_alt, key_left_alt,
  /* 26 */ key_sys_req, key_break, 100296,  key_scroll_lock_mode, key_insert_mode,
  /* 31 */ key_character_zero, 100256, 100271, 200000, 200010, -1,  INT_MIN, -key_break,
  /* 39 */ INT_MAX, 65536,  99999999, 256,
};
// clang-format on
static_assert(std::size(interesting_codes) == 43);

int32_t choose_code(FuzzInput& input) {
  const uint8_t kind = input.byte();
  if (kind < 128) return interesting_codes[kind % std::size(interesting_codes)];
  if (kind < 192) return input.byte();        // a typed character
  if (kind < 240) return input.byte() * 256;  // an extended key
  return input.bits<int32_t>();               // anything at all
}

// The status bytes as update_keyboard_status writes them from a list of held codes.
struct StatusBytes {
  uint8_t status = 0, extra = 0, right_keys = 0x10;
  bool operator==(const StatusBytes&) const = default;
};

StatusBytes status_of(const std::set<int32_t>& held) {
  const auto has = [&held](int32_t code) { return held.count(code) != 0; };
  const auto bit = [](bool on, int n) { return static_cast<uint8_t>(on ? 1u << n : 0u); };
  StatusBytes bytes;
  bytes.status = bit(has(key_right_shift), 0) | bit(has(key_left_shift), 1) |
                 bit(has(key_right_ctrl) || has(key_left_ctrl), 2) |
                 bit(has(key_right_alt) || has(key_left_alt), 3) |
                 bit(has(key_scroll_lock_mode), 4) | bit(has(key_num_lock), 5) |
                 bit(has(key_caps_lock), 6) | bit(has(key_insert_mode), 7);
  bytes.extra = bit(has(key_left_ctrl), 0) | bit(has(key_left_alt), 1) | bit(has(key_sys_req), 2) |
                bit(has(key_pause), 3) | bit(has(key_scroll_lock), 4) | bit(has(0x5200), 7);
  bytes.right_keys = bit(has(key_right_ctrl), 0) | bit(has(key_right_alt), 1) | bit(true, 4);
  return bytes;
}

StatusBytes status_in_memory() {
  return {load_relaxed(conventional_memory[0x0417]), load_relaxed(conventional_memory[0x0418]),
          load_relaxed(conventional_memory[0x0496])};
}

std::set<int32_t> held_now() {
  KeyboardState& state = keyboard_state();
  std::lock_guard guard(state.lock);
  std::set<int32_t> held(state.held_keys.begin(),
                         state.held_keys.begin() + static_cast<std::ptrdiff_t>(state.held_count));
  FUZZ_CHECK(held.size() == state.held_count, "held_keys holds a code twice");
  return held;
}

bool is_status_key(int32_t code) {
  return code == 0x5200 || (code >= key_num_lock && code <= key_left_alt);
}

// Whether a press of `code` reaches the buffering step, judged before the press from the
// keys held then.
bool press_is_buffered(int32_t code, const std::set<int32_t>& held_before) {
  const auto held = [&](int32_t c) { return c == code || held_before.count(c) != 0; };
  const bool ctrl = held(key_right_ctrl) || held(key_left_ctrl);
  const bool alt = held(key_right_alt) || held(key_left_alt);
  if (code == key_break || (ctrl && (code == key_scroll_lock || code == 100296))) return false;
  if (code == 0x3E00 && alt) return false;
  if (code == key_pause || (code == key_num_lock && ctrl)) return false;
  if ((flags().pause_state.load() & 1) != 0) return false;
  return !(code == 13 && alt);
}

void check_buffer_ends() {
  for (const uint32_t address : {0x041Au, 0x041Cu}) {
    const uint8_t offset = load_relaxed(conventional_memory[address]);
    FUZZ_CHECK(offset >= 30 && offset <= 60 && offset % 2 == 0, "byte %x holds %d", address,
               offset);
  }
}

void check_read_key() {
  const uint32_t mark = temp_next();
  const rt_string* key = read_key();
  FUZZ_CHECK(key != nullptr && key->length >= 0 && key->length <= 2, "read_key gave %d characters",
             key == nullptr ? -1 : key->length);
  if (key->length == 2) {
    FUZZ_CHECK(key->bytes[0] == 0 && key->bytes[1] != 0, "two characters that are no scan pair");
  }
  string_cleanup(mark, 0);
}

bool initialised = [] {
  reset_string_system();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)initialised;
  FuzzInput input(data, size);
  reset_flags();
  reset_keyboard();
  std::set<int32_t> pressed;  // pressed and not released since the start
  StatusBytes expected_status = status_of({});

  while (!input.empty()) {
    const uint8_t operation = input.byte() % 8;
    if (operation >= 6) {
      check_read_key();
      if (operation == 7) {
        while (load_relaxed(conventional_memory[0x041A]) !=
               load_relaxed(conventional_memory[0x041C]))
          check_read_key();
      }
    } else {
      int32_t code = choose_code(input);
      bool down = operation < 3;
      int32_t hook_kind = -1;  // the window-event hook's kind, -1: a plain key_down / key_up
      int64_t hook_b = 0;
      if (operation == 5) {
        // The window-event hook: a close request, or Pause and Break from the window procedure.
        hook_kind = input.byte() % 3;
        hook_b = static_cast<int8_t>(input.byte());
        code = input.byte() % 2 == 0 ? key_pause : key_break;
        down = hook_b > 0;
      }
      const bool is_key_event = hook_kind == -1 || hook_kind == 2;
      const std::set<int32_t> held_before = held_now();
      const bool buffered = code >= 0 && (!down || press_is_buffered(code, held_before));
      if (hook_kind >= 0) {
        window_event_hook(hook_kind, code, hook_b);
      } else if (down) {
        key_down(code);
      } else {
        key_up(code);
      }
      if (is_key_event && code >= 0) {
        const int32_t held_code = code == 0 ? key_character_zero : code;
        if (down) {
          pressed.insert(held_code);
        } else {
          pressed.erase(held_code);
        }
      }
      if (is_key_event && buffered && is_status_key(code)) expected_status = status_of(held_now());
    }

    check_buffer_ends();
    const std::set<int32_t> held = held_now();
    for (const int32_t code : held) {
      FUZZ_CHECK(
          pressed.count(code) != 0 || code == key_scroll_lock_mode || code == key_insert_mode,
          "%d is held but was never pressed, or was released", code);
    }
    FUZZ_CHECK(status_in_memory() == expected_status,
               "status bytes %02x %02x %02x, expected %02x %02x %02x", status_in_memory().status,
               status_in_memory().extra, status_in_memory().right_keys, expected_status.status,
               expected_status.extra, expected_status.right_keys);
  }
  return 0;
}
