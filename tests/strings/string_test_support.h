// Shared by the string tests: a fresh string system per test, boxes said on stderr, and a
// check of every invariant the stores keep.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/program_flags.h"
#include "platform/message_box.h"
#include "strings/rt_string.h"
#include "strings/string_system.h"

class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_flags();
    reset_string_system();
    set_message_box_handler([](const BoxRequest& request) {
      // Death tests only see what the child writes.
      std::fprintf(stderr, "[%s] %s\n", request.title.c_str(), request.text.c_str());
      return BoxAnswer::ok;
    });
  }
  void TearDown() override {
    set_message_box_handler(nullptr);
    reset_string_system();
    reset_flags();
  }

  static StringSystem& sys() { return string_system(); }

  // A permanent heap string holding the text, made the way the bot makes its variables.
  static rt_string* variable(const char* text) {
    return string_set(string_new(0, false), string_new_text(text));
  }

  static std::string text_of(const rt_string* s) {
    if (s->length == 0) return {};
    return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
  }

  static uint32_t heap_offset(const rt_string* s) {
    return static_cast<uint32_t>(s->bytes - sys().heap);
  }
  static uint32_t block_offset(const rt_string* s) {
    return static_cast<uint32_t>(s->bytes - sys().block);
  }

  // The {length, offset} entry of a permanent data-block string, as low memory holds it.
  static std::pair<uint16_t, uint16_t> entry_at(uint32_t offset) {
    uint16_t entry[2];
    std::memcpy(entry, sys().block + offset, sizeof(entry));
    return {entry[0], entry[1]};
  }

  // Every invariant of the lists and stores.
  static ::testing::AssertionResult stores_consistent() {
    const StringSystem& s = sys();
    uint64_t end_of_previous = 0;
    for (uint32_t slot = 0; slot < s.heap_list_next; ++slot) {
      const rt_string* str = s.heap_list[slot];
      if (str == vacated_slot()) continue;
      if (str->list_index != slot || str->in_block || str->is_fixed || str->is_readonly)
        return ::testing::AssertionFailure() << "heap slot " << slot << " is not its string's";
      const uint64_t offset = heap_offset(str);
      if (offset < end_of_previous)
        return ::testing::AssertionFailure() << "heap slot " << slot << " is out of order";
      end_of_previous = offset + str->length;
    }
    if (end_of_previous > s.heap_top || s.heap_top > s.heap_size)
      return ::testing::AssertionFailure() << "heap_top " << s.heap_top << " below live bytes";

    end_of_previous = 0;
    for (uint32_t slot = 0; slot < s.block_list_next; ++slot) {
      const rt_string* str = s.block_list[slot];
      if (str == vacated_slot()) continue;
      if (str->list_index != slot || !str->in_block)
        return ::testing::AssertionFailure() << "block slot " << slot << " is not its string's";
      const uint64_t offset = block_offset(str);
      if (offset < end_of_previous || offset < data_block_first_byte)
        return ::testing::AssertionFailure() << "block slot " << slot << " is out of order";
      end_of_previous = offset + str->length;
      if (str->block_entry != nullptr &&
          entry_at(str->block_entry_offset) !=
              std::pair<uint16_t, uint16_t>(str->length, static_cast<uint16_t>(offset)))
        return ::testing::AssertionFailure() << "block slot " << slot << " has a stale entry";
    }
    if (end_of_previous > s.block_top || s.block_top > s.block_stack)
      return ::testing::AssertionFailure() << "block_top below live bytes or above entries";

    if (s.temp_list[0] != nullptr) return ::testing::AssertionFailure() << "temp slot 0 used";
    for (uint32_t slot = 1; slot < s.temp_next; ++slot) {
      const rt_string* str = s.temp_list[slot];
      if (str == vacated_slot()) continue;
      if (str == nullptr || !str->is_temp || str->temp_index != slot)
        return ::testing::AssertionFailure() << "temp slot " << slot << " is not its string's";
    }
    return ::testing::AssertionSuccess();
  }
};

// A store that runs dry for a test; every other store is served by std::realloc.
inline StringStore failing_store = StringStore::heap;

inline void* failing_allocator(StringStore store, void* old_memory, size_t bytes) {
  if (store == failing_store) return nullptr;
  return std::realloc(old_memory, bytes);
}
