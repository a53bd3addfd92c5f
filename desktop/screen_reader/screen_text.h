// The screen as a screen reader reads it, without any accessibility-library call: the text of
// the shown page with its caret, the edits that turn one such text into the next, and the
// character, word and line around an offset. The accessibility thread (accessible_console.cpp)
// keeps one of these and answers the desktop's questions from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/copy_paste/selection.h"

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
