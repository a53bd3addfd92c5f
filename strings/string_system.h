// Inside the runtime strings: the stores, lists and pools behind rt_string.
//
// Only strings/ and its tests include this header; everyone else goes through rt_string.h.
//
//   descriptors   blocks of 65,536 descriptors, handed out in order; released ones wait on
//                 the release stack and come back zero-filled
//   string heap   one growable byte area; a new string takes its length + 32 spare bytes at
//                 heap_top; heap_list holds its strings in address order
//   data block    64 KiB inside conventional memory at 0x500; bytes grow up from block_top,
//                 4-byte entries of permanent strings grow down from block_stack
//   temp_list     every temporary, by slot; temp_next is the mark statements clean up to
//   variables     a bump allocator of 8-byte multiples in blocks that are never given back
//
// A list slot that has been vacated holds all bits set (vacated_slot()); slot 0 of temp_list
// holds null so that the backward trims stop there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/rt_string.h"

// Which store an allocation is for; the allocation seam gets it so that a test can make one
// particular store run out of memory.
enum class StringStore {
  descriptor_block,
  release_stack,
  heap_list,
  block_list,
  temp_list,
  heap,
  variable_block,
};

// realloc-shaped allocation (old memory null: a fresh allocation). A replacement must hand
// out memory that std::free releases, and returns null to report that there is none.
using StringAllocator = void* (*)(StringStore store, void* old_memory, size_t bytes);

inline constexpr uint32_t descriptors_per_block = 65536;
inline constexpr uint32_t first_release_capacity = 65536;
inline constexpr uint32_t first_heap_size = 1048576;
inline constexpr uint32_t heap_spare_bytes = 32;
inline constexpr uint32_t first_list_last = 65535;
inline constexpr size_t data_block_offset = 0x500;
inline constexpr uint32_t data_block_size = 65536;
inline constexpr uint32_t data_block_first_byte = 256;     // bytes below are never given out
inline constexpr uint32_t data_block_first_stack = 65528;  // 8 zero bytes sit above it
inline constexpr size_t first_variable_block_size = 1048576;

// clang-format off
// Immediate critical errors of the stores, all "Out of memory" ("Critical Error #" + n - 500).
inline constexpr int32_t error_variable_block = 504;  // no new variable-storage block
inline constexpr int32_t error_release_stack = 508;   // release stack cannot grow
inline constexpr int32_t error_descriptor_block = 508;  // no new descriptor block (our choice)
inline constexpr int32_t error_block_list = 509;      // block list cannot grow
inline constexpr int32_t error_heap_list = 510;       // heap list cannot grow
inline constexpr int32_t error_temp_list = 511;       // temp_list cannot grow
inline constexpr int32_t error_heap = 512;            // heap cannot be resized
inline constexpr int32_t error_block_full = 513;      // data block lacks room after packing
inline constexpr int32_t error_block_entry = 514;     // an entry would reach the string bytes
// clang-format on

// One block of descriptors; blocks are chained so that a reset can give them all back.
struct DescriptorBlock {
  DescriptorBlock* previous = nullptr;
  rt_string descriptors[descriptors_per_block];
};

// A variable-storage block starts with this header; its storage follows right after, so
// that storage stays 16-byte aligned like the allocation itself.
struct alignas(16) VariableBlockHeader {
  VariableBlockHeader* previous = nullptr;
};

struct StringSystem {
  StringAllocator allocate = nullptr;  // null: std::realloc

  // Descriptor pool.
  DescriptorBlock* descriptor_block = nullptr;  // block being handed out, newest first
  uint32_t descriptor_next = 0;                 // next unused descriptor of that block
  rt_string** release_stack = nullptr;          // released descriptors, most recent on top
  uint32_t release_count = 0;                   // descriptors on the release stack
  uint32_t release_capacity = 0;                // slots of the release stack

  // String heap.
  uint8_t* heap = nullptr;  // first byte of the heap
  uint32_t heap_size = 0;   // bytes in the heap
  uint32_t heap_top = 0;    // offset of the first free byte
  rt_string** heap_list = nullptr;
  uint32_t heap_list_next = 0;  // next free slot
  uint32_t heap_list_last = 0;  // highest usable slot

  // Data block (its bytes are conventional memory's).
  uint8_t* block = nullptr;  // conventional_memory + 0x500
  uint32_t block_top = 0;    // offset of the first byte not given to strings
  uint32_t block_stack = 0;  // offset of the lowest entry of a permanent string
  rt_string** block_list = nullptr;
  uint32_t block_list_next = 0;
  uint32_t block_list_last = 0;

  // Temporaries.
  rt_string** temp_list = nullptr;
  uint32_t temp_next = 1;  // next free slot; statements take it as their mark
  uint32_t temp_last = 0;  // highest usable slot

  // The two permanent data-block strings.
  rt_string* empty = nullptr;
  rt_string* one_space = nullptr;

  // Variable storage.
  VariableBlockHeader* variable_block = nullptr;  // current block, newest first
  uint8_t* variable_start = nullptr;              // first byte of its storage
  size_t variable_size = 0;                       // bytes of storage in it
  size_t variable_used = 0;                       // bytes handed out of it
};

// The one string system of the program. Reached through string_system(); the object itself
// is a constant-initialised global so that the hot paths below need no guard or call.
extern constinit StringSystem string_state;
inline StringSystem& string_system() {
  return string_state;
}

// Replaces the allocator until the next reset_string_system; null puts std::realloc back.
void set_string_allocator(StringAllocator allocator);

// The value a vacated list slot holds.
inline rt_string* vacated_slot() {
  return reinterpret_cast<rt_string*>(~uintptr_t{0});
}

// Store housekeeping, shared by the operations (string_stores.cpp). The slow halves (a new
// block, a bigger list) live out of line; every statement walks the fast halves below.
void new_descriptor_block();
void grow_release_stack();
void grow_temp_list();
void heap_compact(uint32_t need);
void block_compact(uint32_t need);
void grow_heap_list();
void grow_block_list();
void write_block_entry(const rt_string* s);

// A zero-filled descriptor: a released one if there is any, else the next of the block.
inline rt_string* take_descriptor() {
  StringSystem& s = string_state;
  if (s.release_count > 0) {
    rt_string* d = s.release_stack[--s.release_count];
    *d = rt_string{};
    return d;
  }
  if (s.descriptor_block == nullptr || s.descriptor_next == descriptors_per_block) {
    new_descriptor_block();
  }
  return &s.descriptor_block->descriptors[s.descriptor_next++];
}

inline void release_descriptor(rt_string* d) {
  StringSystem& s = string_state;
  if (s.release_count == s.release_capacity) grow_release_stack();
  s.release_stack[s.release_count++] = d;
}

// Lists the string as a temporary at slot temp_next.
inline void register_temp(rt_string* str) {
  StringSystem& s = string_state;
  if (s.temp_next > s.temp_last) grow_temp_list();
  s.temp_list[s.temp_next] = str;
  str->temp_index = s.temp_next;
  str->is_temp = 1;
  ++s.temp_next;
}

// Ends the process through the immediate critical error of an exhausted store.
[[noreturn]] void out_of_string_memory(int32_t number);
