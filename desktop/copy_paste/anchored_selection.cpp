// A selection on the history's lines: where its ends fall, what it copies, where it shows.
#include "desktop/copy_paste/anchored_selection.h"

#include <algorithm>
#include <cstring>

#include "desktop/scrollback/history.h"
#include "platform/code_page.h"

namespace {

// The characters of one line, as a screen of one row for selection.h's word and row rules.
ScreenCells line_screen(const std::vector<uint8_t>& cells, int32_t columns) {
  ScreenCells screen{columns, 1, {}};
  screen.characters.reserve(static_cast<size_t>(columns));
  for (int32_t x = 0; x < columns; ++x)
    screen.characters.push_back(cells[static_cast<size_t>(x) * 2]);
  return screen;
}

}  // namespace

int64_t TextLines::oldest() const {
  if (history == nullptr) return page_line;
  return std::min(page_line, history->oldest(page_line));
}

bool TextLines::read(int64_t line, uint8_t* cells, std::optional<bool>* wrapped) const {
  const size_t row_bytes = static_cast<size_t>(columns) * 2;
  if (line >= page_line && line < end()) {
    const size_t at = static_cast<size_t>(line - page_line) * row_bytes;
    if (page == nullptr || page->size() < at + row_bytes) return false;
    std::memcpy(cells, page->data() + at, row_bytes);
    if (wrapped != nullptr) wrapped->reset();
    return true;
  }
  // The ring may hold rows older than the user's history (for the screen reader): those have
  // left the history as far as a selection goes.
  if (line >= page_line || history == nullptr || line < oldest()) return false;
  bool flag = false;
  if (!history->read(line, cells, columns, &flag)) return false;
  if (wrapped != nullptr) *wrapped = flag;
  return true;
}

TextPoint point_on_frame(int64_t top, int32_t columns, int32_t cell) {
  return {top + cell / columns, cell % columns};
}

std::optional<TextSpan> text_span(const TextLines& text, TextPoint anchor, TextPoint point,
                                  SelectionUnit unit) {
  if (text.columns <= 0) return std::nullopt;
  std::vector<uint8_t> cells(static_cast<size_t>(text.columns) * 2);
  // An end widened on its own line: a word or a row never runs into the next line.
  const auto widened = [&](TextPoint at) -> std::optional<CellSpan> {
    if (!text.read(at.line, cells.data())) return std::nullopt;
    const int32_t column = std::clamp(at.column, 0, text.columns - 1);
    return selection_span(line_screen(cells, text.columns), column, column, unit);
  };
  const std::optional<CellSpan> at_anchor = widened(anchor);
  const std::optional<CellSpan> at_point = widened(point);
  if (!at_anchor || !at_point) return std::nullopt;
  const TextPoint anchor_first{anchor.line, at_anchor->first};
  const TextPoint anchor_last{anchor.line, at_anchor->last};
  const TextPoint point_first{point.line, at_point->first};
  const TextPoint point_last{point.line, at_point->last};
  return TextSpan{std::min(anchor_first, point_first), std::max(anchor_last, point_last)};
}

std::optional<std::vector<uint8_t>> span_cells(const TextLines& text, const TextSpan& span) {
  if (text.columns <= 0 || span.last < span.first) return std::nullopt;
  std::vector<uint8_t> line(static_cast<size_t>(text.columns) * 2);
  std::vector<uint8_t> cells;
  for (int64_t l = span.first.line; l <= span.last.line; ++l) {
    if (!text.read(l, line.data())) return std::nullopt;
    const int32_t first = l == span.first.line ? span.first.column : 0;
    const int32_t last = l == span.last.line ? span.last.column : text.columns - 1;
    cells.insert(cells.end(), line.begin() + 2 * first, line.begin() + 2 * (last + 1));
  }
  return cells;
}

bool span_still_selected(const TextLines& text, const TextSpan& span,
                         const std::vector<uint8_t>& selected_cells) {
  // A line below the oldest held has gone even when a read would still find its slot whole.
  if (span.first.line < text.oldest()) return false;
  const std::optional<std::vector<uint8_t>> now = span_cells(text, span);
  return now && *now == selected_cells;
}

std::string span_text(const TextLines& text, const TextSpan& span) {
  std::string out;
  if (text.columns <= 0) return out;
  std::vector<uint8_t> cells(static_cast<size_t>(text.columns) * 2);
  const auto character = [&](int32_t x) { return cells[static_cast<size_t>(x) * 2]; };
  for (int64_t l = span.first.line; l <= span.last.line; ++l) {
    std::optional<bool> flag;
    if (!text.read(l, cells.data(), &flag)) {
      // Gone while it was copied: an empty row keeps the rows after it in their place.
      if (l < span.last.line) out.push_back('\n');
      continue;
    }
    const int32_t first = l == span.first.line ? span.first.column : 0;
    const int32_t last_column = l == span.last.line ? span.last.column : text.columns - 1;
    const bool goes_on = l < span.last.line;
    const bool runs_to_edge = last_column == text.columns - 1;
    const bool wrapped =
        goes_on && runs_to_edge && (flag ? *flag : !cell_is_blank(character(last_column)));
    int32_t last = last_column;
    // The blanks of a row that ran on are the line's own (a space that fell in the last
    // column); only a cell that holds nothing at all is dropped.
    while (last >= first && (wrapped ? character(last) == 0 : cell_is_blank(character(last))))
      --last;
    for (int32_t x = first; x <= last; ++x)
      append_utf8(out, code_page_437_glyph(character(x)));
    if (goes_on && !wrapped) out.push_back('\n');
  }
  return out;
}

std::optional<CellSpan> span_on_frame(const TextSpan& span, int64_t top, int32_t columns,
                                      int32_t rows) {
  if (columns <= 0 || rows <= 0) return std::nullopt;
  const int64_t bottom = top + rows - 1;
  if (span.last.line < top || span.first.line > bottom || span.last < span.first)
    return std::nullopt;
  const TextPoint first = span.first.line < top ? TextPoint{top, 0} : span.first;
  const TextPoint last = span.last.line > bottom ? TextPoint{bottom, columns - 1} : span.last;
  const auto cell = [&](TextPoint p) {
    return static_cast<int32_t>(p.line - top) * columns + p.column;
  };
  return CellSpan{cell(first), cell(last)};
}
