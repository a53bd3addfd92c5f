// Figures for the two string paths every statement of the bot walks: assigning an
// expression's temporary to a variable (the take-over) and the create-temporaries-then-
// cleanup cycle. Each runs beside the same work done with std::string, in the same binary.
//
// Run by hand from a release build: strings_bench --benchmark_filter=String
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "strings/rt_string.h"

namespace {

const std::string source_text(4096, 'x');

// A temporary the size of an expression result, handed to a variable.
void BM_StringTakeOver_rt_string(benchmark::State& state) {
  reset_string_system();
  const auto length = static_cast<uint32_t>(state.range(0));
  rt_string* variable = string_new(0, false);
  const uint32_t mark = temp_next();
  for (auto _ : state) {
    rt_string* temporary = string_new(length, true);
    std::memcpy(temporary->bytes, source_text.data(), length);
    string_set(variable, temporary);
    benchmark::DoNotOptimize(variable->bytes);
    string_cleanup(mark, 0);
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_StringTakeOver_rt_string)->Arg(16)->Arg(64)->Arg(256);

void BM_StringTakeOver_std_string(benchmark::State& state) {
  const auto length = static_cast<size_t>(state.range(0));
  std::string variable;
  for (auto _ : state) {
    std::string temporary(source_text.data(), length);
    variable = std::move(temporary);
    benchmark::DoNotOptimize(variable.data());
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_StringTakeOver_std_string)->Arg(16)->Arg(64)->Arg(256);

// One say statement's worth of text: three literals joined, then the statement's cleanup.
constexpr const char* greeting = "<Pilo-Bot> Hello, ";
constexpr const char* user_name = "Grace Hopper";
constexpr const char* question = "! How can I help you today?";

void BM_StringStatementCycle_rt_string(benchmark::State& state) {
  reset_string_system();
  const uint32_t mark = temp_next();
  for (auto _ : state) {
    rt_string* line = string_add(string_add(string_new_text(greeting), string_new_text(user_name)),
                                 string_new_text(question));
    benchmark::DoNotOptimize(line->bytes);
    string_cleanup(mark, 0);
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_StringStatementCycle_rt_string);

void BM_StringStatementCycle_std_string(benchmark::State& state) {
  for (auto _ : state) {
    std::string a(greeting);
    std::string b(user_name);
    std::string c(question);
    std::string line = std::move(a) + b + c;
    benchmark::DoNotOptimize(line.data());
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_StringStatementCycle_std_string);

}  // namespace
