// Copy and paste as a text console does them, without any window-system call: which cells a
// drag, a double-click or a triple-click selects and the keys a pasted text types (the text a
// selection copies is anchored_selection.h's span_text). The window side (window_clipboard.cpp)
// keeps the state and talks to the X server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The characters of a text screen as the window shows it, row by row.
struct ScreenCells {
  int32_t columns = 0;
  int32_t rows = 0;
  std::vector<uint8_t> characters;  // code page 437, columns x rows, row-major

  uint8_t at(int32_t index) const { return characters[static_cast<size_t>(index)]; }
};

// A letter (ASCII or one of the code page's accented and Greek letters), a digit or '_': what
// words are made of, for a double-click and for a screen reader.
bool cell_is_word_character(uint8_t c);
// A space or NUL: what a row's end is trimmed of when it is copied or read.
bool cell_is_blank(uint8_t c);

// Cells first to last (inclusive) in reading order: index = row * columns + column.
struct CellSpan {
  int32_t first = 0;
  int32_t last = 0;
  bool operator==(const CellSpan&) const = default;
  bool contains(int32_t index) const { return index >= first && index <= last; }
};

// What one press selects as the pointer moves: single cells (a plain drag), words (after a
// double-click) or whole rows (after a triple-click).
enum class SelectionUnit { cell, word, row };

// The cells selected from the press cell `anchor` to the cell under the pointer `point`,
// each end widened to its unit.
CellSpan selection_span(const ScreenCells& screen, int32_t anchor, int32_t point,
                        SelectionUnit unit);

// The cells of a span on each row it touches, for drawing it: (row, first column, last
// column).
struct RowPart {
  int32_t row = 0, first_column = 0, last_column = 0;
  bool operator==(const RowPart&) const = default;
};
std::vector<RowPart> span_rows(int32_t columns, const CellSpan& span);

// Counts the presses of a double- or triple-click: a press on the same cell soon after the
// last one counts on, up to three, then starts again at one.
class ClickCounter {
 public:
  static constexpr uint32_t interval_ms = 400;  // the desktop's usual double-click time
  int32_t press(uint32_t time_ms, int32_t cell);
  void forget() { count_ = 0; }

 private:
  int32_t count_ = 0;
  uint32_t last_time_ms_ = 0;
  int32_t last_cell_ = -1;
};

// The keys a pasted text types: code page 437 bytes, 13 for Enter and 9 for Tab. A newline
// (LF, CR or CR LF) is Enter; other control characters, characters the code page lacks and
// malformed UTF-8 type nothing. Only the first `max_characters` characters of the text are
// looked at.
inline constexpr size_t paste_character_cap = 4096;
std::vector<uint8_t> pasted_keys(std::string_view utf8,
                                 size_t max_characters = paste_character_cap);
