// What a frame build costs, measured against copying one 640 x 400 frame.
//
//   nothing changed     must stay far below the copy: two block compares and no pixels
//   one typed character at most 1.5 x the copy: the copy plus two cells redrawn
//   full first build    at most 4 x the copy: all 2,000 cells drawn
//
// Run by hand, in a release build: display_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "console/console.h"
#include "display/display_frame.h"
#include "display/frame_builder.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"

namespace {

constexpr size_t frame_bytes = 640 * 400 * 4;

// A full 80 x 25 page of text with the cursor shown, in the phase that draws it.
void start_screen() {
  reset_flags();
  clear_conventional_memory();
  reset_console();
  set_screen_mode(0, 0, 0, 1);
  reset_frame_builder();
  image_record& page = *display_image();
  for (int i = 0; i < 80 * 25; ++i) {
    store_relaxed(page.pixels[i * 2], static_cast<uint8_t>('A' + i % 26));
    store_relaxed(page.pixels[i * 2 + 1], static_cast<uint8_t>(i % 2 == 0 ? 0x07 : 0x1E));
  }
  store_relaxed(page.cursor_visible, uint8_t{1});
  frame_counter().store(8);
}

// The display callback's part: the newest ready record is shown, older ones go back to
// free, so the builder always finds a free record.
void take_newest_frame() {
  FrameRing& ring = frame_ring();
  std::lock_guard<std::mutex> hold(ring.claim_mutex);
  int newest = -1;
  int64_t best = 0;
  for (int i = 0; i < 3; ++i) {
    const FrameState state = ring.frames[i].state.load();
    if ((state == FrameState::ready || state == FrameState::displaying) &&
        ring.frames[i].order.load() > best) {
      newest = i;
      best = ring.frames[i].order.load();
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (i != newest && ring.frames[i].state.load() != FrameState::building) {
      ring.frames[i].state.store(FrameState::free);
    }
  }
  if (newest >= 0) ring.frames[newest].state.store(FrameState::displaying);
}

void nothing_changed(benchmark::State& state) {
  start_screen();
  build_software_frame();
  take_newest_frame();
  for (auto _ : state) {
    build_software_frame();
    take_newest_frame();
  }
  reset_frame_builder();
}
BENCHMARK(nothing_changed);

// Echoing one key: one cell gets a character and the cursor moves one column on.
void one_typed_character(benchmark::State& state) {
  start_screen();
  image_record& page = *display_image();
  build_software_frame();
  take_newest_frame();
  int16_t column = 1;
  for (auto _ : state) {
    store_relaxed(page.pixels[(column - 1) * 2], static_cast<uint8_t>('a' + column % 26));
    column = static_cast<int16_t>(column % 79 + 1);
    store_relaxed(page.cursor_column, column);
    build_software_frame();
    take_newest_frame();
  }
  reset_frame_builder();
}
BENCHMARK(one_typed_character);

void full_first_build(benchmark::State& state) {
  start_screen();
  for (auto _ : state) {
    text_frame_valid().store(0);
    build_software_frame();
    take_newest_frame();
  }
  reset_frame_builder();
}
BENCHMARK(full_first_build);

void copy_one_frame(benchmark::State& state) {
  std::vector<uint8_t> from(frame_bytes, 1);
  std::vector<uint8_t> to(frame_bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), frame_bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(copy_one_frame);

}  // namespace
