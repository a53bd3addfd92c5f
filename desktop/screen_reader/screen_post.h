// What the accessibility thread learns of the screen and the window, and how it learns it
// without sharing a lock with anyone: the frame builder posts a copy of the shown page's
// characters and cursor into a one-slot mailbox as it publishes a frame, and the window posts
// its focus and where the picture lies into atomics. Each post calls the thread's wake-up.
// Nothing is copied while no accessibility thread has asked for posts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Where the posted rows stand in the history's line numbers (history.h). The cells and `kept`
// agree: the builder read the count before and after copying the page, and copied again when
// a row left meanwhile.
struct ScreenPlace {
  int64_t kept = 0;     // rows that had left the page: the line number of the page's row 1
  int64_t rows_up = 0;  // how far the view is scrolled back: 0 at the bottom
  int64_t held = 0;     // rows the view can scroll back through
  bool operator==(const ScreenPlace&) const = default;
};

struct ScreenSnapshot {
  std::vector<uint8_t> characters;  // code page 437, columns x rows, row-major
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t cursor_column = 0;  // 0-based; -1 (and row -1) when the cursor is off the view
  int32_t cursor_row = 0;
  ScreenPlace place;
};

// Any thread; must not block: the accessibility thread's wake-up.
using ScreenWake = void (*)();

// Accessibility thread: from now on the builder posts the screen, the window its facts, and
// the next build posts the screen even if it has not changed since an earlier post.
void start_screen_posts(ScreenWake wake);
bool screen_posts_started();

// Frame builder: the text on view of the frame it publishes, as (character, attribute) pairs:
// the page, or scrolled back the history's rows above it. Posts only when a character, the
// cursor's cell, or the rows that left (at the bottom) or the view's top line (scrolled back)
// differ from the last post, so that rows coming in behind a still view post nothing;
// replaces a post not yet taken.
void post_screen(const uint8_t* cells, int32_t columns, int32_t rows, int32_t cursor_column,
                 int32_t cursor_row, const ScreenPlace& place = {});

// Accessibility thread: the newest post, or null; hand it back when done so the next post
// reuses its memory.
std::unique_ptr<ScreenSnapshot> take_screen();
void give_back_screen(std::unique_ptr<ScreenSnapshot> snapshot);

// The window's facts, posted by the main thread.
struct WindowFacts {
  std::atomic<uint64_t> window_id{0};  // the X window; 0 until it exists
  std::atomic<int32_t> focused{0};     // 1 while the window has the keyboard
  std::atomic<int32_t> view_x1{0};     // window pixels the picture covers (inclusive)
  std::atomic<int32_t> view_y1{0};
  std::atomic<int32_t> view_x2{639};
  std::atomic<int32_t> view_y2{399};
  // The copy selection shown, as cells first..last (row * columns + column); -1: none. Both
  // are stored before the wake-up, and a reader that sees them change reads them again.
  std::atomic<int32_t> selection_first{-1};
  std::atomic<int32_t> selection_last{-1};
};
WindowFacts& window_facts();

void post_window_id(uint64_t window_id);
void post_window_focus(bool focused);
void post_view_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void post_selection(int32_t first_cell, int32_t last_cell);  // -1, -1: none
