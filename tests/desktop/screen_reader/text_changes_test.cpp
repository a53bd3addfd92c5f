// How the terminal's text changes from one update to the next, as a screen reader hears it:
// at the bottom the rows that left the top since the last update are inserted before they go;
// scrolled back a move of the view is the rows that leave and the rows that enter. Updates in
// their order, with the rows that left read back from a real history, are
// terminal_updates_test's.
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

}  // namespace
