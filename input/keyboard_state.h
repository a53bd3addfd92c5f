// The keyboard's own state, for the files of input/ and for tests that look inside.
//
// held_keys, the key-hit ring and the scan-code queue are written by the main thread (window
// callbacks) and by the main-loop thread (lock-key reconciling); every access holds `lock`.
// The key buffer itself is not here: it lives in conventional memory (key_buffer.h).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "input/keyboard.h"

inline constexpr uint32_t key_hit_ring_size = 8192;
inline constexpr uint32_t scan_code_queue_size = 256;

// The sources used until the window layer installs its own: nothing is held or lit.
int32_t no_modifiers();
OsKeyStates no_os_key_states(OsKeyQuery query);

struct KeyboardState {
  std::mutex lock;                 // serialises held_keys, key_hit_ring and scan_code_queue
  std::vector<int32_t> held_keys;  // codes down now, plus 200011/200012 and lit Num/Caps
                                   // Lock; grows by one entry when full, never shrinks
  size_t held_count = 0;           // entries of held_keys in use
  std::array<uint64_t, key_hit_ring_size> key_hit_ring{};       // low word: code, or its negation
                                                                // for a release; high word: keypad
  uint32_t key_hit_write = 0;                                   // next entry to write
  uint32_t key_hit_read = 0;                                    // oldest entry not yet read
  std::array<uint8_t, scan_code_queue_size> scan_code_queue{};  // make codes, +128 on release
  uint32_t scan_code_count = 0;                                 // bytes in scan_code_queue
  std::atomic<ModifierSource> modifier_source{no_modifiers};    // Shift 1, Ctrl 2, Alt 4
  std::atomic<OsKeyStateSource> os_key_state_source{no_os_key_states};  // lock-key states
  std::atomic<FullScreenCycleHook> full_screen_cycle_hook{nullptr};     // Alt+Enter; may be unset
};

// The one keyboard of the program. reset_keyboard() puts its records back to the start;
// the sources and the full-screen hook are wiring and stay as they were set.
KeyboardState& keyboard_state();
