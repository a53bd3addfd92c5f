// Figures of the soak (tests/bot/soak_driver.h): 20,000 and 300,000 commands through the
// window-free bot, and how the string heap and the time per command compare between the
// first and the last thousand. The soak test asserts that the stores stop growing; this
// only measures.
//
// The reference of each figure is the same figure over the first thousand commands of the
// same run, so the ratios (last / first) say whether anything builds up over a long run.
//
// Run by hand from a release build: bot_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tests/bot/soak_driver.h"

namespace {

constexpr size_t window = 1000;

struct Window {
  double ns_per_command = 0;
  double heap_size = 0;  // largest
  double heap_top = 0;   // average
  double descriptors = 0;
};

Window measure(const std::vector<SoakSample>& samples, size_t first) {
  Window w;
  const size_t last = std::min(first + window, samples.size() - 1);
  w.ns_per_command = static_cast<double>(samples[last].at_ns - samples[first].at_ns) /
                     static_cast<double>(last - first);
  for (size_t i = first; i < last; ++i) {
    w.heap_size = std::max(w.heap_size, static_cast<double>(samples[i].heap_size));
    w.heap_top += static_cast<double>(samples[i].heap_top) / static_cast<double>(last - first);
    w.descriptors = std::max(w.descriptors, static_cast<double>(samples[i].descriptors_in_use));
  }
  return w;
}

// The soak's 20,000 commands, and a run long enough for the heap to fill with the space
// that assignments leave behind and be packed once.
void BM_Soak(benchmark::State& state) {
  const auto commands = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    const SoakRun run = run_soak(commands, 2026);
    if (!run.finished || run.samples.size() != commands) {
      state.SkipWithError("the soak stalled");
      return;
    }
    // The first thousand includes sign-up; the last ends one command before the end, whose
    // finish has no sample after it.
    const Window first = measure(run.samples, 0);
    const Window last = measure(run.samples, run.samples.size() - window - 1);
    state.counters["first_us_per_command"] = first.ns_per_command / 1000;
    state.counters["last_us_per_command"] = last.ns_per_command / 1000;
    state.counters["time_ratio_last_to_first"] = last.ns_per_command / first.ns_per_command;
    state.counters["first_heap_bytes"] = first.heap_size;
    state.counters["last_heap_bytes"] = last.heap_size;
    state.counters["heap_ratio_last_to_first"] = last.heap_size / first.heap_size;
    state.counters["first_heap_top"] = first.heap_top;
    state.counters["last_heap_top"] = last.heap_top;
    // heap_top creeps up between packings: a variable that outgrows its place moves to the
    // top and leaves a vacated slot behind. Its peak and its falls (packings) say whether
    // it stays bounded.
    double peak = 0;
    int packings = 0;
    for (size_t i = 1; i < run.samples.size(); ++i) {
      peak = std::max(peak, static_cast<double>(run.samples[i].heap_top));
      if (run.samples[i].heap_top * 2 < run.samples[i - 1].heap_top) ++packings;
    }
    state.counters["heap_top_peak"] = peak;
    state.counters["heap_top_falls"] = packings;
    state.counters["first_descriptors"] = first.descriptors;
    state.counters["last_descriptors"] = last.descriptors;
  }
}
BENCHMARK(BM_Soak)->Arg(20000)->Arg(300000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
