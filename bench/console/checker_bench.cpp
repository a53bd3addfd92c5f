// The live check of line input over a whole 255-character numeric line, the way the statement
// does it: after each of the 255 keystrokes the line typed so far is split into values and
// the value being typed is checked. The line is comma-separated numbers read for 256
// single-precision variables, so every split walks the whole prefix. The plain 3,840-byte memmove
// that the figures are compared with is BM_memmove_3840_bytes in print_bench.cpp, in the same
// binary and therefore the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "console/value_check.h"

namespace {

constexpr int32_t single_type = input_type_floating | 32;
constexpr size_t line_length = 255;

// Numbers of every shape the checker knows: fractions, signs, exponents at the limits.
std::string numeric_line() {
  const std::string values = "3.1415926,-271.8281,1.401298E-45,6.02E23,-.0005,3.402823E38,17,";
  std::string line;
  while (line.size() < line_length)
    line += values;
  line.resize(line_length);
  return line;
}

// What the statement does after a keystroke, minus the screen.
bool read_prefix(std::string_view line) {
  const LineSplit split = split_line(line, max_input_values, false);
  if (!split.accepted) return false;
  const auto last = static_cast<size_t>(split.value_count - 1);
  return check_value(split.values[last], single_type).accepted;
}

void BM_check_every_prefix_of_255_characters(benchmark::State& state) {
  const std::string line = numeric_line();
  for (size_t n = 1; n <= line.size(); ++n) {
    if (!read_prefix(std::string_view(line).substr(0, n))) {
      state.SkipWithError("the benchmark line is not acceptable input");
      return;
    }
  }
  for (auto _ : state) {
    bool all_accepted = true;
    for (size_t n = 1; n <= line.size(); ++n) {
      std::string_view prefix(line.data(), n);
      benchmark::DoNotOptimize(prefix);
      all_accepted &= read_prefix(prefix);
    }
    benchmark::DoNotOptimize(all_accepted);
  }
  state.counters["ns_per_keystroke"] =
      benchmark::Counter(static_cast<double>(state.iterations() * line.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_check_every_prefix_of_255_characters);

}  // namespace
