/*
 * Hands screen copies from the frame builder to the accessibility thread through two atomic slots.
 * A posted snapshot goes into `pending`, is taken out by exchange, and returns through `spare` for
 * the next post to refill, so one side owns it at a time. The `last_*` fields belong to the
 * builder alone and let it skip a screen that has not changed. Window facts go into separate
 * atomics and need no snapshot.
 */
#include "desktop/screen_reader/screen_post.h"

#include <new>

namespace {

struct Posts {
  std::atomic<ScreenWake> wake{nullptr};
  std::atomic<ScreenSnapshot*> pending{nullptr};  // posted, not yet taken
  std::atomic<ScreenSnapshot*> spare{nullptr};    // taken and given back, for reuse
  std::atomic<bool> post_next{false};             // post even an unchanged screen

  // The builder's own: what it last posted.
  std::vector<uint8_t> last_characters;
  int32_t last_columns = 0;
  int32_t last_cursor_column = -1;
  int32_t last_cursor_row = -1;
  int64_t last_line = -1;  // the rows that left at the bottom, the view's top line scrolled back
  bool last_at_bottom = true;
};

// Lives for the whole process: the builder may post while the process ends.
Posts& posts() {
  static Posts& instance = *new Posts;
  return instance;
}

// Called by the builder for a replaced post and by the reader for one given back. The slot holds
// one snapshot; when it is full, this one is freed.
void recycle(ScreenSnapshot* snapshot) {
  ScreenSnapshot* none = nullptr;
  if (!posts().spare.compare_exchange_strong(none, snapshot)) delete snapshot;
}

void wake() {
  // The local pointer hides the function's name, so this calls the registered wake-up, and does
  // nothing before one is registered.
  if (const ScreenWake wake = posts().wake.load(std::memory_order_acquire)) wake();
}

}  // namespace

void start_screen_posts(ScreenWake wake) {
  // Set before the release store below, so a builder that sees the wake-up also sees the request
  // for a full post.
  posts().post_next.store(true);
  posts().wake.store(wake, std::memory_order_release);
}

bool screen_posts_started() {
  return posts().wake.load(std::memory_order_acquire) != nullptr;
}

void post_screen(const uint8_t* cells, int32_t columns, int32_t rows, int32_t cursor_column,
                 int32_t cursor_row, const ScreenPlace& place) {
  Posts& p = posts();
  if (!screen_posts_started()) return;
  const size_t count = static_cast<size_t>(columns) * rows;
  // Both are the line number of the top row shown.
  const bool at_bottom = place.rows_up == 0;
  // With kept 500 and rows_up 20 this is 480; a row coming in behind a still view makes it 501 -
  // 21, still 480.
  const int64_t line = place.kept - place.rows_up;
  // The exchange stands first so that every call reaching it uses up the request.
  const bool same = !p.post_next.exchange(false) && p.last_columns == columns &&
                    p.last_at_bottom == at_bottom && p.last_line == line &&
                    p.last_cursor_column == cursor_column && p.last_cursor_row == cursor_row &&
                    p.last_characters.size() == count && [&] {
                      for (size_t i = 0; i < count; ++i)
                        if (p.last_characters[i] != cells[i * 2]) return false;
                      return true;
                    }();
  if (same) return;

  ScreenSnapshot* snapshot = p.spare.exchange(nullptr);
  try {
    if (snapshot == nullptr) snapshot = new ScreenSnapshot;
    snapshot->characters.resize(count);
    for (size_t i = 0; i < count; ++i)
      snapshot->characters[i] = cells[i * 2];
    p.last_characters = snapshot->characters;
  } catch (const std::bad_alloc&) {
    // The reader keeps the screen it has; the next build tries again.
    delete snapshot;
    // The request flag is already used up, so emptying this is what makes the next build differ
    // and post.
    p.last_characters.clear();
    return;
  }
  snapshot->columns = columns;
  snapshot->rows = rows;
  snapshot->cursor_column = cursor_column;
  snapshot->cursor_row = cursor_row;
  snapshot->place = place;
  p.last_at_bottom = at_bottom;
  p.last_line = line;
  p.last_columns = columns;
  p.last_cursor_column = cursor_column;
  p.last_cursor_row = cursor_row;
  // Published only once fully filled in; an untaken older post comes back here for reuse.
  if (ScreenSnapshot* replaced = p.pending.exchange(snapshot)) recycle(replaced);
  wake();
}

std::unique_ptr<ScreenSnapshot> take_screen() {
  return std::unique_ptr<ScreenSnapshot>(posts().pending.exchange(nullptr));
}

void give_back_screen(std::unique_ptr<ScreenSnapshot> snapshot) {
  if (snapshot) recycle(snapshot.release());
}

WindowFacts& window_facts() {
  static WindowFacts& facts = *new WindowFacts;
  return facts;
}

void post_window_id(uint64_t window_id) {
  window_facts().window_id.store(window_id);
  wake();
}

void post_window_focus(bool focused) {
  // Wakes the reader only when the stored value changes.
  if (window_facts().focused.exchange(focused ? 1 : 0) != (focused ? 1 : 0)) wake();
}

void post_view_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  WindowFacts& facts = window_facts();
  facts.view_x1.store(x1, std::memory_order_relaxed);
  facts.view_y1.store(y1, std::memory_order_relaxed);
  facts.view_x2.store(x2, std::memory_order_relaxed);
  facts.view_y2.store(y2, std::memory_order_relaxed);
}

void post_selection(int32_t first_cell, int32_t last_cell) {
  WindowFacts& facts = window_facts();
  facts.selection_first.store(first_cell);
  facts.selection_last.store(last_cell);
  wake();
}
