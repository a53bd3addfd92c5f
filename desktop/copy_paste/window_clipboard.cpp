// Copy and paste in the window: the mouse side of the selection, its picture, and the
// paste typed through the key path. See window_clipboard.h.
// clang-format off
#include <GL/freeglut.h>
// clang-format on

#include "desktop/copy_paste/window_clipboard.h"

#include <X11/Xlib.h>

#include <deque>
#include <string>
#include <vector>

#include "desktop/keyboard_layouts/window_keys.h"
#include "input/key_buffer.h"
#include "platform/message_box.h"
#include "platform/x11_selection.h"

namespace {

// Between two looks at the key buffer while a paste types: the program takes a key in a
// few milliseconds, so the buffer rarely runs dry.
constexpr unsigned int paste_interval_ms = 4;
// UTF-8 takes at most 4 bytes a character, and CR LF is one: enough for the 4,096 characters.
constexpr size_t paste_byte_cap = paste_character_cap * 4 + paste_character_cap;

struct Clipboard {
  // The selection being made or shown.
  bool tracking = false;  // the left button went down on the picture and is still down
  int32_t anchor = 0;     // the cell it went down on
  SelectionUnit unit = SelectionUnit::cell;
  bool dragged = false;          // a plain press moved off its cell: it selects
  std::optional<CellSpan> span;  // shown selected
  std::vector<uint8_t> cells;    // character and attribute of each cell when it was selected
  ScreenCells screen;            // their characters, which the selection is made of
  bool redraw_due = false;       // the picture does not show the selection as it is
  ClickCounter clicks;
  // The paste.
  std::deque<uint8_t> keys;  // still to type
  bool feeding = false;      // the feed timer is armed
  bool paste_asked = false;  // a text was asked for and has not come
};
Clipboard clipboard;
ClipboardWindow window_side;

ScreenCells characters_of(const std::vector<uint8_t>& cells, int32_t columns, int32_t rows) {
  ScreenCells screen{columns, rows, {}};
  screen.characters.reserve(cells.size() / 2);
  for (size_t i = 0; i < cells.size(); i += 2)
    screen.characters.push_back(cells[i]);
  return screen;
}

void show(std::optional<CellSpan> span) {
  Clipboard& c = clipboard;
  if (c.span == span) return;
  c.span = span;
  c.redraw_due = true;
  window_side.selection_changed(span ? span->first : -1, span ? span->last : -1);
}

// ---- Selecting --------------------------------------------------------------------------------

std::optional<int32_t> cell_under(int x, int y, bool clamp) {
  const Clipboard& c = clipboard;
  return window_side.cell_at(x, y, c.screen.columns, c.screen.rows, clamp);
}

void select_to(int32_t point) {
  Clipboard& c = clipboard;
  show(selection_span(c.screen, c.anchor, point, c.unit));
}

void on_left_press(const XButtonEvent& event) {
  Clipboard& c = clipboard;
  // The selection is made in the picture on the screen, as it was when the button went down.
  const FrameCells frame = window_side.shown_cells();
  if (frame.cells == nullptr || frame.columns <= 0 || frame.cells->empty()) return;
  c.cells = *frame.cells;
  c.screen = characters_of(*frame.cells, frame.columns, frame.rows);
  const std::optional<int32_t> cell = cell_under(event.x, event.y, false);
  c.tracking = cell.has_value();
  c.dragged = false;
  if (!cell) {  // a bar beside the picture: it selects nothing, and the click clears
    c.clicks.forget();
    show(std::nullopt);
    return;
  }
  const int32_t presses = c.clicks.press(static_cast<uint32_t>(event.time), *cell);
  c.anchor = *cell;
  c.unit = presses == 1   ? SelectionUnit::cell
           : presses == 2 ? SelectionUnit::word
                          : SelectionUnit::row;
  if (c.unit == SelectionUnit::cell) {
    show(std::nullopt);  // a click clears; a drag from here selects
  } else {
    select_to(*cell);
  }
}

void on_drag(const XMotionEvent& event) {
  Clipboard& c = clipboard;
  if (!c.tracking || (event.state & Button1Mask) == 0) return;
  const std::optional<int32_t> cell = cell_under(event.x, event.y, true);
  if (!cell) return;
  if (c.unit == SelectionUnit::cell && !c.dragged && *cell == c.anchor) return;
  c.dragged = true;
  select_to(*cell);
}

void on_left_release(const XButtonEvent& event) {
  Clipboard& c = clipboard;
  if (!c.tracking) return;
  c.tracking = false;
  if (!c.span) return;
  const std::string text = selection_text(c.screen, *c.span);
  x11_own_selections(text, event.time);
}

void on_selection_lost(X11Selection selection) {
  // Another program's selection is the one to paste now; the highlight goes, as in terminals.
  if (selection == X11Selection::primary && !clipboard.tracking) show(std::nullopt);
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
  if (!c.keys.empty() && window_side.exists()) {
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
  window_side = side;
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
  const Clipboard& c = clipboard;
  if (!c.span) return std::nullopt;
  return ShownSelection{*c.span, c.screen.columns, c.screen.rows};
}

void selection_follow_frame(const FrameCells& frame) {
  Clipboard& c = clipboard;
  if (!c.span) return;
  bool same = frame.cells != nullptr && frame.columns == c.screen.columns &&
              frame.rows == c.screen.rows && frame.cells->size() == c.cells.size();
  for (int32_t i = c.span->first; same && i <= c.span->last; ++i) {
    const size_t at = static_cast<size_t>(i) * 2;
    same = (*frame.cells)[at] == c.cells[at] && (*frame.cells)[at + 1] == c.cells[at + 1];
  }
  if (same) return;
  c.tracking = false;
  show(std::nullopt);
}

bool selection_redraw_due() {
  return clipboard.redraw_due;
}

void selection_drawn() {
  clipboard.redraw_due = false;
}
