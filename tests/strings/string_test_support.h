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
#include "tests/strings/string_model.h"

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
    const std::string fault = string_stores_fault();
    if (fault.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fault;
  }
};

// A store that runs dry for a test; every other store is served by std::realloc.
inline StringStore failing_store = StringStore::heap;

inline void* failing_allocator(StringStore store, void* old_memory, size_t bytes) {
  if (store == failing_store) return nullptr;
  return std::realloc(old_memory, bytes);
}
