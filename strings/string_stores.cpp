// The stores behind rt_string: descriptor pool, string heap, data block, the three lists and
// variable storage, with packing and growth. The operations in rt_string.cpp call in here
// whenever a store runs short; everything else of the program only sees rt_string.h.
//
// Memory comes from the allocation seam so that tests can make any one store run dry; each
// dry store ends the program through its own immediate critical error.
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "platform/process.h"
#include "strings/string_system.h"

namespace {

void* allocate(StringStore store, void* old_memory, size_t bytes) {
  StringSystem& s = string_system();
  if (s.allocate != nullptr) return s.allocate(store, old_memory, bytes);
  return std::realloc(old_memory, bytes);
}

// A list of descriptor pointers of `slots` entries, or the store's critical error.
rt_string** allocate_list(StringStore store, rt_string** old_list, uint64_t slots, int32_t error) {
  if (slots > SIZE_MAX / sizeof(rt_string*)) out_of_string_memory(error);
  void* memory = allocate(store, old_list, static_cast<size_t>(slots) * sizeof(rt_string*));
  if (memory == nullptr) out_of_string_memory(error);
  return static_cast<rt_string**>(memory);
}

void new_variable_block(size_t size) {
  StringSystem& s = string_system();
  if (size > SIZE_MAX - sizeof(VariableBlockHeader)) out_of_string_memory(error_variable_block);
  void* memory = allocate(StringStore::variable_block, nullptr, sizeof(VariableBlockHeader) + size);
  if (memory == nullptr) out_of_string_memory(error_variable_block);
  // Older blocks stay where they are: variables handed out of them are still in use.
  s.variable_block = new (memory) VariableBlockHeader{s.variable_block};
  s.variable_start = static_cast<uint8_t*>(memory) + sizeof(VariableBlockHeader);
  s.variable_size = size;
  s.variable_used = 0;
}

// Gives every store back; the state is rebuilt afterwards.
void free_stores(StringSystem& s) {
  while (s.descriptor_block != nullptr) {
    DescriptorBlock* previous = s.descriptor_block->previous;
    std::free(s.descriptor_block);
    s.descriptor_block = previous;
  }
  while (s.variable_block != nullptr) {
    VariableBlockHeader* previous = s.variable_block->previous;
    std::free(s.variable_block);
    s.variable_block = previous;
  }
  std::free(s.release_stack);
  std::free(s.heap);
  std::free(s.heap_list);
  std::free(s.block_list);
  std::free(s.temp_list);
}

// Drops vacated slots of a heap or block list, keeping the address order, and doubles the
// list when that freed less than half of it. temp_list never goes through here: its slot
// numbers are marks and must not move.
void grow_list(rt_string**& list, uint32_t& next, uint32_t& last, StringStore store,
               int32_t error) {
  uint32_t live = 0;
  for (uint32_t slot = 0; slot < next; ++slot) {
    rt_string* s = list[slot];
    if (s == vacated_slot()) continue;
    list[live] = s;
    s->list_index = live;
    ++live;
  }
  next = live;
  if (live < last / 2) return;
  const uint64_t new_last = uint64_t{last} * 2;
  if (new_last >= UINT32_MAX) out_of_string_memory(error);
  list = allocate_list(store, list, new_last + 1, error);
  last = static_cast<uint32_t>(new_last);
}

// Moves the heap to a bigger area and rebases every live string on the new one.
void resize_heap(uint64_t new_size) {
  StringSystem& s = string_system();
  if (new_size > UINT32_MAX) out_of_string_memory(error_heap);
  auto* new_heap =
      static_cast<uint8_t*>(allocate(StringStore::heap, nullptr, static_cast<size_t>(new_size)));
  if (new_heap == nullptr) out_of_string_memory(error_heap);
  // After packing nothing live lies at or above heap_top.
  if (s.heap_top > 0) std::memcpy(new_heap, s.heap, s.heap_top);
  for (uint32_t slot = 0; slot < s.heap_list_next; ++slot) {
    rt_string* str = s.heap_list[slot];
    if (str == vacated_slot()) continue;
    str->bytes = new_heap + (str->bytes - s.heap);
  }
  std::free(s.heap);
  s.heap = new_heap;
  s.heap_size = static_cast<uint32_t>(new_size);
}

}  // namespace

constinit StringSystem string_state{};

void new_descriptor_block() {
  StringSystem& s = string_system();
  void* memory = allocate(StringStore::descriptor_block, nullptr, sizeof(DescriptorBlock));
  if (memory == nullptr) out_of_string_memory(error_descriptor_block);
  // Value-initialised: every descriptor of a fresh block is all zero.
  s.descriptor_block = new (memory) DescriptorBlock{s.descriptor_block, {}};
  s.descriptor_next = 0;
}

void set_string_allocator(StringAllocator allocator) {
  string_system().allocate = allocator;
}

void out_of_string_memory(int32_t number) {
  raise_error(number);
  // raise_error ends the process for every number used here; this only makes sure.
  exit_process(0);
}

void reset_string_system() {
  StringSystem& s = string_system();
  free_stores(s);
  s = StringSystem{};

  new_descriptor_block();
  s.release_stack = allocate_list(StringStore::release_stack, nullptr, first_release_capacity,
                                  error_release_stack);
  s.release_capacity = first_release_capacity;

  s.heap = static_cast<uint8_t*>(allocate(StringStore::heap, nullptr, first_heap_size));
  if (s.heap == nullptr) out_of_string_memory(error_heap);
  s.heap_size = first_heap_size;
  s.heap_list =
      allocate_list(StringStore::heap_list, nullptr, first_list_last + 1, error_heap_list);
  s.heap_list_last = first_list_last;

  // Only the data block's own bytes are cleared: the rest of low memory (text pages, key
  // buffer, tick count) belongs to others and may already be in use.
  s.block = conventional_memory + data_block_offset;
  std::memset(s.block, 0, data_block_size);
  s.block_top = data_block_first_byte;
  s.block_stack = data_block_first_stack;
  s.block_list =
      allocate_list(StringStore::block_list, nullptr, first_list_last + 1, error_block_list);
  s.block_list_last = first_list_last;

  s.temp_list =
      allocate_list(StringStore::temp_list, nullptr, first_list_last + 1, error_temp_list);
  std::memset(s.temp_list, 0, (size_t{first_list_last} + 1) * sizeof(rt_string*));
  s.temp_last = first_list_last;

  new_variable_block(first_variable_block_size);

  s.empty = string_new_in_block(0, false);
  s.one_space = string_new_in_block(1, false);
  s.one_space->bytes[0] = ' ';
}

void grow_release_stack() {
  StringSystem& s = string_system();
  const uint64_t capacity = uint64_t{s.release_capacity} * 2;
  if (capacity > UINT32_MAX) out_of_string_memory(error_release_stack);
  s.release_stack =
      allocate_list(StringStore::release_stack, s.release_stack, capacity, error_release_stack);
  s.release_capacity = static_cast<uint32_t>(capacity);
}

void heap_compact(uint32_t need) {
  StringSystem& s = string_system();
  if (s.heap_list_next > 0) {
    uint32_t cursor = 0;
    uint32_t live = 0;
    for (uint32_t slot = 0; slot < s.heap_list_next; ++slot) {
      rt_string* str = s.heap_list[slot];
      if (str == vacated_slot()) continue;
      auto offset = static_cast<uint32_t>(str->bytes - s.heap);
      // A string within 32 bytes of the cursor stays: moving it would win too little.
      if (offset > cursor + heap_spare_bytes) {
        if (str->length > 0) std::memmove(s.heap + cursor, str->bytes, str->length);
        str->bytes = s.heap + cursor;
        offset = cursor;
      }
      cursor = offset + static_cast<uint32_t>(str->length);
      // The vacated slots go while we pass anyway: a statement that keeps assigning new
      // values to one variable leaves one behind each time, and the next packing, the
      // search for a string's neighbour and list growth would all walk over them again.
      s.heap_list[live] = str;
      str->list_index = live;
      ++live;
    }
    s.heap_list_next = live;
    s.heap_top = cursor;
  }
  if (2 * uint64_t{s.heap_top} + need + heap_spare_bytes >= s.heap_size) {
    resize_heap(2 * uint64_t{s.heap_size} + need);
  }
}

void block_compact(uint32_t need) {
  StringSystem& s = string_system();
  s.block_top = data_block_first_byte;
  // The block list is in address order, so every string moves down or stays.
  for (uint32_t slot = 0; slot < s.block_list_next; ++slot) {
    rt_string* str = s.block_list[slot];
    if (str == vacated_slot()) continue;
    uint8_t* to = s.block + s.block_top;
    if (str->length > 0 && to != str->bytes) std::memmove(to, str->bytes, str->length);
    str->bytes = to;
    write_block_entry(str);
    s.block_top += static_cast<uint32_t>(str->length);
  }
  if (uint64_t{s.block_top} + need > s.block_stack) out_of_string_memory(error_block_full);
}

void grow_heap_list() {
  StringSystem& s = string_system();
  grow_list(s.heap_list, s.heap_list_next, s.heap_list_last, StringStore::heap_list,
            error_heap_list);
}

void grow_block_list() {
  StringSystem& s = string_system();
  grow_list(s.block_list, s.block_list_next, s.block_list_last, StringStore::block_list,
            error_block_list);
}

void grow_temp_list() {
  StringSystem& s = string_system();
  // Never packed: temp_list slot numbers are the statements' marks.
  const uint64_t new_last = uint64_t{s.temp_last} * 2;
  if (new_last >= UINT32_MAX) out_of_string_memory(error_temp_list);
  s.temp_list = allocate_list(StringStore::temp_list, s.temp_list, new_last + 1, error_temp_list);
  std::memset(s.temp_list + s.temp_last + 1, 0, (new_last - s.temp_last) * sizeof(rt_string*));
  s.temp_last = static_cast<uint32_t>(new_last);
}

void write_block_entry(const rt_string* str) {
  if (str->block_entry == nullptr) return;
  const StringSystem& s = string_system();
  const uint16_t entry[2] = {static_cast<uint16_t>(str->length),
                             static_cast<uint16_t>(str->bytes - s.block)};
  // Copied as bytes: the entry lives in a byte array.
  std::memcpy(str->block_entry, entry, sizeof(entry));
}

void* var_alloc(uint32_t size) {
  StringSystem& s = string_system();
  const size_t rounded = (size_t{size} + 7) & ~size_t{7};
  if (s.variable_used + rounded < s.variable_size) {
    uint8_t* storage = s.variable_start + s.variable_used;
    s.variable_used += rounded;
    return storage;
  }
  if (s.variable_size > (SIZE_MAX - rounded) / 2) out_of_string_memory(error_variable_block);
  new_variable_block(2 * s.variable_size + rounded);
  s.variable_used = rounded;
  return s.variable_start;
}

void var_restore(void* mark) {
  StringSystem& s = string_system();
  // Compared as addresses: the mark may come from an older block.
  const auto address = reinterpret_cast<uintptr_t>(mark);
  const auto start = reinterpret_cast<uintptr_t>(s.variable_start);
  if (address >= start && address - start <= s.variable_size) {
    s.variable_used = address - start;
  } else {
    s.variable_used = 0;
  }
}
