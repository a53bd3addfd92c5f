// How the terminal's text changes from one update to the next, as a screen reader hears it:
// at the bottom the rows that left the top since the last update are inserted before they go,
// each once and in printed order; scrolled back a move of the view is the rows that leave and
// the rows that enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/screen_reader/screen_text.h"
#include "desktop/scrollback/history.h"
#include "tests/desktop/copy_paste/screen_cells.h"

namespace {

// A text of ASCII rows as screen_text makes it, with the caret at `caret`.
ScreenText text_of(const std::string& ascii, int32_t caret = 0) {
  ScreenText text;
  text.characters.assign(ascii.begin(), ascii.end());
  text.cells = ascii;
  text.caret = caret;
  return text;
}

// "-8 \np2" (removed at 8), "+0 h2\n" (inserted at 0), "^0" (the caret to 0).
std::vector<std::string> described(const std::vector<TextChange>& changes) {
  std::vector<std::string> lines;
  for (const TextChange& change : changes) {
    switch (change.kind) {
      case TextChange::Kind::remove:
        lines.push_back("-" + std::to_string(change.at) + " " + utf8_of(change.characters));
        break;
      case TextChange::Kind::insert:
        lines.push_back("+" + std::to_string(change.at) + " " + utf8_of(change.characters));
        break;
      case TextChange::Kind::caret:
        lines.push_back("^" + std::to_string(change.at));
        break;
    }
  }
  return lines;
}

// Each change applied in its order.
ScreenText applied(ScreenText text, const std::vector<TextChange>& changes) {
  for (const TextChange& change : changes)
    apply_text_change(text, change);
  return text;
}

TEST(TextChanges, AtTheBottomRowsThatLeftAreInsertedOnceThenGo) {
  struct Case {
    const char* what;
    std::string before;
    int32_t caret_before;
    std::string rows_left;
    std::string page;
    int32_t caret;
    std::vector<std::string> changes;  // to the rows that left above the page
  };
  const Case cases[] = {
      {"no rows left: the edits as before, then the caret",
       "> ",
       2,
       "",
       "> Hi\nHello\n> ",
       13,
       {"+2 Hi\nHello\n> ", "^13"}},
      {"the old text is the top of the rows that left and the page: only what it lacks comes",
       "a\nb\n> ",
       6,
       "a\nb\n> Hi\n",
       "c\nd\n> ",
       6,
       {"+6 Hi\nc\nd\n> ", "^15"}},
      {"rows that never stood on a shown page are heard as well",
       "a\n> ",
       4,
       "a\n> M\nm1\nm2\nm3\n",
       "m4\n> ",
       5,
       {"+4 M\nm1\nm2\nm3\nm4\n> ", "^20"}},
      {"an insertion that begins with a line end comes in two, the line end first",
       "a\n> Mo",
       6,
       "a\n",
       "> Mo\nm1\n> ",
       10,
       {"+6 \n", "+7 m1\n> ", "^12"}},
      {"a clear hands the page's rows over: nothing of them is said again",
       "a\nb\n> x",
       7,
       "a\nb\n> x\n",
       "",
       0,
       {"+7 \n", "^8"}},
      {"an old text that is not the top of what comes: the smallest edit of it",
       "a\nb\n> ",
       6,
       "q\nr\n",
       "s\n> ",
       4,
       {"-0 a\nb", "+0 q\nr\ns", "^8"}},
  };
  for (const Case& c : cases) {
    const ScreenText before = text_of(c.before, c.caret_before);
    const ScreenText page = text_of(c.page, c.caret);
    const ScreenText rows_left = text_of(c.rows_left);
    const std::vector<TextChange> changes = bottom_changes(before, rows_left, page);
    EXPECT_EQ(described(changes), c.changes) << c.what;
    const ScreenText combined = applied(before, changes);
    EXPECT_EQ(combined, text_of(c.rows_left + c.page, rows_left.length() + c.caret)) << c.what;
    // Then the rows above go, and the text is the page.
    EXPECT_EQ(applied(combined, rows_above_changes(combined, rows_left.length())), page) << c.what;
  }
}

TEST(TextChanges, RowsAboveThePageLeaveFromTheTopAndTheCaretFollows) {
  const ScreenText text = text_of("a\nb\nc\n> ", 8);
  EXPECT_EQ(described(rows_above_changes(text, 4)), (std::vector<std::string>{"-0 a\nb\n", "^4"}));
  EXPECT_TRUE(rows_above_changes(text, 0).empty());
}

TEST(TextChanges, AMoveOfTheViewIsTheRowsThatLeaveAndTheRowsThatEnter) {
  struct Case {
    const char* what;
    std::string before;
    int32_t caret_before;
    std::string after;
    int32_t caret;  // where the caret ends up
    int64_t rows;   // the view's top line moved by this many rows
    bool at_bottom;
    std::vector<std::string> changes;
  };
  // A view of four rows; history rows "h1".., page rows "p1".., the prompt "> " with the
  // cursor after it. Scrolled back the caret ends the last row that entered, where an
  // insertion a screen reader speaks ends.
  const Case cases[] = {
      {"from the bottom up a page (one row of the page stays in sight)",
       "p1\np2\np3\n> ",
       11,
       "h7\nh8\nh9\np1",
       8,
       -3,
       false,
       {"-2 \np2\np3\n> ", "+0 \n", "+0 h7\nh8\nh9", "^8"}},
      {"up a row",
       "h3\nh4\np1\np2",
       2,
       "h2\nh3\nh4\np1",
       2,
       -1,
       false,
       {"-8 \np2", "+0 \n", "+0 h2", "^2"}},
      {"up a page",
       "h6\nh7\nh8\nh9",
       8,
       "h3\nh4\nh5\nh6",
       8,
       -3,
       false,
       {"-2 \nh7\nh8\nh9", "+0 \n", "+0 h3\nh4\nh5", "^8"}},
      {"up further than the view is tall",
       "h6\nh7\nh8\nh9",
       8,
       "h1\nh2\nh3\nh4",
       11,
       -5,
       false,
       {"-0 h6\nh7\nh8\nh9", "+0 h1\nh2\nh3\nh4", "^11"}},
      {"down a row",
       "h2\nh3\nh4\np1",
       8,
       "h3\nh4\np1\np2",
       11,
       1,
       false,
       {"-0 h2\n", "+8 \n", "+9 p2", "^11"}},
      {"down to the bottom from a row up: the caret is the cursor again",
       "h9\np1\np2\np3",
       11,
       "p1\np2\np3\n> ",
       11,
       1,
       true,
       {"-0 h9\n", "+8 \n", "+9 > ", "^11"}},
      {"to the bottom from far up",
       "h1\nh2\nh3\nh4",
       8,
       "p1\np2\np3\n> ",
       11,
       9,
       true,
       {"-0 h1\nh2\nh3\nh4", "+0 p1\np2\np3\n> ", "^11"}},
      {"rows alike at both ends are still moved by the line numbers, not by their looks",
       "x\nx\nx\nx",
       1,
       "x\nx\nx\nx",
       1,
       -1,
       false,
       {"-5 \nx", "+0 \n", "+0 x", "^1"}},
      {"a still view whose page rows changed: the caret stays",
       "h9\np1\np2\n",
       2,
       "h9\np1\np2\np3",
       2,
       0,
       false,
       {"+9 p3"}},
  };
  for (const Case& c : cases) {
    const ScreenText before = text_of(c.before, c.caret_before);
    const ScreenText after = text_of(c.after, c.caret);
    // Scrolled back the posted caret is off the view; the move decides where it goes.
    const ScreenText posted = text_of(c.after, c.at_bottom ? c.caret : 0);
    const std::vector<TextChange> changes = view_changes(before, posted, c.rows, c.at_bottom);
    EXPECT_EQ(described(changes), c.changes) << c.what;
    EXPECT_EQ(applied(before, changes), after) << c.what;
  }
}

TEST(TextChanges, WhatIsSaidOfTheViewsPlace) {
  EXPECT_EQ(view_position_text(48), "history, 48 rows up");
  EXPECT_EQ(view_position_text(1), "history, 1 row up");
  EXPECT_EQ(view_position_text(0), "bottom");
}

// ---- Rows that leave between two updates, read back from a real history ----

constexpr int32_t columns = 8;
constexpr int32_t page_rows = 5;

// A page whose rows leave the top into a history, as the console's do: lines "l1", "l2", ...
// are printed one to a row, the cursor then at the start of the row below (the page scrolls
// when that is past the last row). A take-back brings the newest row that left back on top,
// as a rubbed-out echo does, and the next line starts on a row of its own.
class Terminal {
 public:
  explicit Terminal(int32_t capacity) : rows_(page_rows) { history_.reset(capacity, columns); }

  void print(int count) {
    for (int i = 0; i < count; ++i) {
      if (pending_line_end_) line_end();
      pending_line_end_ = false;
      rows_[static_cast<size_t>(cursor_row_)] = "l" + std::to_string(++printed_);
      line_end();
    }
  }

  void take_back() {
    std::vector<uint8_t> cells(columns * 2);
    ASSERT_TRUE(history_.read(history_.kept() - 1, cells.data(), columns));
    std::string row;
    for (int32_t x = 0; x < columns; ++x)
      row.push_back(static_cast<char>(cells[static_cast<size_t>(x) * 2]));
    history_.take_back(1);
    rows_.insert(rows_.begin(), row.substr(0, row.find(' ')));
    rows_.pop_back();
    cursor_column_ = static_cast<int32_t>(rows_.back().size());
    pending_line_end_ = true;
  }

  ScreenText page() const {
    return screen_text(screen_of(columns, rows_), cursor_column_, cursor_row_);
  }
  const History& history() const { return history_; }

 private:
  void line_end() {
    cursor_column_ = 0;
    if (cursor_row_ < page_rows - 1) {
      ++cursor_row_;
      return;
    }
    std::vector<uint8_t> cells;
    std::string row = rows_.front();
    row.resize(columns, ' ');
    for (const char c : row) {
      cells.push_back(static_cast<uint8_t>(c));
      cells.push_back(0x07);
    }
    history_.keep(cells.data(), columns, false);
    rows_.erase(rows_.begin());
    rows_.emplace_back();
  }

  History history_;
  std::vector<std::string> rows_;
  int32_t cursor_row_ = 0;
  int32_t cursor_column_ = 0;
  int printed_ = 0;
  bool pending_line_end_ = false;
};

// The terminal's text as a screen reader keeps it: each update applies the changes and hears
// what they insert, row by row.
struct Listener {
  ScreenText text;
  int32_t rows_above = 0;
  int64_t shown_kept = -1;
  std::vector<std::string> heard;

  void update(const Terminal& terminal) {
    const ScreenText page = terminal.page();
    const int64_t kept = terminal.history().kept();
    // The rows that left at the last update go first, as the accessibility thread drops them.
    text = applied(text, rows_above_changes(text, rows_above));
    BottomUpdate update{bottom_changes(text, {}, page), 0};
    if (shown_kept >= 0)
      update = changes_at_bottom(terminal.history(), text, shown_kept, page, kept, columns);
    int inserts = 0;
    for (const TextChange& change : update.changes) {
      apply_text_change(text, change);
      if (change.kind != TextChange::Kind::insert || change.characters == U"\n") continue;
      ++inserts;
      std::string rows = utf8_of(change.characters);
      for (size_t start = 0; start < rows.size();) {
        const size_t end = std::min(rows.find('\n', start), rows.size());
        if (end > start) heard.push_back(rows.substr(start, end - start));
        start = end + 1;
      }
    }
    EXPECT_LE(inserts, 2) << "at most the new rows and, after a take-back, the row back on top";
    rows_above = update.rows_above;
    EXPECT_EQ(applied(text, rows_above_changes(text, rows_above)), page)
        << "the text is the page once the rows that left are dropped";
    shown_kept = kept;
  }
};

std::vector<std::string> lines(int first, int last) {
  std::vector<std::string> numbered;
  for (int i = first; i <= last; ++i)
    numbered.push_back("l" + std::to_string(i));
  return numbered;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TextChanges, RowsThatLeftBetweenTwoUpdatesAreHeardOnceInOrder) {
  struct Case {
    const char* what;
    int32_t capacity;
    // Digits print that many lines, '.' updates the reader, 'b' takes a row back.
    std::string script;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"an update after each line", 100, ".1.1.1.1.1.1.1.", lines(1, 7)},
      {"less than a page between updates", 100, ".3.4.2.", lines(1, 9)},
      {"more rows than a page between two updates", 100, ".2.12.", lines(1, 14)},
      {"many pages between two updates", 100, ".40.", lines(1, 40)},
      {"a reader that starts late hears the page it finds", 100, "7.3.", lines(4, 10)},
      {"a take-back leaves nothing; the row back on the page is heard there", 100, ".6.b.2.",
       joined(joined(lines(1, 6), {"l2"}), lines(7, 8))},
      {"rows taken back and left again between two updates are heard once", 100, ".6.b2.",
       lines(1, 8)},
      {"a ring that let rows go: from the oldest it still holds", 4, ".2.20.",
       joined(lines(1, 2), lines(15, 22))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal(c.capacity);
    Listener listener;
    for (size_t i = 0; i < c.script.size(); ++i) {
      if (c.script[i] == '.') {
        listener.update(terminal);
      } else if (c.script[i] == 'b') {
        terminal.take_back();
      } else {
        size_t digits = 0;
        const int count = std::stoi(c.script.substr(i), &digits);
        terminal.print(count);
        i += digits - 1;
      }
    }
    EXPECT_EQ(listener.heard, c.heard);
  }
}

}  // namespace
