// The emulated PC low memory shared by strings, console, keyboard and the tick counter.
//
//   0x0417, 0x0418, 0x0496  keyboard status bytes
//   0x041A, 0x041C          key buffer head and tail; 0x041E-0x043D its slots
//   0x046C-0x046E           BIOS tick count
//   0x0500-0x104FF          the string data block
//   0xB8000 + k * 4096      text page k
//
// Bytes that one thread writes while another reads (cells, key buffer, tick count) are
// accessed through std::atomic_ref; the data block belongs to the program thread alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/shared_access.h"

inline constexpr size_t conventional_memory_size = 1114099;

extern uint8_t conventional_memory[conventional_memory_size];

// Zeroes the whole block (start-up and tests).
void clear_conventional_memory();
