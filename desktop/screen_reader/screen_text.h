// The screen as a screen reader reads it, without any accessibility-library call: the text of
// the shown page with its caret, the edits that turn one such text into the next, and the
// character, word and line around an offset. The accessibility thread (accessible_console.cpp)
// keeps one of these and answers the desktop's questions from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/copy_paste/selection.h"
#include "desktop/scrollback/history.h"

// The page's text: each row without its trailing blanks, rows joined by '\n', and the empty
// rows below both the cursor's row and the last row with text left out. The cursor's row is
// padded with spaces out to the cursor, so the caret always lies inside the text. Offsets
// count characters.
struct ScreenText {
  std::u32string characters;
  std::string cells;  // the code page byte behind each character, '\n' between rows
  int32_t caret = 0;  // offset of the cursor's cell

  int32_t length() const { return static_cast<int32_t>(characters.size()); }
  bool operator==(const ScreenText&) const = default;
};

// cursor_column and cursor_row are 0-based; a cursor off the page counts as its nearest cell.
ScreenText screen_text(const ScreenCells& screen, int32_t cursor_column, int32_t cursor_row);

// How one text becomes the next, as a terminal announces it: first `scrolled` characters leave
// from offset 0 (whole rows that scrolled off the top), then at offset `at` the `removed`
// characters give way to `inserted` characters of the new text. Nothing else moves.
struct TextEdits {
  int32_t scrolled = 0;
  int32_t at = 0;
  int32_t removed = 0;
  int32_t inserted = 0;
  bool operator==(const TextEdits&) const = default;
};
TextEdits screen_text_edits(const std::u32string& before, const std::u32string& after);

// ---- One update of the terminal's text, as the events announce it ----
//
// At the bottom, rows may have scrolled off between two updates. They are announced before
// they go: the text becomes those rows above the new page (what it lacks of that is inserted,
// in printed order, ending at the caret), and the rows above leave from offset 0 a moment
// later (rows_above_changes), once a screen reader has read the insertion: screen readers read
// an insertion's rows from the text as it is when they come to the event. Scrolled back, a
// move of the view is the rows that leave and the rows that enter.

// One change, applied to the text the change before it left.
struct TextChange {
  enum class Kind { remove, insert, caret };
  Kind kind = Kind::caret;
  int32_t at = 0;             // where it happens; the caret's new offset for Kind::caret
  std::u32string characters;  // removed or inserted
  std::string cells;          // their code page bytes
  bool operator==(const TextChange&) const = default;
};

// Applies one change to `text`; a removal or an insertion before the caret moves it along.
void apply_text_change(ScreenText& text, const TextChange& change);

// Rows that left the top, `rows` rows of `columns` code page characters, as the text above a
// page: each row without its trailing blanks and followed by its newline.
ScreenText rows_above_text(const uint8_t* characters, int32_t columns, int32_t rows);

// At the bottom: `before` becomes `rows_left` (rows_above_text) above `page`, the caret on the
// page's cursor. With no rows left this is the edits of screen_text_edits, then the caret. An
// insertion that begins with the line end of the row before comes in two, the line end first.
std::vector<TextChange> bottom_changes(const ScreenText& before, const ScreenText& rows_left,
                                       const ScreenText& page);

// The `rows_above` characters above the page leave from offset 0, then the caret follows.
std::vector<TextChange> rows_above_changes(const ScreenText& text, int32_t rows_above);

// At the bottom: `before` was the page when `shown_kept` rows had left it, `page` is the page
// with `kept` rows left. The rows that left since are read from `history` (from the oldest it
// still holds) and stand above the page afterwards, `rows_above` characters of it; when the
// count went down instead (rows taken back onto the page), the page moved down by that many
// rows and nothing left.
struct BottomUpdate {
  std::vector<TextChange> changes;
  int32_t rows_above = 0;
};
BottomUpdate changes_at_bottom(const History& history, const ScreenText& before, int64_t shown_kept,
                               const ScreenText& page, int64_t kept, int32_t columns);

// The view's top row moved `rows` rows (negative: up, into the history; the texts are the rows
// on view before and after): rows that leave one edge go, rows that enter the other come,
// each row once, then the caret. At the bottom the caret is the cursor's; scrolled back it is
// at the end of the last row that entered (a move of no rows leaves it where it was).
std::vector<TextChange> view_changes(const ScreenText& before, const ScreenText& after,
                                     int64_t rows, bool at_bottom);

// What is said of the view's place after it moved: "history, 48 rows up", or "bottom".
std::string view_position_text(int64_t rows_up);

// The unit of text around an offset: the character there, the word there (a word runs from its
// first letter to the first letter of the next word, blanks and punctuation after it included)
// or the row there with its newline. start == end when the offset is past the text.
enum class TextUnit { character, word, line };
struct TextRange {
  int32_t start = 0;
  int32_t end = 0;
  bool operator==(const TextRange&) const = default;
};
TextRange text_unit_at(const ScreenText& text, int32_t offset, TextUnit unit);

// The row and column of the cell behind an offset (a newline sits just past its row's text).
struct TextCell {
  int32_t row = 0;
  int32_t column = 0;
  bool operator==(const TextCell&) const = default;
};
TextCell text_cell_at(const ScreenText& text, int32_t offset);

// The offset of the character in a cell, or of its row's end when the row's text is shorter;
// -1 when the row is below the text.
int32_t text_offset_at(const ScreenText& text, const TextCell& cell);

// The text of cells first..last (row * columns + column, in reading order) on a page of
// `columns`: blanks past a row's text are not in the text, so they select nothing of it. None
// when no character of the text lies in them.
std::optional<TextRange> text_range_of_cells(const ScreenText& text, int32_t columns,
                                             int32_t first_cell, int32_t last_cell);

// UTF-8 of characters start..end (end exclusive, clamped to the text).
std::string text_utf8(const ScreenText& text, int32_t start, int32_t end);
