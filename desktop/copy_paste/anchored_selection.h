// A selection anchored to its text, not to the window's rows, without any window-system call.
//
// Its ends are cells of the history's line space (desktop/scrollback/history.h): a line number
// names the same text while the view moves and output scrolls, first as a page row, then as a
// history row. The window reads lines through what a frame says of itself (TextLines): lines
// above the frame's page from the history's ring, the page's from the frame. What the window
// draws is the part of the selection on the frame's rows; the selection goes when its cells
// differ from the ones selected (its text was overwritten) or one of its lines is no longer
// held (it left the history).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/copy_paste/selection.h"

class History;

// The text a selection is made of, as one frame saw it.
struct TextLines {
  const History* history = nullptr;            // the rows above the page; null: none
  int64_t page_line = 0;                       // the line of the page's first row
  const std::vector<uint8_t>* page = nullptr;  // the page's (character, attribute) pairs
  int32_t columns = 0;
  int32_t rows = 0;  // the page's

  // One past the page's last line.
  int64_t end() const { return page_line + rows; }
  // The oldest line still held: the history's, or the page's first line without one.
  int64_t oldest() const;
  // The `columns` pairs of `line` into `cells`; false when the line is not held (it left the
  // history, or lies past the page). `wrapped` gets the history's flag for a row that ran on
  // into the next one, and none for a page row, whose wrap is read off its last cell.
  bool read(int64_t line, uint8_t* cells, std::optional<bool>* wrapped = nullptr) const;
};

// A cell of the line space.
struct TextPoint {
  int64_t line = 0;
  int32_t column = 0;
  auto operator<=>(const TextPoint&) const = default;
};

// Cells first to last (inclusive) in reading order.
struct TextSpan {
  TextPoint first;
  TextPoint last;
  bool operator==(const TextSpan&) const = default;
};

// The cell of a frame whose row 0 is line `top`, given as row * columns + column.
TextPoint point_on_frame(int64_t top, int32_t columns, int32_t cell);

// From the press cell `anchor` to the cell under the pointer `point`, each end widened to its
// unit (selection.h) on its own line; none when either line is not held.
std::optional<TextSpan> text_span(const TextLines& text, TextPoint anchor, TextPoint point,
                                  SelectionUnit unit);

// The span's (character, attribute) pairs as they are now; none when one of its lines is not
// held. Kept at the selection, they tell later whether its text is still there.
std::optional<std::vector<uint8_t>> span_cells(const TextLines& text, const TextSpan& span);

// The selection stays while every line of it is held and its cells are the ones selected.
bool span_still_selected(const TextLines& text, const TextSpan& span,
                         const std::vector<uint8_t>& selected_cells);

// The span's text as UTF-8, as a console copies it: each row's part without its trailing
// blanks, rows joined by a newline, none after a row that wrapped into the next. A history
// row says itself whether it wrapped (its flag; its blanks then belong to the line); a page
// row wrapped when its last column holds a character. Across the page's first row the last
// history row's flag decides.
std::string span_text(const TextLines& text, const TextSpan& span);

// The part of the span on a frame of columns x rows whose row 0 is line `top`, as that frame's
// cells; none when none of it is on view.
std::optional<CellSpan> span_on_frame(const TextSpan& span, int64_t top, int32_t columns,
                                      int32_t rows);
