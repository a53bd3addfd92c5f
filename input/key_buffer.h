// The BIOS-style key buffer in conventional memory: 16 two-byte slots (character, scan code)
// at 0x041E-0x043D, the head (next slot to read) at 0x041A and the tail (next slot to write)
// at 0x041C. Head and tail are offsets from 0x0400 stepping 30, 32, ..., 60 and back to 30.
// Head equal to tail is empty, so at most 15 keys wait and a full buffer keeps the oldest.
//
// One writer (the key path on the main thread) moves only the tail; one reader (read_key on
// the program thread) moves only the head. The writer fills the slot before it publishes the
// tail with a release store; the reader reads the slot before it hands it back by publishing
// the head with a release store. Each side reads the other's index with acquire.
#pragma once

#include <cstdint>

inline constexpr uint32_t key_buffer_origin = 0x0400;  // head, tail and slots count from here
inline constexpr uint32_t key_buffer_head_address = 0x041A;
inline constexpr uint32_t key_buffer_tail_address = 0x041C;
inline constexpr uint8_t key_buffer_first_slot = 30;  // 0x041E
inline constexpr uint8_t key_buffer_last_slot = 60;   // 0x043C

// Head and tail back to 30: the buffer is empty.
void empty_key_buffer();

// Appends a pair; false when the buffer is full and the pair was dropped.
bool store_key_pair(uint8_t character, uint8_t scan_code);

// How many more pairs the buffer takes now (0-15); 0 when it is not set up.
int32_t key_buffer_room();

// Takes the oldest pair; false when the buffer is empty.
bool take_key_pair(uint8_t& character, uint8_t& scan_code);
