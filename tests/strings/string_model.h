// Random statements against a plain std::string model of the same variables, shared by the
// model test (seeded random choices) and the runtime-strings fuzz target (choices read from
// the fuzzer's bytes).
//
// Single situations are pinned by the other string tests; the faults that hurt are in the way
// situations follow each other: a take-over leaves a vacated slot that a later lengthening
// must see, packing moves a temporary that an assignment is about to copy, the heap grows
// while a concatenation still holds its operands, a cleanup to an inner mark must leave the
// outer statement's temporaries alone. Each statement here is drawn by the chooser; after its
// cleanup the stores must be consistent and every variable must hold what the model says.
//
// Nothing here depends on GoogleTest: faults come back as text, empty when all is well.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "strings/rt_string.h"
#include "strings/string_system.h"

// The first broken invariant of the lists and stores, or the empty text.
inline std::string string_stores_fault() {
  const StringSystem& s = string_system();
  const auto said = [](const char* what, uint32_t slot) {
    return std::string(what) + " " + std::to_string(slot);
  };
  uint64_t end_of_previous = 0;
  for (uint32_t slot = 0; slot < s.heap_list_next; ++slot) {
    const rt_string* str = s.heap_list[slot];
    if (str == vacated_slot()) continue;
    if (str->list_index != slot || str->in_block || str->is_fixed || str->is_readonly)
      return said("heap slot is not its string's:", slot);
    const uint64_t offset = static_cast<uint64_t>(str->bytes - s.heap);
    if (offset < end_of_previous) return said("heap slot out of address order:", slot);
    end_of_previous = offset + static_cast<uint64_t>(str->length);
  }
  if (end_of_previous > s.heap_top || s.heap_top > s.heap_size)
    return said("heap_top below the live bytes or past the heap:", s.heap_top);

  end_of_previous = 0;
  for (uint32_t slot = 0; slot < s.block_list_next; ++slot) {
    const rt_string* str = s.block_list[slot];
    if (str == vacated_slot()) continue;
    if (str->list_index != slot || !str->in_block)
      return said("block slot is not its string's:", slot);
    const uint64_t offset = static_cast<uint64_t>(str->bytes - s.block);
    if (offset < end_of_previous || offset < data_block_first_byte)
      return said("block slot out of address order:", slot);
    end_of_previous = offset + static_cast<uint64_t>(str->length);
    if (str->block_entry != nullptr) {
      uint16_t entry[2];
      std::memcpy(entry, s.block + str->block_entry_offset, sizeof(entry));
      if (entry[0] != str->length || entry[1] != offset)
        return said("block slot has a stale entry:", slot);
    }
  }
  if (end_of_previous > s.block_top || s.block_top > s.block_stack)
    return "block_top below the live bytes or above the entries";

  if (s.temp_list[0] != nullptr) return "temp slot 0 is used";
  for (uint32_t slot = 1; slot < s.temp_next; ++slot) {
    const rt_string* str = s.temp_list[slot];
    if (str == vacated_slot()) continue;
    if (str == nullptr || !str->is_temp || str->temp_index != slot)
      return said("temp slot is not its string's:", slot);
  }
  return {};
}

class StringModel {
 public:
  // Gives a number from 0 to bound - 1 (bound > 0).
  using Chooser = std::function<uint64_t(uint64_t bound)>;

  // Literals of every size up to a few heap pages, so that a run packs and grows the heap.
  static const std::vector<std::string>& literals() {
    static const std::vector<std::string> texts = [] {
      std::vector<std::string> result;
      uint64_t state = 99;
      for (int i = 0; i < 40; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        std::string text(static_cast<size_t>((state >> 33) % 24000),
                         static_cast<char>('a' + i % 26));
        result.push_back(text + std::to_string(i));
      }
      result.push_back("");
      return result;
    }();
    return texts;
  }

  explicit StringModel(Chooser choose) : choose_(std::move(choose)) {
    while (variables_.size() < 3)
      new_variable();
  }

  // One statement and its cleanup; the first broken invariant, or the empty text.
  std::string statement() {
    const uint32_t mark = temp_next();
    std::string fault;
    switch (choose_(12)) {
      case 0:
      case 1:
        new_variable();
        break;
      case 2:
        if (variables_.size() > 3) free_variable();
        break;
      case 3:
        leave_temporaries();
        break;
      case 4:
        fault = inner_statement();
        break;
      case 5:
        fault = compare();
        break;
      case 6:
        // Packing at any moment: no string may lose its bytes or its order.
        if (choose_(2) == 0) {
          heap_compact(0);
        } else {
          block_compact(0);
        }
        break;
      default:
        assign();
        break;
    }
    string_cleanup(mark, 0);
    if (!fault.empty()) return fault;
    if (temp_next() != mark) return "the cleanup left temp_next above the statement's mark";
    return string_stores_fault();
  }

  // The first variable whose value differs from the model, or the empty text.
  std::string values_fault() const {
    for (size_t k = 0; k < variables_.size(); ++k) {
      if (text_of(variables_[k]) != model_[k])
        return "variable " + std::to_string(k) + " lost its value";
    }
    return {};
  }

 private:
  static std::string text_of(const rt_string* s) {
    if (s->length == 0) return {};
    return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
  }

  // An expression operand: a literal, a fresh heap or data-block temporary, or a variable.
  rt_string* operand(std::string& value) {
    switch (choose_(4)) {
      case 0: {
        const std::string& literal = literals()[choose_(literals().size())];
        value = literal;
        return string_new_text(literal.c_str());
      }
      case 1: {
        value.assign(choose_(6000), static_cast<char>('A' + choose_(26)));
        rt_string* t = string_new(static_cast<uint32_t>(value.size()), true);
        if (!value.empty()) std::memcpy(t->bytes, value.data(), value.size());
        return t;
      }
      case 2: {
        value.assign(choose_(200), static_cast<char>('0' + choose_(10)));
        rt_string* t = string_new_in_block(static_cast<uint32_t>(value.size()), true);
        if (!value.empty()) std::memcpy(t->bytes, value.data(), value.size());
        return t;
      }
      default: {
        const size_t k = choose_(variables_.size());
        value = model_[k];
        return variables_[k];
      }
    }
  }

  void new_variable() {
    // One in five lives in the data block, as the permanent block strings do.
    variables_.push_back(choose_(5) == 0 ? string_new_in_block(0, false) : string_new(0, false));
    model_.emplace_back();
  }

  // v = a, or v = a + b.
  void assign() {
    const size_t k = choose_(variables_.size());
    std::string value;
    rt_string* result = operand(value);
    if (choose_(2) == 0) {
      std::string second;
      rt_string* b = operand(second);
      result = string_add(result, b);
      value += second;
    }
    // The data block holds 64 KiB in all; long values there would only test running dry.
    if (variables_[k]->in_block && value.size() > 2000) return;
    string_set(variables_[k], result);
    model_[k] = value;
  }

  void free_variable() {
    const size_t k = choose_(variables_.size());
    string_free(variables_[k]);
    variables_.erase(variables_.begin() + static_cast<std::ptrdiff_t>(k));
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // Temporaries that no operation consumes: only a cleanup releases them.
  void leave_temporaries() {
    std::string ignored;
    for (auto n = choose_(4); n > 0; --n)
      operand(ignored);
  }

  // A statement inside the statement (as line input cleans up inside its wait): its own
  // mark and cleanup must release its temporaries and keep the outer ones.
  std::string inner_statement() {
    leave_temporaries();
    std::vector<rt_string*> outer;
    const StringSystem& s = string_system();
    for (uint32_t slot = 1; slot < s.temp_next; ++slot)
      if (s.temp_list[slot] != vacated_slot()) outer.push_back(s.temp_list[slot]);
    const uint32_t inner_mark = temp_next();
    leave_temporaries();
    assign();
    string_cleanup(inner_mark, 0);
    if (temp_next() > inner_mark) return "an inner cleanup left temporaries above its mark";
    for (const rt_string* str : outer) {
      if (s.temp_list[str->temp_index] != str) return "an inner cleanup freed an outer temporary";
    }
    return {};
  }

  // string_equal and string_not_equal of two variables agree with the model.
  std::string compare() {
    const size_t a = choose_(variables_.size());
    const size_t b = choose_(variables_.size());
    const int32_t expected = model_[a] == model_[b] ? -1 : 0;
    if (string_equal(variables_[a], variables_[b]) != expected) return "string_equal is wrong";
    if (string_not_equal(variables_[a], variables_[b]) != ~expected)
      return "string_not_equal is wrong";
    return {};
  }

  Chooser choose_;
  std::vector<rt_string*> variables_;
  std::vector<std::string> model_;
};
