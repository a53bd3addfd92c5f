// Number text speed: single_to_text over a million varied floats, as the bot would make
// them one statement at a time, beside a plain snprintf("%g") per value in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "strings/number_text.h"
#include "strings/rt_string.h"

namespace {

constexpr size_t value_count = 1'000'000;

// A mix of what reaches the console: short typed decimals, their sums, products and
// quotients, and values of any magnitude that end up in exponent form.
const std::vector<float>& varied_floats() {
  static const std::vector<float> values = [] {
    std::mt19937_64 random(1234);
    std::uniform_real_distribution<double> exponent(-30.0, 30.0);
    auto typed = [&] {
      const double whole = static_cast<double>(random() % 200001) - 100000.0;
      return static_cast<float>(whole / std::pow(10.0, static_cast<double>(random() % 5)));
    };
    std::vector<float> result;
    result.reserve(value_count);
    while (result.size() < value_count) {
      const float a = typed();
      const float b = typed();
      switch (random() % 4) {
        case 0:
          result.push_back(a);
          break;
        case 1:
          result.push_back(a + b);
          break;
        case 2:
          result.push_back(a * b);
          break;
        default:
          result.push_back(static_cast<float>(std::pow(10.0, exponent(random))));
          break;
      }
    }
    return result;
  }();
  return values;
}

// Each conversion is a statement: its temporary is released right after it.
void single_to_text_million(benchmark::State& state) {
  const std::vector<float>& values = varied_floats();
  reset_string_system();
  const uint32_t mark = temp_next();
  for (auto _ : state) {
    for (const float value : values) {
      rt_string* text = single_to_text(value);
      benchmark::DoNotOptimize(text->bytes[0]);
      string_cleanup(mark, 0);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(single_to_text_million)->Unit(benchmark::kMillisecond);

// The formatting core alone, into a buffer.
void format_single_million(benchmark::State& state) {
  const std::vector<float>& values = varied_floats();
  char text[number_text_capacity];
  for (auto _ : state) {
    for (const float value : values) {
      benchmark::DoNotOptimize(format_single(value, text));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(format_single_million)->Unit(benchmark::kMillisecond);

// The yardstick: one snprintf("%g") per value.
void snprintf_g_million(benchmark::State& state) {
  const std::vector<float>& values = varied_floats();
  char text[32];
  for (auto _ : state) {
    for (const float value : values) {
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%g", static_cast<double>(value)));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(snprintf_g_million)->Unit(benchmark::kMillisecond);

}  // namespace
