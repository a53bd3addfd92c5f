// Long runs of statements against a plain std::string model of the same variables
// (string_model.h), each statement drawn at random from a seed, so that a failure repeats.
// The runtime-strings fuzz target drives the same model from the fuzzer's bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/strings/string_model.h"
#include "tests/strings/string_test_support.h"

namespace {

class StringModelTest : public StringsTest {};

TEST_F(StringModelTest, VariablesKeepTheirValuesThroughRandomStatements) {
  int grown = 0;
  for (const uint64_t seed : {1u, 2u, 3u}) {
    reset_string_system();
    std::mt19937_64 random(seed);
    StringModel model([&random](uint64_t bound) { return random() % bound; });
    for (int statement = 0; statement < 3000; ++statement) {
      const std::string fault = model.statement();
      ASSERT_EQ(fault, "") << "seed " << seed << ", statement " << statement;
      if (statement % 32 == 0) {
        ASSERT_EQ(model.values_fault(), "") << "seed " << seed << ", statement " << statement;
      }
    }
    ASSERT_EQ(model.values_fault(), "") << "seed " << seed << " at the end";
    grown += sys().heap_size > first_heap_size;
  }
  // The runs are meant to reach packing and growth: make sure they still do.
  EXPECT_EQ(grown, 3);
}

}  // namespace
