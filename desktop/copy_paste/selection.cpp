#include "desktop/copy_paste/selection.h"

#include <algorithm>

#include "platform/code_page.h"

namespace {

bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Letters of the code page too: the accented ones (128-165) and the Greek row with sharp s
// (224-235), which a German or French name may hold.
bool cell_is_word_character(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         (c >= 128 && c <= 165) || (c >= 224 && c <= 235);
}

bool cell_is_blank(uint8_t c) {
  return c == ' ' || c == 0;
}

namespace {

struct Row {
  int32_t start = 0, end = 0;  // first and last index of the row
};

Row row_of(const ScreenCells& screen, int32_t index) {
  const int32_t start = index / screen.columns * screen.columns;
  return {start, start + screen.columns - 1};
}

// A number keeps its sign and its decimal point: -4.25 is one word, "Bob." and "a-b" are not.
bool belongs_to_word(const ScreenCells& screen, const Row& row, int32_t index) {
  const uint8_t c = screen.at(index);
  if (cell_is_word_character(c)) return true;
  const bool digit_after = index < row.end && is_digit(screen.at(index + 1));
  if (c == '.') return digit_after && index > row.start && is_digit(screen.at(index - 1));
  if (c == '-')
    return digit_after && (index == row.start || !cell_is_word_character(screen.at(index - 1)));
  return false;
}

// The cells a double-click on `index` selects: its word, its run of blanks, or the one cell of
// anything else. Never beyond its row.
CellSpan word_around(const ScreenCells& screen, int32_t index) {
  const Row row = row_of(screen, index);
  const auto same_kind = [&](int32_t i) {
    if (belongs_to_word(screen, row, index)) return belongs_to_word(screen, row, i);
    if (cell_is_blank(screen.at(index))) return cell_is_blank(screen.at(i));
    return i == index;
  };
  CellSpan span{index, index};
  while (span.first > row.start && same_kind(span.first - 1))
    --span.first;
  while (span.last < row.end && same_kind(span.last + 1))
    ++span.last;
  return span;
}

CellSpan unit_around(const ScreenCells& screen, int32_t index, SelectionUnit unit) {
  switch (unit) {
    case SelectionUnit::word:
      return word_around(screen, index);
    case SelectionUnit::row: {
      const Row row = row_of(screen, index);
      return {row.start, row.end};
    }
    case SelectionUnit::cell:
      break;
  }
  return {index, index};
}

}  // namespace

CellSpan selection_span(const ScreenCells& screen, int32_t anchor, int32_t point,
                        SelectionUnit unit) {
  const CellSpan at_anchor = unit_around(screen, anchor, unit);
  const CellSpan at_point = unit_around(screen, point, unit);
  return {std::min(at_anchor.first, at_point.first), std::max(at_anchor.last, at_point.last)};
}

std::vector<RowPart> span_rows(int32_t columns, const CellSpan& span) {
  std::vector<RowPart> parts;
  if (columns <= 0 || span.first > span.last) return parts;
  for (int32_t row = span.first / columns; row <= span.last / columns; ++row) {
    const int32_t start = row * columns;
    parts.push_back({row, std::max(span.first, start) - start,
                     std::min(span.last, start + columns - 1) - start});
  }
  return parts;
}

int32_t ClickCounter::press(uint32_t time_ms, int32_t cell) {
  // X's times are milliseconds that wrap; the difference wraps with them.
  const bool follows = count_ > 0 && cell == last_cell_ && time_ms - last_time_ms_ <= interval_ms;
  count_ = follows && count_ < 3 ? count_ + 1 : 1;
  last_time_ms_ = time_ms;
  last_cell_ = cell;
  return count_;
}

std::vector<uint8_t> pasted_keys(std::string_view utf8, size_t max_characters) {
  constexpr uint8_t enter = 13;
  constexpr uint8_t tab = 9;
  std::vector<uint8_t> keys;
  size_t characters = 0;
  bool after_cr = false;
  size_t i = 0;
  while (i < utf8.size() && characters < max_characters) {
    const bool nul = utf8[i] == '\0';
    const auto [c, length] = utf8_character_at(utf8, i);
    i += length;
    if (c == 0 && !nul) {  // a broken sequence loses one byte at a time
      after_cr = false;
      continue;
    }
    // CR LF is one line end; the LF after a CR was counted with it.
    if (c == U'\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == U'\r';
    ++characters;
    if (c == U'\n' || c == U'\r') {
      keys.push_back(enter);
    } else if (c == U'\t') {
      keys.push_back(tab);
    } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      const int32_t byte = unicode_to_code_page_437(c);
      if (byte >= 0) keys.push_back(static_cast<uint8_t>(byte));
    }
  }
  return keys;
}
