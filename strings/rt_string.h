// Runtime strings: the descriptor every text value of the program is held in.
//
// A descriptor points at bytes held in one of two stores: the string heap (growable, each
// new string followed by 32 spare bytes) or the 64 KiB data block inside conventional
// memory. Temporaries are registered in temp_list; a statement takes temp_next as a mark
// and string_cleanup(mark, ...) frees every temporary made since. Operations that consume
// a string (string_set's source, string_add's operands) free it when it is temporary.
//
// All of it runs on the program thread (and on the main thread before that one starts).
#pragma once

#include <cstdint>

struct rt_string {
  uint8_t* bytes = nullptr;         // first byte; meaningless when length is 0
  int32_t length = 0;               // number of bytes
  uint8_t in_block = 0;             // 1: bytes live in the data block
  uint16_t* block_entry = nullptr;  // permanent data-block string: {length, offset}
  uint16_t block_entry_offset = 0;  // offset of that entry inside the data block
  uint32_t list_index = 0;          // slot in the heap list or the block list
  uint8_t is_temp = 0;              // 1: registered in temp_list
  uint32_t temp_index = 0;          // slot in temp_list; 0: not listed
  uint8_t is_fixed = 0;             // fixed-length view over storage owned elsewhere
  uint8_t is_readonly = 0;          // view over constant text; never written or released
  void* record_link = nullptr;      // file-record binding; always null here
};

// Builds the stores, lists and the two permanent data-block strings (start-up and tests).
// Everything made before is forgotten.
void reset_string_system();

rt_string* string_new(uint32_t size, bool temporary);
rt_string* string_new_text(const char* text);
rt_string* string_new_text_len(const char* text, int32_t length);
rt_string* string_new_in_block(uint32_t size, bool temporary);
rt_string* string_set(rt_string* target, rt_string* source);
rt_string* string_add(rt_string* a, rt_string* b);
int32_t string_equal(const rt_string* a, const rt_string* b);
int32_t string_not_equal(const rt_string* a, const rt_string* b);
void string_free(rt_string* s);
int32_t string_cleanup(uint32_t mark, int32_t value);

// The next free temp_list slot: a mark for string_cleanup.
uint32_t temp_next();

// The permanent empty string and one-space string, made by reset_string_system.
rt_string* empty_string();
rt_string* one_space_string();

// Variable storage: a bump allocator that hands out 8-byte multiples.
void* var_alloc(uint32_t size);
void var_restore(void* mark);
