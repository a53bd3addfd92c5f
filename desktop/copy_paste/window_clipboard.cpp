// Copy and paste in the window: the mouse side of the selection, its picture, and the
// paste typed through the key path. See window_clipboard.h.
// clang-format off
#include <GL/freeglut.h>
// clang-format on

#include "desktop/copy_paste/window_clipboard.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/copy_paste/anchored_selection.h"
#include "desktop/keyboard_layouts/window_keys.h"
#include "desktop/scrollback/history.h"
#include "frame/program_flags.h"
#include "input/key_buffer.h"
#include "platform/message_box.h"
#include "platform/x11_selection.h"

namespace {

// Between two looks at the key buffer while a paste types: the program takes a key in a
// few milliseconds, so the buffer rarely runs dry.
constexpr unsigned int paste_interval_ms = 4;
// UTF-8 takes at most 4 bytes a character, and CR LF is one: enough for the 4,096 characters.
constexpr size_t paste_byte_cap = paste_character_cap * 4 + paste_character_cap;
// A drag held past the picture's top or bottom edge scrolls the view a row this often.
constexpr unsigned int edge_scroll_interval_ms = 50;

struct Clipboard {
  // The selection being made or shown.
  bool tracking = false;  // the left button went down on the picture and is still down
  TextPoint anchor;       // the cell it went down on
  SelectionUnit unit = SelectionUnit::cell;
  bool dragged = false;                 // a plain press moved off its cell: it selects
  std::optional<TextSpan> selected;     // on the history's lines
  std::vector<uint8_t> selected_cells;  // character and attribute of each, when selected
  int32_t columns = 0;                  // of the frames it was made on
  std::optional<ShownSelection> shown;  // its part on the frame on the screen
  bool redraw_due = false;              // the picture does not show the selection as it is
  ClickCounter clicks;
  // A drag past the picture's edge.
  int pointer_x = 0, pointer_y = 0;  // where the drag's pointer was last seen (window pixels)
  bool edge_timer_armed = false;
  // The paste.
  std::deque<uint8_t> keys;  // still to type
  bool feeding = false;      // the feed timer is armed
  bool paste_asked = false;  // a text was asked for and has not come
};
Clipboard clipboard;
std::optional<ClipboardWindow> window_side;  // the window's, given at install

bool holds_text(const FrameCells& frame) {
  return frame.cells != nullptr && frame.columns > 0 && frame.rows > 0 &&
         frame.cells->size() == static_cast<size_t>(frame.columns) * frame.rows * 2;
}

// The text a frame lets the selection read: the history's rows above its page, then its page.
TextLines lines_of(const FrameCells& frame) {
  return TextLines{&history(), frame.page_line, frame.page != nullptr ? frame.page : frame.cells,
                   frame.columns, frame.rows};
}

// The selection's part on the frame on the screen, and what follows from a change of it.
void show_on(const FrameCells& frame) {
  Clipboard& c = clipboard;
  std::optional<ShownSelection> shown;
  if (c.selected) {
    if (const std::optional<CellSpan> part =
            span_on_frame(*c.selected, frame.top_line, frame.columns, frame.rows)) {
      shown = ShownSelection{*part, frame.columns, frame.rows};
    }
  }
  if (c.shown == shown) return;
  c.shown = shown;
  c.redraw_due = true;
  window_side->selection_changed(shown ? shown->span.first : -1, shown ? shown->span.last : -1);
}

void clear_selection() {
  Clipboard& c = clipboard;
  c.selected.reset();
  c.selected_cells.clear();
  show_on(FrameCells{});
}

// ---- Selecting --------------------------------------------------------------------------------

std::optional<int32_t> cell_under(const FrameCells& frame, int x, int y, bool clamp) {
  return window_side->cell_at(x, y, frame.columns, frame.rows, clamp);
}

// Selects from the anchor to `point`, read through `frame`; a line no longer held selects
// nothing new.
void select_to(const FrameCells& frame, TextPoint point) {
  Clipboard& c = clipboard;
  const TextLines lines = lines_of(frame);
  const std::optional<TextSpan> span = text_span(lines, c.anchor, point, c.unit);
  if (!span) return;
  std::optional<std::vector<uint8_t>> cells = span_cells(lines, *span);
  if (!cells) return;
  c.selected = span;
  c.selected_cells = std::move(*cells);
  c.columns = frame.columns;
  show_on(frame);
}

void edge_scroll(int);

// The drag's pointer is past the picture's top or bottom: the view scrolls while it stays.
void arm_edge_scroll() {
  Clipboard& c = clipboard;
  if (c.edge_timer_armed || !window_side->exists()) return;
  c.edge_timer_armed = true;
  glutTimerFunc(edge_scroll_interval_ms, edge_scroll, 0);
}

// A row a tick, stopping at the oldest row and at the bottom; the selection runs to the row
// that the view now has at that edge, in the pointer's column.
void edge_scroll(int) {
  Clipboard& c = clipboard;
  c.edge_timer_armed = false;
  if (!c.tracking) return;
  const int32_t side = window_side->past_edge(c.pointer_y);
  if (side == 0) return;
  const FrameCells frame = window_side->shown_cells();
  if (!holds_text(frame)) return;
  History& h = history();
  // As the wheel: while paused the window keeps its picture, and a box owns the window.
  if (!flags().paused() && !message_box_open()) h.scroll(side);
  const int64_t kept = h.kept();
  const int64_t top = kept - h.rows_up(kept);
  const TextLines lines = lines_of(frame);
  const int64_t edge_line =
      std::clamp<int64_t>(side < 0 ? top : top + frame.rows - 1, lines.oldest(), lines.end() - 1);
  const std::optional<int32_t> cell = cell_under(frame, c.pointer_x, c.pointer_y, true);
  if (cell) {
    c.dragged = true;
    select_to(frame, TextPoint{edge_line, *cell % frame.columns});
  }
  arm_edge_scroll();
}

void on_left_press(const XButtonEvent& event) {
  Clipboard& c = clipboard;
  // The selection is made on the lines of the picture on the screen as the button goes down.
  const FrameCells frame = window_side->shown_cells();
  if (!holds_text(frame)) return;
  const std::optional<int32_t> cell = cell_under(frame, event.x, event.y, false);
  c.tracking = cell.has_value();
  c.dragged = false;
  c.pointer_x = event.x;
  c.pointer_y = event.y;
  if (!cell) {  // a bar beside the picture: it selects nothing, and the click clears
    c.clicks.forget();
    clear_selection();
    return;
  }
  const int32_t presses = c.clicks.press(static_cast<uint32_t>(event.time), *cell);
  c.anchor = point_on_frame(frame.top_line, frame.columns, *cell);
  c.unit = presses == 1   ? SelectionUnit::cell
           : presses == 2 ? SelectionUnit::word
                          : SelectionUnit::row;
  if (c.unit == SelectionUnit::cell) {
    clear_selection();  // a click clears; a drag from here selects
  } else {
    select_to(frame, c.anchor);
  }
}

void on_drag(const XMotionEvent& event) {
  Clipboard& c = clipboard;
  if (!c.tracking || (event.state & Button1Mask) == 0) return;
  c.pointer_x = event.x;
  c.pointer_y = event.y;
  // The rows on view may have moved since the press: the pointer selects on the lines the
  // picture shows now.
  const FrameCells frame = window_side->shown_cells();
  if (!holds_text(frame)) return;
  const std::optional<int32_t> cell = cell_under(frame, event.x, event.y, true);
  if (!cell) return;
  if (window_side->past_edge(event.y) != 0) arm_edge_scroll();
  const TextPoint point = point_on_frame(frame.top_line, frame.columns, *cell);
  if (c.unit == SelectionUnit::cell && !c.dragged && point == c.anchor) return;
  c.dragged = true;
  select_to(frame, point);
}

void on_left_release(const XButtonEvent& event) {
  Clipboard& c = clipboard;
  if (!c.tracking) return;
  c.tracking = false;
  if (!c.selected) return;
  const FrameCells frame = window_side->shown_cells();
  if (!holds_text(frame)) return;
  const std::string text = span_text(lines_of(frame), *c.selected);
  x11_own_selections(text, event.time);
}

void on_selection_lost(X11Selection selection) {
  // Another program's selection is the one to paste now; the highlight goes, as in terminals.
  if (selection == X11Selection::primary && !clipboard.tracking) clear_selection();
}

// ---- Pasting ----------------------------------------------------------------------------------

bool modifiers_held() {
  return window_key_modifiers() != 0;
}

void feed_paste(int) {
  Clipboard& c = clipboard;
  c.feeding = false;
  if (c.keys.empty()) return;
  if (message_box_open()) {
    end_paste();
    return;
  }
  // Keys typed while Shift or Ctrl is held would be other keys; the paste waits for them to go
  // up (Shift+Insert is still held as it starts).
  if (!modifiers_held()) {
    // One slot stays free: a key the user types ends the paste, and a full buffer would drop
    // that very key.
    for (int32_t room = key_buffer_room() - 1; room > 0 && !c.keys.empty(); --room) {
      type_pasted_key(c.keys.front());
      c.keys.pop_front();
    }
  }
  if (!c.keys.empty() && window_side->exists()) {
    c.feeding = true;
    glutTimerFunc(paste_interval_ms, feed_paste, 0);
  }
}

void on_pasted_text(X11Selection, const std::string& utf8) {
  Clipboard& c = clipboard;
  if (!c.paste_asked || message_box_open()) return;
  c.paste_asked = false;
  const std::vector<uint8_t> keys = pasted_keys(utf8);
  c.keys.assign(keys.begin(), keys.end());
  if (!c.feeding) feed_paste(0);
}

void paste(X11Selection selection, unsigned long time) {
  Clipboard& c = clipboard;
  end_paste();
  if (message_box_open()) return;
  // The pasted text is typed as it is, and the user's next key starts afresh.
  forget_key_sequence();
  c.paste_asked = true;
  x11_request_selection(selection, time, paste_byte_cap, on_pasted_text);
}

}  // namespace

void install_window_clipboard(Display* display, unsigned long window, const ClipboardWindow& side) {
  window_side.emplace(side);
  x11_install_selections(display, window);
  x11_on_selection_lost(on_selection_lost);
}

bool on_clipboard_event(const XEvent& event) {
  switch (event.type) {
    case ButtonPress:
      if (event.xbutton.button == Button1) on_left_press(event.xbutton);
      return true;
    case ButtonRelease:
      if (event.xbutton.button == Button1) on_left_release(event.xbutton);
      // Pasted where the button comes up, as terminals do.
      if (event.xbutton.button == Button2) paste(X11Selection::primary, event.xbutton.time);
      return true;
    case MotionNotify:
      on_drag(event.xmotion);
      return true;
    default:
      return x11_handle_selection_event(event);
  }
}

void paste_clipboard(unsigned long time) {
  paste(X11Selection::clipboard, time);
}

void end_paste() {
  Clipboard& c = clipboard;
  c.keys.clear();
  c.paste_asked = false;
}

std::optional<ShownSelection> shown_selection() {
  return clipboard.shown;
}

void selection_follow_frame(const FrameCells& frame) {
  Clipboard& c = clipboard;
  if (!c.selected) return;
  if (holds_text(frame) && frame.columns == c.columns &&
      span_still_selected(lines_of(frame), *c.selected, c.selected_cells)) {
    show_on(frame);
    return;
  }
  c.tracking = false;
  clear_selection();
}

bool selection_redraw_due() {
  return clipboard.redraw_due;
}

void selection_drawn() {
  clipboard.redraw_due = false;
}
