// The history of the rows that leave the console, and the view that scrolls back through it,
// without any window-system call.
//
// The console hands over each row that leaves the top of the shown page (console.h's
// RowLeavingHook) on the program thread; the history keeps the newest `capacity` of them in
// a ring whose slots never move: row n (counted from the first row ever kept) lives in slot
// n % capacity, so keeping a row copies only that row. The frame builder reads rows on
// another thread while the program thread adds them: every word goes in with an atomic release
// store and out with an acquire load (plain moves on x86), the writer says which row a slot
// is becoming before it writes, and a reader checks afterwards that the slot it read was not
// taken over meanwhile.
// Nothing here waits: printing never stands still for the window.
//
// The view is one number, the line at its top, in a line space that runs through the
// history's rows and on into the page's rows: line `kept()` is the page's row 1. At the
// bottom the view follows the page; scrolled back it stays on its line while new rows come
// in, so the text on view stays where it is, until that line leaves a full history and the
// view moves on to the oldest row.
//
// The ring may keep more rows than the user asked to scroll back through: the screen reader
// reads the rows that left since it last spoke from here, also with `--history 0`. The view,
// its marker and its keys reach only the user's rows (limit_view).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr int32_t default_history_rows = 2000;
inline constexpr int32_t max_history_rows = 100000;
// Rows kept for the screen reader whatever the user's history: more than output that never
// stops prints between two of its updates (a quarter of a second at most).
inline constexpr int32_t reader_history_rows = 1024;

// The rows of `--history ROWS`: a whole number from 0 to max_history_rows in plain decimal
// digits; none for anything else.
std::optional<int32_t> parse_history_rows(const std::string& text);

class History {
 public:
  static constexpr int64_t at_bottom = -1;  // the view follows the page

  // An empty history of `capacity` rows of `columns` cells, all of them on view; 0 keeps
  // nothing. Before any other thread uses it. False when the memory is not there (then it
  // keeps nothing).
  bool reset(int32_t capacity, int32_t columns);
  // The view, its marker and its keys reach only the newest `rows` rows of the ring (0: the
  // view never leaves the page). Before any other thread uses it.
  void limit_view(int32_t rows) { view_rows_ = std::clamp(rows, 0, capacity_); }

  int32_t capacity() const { return capacity_; }
  int32_t columns() const { return columns_; }
  // Whether the user has a history to scroll back through.
  bool enabled() const { return view_rows_ > 0; }

  // Program thread: keeps a row of `columns` (character, attribute) pairs, cut or padded with
  // blanks to the history's width; the oldest row goes when the ring is full.
  void keep(const uint8_t* cells, int32_t columns, bool wrapped);
  // Program thread: the newest `rows` rows kept are on the page again (a line being typed
  // took back the echo that scrolled them off). Rows a full ring let go for them stay gone.
  void take_back(int64_t rows);

  // Any thread. Rows kept so far (the line number of the page's row 1) and the oldest line
  // the view reaches; rows held counts those the view reaches.
  int64_t kept() const { return kept_.load(std::memory_order_acquire); }
  int64_t oldest() const { return oldest(kept()); }
  int64_t oldest(int64_t kept) const;  // with `kept` as read by the caller
  // The oldest line the ring still holds, on view or not: read() reads from here on.
  int64_t ring_oldest(int64_t kept) const;
  int64_t held() const {
    const int64_t kept_now = kept();
    return kept_now - oldest(kept_now);
  }

  // Copies line `line` into `cells`, `columns` pairs (cut, or padded with blanks); false when
  // the history does not hold it (never kept, or gone while it was read), and then `cells`
  // are to be ignored.
  bool read(int64_t line, uint8_t* cells, int32_t columns, bool* wrapped = nullptr) const;

  // ---- The view (the window moves it, the frame builder reads it) ----

  // The view's top line; at_bottom while it follows the page.
  int64_t view_top() const { return view_top_.load(std::memory_order_relaxed); }
  // How many rows of the history are above the page's top row on view: 0 at the bottom.
  int64_t rows_up() const { return rows_up(kept()); }
  // The same with `kept` rows kept, as read once by a caller that goes on with that number.
  int64_t rows_up(int64_t kept) const;
  // Moves the view by `rows` (negative: up, into the history), stopping at the oldest row
  // and at the bottom. True when it moved.
  bool scroll(int64_t rows);
  bool scroll_to_oldest();
  bool scroll_to_bottom();

 private:
  int32_t capacity_ = 0;
  int32_t view_rows_ = 0;  // the newest rows the view reaches
  int32_t columns_ = 0;
  size_t words_per_row_ = 0;
  std::unique_ptr<uint64_t[]> words_;   // capacity rows of columns pairs, padded to words;
                                        // shared, atomic access a word at a time
  size_t next_slot_ = 0;                // the slot of row kept(); the program thread's
  std::unique_ptr<uint8_t[]> wrapped_;  // per slot; shared, atomic access
  std::atomic<int64_t> kept_{0};        // rows ever kept; written by the program thread
  std::atomic<int64_t> writing_{-1};    // the row being written or last written
  std::atomic<int64_t> let_go_{0};      // lines below this were overwritten: never held again
  std::atomic<int64_t> taken_back_{0};  // take_back calls: a line number may be kept anew
  std::atomic<int64_t> view_top_{at_bottom};
};

// The one history of the program.
History& history();

// ---- Pure rules of the view ----

// The rows up of a view whose top line is `top`, with `kept` rows kept and `oldest` the
// oldest held: 0 at the bottom, and never beyond the oldest row.
int64_t view_rows_up(int64_t top, int64_t kept, int64_t oldest);
// The view's top line after moving it by `rows` from `rows_up` rows up; at_bottom once it
// reaches the page.
int64_t moved_view_top(int64_t rows_up, int64_t rows, int64_t kept, int64_t oldest);

// The cells on view `rows_up` rows up from a page with `kept` rows above it: the history's
// rows, then the page's first rows, `columns` x `rows` pairs into `out` (page_cells is the
// page as read, of the same size). A row no longer held (it left while the view was read)
// shows blank; the next picture shows the view as it is then.
void compose_view(const History& history, int64_t kept, int64_t rows_up, const uint8_t* page_cells,
                  int32_t columns, int32_t rows, uint8_t* out);

// The marker that shows how far up the view is: "[48/2000]", rows up over rows held.
std::string position_marker(int64_t rows_up, int64_t held);
// Its attribute: the console's grey and black swapped.
inline constexpr uint8_t position_marker_attribute = 0x70;
// Draws the marker into the top-right corner of composed cells.
void overlay_position_marker(uint8_t* cells, int32_t columns, int64_t rows_up, int64_t held);
