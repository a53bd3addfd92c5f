// The terminal's updates in their real order, as the accessibility thread sends them: posts
// held until the screen is still, the rows that left the top heard once and dropped half a
// second later or at the next update, a move of the view and the view's place as the name.
// Time is handed in; nothing here sleeps.
#include "desktop/screen_reader/terminal_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/scrollback/history.h"
#include "tests/desktop/copy_paste/screen_cells.h"

namespace {

// What the terminal told the desktop, in order: "+0 h2\n" (inserted at 0), "-8 p2" (removed at
// 8), "^0" (the caret to 0), "name bottom". Each change is checked against the text as the
// desktop would read it while hearing of it.
class Heard final : public TerminalSink {
 public:
  explicit Heard(const TerminalUpdates& updates) : updates_(updates) {}

  void text_changed(const TextChange& change) override {
    const ScreenText& text = updates_.text();
    const std::string characters = utf8_of(change.characters);
    switch (change.kind) {
      case TextChange::Kind::insert:
        EXPECT_EQ(text.characters.substr(static_cast<size_t>(change.at), change.characters.size()),
                  change.characters)
            << "an insertion is in the text when it is announced";
        events.push_back("+" + std::to_string(change.at) + " " + characters);
        if (change.characters != U"\n") inserted.push_back(characters);
        break;
      case TextChange::Kind::remove:
        events.push_back("-" + std::to_string(change.at) + " " + characters);
        break;
      case TextChange::Kind::caret:
        EXPECT_EQ(text.caret, change.at) << "the caret is where it is said to be";
        events.push_back("^" + std::to_string(change.at));
        break;
    }
  }
  void name_changed(const std::string& name) override { events.push_back("name " + name); }

  // The events since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }

  std::vector<std::string> events;
  std::vector<std::string> inserted;  // every insertion but a lone line end

 private:
  const TerminalUpdates& updates_;
};

// A post as the builder makes it: `rows` padded to `columns`, the cursor 0-based.
std::unique_ptr<ScreenSnapshot> post_of(int32_t columns, const std::vector<std::string>& rows,
                                        int32_t cursor_column, int32_t cursor_row,
                                        const ScreenPlace& place) {
  auto snapshot = std::make_unique<ScreenSnapshot>();
  snapshot->characters = screen_of(columns, rows).characters;
  snapshot->columns = columns;
  snapshot->rows = static_cast<int32_t>(rows.size());
  snapshot->cursor_column = cursor_column;
  snapshot->cursor_row = cursor_row;
  snapshot->place = place;
  return snapshot;
}

ScreenText applied(ScreenText text, const std::vector<TextChange>& changes) {
  for (const TextChange& change : changes)
    apply_text_change(text, change);
  return text;
}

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

  // What the builder posts of it, at the bottom.
  std::unique_ptr<ScreenSnapshot> post() const {
    const int64_t kept = history_.kept();
    return post_of(columns, rows_, cursor_column_, cursor_row_, {kept, 0, history_.held()});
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

// The terminal's reader, driven as the accessibility thread drives it: a post, and the screen
// still from then on.
struct Reader {
  explicit Reader(const Terminal& terminal) : terminal(terminal), updates(terminal.history()) {}

  // A build posts the page `after_us` after the last step; it is shown once the screen has been
  // still long enough.
  void update(int64_t after_us = 100'000) {
    now_us += after_us;
    updates.receive(terminal.post(), now_us);
    EXPECT_EQ(updates.next_due_us(), now_us + screen_still_us);
    now_us += screen_still_us;
    updates.step(now_us, heard);
  }
  // Time passes until the next step is due, and it is taken.
  void wait() {
    ASSERT_GT(updates.next_due_us(), now_us);
    now_us = updates.next_due_us();
    updates.step(now_us, heard);
  }

  const Terminal& terminal;
  TerminalUpdates updates;
  Heard heard{updates};
  int64_t now_us = 1'000'000;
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

// Each row of what was inserted, in the order heard.
std::vector<std::string> rows_heard(const std::vector<std::string>& inserted) {
  std::vector<std::string> rows;
  for (const std::string& text : inserted) {
    for (size_t start = 0; start < text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      if (end > start) rows.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return rows;
}

TEST(TerminalUpdates, RowsThatLeftBetweenTwoUpdatesAreHeardOnceInOrder) {
  struct Case {
    const char* what;
    int32_t capacity;
    // Digits print that many lines, '.' updates the reader (100 ms after the step before), 'w'
    // waits until the rows that left are dropped, 'b' takes a row back.
    std::string script;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"an update after each line", 100, ".1.1.1.1.1.1.1.", lines(1, 7)},
      {"the rows that left dropped between updates", 100, ".5.w1.w1.w2.w", lines(1, 9)},
      {"less than a page between updates", 100, ".3.4.2.", lines(1, 9)},
      {"more rows than a page between two updates", 100, ".2.12.w", lines(1, 14)},
      {"many pages between two updates", 100, ".40.", lines(1, 40)},
      {"a reader that starts late hears the page it finds", 100, "7.3.", lines(4, 10)},
      {"a take-back leaves nothing; the row back on the page is heard there", 100, ".6.b.2.",
       joined(joined(lines(1, 6), {"l2"}), lines(7, 8))},
      {"the same after the rows that left were dropped", 100, ".6.wb.2.w",
       joined(joined(lines(1, 6), {"l2"}), lines(7, 8))},
      {"rows taken back and left again between two updates are heard once", 100, ".6.b2.",
       lines(1, 8)},
      {"a ring that let rows go: from the oldest it still holds", 4, ".2.20.",
       joined(lines(1, 2), lines(15, 22))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal(c.capacity);
    Reader reader(terminal);
    for (size_t i = 0; i < c.script.size(); ++i) {
      const size_t inserts_before = reader.heard.inserted.size();
      if (c.script[i] == '.') {
        reader.update();
        EXPECT_LE(reader.heard.inserted.size() - inserts_before, 2u)
            << "at most the new rows and, after a take-back, the row back on top";
        const TerminalUpdates& updates = reader.updates;
        EXPECT_EQ(applied(updates.text(), rows_above_changes(updates.text(), updates.rows_above())),
                  terminal.page())
            << "the text is the page once the rows that left are dropped";
      } else if (c.script[i] == 'w') {
        reader.wait();
        EXPECT_EQ(reader.updates.rows_above(), 0);
        EXPECT_EQ(reader.updates.text(), terminal.page());
      } else if (c.script[i] == 'b') {
        terminal.take_back();
      } else {
        size_t digits = 0;
        const int count = std::stoi(c.script.substr(i), &digits);
        terminal.print(count);
        i += digits - 1;
      }
    }
    EXPECT_EQ(rows_heard(reader.heard.inserted), c.heard);
  }
}

// An update first takes away the rows that left at the one before, with no caret event of
// their own, then inserts what is new; its caret comes last.
TEST(TerminalUpdates, TheRowsThatLeftAtTheUpdateBeforeGoFirst) {
  Terminal terminal(100);
  Reader reader(terminal);
  terminal.print(4);
  reader.update();
  EXPECT_EQ(reader.heard.take(), (std::vector<std::string>{"+0 l1\nl2\nl3\nl4\n", "^12"}));
  terminal.print(2);  // l1 and l2 leave
  reader.update();
  EXPECT_EQ(reader.heard.take(), (std::vector<std::string>{"+12 l5\nl6\n", "^18"}));
  ASSERT_EQ(reader.updates.rows_above(), 6) << "\"l1\\nl2\\n\" still above the page";
  terminal.print(1);  // l3 leaves
  reader.update();
  EXPECT_EQ(reader.heard.take(), (std::vector<std::string>{"-0 l1\nl2\n", "+12 l7\n", "^15"}));
  EXPECT_EQ(reader.updates.rows_above(), 3);
}

// The rows that left stay above the page for half a second from the newest insertion, then
// leave from the top and the caret follows; a step before that does nothing.
TEST(TerminalUpdates, TheRowsThatLeftGoHalfASecondAfterTheirInsertion) {
  Terminal terminal(100);
  Reader reader(terminal);
  terminal.print(4);
  reader.update();
  EXPECT_EQ(reader.updates.next_due_us(), -1) << "nothing above the page, nothing due";
  terminal.print(2);
  reader.update();
  const int64_t shown_us = reader.now_us;
  EXPECT_EQ(reader.updates.next_due_us(), shown_us + rows_above_kept_us);
  reader.heard.take();

  reader.updates.step(shown_us + rows_above_kept_us - 1, reader.heard);
  EXPECT_TRUE(reader.heard.take().empty());
  EXPECT_EQ(reader.updates.rows_above(), 6);

  terminal.print(1);  // a newer insertion counts the half second anew
  reader.update(200'000);
  const int64_t newer_us = reader.now_us;
  reader.heard.take();
  EXPECT_EQ(reader.updates.next_due_us(), newer_us + rows_above_kept_us);
  reader.updates.step(shown_us + rows_above_kept_us, reader.heard);
  EXPECT_TRUE(reader.heard.take().empty()) << "due from the newer insertion only";

  reader.updates.step(newer_us + rows_above_kept_us, reader.heard);
  EXPECT_EQ(reader.heard.take(), (std::vector<std::string>{"-0 l3\n", "^12"}));
  EXPECT_EQ(reader.updates.text(), terminal.page());
  EXPECT_EQ(reader.updates.next_due_us(), -1);
}

// A post is shown once no newer one came for 50 ms, or 250 ms after the first one held at the
// latest; the one shown is the newest.
TEST(TerminalUpdates, APostIsShownOnceTheScreenIsStill) {
  struct Case {
    const char* what;
    std::vector<int64_t> posts_ms;  // when each post comes; post n says "s<n>"
    int64_t due_ms;                 // when the newest is shown
  };
  const Case cases[] = {
      {"one post", {0}, 50},
      {"a post that follows soon puts it off", {0, 30}, 80},
      {"posts that never stop: 250 ms after the first",
       {0, 30, 60, 90, 120, 150, 180, 210, 240},
       250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    History history;
    TerminalUpdates updates(history);
    Heard heard(updates);
    constexpr int64_t start_us = 5'000'000;
    for (size_t n = 0; n < c.posts_ms.size(); ++n) {
      const int64_t at_us = start_us + c.posts_ms[n] * 1000;
      updates.step(at_us, heard);
      EXPECT_TRUE(heard.events.empty()) << "nothing shown by " << c.posts_ms[n] << " ms";
      updates.receive(post_of(columns, {"s" + std::to_string(n)}, 2, 0, {}), at_us);
    }
    const int64_t due_us = start_us + c.due_ms * 1000;
    EXPECT_EQ(updates.next_due_us(), due_us);
    updates.step(due_us - 1, heard);
    EXPECT_TRUE(heard.events.empty());
    updates.step(due_us, heard);
    EXPECT_EQ(heard.take(),
              (std::vector<std::string>{"+0 s" + std::to_string(c.posts_ms.size() - 1), "^2"}));
    EXPECT_EQ(updates.next_due_us(), -1);
  }
}

// A history of "h0".."h9" under a page of four rows; the posts are what the builder posts of
// the view, the rows on view with the cursor off them while scrolled back.
class ScrolledBack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(history.reset(10, columns));
    for (int i = 0; i < 10; ++i)
      keep("h" + std::to_string(i));
  }

  void keep(const std::string& text) {
    std::vector<uint8_t> cells;
    std::string row = text;
    row.resize(columns, ' ');
    for (const char c : row) {
      cells.push_back(static_cast<uint8_t>(c));
      cells.push_back(0x07);
    }
    history.keep(cells.data(), columns, false);
  }

  // The rows on view `rows_up` rows up, shown.
  void show(int64_t rows_up) {
    const int64_t kept = history.kept();
    std::vector<std::string> rows;
    for (int64_t line = kept - rows_up; line < kept - rows_up + 4; ++line)
      rows.push_back(line < kept ? "h" + std::to_string(line) : page[line - kept]);
    const bool at_bottom = rows_up == 0;
    now_us += 100'000;
    updates.receive(post_of(columns, rows, at_bottom ? 2 : -1, at_bottom ? 3 : -1,
                            {kept, rows_up, history.held()}),
                    now_us);
    now_us += screen_still_us;
    updates.step(now_us, heard);
  }

  History history;
  TerminalUpdates updates{history};
  Heard heard{updates};
  std::vector<std::string> page = {"p1", "p2", "p3", "> "};
  int64_t now_us = 1'000'000;
};

// Up three rows and back: the rows that leave and enter, each once, then where the view is as
// the terminal's name, after its rows.
TEST_F(ScrolledBack, TheTextIsTheRowsOnViewAndTheNameWhereTheViewIs) {
  show(0);
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"+0 p1\np2\np3\n> ", "^11"}))
      << "no name at the bottom before the view ever moved";
  show(3);
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"-2 \np2\np3\n> ", "+0 \n", "+0 h7\nh8\nh9",
                                                    "^8", "name history, 3 rows up"}));
  show(1);
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"-0 h7\nh8\n", "+5 \n", "+6 p2\np3", "^11",
                                                    "name history, 1 row up"}));
  show(0);
  EXPECT_EQ(heard.take(),
            (std::vector<std::string>{"-0 h9\n", "+8 \n", "+9 > ", "^11", "name bottom"}));
  EXPECT_EQ(utf8_of(updates.text().characters), "p1\np2\np3\n> ");
}

// A view at the top of a full history moves on with each row that comes and stays as many rows
// up: its rows change, its name does not, and the name is not set again (a screen reader
// would say it again).
TEST_F(ScrolledBack, AViewHeldAtTheTopOfAFullHistoryIsNamedOnce) {
  show(0);
  show(10);
  heard.take();
  for (int i = 10; i < 14; ++i) {
    keep("h" + std::to_string(i));
    ASSERT_EQ(history.rows_up(), 0) << "the view is the test's, not the history's";
    show(10);
    const std::vector<std::string> events = heard.take();
    EXPECT_FALSE(events.empty()) << "the oldest row left the view";
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("name ", 0) == 0; }),
              0)
        << "after row h" << i;
  }
  show(9);
  EXPECT_EQ(heard.take().back(), "name history, 9 rows up") << "a new place is said";
}

}  // namespace
