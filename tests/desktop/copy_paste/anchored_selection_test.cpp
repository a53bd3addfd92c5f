// A selection anchored to the history's lines: mapped through the view onto the history's rows
// and the page, copied across the boundary between them, kept on its text while the view
// moves and output scrolls, dropped when its text is overwritten or leaves the history.
#include "desktop/copy_paste/anchored_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/scrollback/history.h"

// In selection_test.cpp.
void PrintTo(const CellSpan& span, std::ostream* out);

void PrintTo(const TextSpan& span, std::ostream* out) {
  *out << "line " << span.first.line << " column " << span.first.column << " to line "
       << span.last.line << " column " << span.last.column;
}

namespace {

// 12 columns, so that columns stay easy to count.
constexpr int32_t columns = 12;
constexpr int32_t page_rows = 4;

// A row of `text`, padded with spaces, in grey on black.
std::vector<uint8_t> row_of(const std::string& text) {
  std::vector<uint8_t> cells;
  for (int32_t x = 0; x < columns; ++x) {
    cells.push_back(x < static_cast<int32_t>(text.size()) ? static_cast<uint8_t>(text[x]) : ' ');
    cells.push_back(0x07);
  }
  return cells;
}

// The console as the window reads it: rows that left the page in a history of `capacity`
// rows, and a page of four rows.
class Console {
 public:
  explicit Console(int32_t capacity = 100) { history.reset(capacity, columns); }

  // The page's top row leaves for the history (ran on into the next when `wrapped`); the
  // others move up and `text` comes in at the bottom.
  void scroll(const std::string& text, bool wrapped = false) {
    history.keep(page.data(), columns, wrapped);
    page.erase(page.begin(), page.begin() + columns * 2);
    const std::vector<uint8_t> row = row_of(text);
    page.insert(page.end(), row.begin(), row.end());
  }

  void print(const std::vector<std::string>& rows) {
    page.clear();
    for (const std::string& text : rows) {
      const std::vector<uint8_t> row = row_of(text);
      page.insert(page.end(), row.begin(), row.end());
    }
  }

  // What a frame built now says of the text.
  TextLines lines() const { return {&history, history.kept(), &page, columns, page_rows}; }

  History history;
  std::vector<uint8_t> page = std::vector<uint8_t>(columns * page_rows * 2, 0);
};

// Lines 0-3 in the history, the page's four rows from line 4.
void converse(Console& c) {
  c.print({"Hi, Bob!", "sum -4.25 ok", "runs to edge", "and more"});
  c.scroll("P0 a-b");
  c.scroll("P1 page row");
  c.scroll("wrapped on t");
  c.scroll("o the next");
}

TEST(AnchoredSelection, LinesAreReadFromTheHistoryAndThePage) {
  Console c;
  converse(c);
  const TextLines lines = c.lines();
  ASSERT_EQ(lines.page_line, 4);
  struct Case {
    int64_t line;
    std::optional<std::string> text;  // none: not held
  };
  const Case cases[] = {
      {-1, std::nullopt}, {0, "Hi, Bob!"},   {3, "and more"},
      {4, "P0 a-b"},      {7, "o the next"}, {8, std::nullopt},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> cells(columns * 2);
    const bool held = lines.read(k.line, cells.data());
    EXPECT_EQ(held, k.text.has_value()) << "line " << k.line;
    if (!held || !k.text) continue;
    std::string text;
    for (int32_t x = 0; x < columns; ++x)
      text.push_back(static_cast<char>(cells[x * 2]));
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, *k.text) << "line " << k.line;
  }
}

// A press and a drag on a frame whose row 0 is line `top`, mapped onto the lines, and back
// onto frames that show other lines.
TEST(AnchoredSelection, MappedThroughTheView) {
  Console c;
  converse(c);
  const TextLines lines = c.lines();
  struct Case {
    const char* what;
    int64_t top;            // the frame's row 0 when selected
    int32_t anchor, point;  // cells of that frame
    SelectionUnit unit;
    TextSpan expected;
  };
  const Case cases[] = {
      {"a drag on the page at the bottom", 4, 0, 5, SelectionUnit::cell, {{4, 0}, {4, 5}}},
      {"a drag on history rows, scrolled back", 1, 12, 20, SelectionUnit::cell, {{2, 0}, {2, 8}}},
      {"a drag from history into the page", 2, 15, 30, SelectionUnit::cell, {{3, 3}, {4, 6}}},
      {"backwards over the boundary", 2, 30, 15, SelectionUnit::cell, {{3, 3}, {4, 6}}},
      {"a word on a history row", 0, 5, 5, SelectionUnit::word, {{0, 4}, {0, 6}}},
      {"a number on a history row", 0, 17, 17, SelectionUnit::word, {{1, 4}, {1, 8}}},
      {"a row of the history", 1, 1, 1, SelectionUnit::row, {{1, 0}, {1, 11}}},
      {"rows from the history into the page", 2, 0, 12, SelectionUnit::row, {{2, 0}, {3, 11}}},
      {"words across the boundary", 3, 1, 15, SelectionUnit::word, {{3, 0}, {4, 3}}},
  };
  for (const Case& k : cases) {
    const std::optional<TextSpan> span = text_span(lines, point_on_frame(k.top, columns, k.anchor),
                                                   point_on_frame(k.top, columns, k.point), k.unit);
    ASSERT_TRUE(span.has_value()) << k.what;
    EXPECT_EQ(*span, k.expected) << k.what;
    // Drawn on the frame it was made on, it covers the cells from the press to the pointer,
    // widened to its unit.
    const std::optional<CellSpan> drawn = span_on_frame(*span, k.top, columns, page_rows);
    ASSERT_TRUE(drawn.has_value()) << k.what;
    EXPECT_EQ(drawn->first, (k.expected.first.line - k.top) * columns + k.expected.first.column)
        << k.what;
  }
}

TEST(AnchoredSelection, DrawnWhereItsLinesAreOnView) {
  const TextSpan span{{3, 3}, {5, 2}};  // the history's last row into the page's second
  struct Case {
    const char* what;
    int64_t top;
    std::optional<CellSpan> expected;
  };
  const Case cases[] = {
      {"all of it on view", 2, CellSpan{15, 38}},
      {"the view one row up", 3, CellSpan{3, 26}},
      {"its first line above the view", 4, CellSpan{0, 14}},
      {"only its last line on view", 5, CellSpan{0, 2}},
      {"all of it above the view", 6, std::nullopt},
      {"its last line at the view's top", 0, CellSpan{39, 47}},
      {"all of it below the view", -2, std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(span_on_frame(span, k.top, columns, page_rows), k.expected) << k.what;
}

TEST(AnchoredSelection, CopiedAcrossTheBoundary) {
  Console c;
  // Lines 0 and 2 ran on into the next, line 2 with a space in its last column.
  c.history.keep(row_of("Enter 2 numb").data(), columns, true);
  c.history.keep(row_of("ers = 4").data(), columns, false);
  c.history.keep(row_of("ends in the ").data(), columns, true);
  c.history.keep(row_of("wide row cut").data(), columns, false);
  c.print({"blank", "page runs on", "to here", ""});
  const TextLines lines = c.lines();
  ASSERT_EQ(lines.page_line, 4);
  struct Case {
    const char* what;
    TextSpan span;
    std::string expected;
  };
  const Case cases[] = {
      {"a history row that wrapped by its flag", {{0, 0}, {1, 11}}, "Enter 2 numbers = 4"},
      {"a wrapped row keeps the space in its last column",
       {{2, 0}, {3, 11}},
       "ends in the wide row cut"},
      {"a full history row without the flag ends a line", {{3, 0}, {4, 11}}, "wide row cut\nblank"},
      {"a page row that runs to its edge wraps by the page's rule",
       {{5, 0}, {6, 11}},
       "page runs onto here"},
      {"from the history's last row into the page", {{3, 5}, {5, 3}}, "row cut\nblank\npage"},
      {"no newline after the last row, whose trailing blanks go", {{4, 0}, {4, 11}}, "blank"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(span_text(lines, k.span), k.expected) << k.what;
}

TEST(AnchoredSelection, AWrappedLineAcrossTheBoundaryIsOnePiece) {
  Console c;
  c.print({"The header w", "ent on here", "", ""});
  // The wrapped row scrolls off: the line now runs from the history onto the page.
  c.scroll("", false);
  Console flagged;
  flagged.print({"The header w", "ent on here", "", ""});
  flagged.scroll("", true);
  const TextSpan span{{0, 0}, {1, 11}};
  EXPECT_EQ(span_text(flagged.lines(), span), "The header went on here")
      << "the last history row's flag joins it to the page's first row";
  EXPECT_EQ(span_text(c.lines(), span), "The header w\nent on here")
      << "without the flag the history row ended there, whatever its last column holds";
}

// What was selected is kept; later frames tell whether it is still there.
TEST(AnchoredSelection, StaysOnItsTextUntilOverwrittenOrGone) {
  struct Case {
    const char* what;
    void (*after)(Console&);
    bool stays;
  };
  const Case cases[] = {
      {"nothing happened", [](Console&) {}, true},
      {"new output scrolled the selected page row into the history",
       [](Console& c) {
         c.scroll("new 1");
         c.scroll("new 2");
       },
       true},
      {"the page scrolled by a full page",
       [](Console& c) {
         for (int i = 0; i < 5; ++i)
           c.scroll("new");
       },
       true},
      {"the selected page row was overwritten", [](Console& c) { c.page[columns * 2 + 2] = 'X'; },
       false},
      {"only the colour of a selected cell changed",
       [](Console& c) { c.page[columns * 2 + 1] = 0x70; }, false},
      {"a cell beside the selection changed", [](Console& c) { c.page[columns * 2 + 20] = 'X'; },
       true},
      {"a full history let the selected line go",
       [](Console& c) {
         for (int i = 0; i < 12; ++i)
           c.scroll("new");
       },
       false},
  };
  for (const Case& k : cases) {
    Console c(6);
    c.print({"top", "P1 page row", "P2 also", "last"});
    c.scroll("next");  // line 0 in the history, the page from line 1
    // "page row" and "P2" on lines 1 and 2: the page's first two rows.
    const TextSpan span{{1, 3}, {2, 1}};
    const std::optional<std::vector<uint8_t>> selected = span_cells(c.lines(), span);
    ASSERT_TRUE(selected.has_value()) << k.what;
    k.after(c);
    EXPECT_EQ(span_still_selected(c.lines(), span, *selected), k.stays) << k.what;
    if (k.stays) {
      EXPECT_EQ(span_text(c.lines(), span), "page row\nP2") << k.what;
    }
  }
}

TEST(AnchoredSelection, ALineThatLeftTheHistoryCannotBeSelected) {
  Console c(2);
  c.print({"one", "two", "three", "four"});
  for (const char* text : {"a", "b", "c"})
    c.scroll(text);
  const TextLines lines = c.lines();
  ASSERT_EQ(lines.oldest(), 1);
  EXPECT_FALSE(text_span(lines, {0, 0}, {2, 3}, SelectionUnit::cell).has_value());
  EXPECT_EQ(text_span(lines, {1, 0}, {2, 3}, SelectionUnit::cell), (TextSpan{{1, 0}, {2, 3}}));
  EXPECT_FALSE(span_cells(lines, {{0, 0}, {1, 0}}).has_value());
}

// Without a history a selection lives on the page only: it follows its text up the page while
// the ring still counts the rows that leave (it keeps some for the screen reader), and goes
// when its text leaves the page. Without even a ring the lines are the page's rows, and
// output that scrolls overwrites the selection, as it always did.
TEST(AnchoredSelection, WithoutAHistoryItGoesWhenItsTextLeavesThePage) {
  struct Case {
    const char* what;
    int32_t ring_rows;
    int scrolls;
    bool stays;
  };
  const Case cases[] = {
      {"a ring: one scroll keeps the text on the page", 10, 1, true},
      {"a ring: two scrolls take it off the page", 10, 2, false},
      {"no ring: one scroll moves other text under it", 0, 1, false},
  };
  for (const Case& k : cases) {
    Console c(k.ring_rows);
    c.history.limit_view(0);
    c.print({"top", "P1 page row", "P2 also", "last"});
    const TextSpan span{{1, 0}, {1, 10}};
    const std::optional<std::vector<uint8_t>> selected = span_cells(c.lines(), span);
    ASSERT_TRUE(selected.has_value()) << k.what;
    for (int i = 0; i < k.scrolls; ++i)
      c.scroll("new");
    EXPECT_EQ(span_still_selected(c.lines(), span, *selected), k.stays) << k.what;
  }
}

}  // namespace
