// The frame builder: turns the shown text page into 32-bit pixel frames for the window.
//
// build_software_frame() runs on the main-loop thread every second tick. It claims one of
// the three display_frame records (display/display_frame.h), and when something visible
// changed since its last frame it starts from a copy of the newest finished frame, redraws
// only the cells whose look changed and publishes the record as ready. The display callback
// on the main thread takes the newest ready record over; the two sides meet only through
// the record states, the order counters and the ring's claim_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Builder state. The atomics are shared with other threads; the rest belongs to the
// main-loop thread, which is the only caller of build_software_frame().
struct FrameBuilder {
  // Advanced by the main-loop thread after every tick on which it would build; bit 3 gives
  // the text and cursor blink phases (8 builds on, 8 builds off).
  std::atomic<int32_t> frame_counter{0};
  std::atomic<int32_t> software_layer{1};  // display slot of the software frame; 0: not shown
  std::atomic<int32_t> blink_enabled{1};   // attribute bit 7 blinks; off: 16 backgrounds
  std::atomic<int32_t> screen_hidden{0};   // 1: build nothing at all

  // What the last text frame showed, so the next build can skip unchanged cells.
  std::unique_ptr<uint8_t[]> previous_cells;  // (character, attribute) pairs as drawn
  size_t previous_cells_length = 1;           // never a real cell count: first build sizes it
  uint32_t palette_snapshot[256] = {};        // the colours every cell is drawn with
  int32_t last_text_blink = 0;                // blink phases of the last text frame
  int32_t last_cursor_blink = 0;
  int32_t last_cursor_column = -1;  // 0-based cursor cell of the last text frame
  int32_t last_cursor_row = -1;

  // Scratch copy of the cells read by the running build: each cell is read from the shared
  // page exactly once, and the pair read is the pair compared, drawn and remembered.
  std::unique_ptr<uint8_t[]> current_cells;
  size_t current_cells_capacity = 0;  // bytes; only grows

  // Scrolled back into the history: the text on view, then the same with the position
  // marker over it, as drawn. Two buffers of view_cells_capacity / 2 bytes; only grows.
  std::unique_ptr<uint8_t[]> view_cells;
  size_t view_cells_capacity = 0;
};

FrameBuilder& frame_builder();

// Shorthand for the main-loop thread, which advances it.
std::atomic<int32_t>& frame_counter();

// One build step (see frame_builder.cpp). Never throws, never raises a runtime error.
void build_software_frame();

// Fresh builder state and an empty frame ring (all records free, orders from 1 again,
// pixels freed), and text_frame_valid cleared. For start-up and tests; no other thread may
// be using the ring.
void reset_frame_builder();

// Pixel rows of a cell that the text cursor covers, for cursor scan lines s to e in a cell
// of cell_height rows: rows first..last inclusive, or none when first > last.
struct CursorRows {
  int32_t first = 0;
  int32_t last = -1;
};
CursorRows cursor_rows(int32_t first_line, int32_t last_line, int32_t cell_height);
