// The history's keys and wheel, and the hook that fills it. See window_scrollback.h.
#include "desktop/scrollback/window_scrollback.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <iterator>

#include "console/console.h"
#include "desktop/scrollback/history.h"
#include "frame/program_flags.h"
#include "platform/message_box.h"

namespace {

// The console's width: a page of another width is cut or padded to it.
constexpr int32_t history_columns = 80;
// A page is the print area's 24 rows, so the row at the edge stays in sight.
constexpr int64_t page_rows = 24;
// As VTE counts a notch for 25 rows: max(1, ceil(rows / 10)).
constexpr int64_t wheel_notch_rows = 3;

constexpr int32_t shift = 1;
constexpr int32_t ctrl = 2;

enum class Move { page_up, page_down, row_up, row_down, oldest, bottom };

struct HistoryKey {
  unsigned long keysym;
  int32_t modifiers;  // exactly these of Shift, Ctrl and Alt
  Move move;
};

// clang-format off
// The keypad's keys count too, with Num Lock off (with it on, Shift gives the same symbols).
constexpr HistoryKey history_keys[] = {
  /*  0 */ {XK_Prior, shift, Move::page_up},        {XK_KP_Prior, shift, Move::page_up},
  /*  2 */ {XK_Next, shift, Move::page_down},       {XK_KP_Next, shift, Move::page_down},
  /*  4 */ {XK_Up, shift | ctrl, Move::row_up},     {XK_KP_Up, shift | ctrl, Move::row_up},
  /*  6 */ {XK_Down, shift | ctrl, Move::row_down}, {XK_KP_Down, shift | ctrl, Move::row_down},
  /*  8 */ {XK_Home, shift, Move::oldest},          {XK_KP_Home, shift, Move::oldest},
  /* 10 */ {XK_End, shift, Move::bottom},           {XK_KP_End, shift, Move::bottom},
};
// clang-format on
static_assert(std::size(history_keys) == 12);

void move_view(Move move) {
  History& h = history();
  switch (move) {
    case Move::page_up:
      h.scroll(-page_rows);
      break;
    case Move::page_down:
      h.scroll(page_rows);
      break;
    case Move::row_up:
      h.scroll(-1);
      break;
    case Move::row_down:
      h.scroll(1);
      break;
    case Move::oldest:
      h.scroll_to_oldest();
      break;
    case Move::bottom:
      h.scroll_to_bottom();
      break;
  }
}

void keep_row(const uint8_t* cells, int32_t columns, bool wrapped) {
  history().keep(cells, columns, wrapped);
}

void take_back_rows(int64_t count) {
  history().take_back(count);
}

}  // namespace

bool start_history(int32_t rows, int32_t reader_rows) {
  // The ring's pages cost memory only once rows are written into them.
  const bool made = history().reset(std::max(rows, reader_rows), history_columns);
  history().limit_view(rows);
  const bool keeps = history().capacity() > 0;
  set_row_leaving_hook(keeps ? keep_row : nullptr);
  set_rows_returning_hook(keeps ? take_back_rows : nullptr);
  return made;
}

bool on_history_key(unsigned long keysym, int32_t modifiers) {
  if (!history().enabled()) return false;
  for (const HistoryKey& key : history_keys) {
    if (key.keysym != keysym || key.modifiers != modifiers) continue;
    // The paused picture stays the one from before the pause (the window presents nothing
    // newer), so a view moved now would not show until the pause ends.
    if (!flags().paused()) move_view(key.move);
    return true;
  }
  return false;
}

bool on_history_event(const XEvent& event) {
  if (!history().enabled() || (event.type != ButtonPress && event.type != ButtonRelease))
    return false;
  // The window reads the core buttons only: a smooth-scrolling touchpad reaches it as the
  // server's emulated wheel clicks, one per notch, and nothing else counts it again.
  const unsigned int button = event.xbutton.button;
  if (button != Button4 && button != Button5) return false;
  if (event.type == ButtonPress && !flags().paused() && !message_box_open())
    history().scroll(button == Button4 ? -wheel_notch_rows : wheel_notch_rows);
  return true;
}

void on_key_to_program() {
  if (history().enabled()) history().scroll_to_bottom();
}
