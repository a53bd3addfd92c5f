// Copy and paste in the window, as a text console offers them.
//
// Copying: a drag with the left button selects a stream of cells, a double-click a word, a
// triple-click a row (selection.h), on the history's rows on view as on the page's. The
// selection is anchored to its text (anchored_selection.h): it stays on it while the view
// moves and output scrolls, and may run from the history into the page. It is shown inverted
// where its lines are on view, in the window's picture only; the screen memory and the
// program never see it. On the release its text becomes the PRIMARY selection and the
// CLIPBOARD. A click elsewhere clears it, and so does a new frame under which its text
// differs or has left the history. Dragging past the picture's top or bottom edge scrolls the
// view a row every 50 ms while the pointer stays there, the selection running to the row at
// that edge.
//
// Pasting: the middle button pastes PRIMARY, Shift+Insert the CLIPBOARD. The text is typed
// through the window's key path, a key at a time as the key buffer has room, one slot always
// left for the user's own key, once no Shift, Ctrl or Alt is held; at most 4,096 characters.
// Typing, a focus change or a close request ends a paste; while a message box is open
// nothing is pasted.
//
// Main thread, inside the window library's loop, like the rest of the window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/copy_paste/selection.h"

typedef struct _XDisplay Display;  // as Xlib declares it
typedef union _XEvent XEvent;      // as Xlib declares it

// A text frame's cells: character and attribute byte per cell, row-major, and where its rows
// are among the history's lines.
struct FrameCells {
  const std::vector<uint8_t>* cells = nullptr;  // null: no frame
  int32_t columns = 0;
  int32_t rows = 0;
  int64_t top_line = 0;                        // the line of row 0
  int64_t page_line = 0;                       // the line of the page's first row
  const std::vector<uint8_t>* page = nullptr;  // the page's cells; null: `cells` are the page
};

// What copy and paste ask of the window, which knows its picture. References: every one is
// named where the struct is made, and none can be missing.
struct ClipboardWindow {
  FrameCells (&shown_cells)();  // the frame on the screen now
  // The cell under a window pixel of a frame of columns x rows; outside the picture none,
  // unless `clamp` asks for the nearest cell.
  std::optional<int32_t> (&cell_at)(int x, int y, int32_t columns, int32_t rows, bool clamp);
  // Where a window pixel row stands from the picture: -1 above its top, 1 below its bottom,
  // 0 beside or on it.
  int32_t (&past_edge)(int y);
  bool (&exists)();  // false once the window library has destroyed the window
  // The selection shown changed: cells first..last, or -1, -1 for none.
  void (&selection_changed)(int32_t first_cell, int32_t last_cell);
};

// Once the window exists: its selections and the events they need.
void install_window_clipboard(Display* display, unsigned long window, const ClipboardWindow& side);

// The window's mouse buttons, drags and selection events; false for any other event.
bool on_clipboard_event(const XEvent& event);

// Shift+Insert: types the CLIPBOARD's text. `time` is the key event's.
void paste_clipboard(unsigned long time);
// Drops what a paste has not typed yet.
void end_paste();

// What the picture shows selected now (the selection's part on the frame on the screen), and
// the frame's columns to draw it by.
struct ShownSelection {
  CellSpan span;
  int32_t columns = 0;
  int32_t rows = 0;
  bool operator==(const ShownSelection&) const = default;
};
std::optional<ShownSelection> shown_selection();

// A new frame is on its way to the screen: the selection's part on it is shown, and a change
// of its text, or a line of it gone from the history, clears it.
void selection_follow_frame(const FrameCells& frame);
// The selection changed since the picture was last drawn: the whole picture must be drawn.
bool selection_redraw_due();
void selection_drawn();
