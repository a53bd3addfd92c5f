#include "desktop/screen_reader/screen_text.h"

#include <algorithm>
#include <vector>

#include "platform/code_page.h"

namespace {

int32_t clamp_offset(const ScreenText& text, int32_t offset) {
  return std::clamp(offset, 0, text.length());
}

// Offsets at which the rows of a text start.
std::vector<int32_t> row_starts(const std::u32string& text) {
  std::vector<int32_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == U'\n') starts.push_back(static_cast<int32_t>(i + 1));
  return starts;
}

// Characters the two texts share at their starts, and then at their ends without reaching into
// what the starts share.
struct Common {
  size_t prefix = 0;
  size_t suffix = 0;
};
Common common_ends(std::u32string_view a, std::u32string_view b) {
  Common common;
  const size_t shorter = std::min(a.size(), b.size());
  while (common.prefix < shorter && a[common.prefix] == b[common.prefix])
    ++common.prefix;
  while (common.suffix < shorter - common.prefix &&
         a[a.size() - 1 - common.suffix] == b[b.size() - 1 - common.suffix])
    ++common.suffix;
  return common;
}

// A row's characters up to its last one that is not blank.
int32_t trimmed_length(const uint8_t* row, int32_t columns) {
  int32_t length = columns;
  while (length > 0 && cell_is_blank(row[length - 1]))
    --length;
  return length;
}

// Appends a row's first `length` characters.
void append_row(ScreenText& text, const uint8_t* row, int32_t length) {
  for (int32_t column = 0; column < length; ++column) {
    text.characters.push_back(code_page_437_glyph(row[column]));
    text.cells.push_back(static_cast<char>(row[column]));
  }
}

void append_line_end(ScreenText& text) {
  text.characters.push_back(U'\n');
  text.cells.push_back('\n');
}

}  // namespace

ScreenText screen_text(const ScreenCells& screen, int32_t cursor_column, int32_t cursor_row) {
  ScreenText text;
  if (screen.columns <= 0 || screen.rows <= 0) return text;
  cursor_column = std::clamp(cursor_column, 0, screen.columns - 1);
  cursor_row = std::clamp(cursor_row, 0, screen.rows - 1);

  std::vector<int32_t> row_lengths(static_cast<size_t>(screen.rows));
  int32_t last_row = cursor_row;
  const auto row_cells = [&](int32_t row) {
    return screen.characters.data() + static_cast<size_t>(row) * screen.columns;
  };
  for (int32_t row = 0; row < screen.rows; ++row) {
    const int32_t length = trimmed_length(row_cells(row), screen.columns);
    row_lengths[static_cast<size_t>(row)] = length;
    if (length > 0) last_row = std::max(last_row, row);
  }
  row_lengths[static_cast<size_t>(cursor_row)] =
      std::max(row_lengths[static_cast<size_t>(cursor_row)], cursor_column);

  for (int32_t row = 0; row <= last_row; ++row) {
    if (row > 0) append_line_end(text);
    if (row == cursor_row) text.caret = text.length() + cursor_column;
    append_row(text, row_cells(row), row_lengths[static_cast<size_t>(row)]);
  }
  return text;
}

TextEdits screen_text_edits(const std::u32string& before, const std::u32string& after) {
  // Rows that left the top: the old text from row k on must start as the new one does. The k
  // under which the most of the new text stands where it stood wins: printing what was printed
  // before must read as a scroll and the new lines at the bottom, not as an edit at the top.
  // Then the smaller pair of edits wins, then no scroll.
  const std::vector<int32_t> starts = row_starts(before);
  const size_t first_row_end = std::min(after.find(U'\n'), after.size());
  const std::u32string_view new_first_row(after.data(), first_row_end);

  TextEdits best;
  size_t best_kept = 0;
  size_t best_cost = SIZE_MAX;
  for (size_t k = 0; k < starts.size(); ++k) {
    const std::u32string_view rest = std::u32string_view(before).substr(starts[k]);
    if (k > 0 && rest.substr(0, rest.find(U'\n')) != new_first_row) continue;
    const Common common = common_ends(rest, after);
    const size_t removed = rest.size() - common.prefix - common.suffix;
    const size_t inserted = after.size() - common.prefix - common.suffix;
    const bool better = best_cost == SIZE_MAX || common.prefix > best_kept ||
                        (common.prefix == best_kept && removed + inserted < best_cost);
    if (!better) continue;
    best_kept = common.prefix;
    best_cost = removed + inserted;
    best = {starts[k], static_cast<int32_t>(common.prefix), static_cast<int32_t>(removed),
            static_cast<int32_t>(inserted)};
  }
  return best;
}

namespace {

using Kind = TextChange::Kind;

// The characters and cells of `text` from `from`, `length` of them, as a change at `at`.
TextChange text_change(Kind kind, const ScreenText& text, int32_t at, int32_t from,
                       int32_t length) {
  return {kind, at, text.characters.substr(static_cast<size_t>(from), static_cast<size_t>(length)),
          text.cells.substr(static_cast<size_t>(from), static_cast<size_t>(length))};
}

void add(std::vector<TextChange>& changes, ScreenText& text, TextChange change) {
  apply_text_change(text, change);
  changes.push_back(std::move(change));
}

// Inserts characters from..from+length of `source` at `at`. A screen reader speaks an
// insertion from the start of the row it begins in: one that begins with the line end of the
// row before is made in two, the line end first, so that row is not said again. With
// `split_last_line_end` a closing line end goes first too, so that the insertion proper ends
// on its last row, where the caret is then put.
void add_insertion(std::vector<TextChange>& changes, ScreenText& text, const ScreenText& source,
                   int32_t at, int32_t from, int32_t length, bool split_last_line_end = false) {
  if (length > 1 && source.characters[static_cast<size_t>(from)] == U'\n') {
    add(changes, text, text_change(Kind::insert, source, at, from, 1));
    ++at, ++from, --length;
  }
  if (split_last_line_end && length > 1 &&
      source.characters[static_cast<size_t>(from + length - 1)] == U'\n') {
    add(changes, text, text_change(Kind::insert, source, at, from + length - 1, 1));
    --length;
  }
  if (length > 0) add(changes, text, text_change(Kind::insert, source, at, from, length));
}

// Appends the changes that turn `text` into `after`: `scrolled` characters leave from offset
// 0, then what the rest and `after` do not share at their ends is removed and inserted.
void add_edits(std::vector<TextChange>& changes, ScreenText& text, const ScreenText& after,
               int32_t scrolled) {
  if (scrolled > 0) add(changes, text, text_change(Kind::remove, text, 0, 0, scrolled));
  const Common common = common_ends(text.characters, after.characters);
  const auto at = static_cast<int32_t>(common.prefix);
  const auto removed = static_cast<int32_t>(text.characters.size() - common.prefix - common.suffix);
  const auto inserted =
      static_cast<int32_t>(after.characters.size() - common.prefix - common.suffix);
  if (removed > 0) add(changes, text, text_change(Kind::remove, text, at, at, removed));
  if (inserted > 0) add_insertion(changes, text, after, at, at, inserted);
}

// The caret comes last: where it ends up, also when it stayed but text before it went.
void add_caret(std::vector<TextChange>& changes, ScreenText& text, int32_t caret_before,
               int32_t caret) {
  const bool removed = std::any_of(changes.begin(), changes.end(),
                                   [](const TextChange& c) { return c.kind == Kind::remove; });
  if (caret == caret_before && !removed) return;
  add(changes, text, {Kind::caret, caret, {}, {}});
}

// Characters up to the start of row `row` (all of them when it has fewer rows).
int32_t rows_length(const std::u32string& text, int64_t row) {
  const std::vector<int32_t> starts = row_starts(text);
  return row < static_cast<int64_t>(starts.size()) ? starts[static_cast<size_t>(row)]
                                                   : static_cast<int32_t>(text.size());
}

}  // namespace

void apply_text_change(ScreenText& text, const TextChange& change) {
  const auto at = std::clamp(change.at, 0, text.length());
  const auto length = static_cast<int32_t>(change.characters.size());
  switch (change.kind) {
    case Kind::remove:
      text.characters.erase(static_cast<size_t>(at), static_cast<size_t>(length));
      text.cells.erase(static_cast<size_t>(at), static_cast<size_t>(length));
      if (text.caret > at) text.caret = std::max(at, text.caret - length);
      break;
    case Kind::insert:
      text.characters.insert(static_cast<size_t>(at), change.characters);
      text.cells.insert(static_cast<size_t>(at), change.cells);
      if (text.caret > at) text.caret += length;
      break;
    case Kind::caret:
      text.caret = change.at;
      break;
  }
}

ScreenText rows_above_text(const uint8_t* characters, int32_t columns, int32_t rows) {
  ScreenText text;
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* cells = characters + static_cast<size_t>(row) * columns;
    append_row(text, cells, trimmed_length(cells, columns));
    append_line_end(text);
  }
  return text;
}

std::vector<TextChange> bottom_changes(const ScreenText& before, const ScreenText& rows_left,
                                       const ScreenText& page) {
  ScreenText combined = rows_left;
  combined.characters += page.characters;
  combined.cells += page.cells;
  combined.caret = rows_left.length() + page.caret;
  // The rows that left are normally the old text's top rows, so the old text starts the
  // combined one and only what was printed since is inserted.
  const TextEdits edits = screen_text_edits(before.characters, combined.characters);
  std::vector<TextChange> changes;
  ScreenText text = before;
  add_edits(changes, text, combined, edits.scrolled);
  add_caret(changes, text, before.caret, combined.caret);
  return changes;
}

std::vector<TextChange> rows_above_changes(const ScreenText& text, int32_t rows_above) {
  if (rows_above <= 0) return {};
  std::vector<TextChange> changes;
  ScreenText trimmed = text;
  add(changes, trimmed, text_change(Kind::remove, text, 0, 0, rows_above));
  add(changes, trimmed, {Kind::caret, trimmed.caret, {}, {}});
  return changes;
}

BottomUpdate changes_at_bottom(const History& history, const ScreenText& before, int64_t shown_kept,
                               const ScreenText& page, int64_t kept, int32_t columns) {
  if (kept < shown_kept) return {view_changes(before, page, kept - shown_kept, true), 0};
  const int64_t first = std::max(shown_kept, history.ring_oldest(history.kept()));
  std::vector<uint8_t> characters;
  int32_t rows = 0;
  if (first < kept && columns > 0) {
    std::vector<uint8_t> cells(static_cast<size_t>(columns) * 2);
    characters.reserve(static_cast<size_t>(kept - first) * columns);
    for (int64_t line = first; line < kept; ++line) {
      // A row the ring let go, or took back and kept anew, while it was read is left out.
      if (!history.read(line, cells.data(), columns)) continue;
      for (int32_t column = 0; column < columns; ++column)
        characters.push_back(cells[static_cast<size_t>(column) * 2]);
      ++rows;
    }
  }
  const ScreenText rows_left = rows_above_text(characters.data(), columns, rows);
  if (first == shown_kept) return {bottom_changes(before, rows_left, page), rows_left.length()};
  // The ring let go rows that followed the old text: none of it is above what comes now, so
  // it goes whole rather than matched a character at a time against other rows.
  std::vector<TextChange> changes;
  if (before.length() > 0)
    changes.push_back(text_change(Kind::remove, before, 0, 0, before.length()));
  ScreenText empty;
  empty.caret = 0;
  for (TextChange& change : bottom_changes(empty, rows_left, page))
    changes.push_back(std::move(change));
  return {std::move(changes), rows_left.length()};
}

std::vector<TextChange> view_changes(const ScreenText& before, const ScreenText& after,
                                     int64_t rows, bool at_bottom) {
  std::vector<TextChange> changes;
  ScreenText text = before;
  // Scrolled back the caret follows the rows that entered, to the end of the last one: a
  // screen reader speaks an insertion that ends at the caret as new output.
  int32_t caret = at_bottom ? after.caret : std::min(before.caret, after.length());
  if (rows >= 0) {
    // Down: the top rows leave; the rest stands where the new text starts.
    add_edits(changes, text, after, rows_length(before.characters, rows));
    if (!at_bottom && rows > 0) caret = after.length();
  } else {
    // Up: the bottom rows leave, then the rows above enter at the top.
    const int32_t entered = rows_length(after.characters, -rows);
    ScreenText rest;
    rest.characters = after.characters.substr(static_cast<size_t>(entered));
    rest.cells = after.cells.substr(static_cast<size_t>(entered));
    add_edits(changes, text, rest, 0);
    add_insertion(changes, text, after, 0, 0, entered, true);
    const bool ends_a_row = entered > 0 && entered < after.length();
    if (!at_bottom) caret = ends_a_row ? entered - 1 : entered;
  }
  add_caret(changes, text, before.caret, caret);
  return changes;
}

std::string view_position_text(int64_t rows_up) {
  if (rows_up <= 0) return "bottom";
  return "history, " + std::to_string(rows_up) + (rows_up == 1 ? " row up" : " rows up");
}

TextRange text_unit_at(const ScreenText& text, int32_t offset, TextUnit unit) {
  const int32_t length = text.length();
  offset = clamp_offset(text, offset);
  switch (unit) {
    case TextUnit::character:
      return {offset, std::min(offset + 1, length)};
    case TextUnit::word: {
      const auto word_starts_at = [&](int32_t i) {
        const auto cell = [&](int32_t at) { return static_cast<uint8_t>(text.cells[at]); };
        return cell_is_word_character(cell(i)) && (i == 0 || !cell_is_word_character(cell(i - 1)));
      };
      int32_t start = std::min(offset, length - 1);
      while (start > 0 && !word_starts_at(start))
        --start;
      if (start < 0) return {offset, offset};
      int32_t end = std::max(offset, start) + 1;
      while (end < length && !word_starts_at(end))
        ++end;
      return {start, std::min(end, length)};
    }
    case TextUnit::line: {
      int32_t start = offset;
      while (start > 0 && text.characters[start - 1] != U'\n')
        --start;
      int32_t end = offset;
      while (end < length && text.characters[end] != U'\n')
        ++end;
      return {start, std::min(end + 1, length)};
    }
  }
  return {offset, offset};
}

TextCell text_cell_at(const ScreenText& text, int32_t offset) {
  offset = clamp_offset(text, offset);
  TextCell cell;
  for (int32_t i = 0; i < offset; ++i) {
    if (text.characters[i] == U'\n') {
      ++cell.row;
      cell.column = 0;
    } else {
      ++cell.column;
    }
  }
  return cell;
}

int32_t text_offset_at(const ScreenText& text, const TextCell& cell) {
  int32_t row_start = 0;
  for (int32_t row = 0; row < cell.row; ++row) {
    const size_t newline = text.characters.find(U'\n', row_start);
    if (newline == std::u32string::npos) return -1;
    row_start = static_cast<int32_t>(newline) + 1;
  }
  const size_t newline = text.characters.find(U'\n', row_start);
  const int32_t row_end =
      newline == std::u32string::npos ? text.length() : static_cast<int32_t>(newline);
  return std::min(row_start + std::max(cell.column, 0), row_end);
}

std::optional<TextRange> text_range_of_cells(const ScreenText& text, int32_t columns,
                                             int32_t first_cell, int32_t last_cell) {
  if (columns <= 0 || first_cell < 0 || last_cell < first_cell) return std::nullopt;
  const int32_t start = text_offset_at(text, {first_cell / columns, first_cell % columns});
  if (start < 0) return std::nullopt;
  int32_t end = text_offset_at(text, {last_cell / columns, last_cell % columns + 1});
  if (end < 0) end = text.length();
  if (end <= start) return std::nullopt;
  return TextRange{start, end};
}

std::string text_utf8(const ScreenText& text, int32_t start, int32_t end) {
  start = clamp_offset(text, start);
  end = clamp_offset(text, end);
  std::string utf8;
  for (int32_t i = start; i < end; ++i)
    append_utf8(utf8, text.characters[i]);
  return utf8;
}
