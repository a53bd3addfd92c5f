// Fuzz target: runtime strings. Statement after statement (set, add, take-over of
// temporaries, temporaries left for the cleanup, inner marks, comparisons, packing), each
// chosen by the fuzzer's bytes, against the std::string model of tests/strings/string_model.h,
// which the model test drives from a seeded random generator. Invariants: after every
// statement the stores and lists are consistent and temp_next is back at the mark; every
// variable holds what the model says.
#include "tests/fuzz/fuzz_input.h"
#include "tests/strings/string_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  reset_string_system();
  StringModel model([&input](uint64_t bound) {
    const uint64_t raw = bound > 256 ? input.bits<uint16_t>() : input.byte();
    return raw % bound;
  });
  int statement = 0;
  while (!input.empty()) {
    const std::string fault = model.statement();
    FUZZ_CHECK(fault.empty(), "statement %d: %s", statement, fault.c_str());
    ++statement;
  }
  const std::string fault = model.values_fault();
  FUZZ_CHECK(fault.empty(), "after %d statements: %s", statement, fault.c_str());
  return 0;
}
