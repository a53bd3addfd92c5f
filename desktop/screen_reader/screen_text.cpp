#include "desktop/screen_reader/screen_text.h"

#include <algorithm>
#include <vector>

#include "platform/code_page.h"

namespace {

bool is_blank(uint8_t c) {
  return c == ' ' || c == 0;
}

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

}  // namespace

ScreenText screen_text(const ScreenCells& screen, int32_t cursor_column, int32_t cursor_row) {
  ScreenText text;
  if (screen.columns <= 0 || screen.rows <= 0) return text;
  cursor_column = std::clamp(cursor_column, 0, screen.columns - 1);
  cursor_row = std::clamp(cursor_row, 0, screen.rows - 1);

  std::vector<int32_t> row_lengths(static_cast<size_t>(screen.rows));
  int32_t last_row = cursor_row;
  for (int32_t row = 0; row < screen.rows; ++row) {
    int32_t length = screen.columns;
    while (length > 0 && is_blank(screen.at(row * screen.columns + length - 1)))
      --length;
    row_lengths[static_cast<size_t>(row)] = length;
    if (length > 0) last_row = std::max(last_row, row);
  }
  row_lengths[static_cast<size_t>(cursor_row)] =
      std::max(row_lengths[static_cast<size_t>(cursor_row)], cursor_column);

  for (int32_t row = 0; row <= last_row; ++row) {
    if (row > 0) {
      text.characters.push_back(U'\n');
      text.cells.push_back('\n');
    }
    if (row == cursor_row) text.caret = text.length() + cursor_column;
    for (int32_t column = 0; column < row_lengths[static_cast<size_t>(row)]; ++column) {
      const uint8_t cell = screen.at(row * screen.columns + column);
      text.characters.push_back(code_page_437_glyph(cell));
      text.cells.push_back(static_cast<char>(cell));
    }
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
