// Long runs of statements against a plain std::string model of the same variables.
//
// The other string tests pin one situation each; the faults that hurt are in the way the
// situations follow each other: a take-over leaves a vacated slot that a later lengthening
// must see, packing moves a temporary that an assignment is about to copy, the heap grows
// while a concatenation still holds its operands. Here every statement is drawn at random
// (seeded, so a failure repeats) and after its cleanup the stores must be consistent and
// every variable must still hold what the model says.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/strings/string_test_support.h"

namespace {

// Literals of every size up to a few heap pages, so that a run packs and grows the heap.
const std::vector<std::string>& literals() {
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 random(99);
    std::vector<std::string> result;
    for (int i = 0; i < 40; ++i) {
      std::string text(random() % 24000, static_cast<char>('a' + i % 26));
      result.push_back(text + std::to_string(i));
    }
    result.push_back("");
    return result;
  }();
  return texts;
}

class StringModelTest : public StringsTest {
 protected:
  // An expression operand: a literal, a fresh heap or data-block temporary, or a variable.
  rt_string* operand(std::string& value) {
    switch (random_() % 4) {
      case 0: {
        const std::string& literal = literals()[random_() % literals().size()];
        value = literal;
        return string_new_text(literal.c_str());
      }
      case 1: {
        value.assign(random_() % 6000, static_cast<char>('A' + random_() % 26));
        rt_string* t = string_new(static_cast<uint32_t>(value.size()), true);
        if (!value.empty()) std::memcpy(t->bytes, value.data(), value.size());
        return t;
      }
      case 2: {
        value.assign(random_() % 200, static_cast<char>('0' + random_() % 10));
        rt_string* t = string_new_in_block(static_cast<uint32_t>(value.size()), true);
        if (!value.empty()) std::memcpy(t->bytes, value.data(), value.size());
        return t;
      }
      default: {
        const size_t k = random_() % variables_.size();
        value = model_[k];
        return variables_[k];
      }
    }
  }

  void new_variable() {
    // One in five lives in the data block, as the permanent block strings do.
    variables_.push_back(random_() % 5 == 0 ? string_new_in_block(0, false) : string_new(0, false));
    model_.emplace_back();
  }

  // v = a, or v = a + b.
  void assign() {
    const size_t k = random_() % variables_.size();
    std::string value;
    rt_string* result = operand(value);
    if (random_() % 2 == 0) {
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
    const size_t k = random_() % variables_.size();
    string_free(variables_[k]);
    variables_.erase(variables_.begin() + static_cast<std::ptrdiff_t>(k));
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // Temporaries that no operation consumes: only the cleanup releases them.
  void leave_temporaries() {
    std::string ignored;
    for (auto n = random_() % 4; n > 0; --n)
      operand(ignored);
  }

  ::testing::AssertionResult values_match() {
    for (size_t k = 0; k < variables_.size(); ++k) {
      if (text_of(variables_[k]) != model_[k])
        return ::testing::AssertionFailure() << "variable " << k << " lost its value";
    }
    return ::testing::AssertionSuccess();
  }

  void run(uint64_t seed, int statements) {
    random_.seed(seed);
    while (variables_.size() < 3)
      new_variable();
    for (int statement = 0; statement < statements; ++statement) {
      const uint32_t mark = temp_next();
      switch (random_() % 10) {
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
        default:
          assign();
          break;
      }
      string_cleanup(mark, 0);
      ASSERT_EQ(temp_next(), mark) << "seed " << seed << ", statement " << statement;
      ASSERT_TRUE(stores_consistent()) << "seed " << seed << ", statement " << statement;
      if (statement % 32 == 0) {
        ASSERT_TRUE(values_match()) << "seed " << seed << ", statement " << statement;
      }
    }
    ASSERT_TRUE(values_match()) << "seed " << seed << " at the end";
  }

  std::mt19937_64 random_;
  std::vector<rt_string*> variables_;
  std::vector<std::string> model_;
};

TEST_F(StringModelTest, VariablesKeepTheirValuesThroughRandomStatements) {
  int grown = 0;
  for (const uint64_t seed : {1u, 2u, 3u}) {
    variables_.clear();
    model_.clear();
    reset_string_system();
    run(seed, 1500);
    if (HasFatalFailure()) return;
    grown += sys().heap_size > first_heap_size;
  }
  // The runs are meant to reach packing and growth: make sure they still do.
  EXPECT_EQ(grown, 3);
}

}  // namespace
