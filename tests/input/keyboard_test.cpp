// Key presses into buffered pairs, the special combinations, status bytes and lock keys.
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/key_buffer.h"
#include "input/keyboard_state.h"
#include "platform/process.h"
#include "strings/rt_string.h"

namespace {

using Pair = std::pair<int, int>;  // (character, scan code)
using Pairs = std::vector<Pair>;

// The high byte of an extended key's code is its plain scan code and the low byte is zero: 0x3B00
// pressed without modifiers is buffered as (0, 0x3B), that is (0, 59).
constexpr int32_t key_f1 = 0x3B00;
constexpr int32_t key_f4 = 0x3E00;
constexpr int32_t key_up_arrow = 0x4800;
constexpr int32_t key_ins = 0x5200;
constexpr int32_t key_del = 0x5300;

// Modifier mask handed to the keyboard code through set_modifier_source: Shift is 1, Ctrl 2, Alt
// 4. It is nonzero only while type_with delivers a character.
std::atomic<int32_t> window_modifiers{0};
int32_t window_modifier_state() {
  return window_modifiers.load();
}

std::atomic<int> full_screen_cycles{0};
void count_full_screen_cycle() {
  full_screen_cycles.fetch_add(1);
}

// What the simulated system reports; a test sets the fields before it calls the start-up or
// reconciling code.
OsKeyStates system_keys;
std::vector<OsKeyQuery> system_queries;  // what the key path asked, in order
// A query for the lock states alone gets a copy with just the three lock flags filled in, so code
// that asks the narrow question and then relies on a held Ctrl or Shift sees that key as up. The
// query log has no lock, so a test with several threads has to install another source.
OsKeyStates system_key_states(OsKeyQuery query) {
  system_queries.push_back(query);
  if (query == OsKeyQuery::lock_and_held_keys) return system_keys;
  OsKeyStates locks;
  locks.scroll_lock_on = system_keys.scroll_lock_on;
  locks.caps_lock_on = system_keys.caps_lock_on;
  locks.num_lock_on = system_keys.num_lock_on;
  return locks;
}

uint8_t memory(uint32_t address) {
  return load_relaxed(conventional_memory[address]);
}

// Comparing text instead of vectors makes a failed expectation readable: two pairs print as
// "(0,82)(0,82)", and an empty list prints as "nothing" rather than as a blank.
std::string describe(const Pairs& pairs) {
  std::string text;
  for (const Pair& pair : pairs) {
    text += "(" + std::to_string(pair.first) + "," + std::to_string(pair.second) + ")";
  }
  return text.empty() ? "nothing" : text;
}

class KeyboardTest : public ::testing::Test {
 protected:
  // Memory is cleared before reset_keyboard because clearing leaves the buffer's head and tail at
  // 0, outside the slots, where no key can be stored; reset_keyboard puts them back on the first
  // slot. The fake sources are reset before they are installed, so nothing set by an earlier test
  // shows through.
  void SetUp() override {
    reset_flags();
    clear_conventional_memory();
    reset_keyboard();
    window_modifiers = 0;
    full_screen_cycles = 0;
    system_keys = {};
    system_queries.clear();
    set_modifier_source(window_modifier_state);
    set_os_key_state_source(system_key_states);
    set_full_screen_cycle_hook(nullptr);
  }
  // The installed sources are functions of this file with state shared by its tests, so they are
  // detached again once a test ends.
  void TearDown() override {
    set_modifier_source(nullptr);
    set_os_key_state_source(nullptr);
    set_full_screen_cycle_hook(nullptr);
  }

  // Takes every waiting pair out of the buffer.
  static Pairs drain() {
    // Pairs come out oldest first until take_key_pair reports an empty buffer, so a later drain
    // sees only keys pressed after this one.
    Pairs pairs;
    uint8_t character = 0;
    uint8_t scan_code = 0;
    while (take_key_pair(character, scan_code))
      pairs.emplace_back(character, scan_code);
    return pairs;
  }

  // Presses the modifier keys, then the key, then lets everything go, as a user would;
  // the pair stays in the buffer for read_key.
  static void press_with_keep(const std::vector<int32_t>& modifiers, int32_t code) {
    // The modifiers have to be down before the key, since the pair is chosen from the keys held at
    // that moment. They are released after it, in the order they were pressed, which leaves no key
    // held for the next case.
    for (const int32_t modifier : modifiers)
      key_down(modifier);
    key_down(code);
    key_up(code);
    for (const int32_t modifier : modifiers)
      key_up(modifier);
  }

  // The same, then takes what was buffered.
  static Pairs press_with(const std::vector<int32_t>& modifiers, int32_t code) {
    // Draining after the releases means that a pair wrongly stored by a release would show up in
    // the result too.
    press_with_keep(modifiers, code);
    return drain();
  }

  // Window side: the modifier keys reach us as special keys, and the window reports the
  // same modifiers while it delivers the typed character.
  static Pairs type_with(int32_t modifier_mask, int32_t character) {
    // Indexed by mask bit: mask 3 presses specials 112 and 114, left Shift and left Ctrl. The
    // right-hand keys are not used on this path.
    const int32_t specials[] = {112, 114, 116};  // left Shift, Ctrl, Alt
    for (int bit = 0; bit < 3; ++bit) {
      if (modifier_mask & (1 << bit)) translate_special_key(specials[bit], true);
    }
    // The mask covers both the press and the release of the character, and goes back to 0 before
    // the modifier keys are let go.
    window_modifiers = modifier_mask;
    translate_typed_key(character, true);
    translate_typed_key(character, false);
    window_modifiers = 0;
    for (int bit = 0; bit < 3; ++bit) {
      if (modifier_mask & (1 << bit)) translate_special_key(specials[bit], false);
    }
    return drain();
  }

  // Copies the ring from oldest to newest without consuming it, holding the state's lock so that
  // the two indexes and the entries belong together.
  static std::vector<uint64_t> key_hits() {
    KeyboardState& state = keyboard_state();
    std::lock_guard guard(state.lock);
    std::vector<uint64_t> hits;
    // Equal indexes mean an empty ring, so one slot always stays unused and at most
    // key_hit_ring_size - 1 entries can be seen. The index wraps by modulo.
    for (uint32_t i = state.key_hit_read; i != state.key_hit_write;
         i = (i + 1) % key_hit_ring_size) {
      hits.push_back(state.key_hit_ring[i]);
    }
    return hits;
  }

  // Copies the used front part of the queue, oldest first, and leaves the queue as it is. Only the
  // first scan_code_count elements are meaningful.
  static std::vector<int> scan_codes() {
    KeyboardState& state = keyboard_state();
    std::lock_guard guard(state.lock);
    return {state.scan_code_queue.begin(), state.scan_code_queue.begin() + state.scan_code_count};
  }

  // The first held_count elements in the order the keys went down; several tests compare that
  // order and not just the set.
  static std::vector<int32_t> held() {
    KeyboardState& state = keyboard_state();
    std::lock_guard guard(state.lock);
    return {state.held_keys.begin(),
            state.held_keys.begin() + static_cast<std::ptrdiff_t>(state.held_count)};
  }
};

// Modifier lists for the case tables. Each named one holds the left key; rows that need a right
// key or a combination write their own list.
const std::vector<int32_t> none = {};
const std::vector<int32_t> shift = {key_left_shift};
const std::vector<int32_t> ctrl = {key_left_ctrl};
const std::vector<int32_t> alt = {key_left_alt};

// Checks the key path's table of pairs. Alt takes precedence over Ctrl, and Ctrl over Shift. For a
// letter the scan code stays and the character changes: 'a' is (97,30), with Ctrl (1,30), with Alt
// (0,30). Function keys change the scan code instead: F1 gives 59, and 0x54 with Shift. Characters
// from 128 up have scan code 0 whatever is held.
TEST_F(KeyboardTest, KeysWithModifiersBufferTheirBiosPairs) {
  struct Case {
    const char* name;
    std::vector<int32_t> modifiers;
    int32_t code;
    Pairs expected;
  };
  // An empty expected list means the press stores nothing at all, which differs from the pair
  // (0,0) that a typed character 0 produces.
  const Case cases[] = {
      {"Enter", none, 13, {{13, 28}}},
      {"Shift+Enter", shift, 13, {{13, 28}}},
      {"Ctrl+Enter", ctrl, 13, {{10, 28}}},
      {"Backspace", none, 8, {{8, 14}}},
      {"Ctrl+Backspace", ctrl, 8, {{127, 14}}},
      {"Alt+Backspace", alt, 8, {{0, 0x0E}}},
      {"Tab", none, 9, {{9, 15}}},
      {"Shift+Tab", shift, 9, {{0, 15}}},
      {"Ctrl+Tab", ctrl, 9, {{0, 0x94}}},
      {"Alt+Tab", alt, 9, {}},
      {"Esc", none, 27, {{27, 1}}},
      {"Space", none, 32, {{32, 57}}},
      {"a", none, 'a', {{'a', 30}}},
      {"Shift+A", shift, 'A', {{'A', 30}}},
      {"Ctrl+a", ctrl, 'a', {{1, 30}}},
      {"Ctrl+z", ctrl, 'z', {{26, 44}}},
      {"Alt+a", alt, 'a', {{0, 30}}},
      {"Ctrl+Alt+a: Alt wins", {key_left_ctrl, key_left_alt}, 'a', {{0, 30}}},
      {"Shift+Ctrl+a: Ctrl wins", {key_left_shift, key_right_ctrl}, 'a', {{1, 30}}},
      {"Ctrl+1 makes nothing", ctrl, '1', {}},
      {"Ctrl+2", ctrl, '2', {{0, 3}}},
      {"Ctrl+@", ctrl, '@', {{0, 3}}},
      {"Ctrl+6", ctrl, '6', {{30, 7}}},
      {"Ctrl+-", ctrl, '-', {{31, 12}}},
      {"Ctrl+[", ctrl, '[', {{27, 26}}},
      {"Ctrl+backslash", ctrl, '\\', {{28, 43}}},
      {"Alt+1", alt, '1', {{0, 0x78}}},
      {"Alt+)", alt, ')', {{0, 0x81}}},
      {"Alt+=", alt, '=', {{0, 0x83}}},
      {"Alt+/", alt, '/', {{0, 0x35}}},
      {"character 0", none, 0, {{0, 0}}},
      {"character 128", none, 128, {{128, 0}}},
      {"character 255 with Alt", alt, 255, {{255, 0}}},
      {"F1", none, key_f1, {{0, 59}}},
      {"Shift+F1", shift, key_f1, {{0, 0x54}}},
      {"Ctrl+F10", ctrl, 0x4400, {{0, 0x67}}},
      {"Alt+F10", alt, 0x4400, {{0, 0x71}}},
      {"F11", none, 0x8500, {{0, 0x85}}},
      {"Alt+F12", alt, 0x8600, {{0, 0x8C}}},
      {"Up", none, key_up_arrow, {{0, 72}}},
      {"Ctrl+Up", ctrl, key_up_arrow, {{0, 0x8D}}},
      {"Ctrl+Del", ctrl, key_del, {{0, 0x93}}},
      {"Alt+Del", alt, key_del, {{0, 0xA3}}},
      {"unlisted extended key", none, 0x5900, {{0, 0x59}}},
      {"unlisted extended key with Alt", alt, 0x0100, {{0, 0x01}}},
      {"SysReq", none, key_sys_req, {}},
      {"a keypad code", none, 100256, {}},
      {"left Shift alone", none, key_left_shift, {}},
  };
  // The rows share one keyboard without a reset. That works because press_with releases each key
  // it pressed and empties the buffer.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(press_with(c.modifiers, c.code)), describe(c.expected)) << c.name;
  }
}

// A window delivers characters that the modifiers have already changed, so the key has to be found
// again from character and mask. Character 13 with Ctrl is the M key, (13,50), while 13 without
// Ctrl is Enter, (13,28). Character 127 is looked up as Delete, which with Ctrl gives the same
// 0x93 as Ctrl+Del on the direct path.
TEST_F(KeyboardTest, TypedKeysAreLookedUpAsTheKeyThatWasTyped) {
  struct Case {
    const char* name;
    int32_t modifier_mask;  // Shift 1, Ctrl 2, Alt 4
    int32_t character;
    Pairs expected;
  };
  // The last two rows lie outside 0 to 255 and must be dropped, not cut down to a byte: 300 would
  // otherwise turn into 44, a comma.
  const Case cases[] = {
      {"Ctrl+A arrives as 1", 2, 1, {{1, 30}}},
      {"Ctrl+Shift+A arrives as 1", 3, 1, {{1, 30}}},
      {"Ctrl+M arrives as 13", 2, 13, {{13, 50}}},
      {"Ctrl+Enter arrives as 10", 2, 10, {{10, 28}}},
      {"Ctrl+Backspace arrives as 127", 2, 127, {{0, 0x93}}},
      {"Delete arrives as 127", 0, 127, {{0, 0x53}}},
      {"Alt+a", 4, 'a', {{0, 30}}},
      {"Enter", 0, 13, {{13, 28}}},
      {"10 without Ctrl is not a key of the table", 0, 10, {{10, 0}}},
      {"character 0", 0, 0, {{0, 0}}},
      {"character 200", 0, 200, {{200, 0}}},
      {"not a byte", 0, 300, {}},
      {"negative", 0, -5, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(type_with(c.modifier_mask, c.character)), describe(c.expected)) << c.name;
  }
}

// Specials 1 to 10 become scan codes 59 to 68, so special n gives 58 + n; 11 and 12 jump to 0x85
// and 0x86. The values 0, 13, 109, 118 and -1 sit just outside the mapped ranges and store
// nothing.
TEST_F(KeyboardTest, SpecialKeysMapToExtendedAndModifierCodes) {
  struct Case {
    int32_t special;
    Pairs expected;
  };
  const Case cases[] = {
      {1, {{0, 59}}},   {10, {{0, 68}}},  {11, {{0, 0x85}}}, {12, {{0, 0x86}}}, {100, {{0, 75}}},
      {101, {{0, 72}}}, {102, {{0, 77}}}, {103, {{0, 80}}},  {104, {{0, 73}}},  {105, {{0, 81}}},
      {106, {{0, 71}}}, {107, {{0, 79}}}, {108, {{0, 82}}},  {0, {}},           {13, {}},
      {109, {}},        {112, {}},        {118, {}},         {-1, {}},
  };
  for (const Case& c : cases) {
    // A press and its release go together, so a pair stored twice for one key would be seen by the
    // comparison.
    translate_special_key(c.special, true);
    translate_special_key(c.special, false);
    EXPECT_EQ(describe(drain()), describe(c.expected)) << "special key " << c.special;
  }

  // The two arrays run in parallel, left key before right key for Shift, Ctrl and Alt. Modifiers
  // store no pair, so the held-key list is what shows that the mapping worked.
  const int32_t modifier_specials[] = {112, 113, 114, 115, 116, 117};
  const int32_t modifier_codes[] = {key_left_shift, key_right_shift, key_left_ctrl,
                                    key_right_ctrl, key_left_alt,    key_right_alt};
  for (int i = 0; i < 6; ++i) {
    translate_special_key(modifier_specials[i], true);
    EXPECT_TRUE(is_key_held(modifier_codes[i])) << "special key " << modifier_specials[i];
    translate_special_key(modifier_specials[i], false);
    EXPECT_FALSE(is_key_held(modifier_codes[i])) << "special key " << modifier_specials[i];
  }
}

TEST_F(KeyboardTest, FullBufferKeepsTheOldestFifteenKeys) {
  for (int i = 0; i < 16; ++i)
    key_down('a' + i);
  // Head and tail are offsets of two-byte slots from 30 to 60. Fifteen stored pairs move the tail
  // from 30 to 30 + 15 * 2 = 60. A sixteenth would make it equal to the head, which means empty,
  // so that key is dropped and the tail stays.
  EXPECT_EQ(memory(key_buffer_head_address), 30);
  EXPECT_EQ(memory(key_buffer_tail_address), 60);

  uint8_t character = 0;
  uint8_t scan_code = 0;
  ASSERT_TRUE(take_key_pair(character, scan_code));
  EXPECT_EQ(character, 'a');
  key_down('z');  // room again
  // One read freed one slot, so 'z' went into the slot at 60 and the tail wrapped to 30. What
  // remains is 'b' to 'o', fourteen keys, and then 'z'.
  Pairs rest = drain();
  ASSERT_EQ(rest.size(), 15u);
  EXPECT_EQ(rest.front().first, 'b');
  EXPECT_EQ(rest[13].first, 'o');  // the 15th key typed; 'p' was dropped
  EXPECT_EQ(rest.back().first, 'z');
}

TEST_F(KeyboardTest, RoomCountsTheFreeSlotsAcrossTheWrap) {
  // Sixteen slots with one kept free give a room of 15 when the buffer is empty.
  EXPECT_EQ(key_buffer_room(), 15);
  uint8_t character = 0, scan_code = 0;
  // Round the ring more than once, with a few keys waiting at each step.
  for (int step = 0; step < 40; ++step) {
    // Two in and two out per step leave 15 - 2 = 13 free in the middle of it, also when the two
    // pairs lie on either side of the wrap.
    ASSERT_TRUE(store_key_pair('a', 30));
    ASSERT_TRUE(store_key_pair('b', 48));
    EXPECT_EQ(key_buffer_room(), 13) << "step " << step;
    ASSERT_TRUE(take_key_pair(character, scan_code));
    ASSERT_TRUE(take_key_pair(character, scan_code));
  }
  // The loop moved both offsets by 80 slots, five full laps of sixteen, so filling starts from the
  // first slot again.
  for (int i = 0; i < 15; ++i)
    ASSERT_TRUE(store_key_pair('a', 30));
  EXPECT_EQ(key_buffer_room(), 0);
  EXPECT_FALSE(store_key_pair('a', 30));
  clear_conventional_memory();  // head and tail outside the slots: nothing goes in
  EXPECT_EQ(key_buffer_room(), 0);
}

TEST_F(KeyboardTest, HeadAndTailWrapFromSixtyToThirty) {
  for (int stored = 1; stored <= 17; ++stored) {
    // The tail is read before the press because the pair is written to the slot the tail points
    // at, after which the tail moves on.
    const uint8_t slot = memory(key_buffer_tail_address);
    key_down(key_f1);
    // Pair 1 goes to slot 30, pair 16 to 28 + 32 = 60, and pair 17 is back at 30.
    const uint8_t expected_slot = stored <= 16 ? 28 + 2 * stored : 30;
    EXPECT_EQ(slot, expected_slot) << "pair " << stored;
    // Within a slot the character comes first and the scan code in the byte after it.
    EXPECT_EQ(memory(key_buffer_origin + slot), 0) << "pair " << stored;
    EXPECT_EQ(memory(key_buffer_origin + slot + 1), 59) << "pair " << stored;
    EXPECT_EQ(describe(drain()), "(0,59)") << "pair " << stored;
  }
  // The seventeenth pair used slot 30 after the wrap, so both offsets have moved one slot past it.
  EXPECT_EQ(memory(key_buffer_head_address), 32);
  EXPECT_EQ(memory(key_buffer_tail_address), 32);
}

TEST_F(KeyboardTest, BufferThatWasNeverSetUpTakesNothingAndWritesNothing) {
  clear_conventional_memory();  // head and tail 0: outside the slots
  key_down('a');
  uint8_t character = 0;
  uint8_t scan_code = 0;
  EXPECT_FALSE(take_key_pair(character, scan_code));
  // Covers the area around the status bytes as well as head and tail, so a pair written relative
  // to the invalid offset 0 would be noticed.
  for (uint32_t address = 0x0400; address < 0x0440; ++address) {
    if (address == 0x0417 || address == 0x0418) continue;  // status bytes are allowed
    EXPECT_EQ(memory(address), 0) << std::hex << address;
  }
  store_relaxed<uint8_t>(conventional_memory[key_buffer_head_address], 31);  // odd: corrupt
  // The tail alone is valid here. An invalid head is enough to refuse the key, so the tail must
  // not move.
  store_relaxed<uint8_t>(conventional_memory[key_buffer_tail_address], 30);
  key_down('a');
  EXPECT_EQ(memory(key_buffer_tail_address), 30);
  // reset_keyboard repairs both offsets, after which the same key is stored normally.
  reset_keyboard();
  key_down('a');
  EXPECT_EQ(describe(drain()), "(97,30)");
}

// While pause_state is 1, the next press of whatever key clears it and is swallowed, so 'a' leaves
// no pair and 'b' is the first key buffered. Pausing also raises event_pending.
TEST_F(KeyboardTest, PauseHoldsTheProgramUntilTheNextKeyWhichIsConsumed) {
  key_down(key_pause);
  key_up(key_pause);
  EXPECT_EQ(flags().pause_state, 1);
  EXPECT_EQ(flags().event_pending, 1);
  key_down('a');
  EXPECT_EQ(flags().pause_state, 0);
  EXPECT_EQ(describe(drain()), "nothing");
  key_down('b');
  EXPECT_EQ(describe(drain()), "(98,48)");

  // Ctrl+Num Lock pauses too, and the hook's Pause press is the same key.
  press_with(ctrl, key_num_lock);
  // press_with has already released both keys, so this also shows that releases leave the pause in
  // force.
  EXPECT_EQ(flags().pause_state, 1);
  key_down(key_left_shift);  // a modifier press is a key press: it resumes
  EXPECT_EQ(flags().pause_state, 0);
  key_up(key_left_shift);
  // For event 2 the arguments are the key code and then the direction, 1 for a press and -1 for a
  // release.
  window_event_hook(2, key_pause, 1);
  EXPECT_TRUE(is_key_held(key_pause));
  EXPECT_EQ(flags().pause_state, 1);
  window_event_hook(2, key_pause, -1);
  EXPECT_FALSE(is_key_held(key_pause));
  EXPECT_EQ(flags().pause_state, 1);  // releasing does not resume
  EXPECT_EQ(flags().program_finished, 0);
}

// What a closing key does depends on exit_handling. At 0 the program is finished at once; at 1 it
// keeps running and finds the reason in exit_requested, 2 for Break and 1 for Alt+F4. In neither
// case may the key reach the buffer.
TEST_F(KeyboardTest, BreakAndAltF4EndTheProgramAndStoreNothing) {
  struct Case {
    const char* name;
    std::vector<int32_t> modifiers;
    int32_t code;
    bool program_handles_closing;
    bool finished;
    int32_t exit_requested;
    Pairs stored;
  };
  const Case cases[] = {
      {"Break", none, key_break, false, true, 0, {}},
      {"Ctrl+Scroll Lock", ctrl, key_scroll_lock, false, true, 0, {}},
      {"Ctrl+the other Break code", {key_right_ctrl}, 100296, false, true, 0, {}},
      {"Alt+F4", alt, key_f4, false, true, 0, {}},
      {"right Alt+F4", {key_right_alt}, key_f4, false, true, 0, {}},
      {"Break, program handles closing", none, key_break, true, false, 2, {}},
      {"Alt+F4, program handles closing", alt, key_f4, true, false, 1, {}},
      {"F4 alone", none, key_f4, false, false, 0, {{0, 0x3E}}},
      {"Ctrl+F4", ctrl, key_f4, false, false, 0, {{0, 0x61}}},
      {"Scroll Lock alone", none, key_scroll_lock, false, false, 0, {}},
      {"the other Break code without Ctrl", none, 100296, false, false, 0, {}},
  };
  for (const Case& c : cases) {
    // program_finished and exit_requested would otherwise carry over from the row before.
    // exit_handling is set after the reset, so that each row runs with its own value.
    reset_flags();
    flags().exit_handling = c.program_handles_closing ? 1 : 0;
    EXPECT_EQ(describe(press_with(c.modifiers, c.code)), describe(c.stored)) << c.name;
    EXPECT_EQ(flags().program_finished, c.finished ? 1 : 0) << c.name;
    EXPECT_EQ(flags().exit_requested, c.exit_requested) << c.name;
    // The flag is raised in each row, including those where the key neither stores a pair nor
    // closes anything.
    EXPECT_EQ(flags().key_event_flag, 1) << c.name;
  }
}

TEST_F(KeyboardTest, WindowEventsCloseOrPassPauseAndBreakOnly) {
  // Event 1, closing the window, files a request and leaves program_finished at 0.
  window_event_hook(1, 0, 0);
  EXPECT_EQ(flags().exit_requested, 1);
  EXPECT_EQ(flags().program_finished, 0);
  window_event_hook(2, 'a', 1);  // not a key this hook carries
  window_event_hook(2, key_num_lock, 1);
  window_event_hook(3, key_pause, 1);  // raw mouse motion
  window_event_hook(4, key_break, 1);  // dropped files
  // Cut to 32 bits, this code would become 0, which is a valid typed character that stores (0,0).
  // The range therefore has to be checked on the 64-bit value.
  window_event_hook(2, int64_t{1} << 40, 1);
  EXPECT_EQ(describe(drain()), "nothing");
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(flags().pause_state, 0);
  EXPECT_EQ(flags().program_finished, 0);

  // Break takes the same path here as from key_down: it ends the program and is held until its
  // release event.
  window_event_hook(2, key_break, 1);
  EXPECT_EQ(flags().program_finished, 1);
  window_event_hook(2, key_break, -1);
  EXPECT_FALSE(is_key_held(key_break));
}

// Alt+Enter is caught on both paths, as a typed character 13 and as a direct key press, and with
// either Alt key. Enter without Alt leaves the counter alone and is buffered.
TEST_F(KeyboardTest, AltEnterCyclesFullScreenInsteadOfBuffering) {
  set_full_screen_cycle_hook(count_full_screen_cycle);
  EXPECT_EQ(describe(type_with(4, 13)), "nothing");
  EXPECT_EQ(full_screen_cycles, 1);
  EXPECT_EQ(describe(press_with({key_right_alt}, 13)), "nothing");
  EXPECT_EQ(full_screen_cycles, 2);
  EXPECT_EQ(describe(press_with(none, 13)), "(13,28)");
  EXPECT_EQ(full_screen_cycles, 2);

  set_full_screen_cycle_hook(nullptr);  // before the display is wired up
  // With no hook installed the combination is still swallowed and does not fall back to an Enter
  // pair.
  EXPECT_EQ(describe(press_with(alt, 13)), "nothing");
}

// The ring records key events before anything is decided about the buffer, so a combination
// without a pair is still listed in full.
TEST_F(KeyboardTest, KeyHitRingRecordsPressesAndReleasesEvenWhenNothingIsStored) {
  press_with(ctrl, '1');  // Ctrl+1 has no code in the table
  // A release is recorded as the negated code in 32 bits, widened without sign: the release of
  // '1', code 49, is 4294967247.
  const std::vector<uint64_t> expected = {key_left_ctrl, '1', static_cast<uint32_t>(-'1'),
                                          static_cast<uint32_t>(-key_left_ctrl)};
  EXPECT_EQ(key_hits(), expected);

  // A full ring forgets its oldest entry.
  for (uint32_t i = 0; i < key_hit_ring_size; ++i)
    key_up('x');
  // The four entries from the first part are gone, since a full ring's worth of releases followed
  // them. The releases count although 'x' was never pressed.
  const std::vector<uint64_t> hits = key_hits();
  EXPECT_EQ(hits.size(), key_hit_ring_size - 1);
  EXPECT_EQ(hits.front(), static_cast<uint32_t>(-'x'));
}

// The queue holds port bytes: the scan code for a press, and the scan code plus 128 for a release.
// A repeated press of a held key adds nothing, so 'a' down, down, up gives 30 and 158.
TEST_F(KeyboardTest, ScanCodeQueueSkipsRepeatsAndDropsItsOldestByte) {
  key_down('a');
  key_down('a');  // auto-repeat
  key_up('a');
  key_down(key_left_shift);
  key_up(key_left_shift);
  key_down(key_up_arrow);
  key_up(key_up_arrow);
  key_down(0x5900);  // passes through the table: no port byte
  key_down(200);
  key_up(200);
  EXPECT_EQ(scan_codes(), (std::vector<int>{30, 30 + 128, 42, 42 + 128, 72, 72 + 128}));

  // 600 more bytes overflow the queue, which drops from the front. Presses and releases alternate
  // and the last byte is a release, so an even-sized queue has to start with a press.
  for (int i = 0; i < 300; ++i) {
    key_down('a');
    key_up('a');
  }
  const std::vector<int> queue = scan_codes();
  EXPECT_EQ(queue.size(), scan_code_queue_size);
  EXPECT_EQ(queue.back(), 30 + 128);
  EXPECT_EQ(queue.front(), 30);
}

TEST_F(KeyboardTest, HeldKeysKeepOneEntryPerCodeAndCloseGaps) {
  // The second 2 must not add an entry or move the first one. Removing 2 closes the gap and keeps
  // the order, and removing 99, which is not held, changes nothing.
  for (const int32_t code : {1, 2, 3, 2, 4})
    hold_key(code);
  unhold_key(2);
  unhold_key(99);
  EXPECT_EQ(held(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_TRUE(is_key_held(3));
  EXPECT_FALSE(is_key_held(2));

  key_down(0);  // a typed 0 is held under its own code
  EXPECT_TRUE(is_key_held(key_character_zero));
  key_up(0);
  EXPECT_FALSE(is_key_held(key_character_zero));
}

TEST_F(KeyboardTest, InsTogglesInsertModeOncePerPress) {
  // Shows bit 7 of both status bytes as two digits: first whether insert mode is on, then whether
  // the Ins key is down.
  const auto insert_bits = [] {
    return std::to_string(memory(0x0417) >> 7) + std::to_string(memory(0x0418) >> 7);
  };
  // Four presses would cancel out if each repeat toggled the mode, so insert mode being on proves
  // that only the first one counted. The pair is still stored for each repeat.
  for (int repeat = 0; repeat < 4; ++repeat)
    key_down(key_ins);  // held with auto-repeat
  EXPECT_TRUE(is_key_held(key_insert_mode));
  EXPECT_EQ(insert_bits(), "11");  // insert mode on, Ins key down
  key_up(key_ins);
  // The release clears the key-down bit and leaves the mode on until the next separate press.
  EXPECT_EQ(insert_bits(), "10");
  EXPECT_EQ(describe(drain()), "(0,82)(0,82)(0,82)(0,82)");

  EXPECT_EQ(describe(press_with(none, key_ins)), "(0,82)");
  EXPECT_FALSE(is_key_held(key_insert_mode));
  EXPECT_EQ(insert_bits(), "00");

  EXPECT_EQ(describe(press_with(shift, key_ins)), "(0,82)");  // with a modifier only a key
  EXPECT_FALSE(is_key_held(key_insert_mode));
}

TEST_F(KeyboardTest, ScrollLockKeyTogglesScrollLockModeOncePerPress) {
  // The second call is an auto-repeat; if it toggled as well, the mode would be off again.
  key_down(key_scroll_lock);
  key_down(key_scroll_lock);
  EXPECT_TRUE(is_key_held(key_scroll_lock_mode));
  // Bit 4 of 0x0417 is the mode and bit 4 of 0x0418 the key itself, so the release below clears
  // just the second one.
  EXPECT_EQ(memory(0x0417), 0x10);
  EXPECT_EQ(memory(0x0418), 0x10);
  key_up(key_scroll_lock);
  EXPECT_EQ(memory(0x0418), 0x00);
  key_down(key_scroll_lock);
  key_up(key_scroll_lock);
  EXPECT_FALSE(is_key_held(key_scroll_lock_mode));
  EXPECT_EQ(memory(0x0417), 0x00);
  EXPECT_EQ(describe(drain()), "nothing");
}

// Shift, Ctrl and Alt share one bit per kind in 0x0417, except that each Shift has its own. The
// left Ctrl and Alt also show in 0x0418 and the right ones in 0x0496, where 0x10 is set in each
// row. Both Ctrl and both Alt give 0x04 + 0x08 = 0x0C, 0x01 + 0x02 = 0x03, and 0x10 + 0x03 = 0x13.
TEST_F(KeyboardTest, StatusBytesFollowTheHeldKeys) {
  struct Case {
    const char* name;
    std::vector<int32_t> held;
    uint8_t status, extra, right_keys;  // 0x0417, 0x0418, 0x0496
  };
  const Case cases[] = {
      {"nothing", {}, 0x00, 0x00, 0x10},
      {"right Shift", {key_right_shift}, 0x01, 0x00, 0x10},
      {"left Shift", {key_left_shift}, 0x02, 0x00, 0x10},
      {"left Ctrl", {key_left_ctrl}, 0x04, 0x01, 0x10},
      {"right Ctrl", {key_right_ctrl}, 0x04, 0x00, 0x11},
      {"left Alt", {key_left_alt}, 0x08, 0x02, 0x10},
      {"right Alt", {key_right_alt}, 0x08, 0x00, 0x12},
      {"Scroll Lock mode", {key_scroll_lock_mode}, 0x10, 0x00, 0x10},
      {"Num Lock", {key_num_lock}, 0x20, 0x00, 0x10},
      {"Caps Lock", {key_caps_lock}, 0x40, 0x00, 0x10},
      {"insert mode", {key_insert_mode}, 0x80, 0x00, 0x10},
      {"SysReq", {key_sys_req}, 0x00, 0x04, 0x10},
      {"Pause", {key_pause}, 0x00, 0x08, 0x10},
      {"Scroll Lock key", {key_scroll_lock}, 0x00, 0x10, 0x10},
      {"Ins key", {key_ins}, 0x00, 0x80, 0x10},
      {"both Ctrl and both Alt",
       {key_left_ctrl, key_right_ctrl, key_left_alt, key_right_alt},
       0x0C,
       0x03,
       0x13},
      {"a letter", {'a'}, 0x00, 0x00, 0x10},
  };
  for (const Case& c : cases) {
    reset_keyboard();
    // hold_key enters the codes directly instead of pressing the keys, so the bytes are computed
    // by the explicit update_keyboard_status call.
    for (const int32_t code : c.held)
      hold_key(code);
    update_keyboard_status();
    EXPECT_EQ(memory(0x0417), c.status) << c.name;
    EXPECT_EQ(memory(0x0418), c.extra) << c.name;
    EXPECT_EQ(memory(0x0496), c.right_keys) << c.name;
  }
}

TEST_F(KeyboardTest, ModifierAndLockPressesRewriteTheStatusBytes) {
  key_down(key_right_shift);
  key_down(key_caps_lock);
  // 0x40 for Caps Lock plus 0x01 for the right Shift. A lock's bit follows its held entry, so
  // releasing the Caps Lock code turns the lock off.
  EXPECT_EQ(memory(0x0417), 0x41);
  key_up(key_right_shift);
  EXPECT_EQ(memory(0x0417), 0x40);
  key_up(key_caps_lock);
  EXPECT_EQ(memory(0x0417), 0x00);
}

TEST_F(KeyboardTest, StartStatesEnterTheSystemsKeysAndEmptyTheBuffer) {
  key_down('a');  // left over from before start-up
  system_keys.scroll_lock_on = true;
  system_keys.left_shift = true;
  system_keys.right_ctrl = true;
  system_keys.right_alt = true;
  system_keys.caps_lock_on = true;
  system_keys.num_lock_on = true;
  enter_start_key_states();
  EXPECT_EQ(system_queries, std::vector<OsKeyQuery>{OsKeyQuery::lock_and_held_keys});
  // The locks are entered before the modifiers.
  EXPECT_EQ(held(), (std::vector<int32_t>{'a', key_scroll_lock_mode, key_caps_lock, key_num_lock,
                                          key_left_shift, key_right_ctrl, key_right_alt}));
  // The 30 comes from the early 'a'. Scroll Lock mode is entered without a port byte; the others
  // appear as presses in the order they were entered.
  EXPECT_EQ(scan_codes(), (std::vector<int>{30, 58, 69, 42, 29, 56}));
  EXPECT_EQ(memory(0x0417), 0x10 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40);
  EXPECT_EQ(memory(0x0496), 0x13);
  // Equal offsets at the first slot: the pair of the early 'a' is gone, although the key itself is
  // still held.
  EXPECT_EQ(memory(key_buffer_head_address), 30);
  EXPECT_EQ(memory(key_buffer_tail_address), 30);
}

// Whatever is held at launch, start-up never pauses or ends the program, and the first key
// the user types is buffered.
TEST_F(KeyboardTest, KeysHeldAtLaunchNeverPauseOrBreak) {
  struct Case {
    const char* name;
    OsKeyStates system;
  };
  // Ctrl with Num Lock normally pauses, and Ctrl with Scroll Lock normally ends the program. These
  // states contain exactly those combinations, so start-up has to enter them without setting off
  // either.
  OsKeyStates ctrl_num_lock;
  ctrl_num_lock.left_ctrl = true;
  ctrl_num_lock.num_lock_on = true;
  OsKeyStates right_ctrl_num_lock;
  right_ctrl_num_lock.right_ctrl = true;
  right_ctrl_num_lock.num_lock_on = true;
  right_ctrl_num_lock.caps_lock_on = true;
  OsKeyStates ctrl_scroll_lock;
  ctrl_scroll_lock.left_ctrl = true;
  ctrl_scroll_lock.scroll_lock_down = true;
  OsKeyStates everything;
  everything.scroll_lock_on = everything.caps_lock_on = everything.num_lock_on = true;
  everything.scroll_lock_down = everything.left_shift = everything.right_shift = true;
  everything.left_ctrl = everything.right_ctrl = everything.left_alt = everything.right_alt = true;
  const Case cases[] = {
      {"Ctrl held, Num Lock on", ctrl_num_lock},
      {"right Ctrl held, Num and Caps Lock on", right_ctrl_num_lock},
      {"Ctrl and Scroll Lock held", ctrl_scroll_lock},
      {"every key held, every lock on", everything},
  };
  for (const Case& c : cases) {
    reset_flags();
    reset_keyboard();
    system_keys = c.system;
    enter_start_key_states();
    EXPECT_EQ(flags().pause_state, 0) << c.name;
    EXPECT_EQ(flags().program_finished, 0) << c.name;
    EXPECT_EQ(flags().exit_requested, 0) << c.name;
    // The modifiers are released first, since 'x' would otherwise be looked up with Ctrl or Alt
    // and give another pair.
    for (const int32_t code : {key_left_shift, key_right_shift, key_left_ctrl, key_right_ctrl,
                               key_left_alt, key_right_alt})
      key_up(code);
    // If a pause were in force, this press would be swallowed as the one that resumes.
    key_down('x');
    EXPECT_EQ(describe(drain()), "(120,45)") << c.name;
  }
}

TEST_F(KeyboardTest, StartStatesWithNothingHeldOnlyLightTheLocks) {
  system_keys.caps_lock_on = true;
  system_keys.num_lock_on = true;
  system_keys.scroll_lock_down = true;  // the Scroll Lock key itself is down
  enter_start_key_states();
  // scroll_lock_on is false here, yet the mode ends up held: the key being down is entered as a
  // press, which toggles the mode and adds port byte 70.
  EXPECT_EQ(held(), (std::vector<int32_t>{key_caps_lock, key_num_lock, key_scroll_lock,
                                          key_scroll_lock_mode}));
  EXPECT_EQ(scan_codes(), (std::vector<int>{58, 69, 70}));
  EXPECT_EQ(memory(0x0417), 0x70);
  EXPECT_EQ(flags().pause_state, 0);
}

// Each pass compares the system's locks with the held entries and acts on the differences, so the
// steps build on one another and must stay in this order.
TEST_F(KeyboardTest, ReconcilingFollowsTheSystemsLockKeys) {
  struct Step {
    const char* name;
    bool scroll, caps, num;
    uint8_t status;  // 0x0417 afterwards
  };
  const Step steps[] = {
      {"all off", false, false, false, 0x00},      {"Caps Lock on", false, true, false, 0x40},
      {"Scroll Lock on", true, true, false, 0x50}, {"Num Lock on", true, true, true, 0x70},
      {"unchanged", true, true, true, 0x70},       {"all off again", false, false, false, 0x00},
  };
  for (const Step& step : steps) {
    system_keys.scroll_lock_on = step.scroll;
    system_keys.caps_lock_on = step.caps;
    system_keys.num_lock_on = step.num;
    reconcile_lock_keys();
    EXPECT_EQ(is_key_held(key_scroll_lock_mode), step.scroll) << step.name;
    EXPECT_EQ(is_key_held(key_caps_lock), step.caps) << step.name;
    EXPECT_EQ(is_key_held(key_num_lock), step.num) << step.name;
    EXPECT_EQ(memory(0x0417), step.status) << step.name;
  }
  // Caps and Num go through the key path; Scroll Lock mode is only a state.
  EXPECT_EQ(scan_codes(), (std::vector<int>{58, 69, 58 + 128, 69 + 128}));
  EXPECT_EQ(describe(drain()), "nothing");

  // A lock change found by a pass counts as a real key press, so Num Lock coming on while Ctrl is
  // held pauses the program.
  key_down(key_left_ctrl);
  system_keys.num_lock_on = true;
  reconcile_lock_keys();
  EXPECT_EQ(flags().pause_state, 1);
  // The passes only ask for what the system can answer without asking about held keys.
  for (const OsKeyQuery query : system_queries)
    EXPECT_EQ(query, OsKeyQuery::lock_states);
}

TEST_F(KeyboardTest, EveryPressRaisesTheKeyEventFlagButReleasesDoNot) {
  key_up('a');
  EXPECT_EQ(flags().key_event_flag, 0);
  key_down(key_pause);
  EXPECT_EQ(flags().key_event_flag, 1);
  flags().key_event_flag = 0;
  // This press is swallowed because it ends the pause, and it still raises the flag.
  key_down('a');
  EXPECT_EQ(flags().key_event_flag, 1);
}

// Releases are recorded as negated codes, so a negative press would look like a release in the
// ring. The smallest 32-bit value has no 32-bit negation and has to be refused before that step.
TEST_F(KeyboardTest, NegativeCodesAreIgnored) {
  key_down(-1);
  key_down(-2147483647 - 1);
  key_up(-2147483647 - 1);
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(key_hits().empty());
  EXPECT_EQ(describe(drain()), "nothing");
}

// read_key runs on the program thread and hands out runtime strings.
class ReadKeyTest : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    reset_string_system();  // after clearing memory: the data block lives there
  }

  // Reads one key as the program would and returns a copy of its bytes, or an empty string if no
  // key is waiting. The temporary is given back on each call, so long loops do not pile up
  // temporaries.
  static std::string read_one() {
    const uint32_t mark = temp_next();
    const rt_string* key = read_key();
    EXPECT_NE(key, nullptr);
    // The expectation above records the failure but does not stop the function, so a null result
    // has to leave here before it is used.
    if (key == nullptr) return "null";
    EXPECT_TRUE(key->is_temp);
    // The length is passed explicitly because extended keys start with a zero byte, which would
    // end a C string at once.
    const std::string bytes(reinterpret_cast<const char*>(key->bytes),
                            static_cast<size_t>(key->length));
    // Releases the temporaries made since the mark; the copy has to be taken before this.
    string_cleanup(mark, 0);
    return bytes;
  }
};

TEST_F(ReadKeyTest, KeysReadAsOneCharacterOrAsZeroAndTheScanCode) {
  struct Case {
    const char* name;
    std::vector<int32_t> modifiers;
    int32_t code;
    std::string expected;
  };
  using namespace std::string_literals;
  // An extended pair reads as two bytes, zero and the scan code, while a typed 0, pair (0,0),
  // reads as a single zero byte. The s suffix keeps these zeros; without it the expected text
  // would be empty.
  const Case cases[] = {
      {"Enter", none, 13, "\r"},
      {"Backspace", none, 8, "\b"},
      {"Esc", none, 27, "\x1b"},
      {"Tab", none, 9, "\t"},
      {"letter", none, 'q', "q"},
      {"Up", none, key_up_arrow, "\0\x48"s},
      {"F1", none, key_f1, "\0\x3b"s},
      {"Shift+Tab", shift, 9, "\0\x0f"s},
      {"Ctrl+Enter", ctrl, 13, "\n"},
      {"Alt+A", alt, 'a', "\0\x1e"s},
      {"typed 0", none, 0, "\0"s},
      {"character 128", none, 128, "\x80"},
      {"character 255", none, 255, "\xff"},
  };
  for (const Case& c : cases) {
    press_with_keep(c.modifiers, c.code);
    EXPECT_EQ(read_one(), c.expected) << c.name;
    EXPECT_EQ(read_one(), "") << c.name << ": one key, one read";
  }
}

TEST_F(ReadKeyTest, PendingErrorReadsNothingAndLeavesTheKeyWaiting) {
  key_down(13);
  // While an error is pending, read_key returns an empty string without taking the pair, so the
  // Enter is read once the error is cleared.
  flags().error_code = 5;
  EXPECT_EQ(read_one(), "");
  flags().error_code = 0;
  EXPECT_EQ(read_one(), "\r");
}

TEST_F(ReadKeyTest, TheSixteenthKeyIsLostAndTheNextIsTakenAfterARead) {
  for (int i = 0; i < 16; ++i)
    key_down('a' + i);
  EXPECT_EQ(read_one(), "a");
  key_down('z');
  std::string rest;
  // Ends at the first empty read. 'p', the sixteenth key, is missing from the result, and 'z'
  // follows 'o'.
  for (std::string key = read_one(); !key.empty(); key = read_one())
    rest += key;
  EXPECT_EQ(rest, "bcdefghijklmnoz");
}

// The window's thread types while the program's thread reads, and the main-loop thread
// keeps flipping Caps Lock through the same key path; every key arrives once, in order.
std::atomic<bool> caps_lit{false};
// Takes the place of system_key_states in the threaded test, because it touches nothing but an
// atomic and does not write to the query log.
OsKeyStates flickering_caps_lock(OsKeyQuery) {
  OsKeyStates states;
  states.caps_lock_on = caps_lit.load();
  return states;
}

TEST_F(ReadKeyTest, KeysTypedOnOneThreadArriveInOrderOnAnother) {
  constexpr int key_count = 3000;
  // Each seventh key is Up and the others run through the alphabet: index 6 is Up, index 7 is 'h'.
  // Of the 3000 keys 428 are Up and read as two bytes, so 3428 bytes are expected, and a lost or
  // torn pair shifts all that follows.
  const auto code_of = [](int i) { return i % 7 == 6 ? key_up_arrow : 'a' + i % 26; };
  const auto text_of = [](int32_t code) {
    return code == key_up_arrow ? std::string("\0\x48", 2) : std::string(1, char(code));
  };
  set_os_key_state_source(flickering_caps_lock);
  std::atomic<bool> typing_done{false};

  std::thread window([&] {
    for (int i = 0; i < key_count; ++i) {
      // Wait for room, as a user typing slower than the program reads would.
      for (;;) {
        // The head is moved by the reading thread, hence the acquire load. The tail moves only
        // when a pair is stored, which happens on this thread alone, since Caps Lock stores none.
        const uint8_t head = std::atomic_ref<uint8_t>(conventional_memory[key_buffer_head_address])
                                 .load(std::memory_order_acquire);
        const uint8_t tail = memory(key_buffer_tail_address);
        // The buffer is full when the slot after the tail, 30 after 60, is the head. Without this
        // wait key_down would drop the key. No other thread stores pairs, so the room found here
        // is still there for the press.
        if ((tail == key_buffer_last_slot ? key_buffer_first_slot : tail + 2) != head) break;
        sleep_ms(0);
      }
      key_down(code_of(i));
      key_up(code_of(i));
    }
    typing_done = true;
  });
  std::thread main_loop([&] {
    while (!typing_done) {
      // Each pass sees the opposite state from the last one, so it sends a Caps Lock press or
      // release through the key path while the window thread is typing.
      caps_lit = !caps_lit;
      reconcile_lock_keys();
      sleep_ms(0);
    }
  });

  std::string expected;
  for (int i = 0; i < key_count; ++i)
    expected += text_of(code_of(i));
  std::string received;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < expected.size() && std::chrono::steady_clock::now() < give_up) {
    // A read with no key waiting adds nothing, so the loop simply polls until the expected number
    // of bytes has arrived.
    received += read_one();
  }
  window.join();
  main_loop.join();
  EXPECT_EQ(received.size(), expected.size());
  // Compared as a plain condition so that a failure does not print two strings of 3428 bytes.
  EXPECT_TRUE(received == expected) << "keys arrived out of order or changed";
  EXPECT_EQ(flags().pause_state, 0);
}

}  // namespace
