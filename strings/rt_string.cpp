// Runtime string operations: creation, assignment, concatenation, comparison and freeing.
//
// The program's strings live in two stores (string_stores.cpp): the heap, where a new string
// takes its length plus 32 spare bytes at heap_top, and the 64 KiB data block in
// conventional memory. A statement creates temporaries (literals, results of string_add),
// consumes most of them (string_set takes a temporary's bytes over instead of copying) and
// string_cleanup releases the rest down to the mark the statement frame took. Freeing the
// newest heap strings trims heap_top at once; everything else is reclaimed by packing.
//
// Any operation that may create a heap string may pack or move the heap, so byte pointers
// are read again after string_new, heap_compact and relocation.
#include <algorithm>
#include <cstring>

#include "frame/errors.h"
#include "strings/rt_string.h"
#include "strings/string_system.h"

namespace {

constexpr int32_t error_illegal_function_call = 5;

void copy_bytes(uint8_t* to, const uint8_t* from, int32_t count) {
  // The ranges may overlap when a string is assigned part of its own neighbourhood.
  if (count > 0 && to != from) std::memmove(to, from, static_cast<size_t>(count));
}

void append_to_heap_list(StringSystem& s, rt_string* str) {
  if (s.heap_list_next > s.heap_list_last) grow_heap_list();
  s.heap_list[s.heap_list_next] = str;
  str->list_index = s.heap_list_next++;
}

void append_to_block_list(StringSystem& s, rt_string* str) {
  if (s.block_list_next > s.block_list_last) grow_block_list();
  s.block_list[s.block_list_next] = str;
  str->list_index = s.block_list_next++;
}

// One of the two stores seen the same way, so that lengthening a string in place or
// relocating it is written once for the heap and the data block.
struct StoreView {
  uint8_t* start;       // first byte of the store
  rt_string** list;     // heap list or block list
  uint32_t* list_next;  // its next free slot
  uint32_t* top;        // heap_top or block_top
  uint32_t end;         // heap size, or block_stack for the data block
};

StoreView store_of(StringSystem& s, const rt_string* target) {
  if (target->in_block) {
    return {s.block, s.block_list, &s.block_list_next, &s.block_top, s.block_stack};
  }
  return {s.heap, s.heap_list, &s.heap_list_next, &s.heap_top, s.heap_size};
}

// No room where the target stands: it moves to the top of its store, without spare bytes.
void relocate(StringSystem& s, rt_string* target, const rt_string* source) {
  const auto length = static_cast<uint32_t>(source->length);
  if (target->in_block) {
    s.block_list[target->list_index] = vacated_slot();
    if (uint64_t{s.block_top} + length > s.block_stack) block_compact(length);
    append_to_block_list(s, target);
    target->bytes = s.block + s.block_top;
    s.block_top += length;
  } else {
    s.heap_list[target->list_index] = vacated_slot();
    if (uint64_t{s.heap_top} + length > s.heap_size) heap_compact(length);
    append_to_heap_list(s, target);
    target->bytes = s.heap + s.heap_top;
    s.heap_top += length;
  }
  target->length = source->length;
  // Packing may have moved the source too; its descriptor has been kept up to date.
  copy_bytes(target->bytes, source->bytes, source->length);
}

// Step 4 of string_set: a longer value for a heap or data-block target. It stays where it
// stands when the bytes after it are free, else it moves to the top of the store.
void lengthen(StringSystem& s, rt_string* target, const rt_string* source) {
  StoreView store = store_of(s, target);
  const uint64_t offset = static_cast<uint64_t>(target->bytes - store.start);
  const uint64_t new_end = offset + static_cast<uint32_t>(source->length);
  auto in_place = [&](bool sets_top) {
    copy_bytes(target->bytes, source->bytes, source->length);
    target->length = source->length;
    if (sets_top) *store.top = static_cast<uint32_t>(new_end);
  };

  if (target->list_index == *store.list_next - 1) {
    if (new_end <= store.end) return in_place(true);
    return relocate(s, target, source);
  }

  // A temporary source is about to be freed, so its bytes do not count as taken.
  const rt_string* next = nullptr;
  for (uint32_t slot = target->list_index + 1; slot < *store.list_next; ++slot) {
    const rt_string* entry = store.list[slot];
    if (entry == vacated_slot() || (source->is_temp && entry == source)) continue;
    next = entry;
    break;
  }
  if (next != nullptr) {
    if (new_end <= static_cast<uint64_t>(next->bytes - store.start)) return in_place(false);
    return relocate(s, target, source);
  }
  // Only vacated slots follow the target: drop them and grow where it stands.
  *store.list_next = target->list_index + 1;
  if (new_end <= store.end) return in_place(true);
  relocate(s, target, source);
}

rt_string* finish_set(rt_string* target, rt_string* source) {
  if (source->is_temp) string_free(source);
  write_block_entry(target);
  return target;
}

}  // namespace

rt_string* string_new(uint32_t size, bool temporary) {
  StringSystem& s = string_system();
  // A length is a signed 32-bit number: a bigger string cannot exist in any heap.
  if (size > INT32_MAX) out_of_string_memory(error_heap);
  const uint32_t need = size + heap_spare_bytes;
  if (uint64_t{s.heap_top} + need > s.heap_size) heap_compact(need);
  rt_string* str = take_descriptor();
  str->length = static_cast<int32_t>(size);
  str->bytes = s.heap + s.heap_top;
  s.heap_top += need;
  append_to_heap_list(s, str);
  if (temporary) register_temp(str);
  return str;
}

rt_string* string_new_text(const char* text) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  return string_new_text_len(text, static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)));
}

rt_string* string_new_text_len(const char* text, int32_t length) {
  rt_string* str = take_descriptor();
  // The bytes are a literal of the program; is_readonly keeps every write away from them.
  str->bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  // No text, or a negative length, is the empty string rather than a view of nothing.
  str->length = text == nullptr || length < 0 ? 0 : length;
  str->is_readonly = 1;
  register_temp(str);
  return str;
}

rt_string* string_new_in_block(uint32_t size, bool temporary) {
  StringSystem& s = string_system();
  if (uint64_t{s.block_top} + size > s.block_stack) block_compact(size);
  rt_string* str = take_descriptor();
  str->length = static_cast<int32_t>(size);
  str->bytes = s.block + s.block_top;
  s.block_top += size;
  str->in_block = 1;
  append_to_block_list(s, str);
  if (temporary) {
    register_temp(str);
    return str;
  }
  if (s.block_stack < uint64_t{s.block_top} + 4) out_of_string_memory(error_block_entry);
  s.block_stack -= 4;
  str->block_entry = reinterpret_cast<uint16_t*>(s.block + s.block_stack);
  str->block_entry_offset = static_cast<uint16_t>(s.block_stack);
  write_block_entry(str);
  return str;
}

rt_string* string_set(rt_string* target, rt_string* source) {
  // Assigning a string to itself changes nothing; taking itself over would free it.
  if (target == source) return target;
  StringSystem& s = string_system();

  // 1. Fixed length: cut or pad with spaces; the length stays.
  if (target->is_fixed) {
    const int32_t count = std::min(target->length, source->length);
    copy_bytes(target->bytes, source->bytes, count);
    if (target->length > count) {
      std::memset(target->bytes + count, ' ', static_cast<size_t>(target->length - count));
    }
    return finish_set(target, source);
  }

  // Constant text is never written. Nothing of the program assigns to a literal; should it
  // happen, it is an illegal function call and the literal keeps its value.
  if (target->is_readonly) {
    raise_error(error_illegal_function_call);
    return finish_set(target, source);
  }

  // 2. Take a temporary's bytes over instead of copying them.
  if (source->is_temp && !source->is_fixed && !source->is_readonly &&
      source->in_block == target->in_block) {
    rt_string** list = target->in_block ? s.block_list : s.heap_list;
    list[target->list_index] = vacated_slot();
    list[source->list_index] = target;
    target->list_index = source->list_index;
    s.temp_list[source->temp_index] = vacated_slot();
    if (source->temp_index == s.temp_next - 1) --s.temp_next;
    target->bytes = source->bytes;
    target->length = source->length;
    release_descriptor(source);
    write_block_entry(target);
    return target;
  }

  // 3. Not longer: the value fits where the target stands.
  if (source->length <= target->length) {
    copy_bytes(target->bytes, source->bytes, source->length);
    target->length = source->length;
    return finish_set(target, source);
  }

  // 4. Longer.
  lengthen(s, target, source);
  return finish_set(target, source);
}

rt_string* string_add(rt_string* a, rt_string* b) {
  if (b->length == 0) return a;
  if (a->length == 0) return b;
  const int64_t sum = int64_t{a->length} + b->length;
  if (sum > INT32_MAX) out_of_string_memory(error_heap);
  rt_string* result = string_new(static_cast<uint32_t>(sum), true);
  // string_new may have packed or moved the heap: a's and b's bytes are read only now.
  copy_bytes(result->bytes, a->bytes, a->length);
  copy_bytes(result->bytes + a->length, b->bytes, b->length);
  if (a->is_temp) string_free(a);
  // The same temporary on both sides is freed once.
  if (b->is_temp && b != a) string_free(b);
  return result;
}

int32_t string_equal(const rt_string* a, const rt_string* b) {
  if (a->length != b->length) return 0;
  if (a->length == 0) return -1;
  return std::memcmp(a->bytes, b->bytes, static_cast<size_t>(a->length)) == 0 ? -1 : 0;
}

int32_t string_not_equal(const rt_string* a, const rt_string* b) {
  return string_equal(a, b) == 0 ? -1 : 0;
}

void string_free(rt_string* str) {
  if (str == nullptr) return;
  StringSystem& s = string_system();
  // This program binds no string to a file record; there is nothing to release.
  if (str->record_link != nullptr) str->record_link = nullptr;

  if (str->temp_index != 0) {
    s.temp_list[str->temp_index] = vacated_slot();
    // Slot 0 holds null, which ends this walk.
    while (s.temp_list[s.temp_next - 1] == vacated_slot())
      --s.temp_next;
  }

  if (str->is_fixed || str->is_readonly) {
    release_descriptor(str);
    return;
  }

  if (str->in_block) {
    s.block_list[str->list_index] = vacated_slot();
    if (str->list_index == s.block_list_next - 1) --s.block_list_next;
  } else {
    s.heap_list[str->list_index] = vacated_slot();
    while (s.heap_list_next > 0 && s.heap_list[s.heap_list_next - 1] == vacated_slot())
      --s.heap_list_next;
    if (s.heap_list_next > 0) {
      // The space after the newest live string is free again, with its 32 spare bytes.
      const rt_string* last = s.heap_list[s.heap_list_next - 1];
      const uint64_t top =
          static_cast<uint64_t>(last->bytes - s.heap) + last->length + heap_spare_bytes;
      s.heap_top = static_cast<uint32_t>(std::min<uint64_t>(top, s.heap_size));
    } else {
      s.heap_top = 0;
    }
  }
  release_descriptor(str);
}

int32_t string_cleanup(uint32_t mark, int32_t value) {
  StringSystem& s = string_system();
  // Slot 0 is never a temporary's; a mark below 1 means "everything".
  mark = std::max<uint32_t>(mark, 1);
  if (s.temp_next <= mark) return value;
  while (s.temp_next > mark) {
    --s.temp_next;
    rt_string* str = s.temp_list[s.temp_next];
    if (str != vacated_slot()) string_free(str);
  }
  // string_free's trim may have walked on through vacated slots below the mark. The next
  // statement's temporaries must land at or above its mark, or its cleanup would miss them.
  s.temp_next = mark;
  return value;
}

uint32_t temp_next() {
  return string_system().temp_next;
}

rt_string* empty_string() {
  return string_system().empty;
}

rt_string* one_space_string() {
  return string_system().one_space;
}
