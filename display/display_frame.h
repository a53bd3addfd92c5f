// The three software frame records shared by the frame builder (main-loop thread) and the
// display callback (main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

enum class FrameState : int32_t { free = 1, building = 2, ready = 3, displaying = 4 };

// Where a frame differs from an earlier one: the pixels of the rectangle x1..x2, y1..y2
// (inclusive) may differ from the frame of order `since`, the rest are equal to it. since 0
// compares with nothing: the whole frame is new. A window that holds frame `since` needs only
// that rectangle to show this one.
struct FrameChange {
  int64_t since = 0;
  int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;  // empty while x1 > x2

  void add(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (x1 > x2) {
      x1 = left, y1 = top, x2 = right, y2 = bottom;
      return;
    }
    x1 = left < x1 ? left : x1;
    y1 = top < y1 ? top : y1;
    x2 = right > x2 ? right : x2;
    y2 = bottom > y2 ? bottom : y2;
  }
};

struct display_frame {
  std::atomic<FrameState> state{FrameState::free};
  std::atomic<int64_t> order{0};  // next_frame_order when last claimed; larger is newer
  uint32_t* pixels = nullptr;     // 0xAARRGGBB, rows top first, no gaps
  int32_t width = 0;
  int32_t height = 0;
  int32_t capacity = 0;  // bytes allocated for pixels; only grows
  FrameChange change;    // set by the builder before it publishes the record
  // The text the frame shows, for copying out of the window: character and attribute byte
  // per cell, row-major, as the builder read them for this frame.
  std::vector<uint8_t> cells;
  int32_t columns = 0;
  int32_t rows = 0;
  // Where those rows are among the history's lines (desktop/scrollback/history.h), so that a
  // selection stays on its text: the line of row 0 and the line of the page's first row
  // (rows kept when built). Scrolled back the page's cells are kept too, for the lines below
  // the view; at the bottom `cells` are the page and `page_cells` is empty.
  int64_t top_line = 0;
  int64_t page_line = 0;
  std::vector<uint8_t> page_cells;
};

struct FrameRing {
  display_frame frames[3];
  std::atomic<int64_t> next_frame_order{1};
  std::atomic<int64_t> latest_frame_order{0};
  // The builder's claim and the display callback's take-over scan all three records and
  // then change states; this mutex makes each scan-and-claim one step against the other.
  std::mutex claim_mutex;
};

FrameRing& frame_ring();

constexpr int32_t no_frame = -1;  // an index into the ring for no record

// The record on display, no_frame before the first take-over. Only the display callback's
// take-over changes which one it is, so on the main thread the answer holds until the next.
inline int32_t displayed_frame(const FrameRing& ring) {
  for (int32_t i = 0; i < 3; ++i) {
    if (ring.frames[i].state.load() == FrameState::displaying) return i;
  }
  return no_frame;
}
