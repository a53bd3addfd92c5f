// The rows that leave the top of the shown page: each scroll hands over the row it pushes off,
// a clear hands over the rows it blanks down to the last one with text, and a page or print
// area the user does not see scroll by hands over nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/console/console_fixture.h"

namespace {

struct LeftRow {
  std::string text;  // trailing spaces cut
  uint8_t first_attribute = 0;
  bool wrapped = false;
  bool operator==(const LeftRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LeftRow& row) {
  return out << '"' << row.text << '"' << (row.wrapped ? " wrapped" : "");
}

std::vector<LeftRow> left_rows;

void catch_row(const uint8_t* cells, int32_t columns, bool wrapped) {
  LeftRow row{"", cells[1], wrapped};
  for (int32_t i = 0; i < columns; ++i)
    row.text.push_back(static_cast<char>(cells[2 * i]));
  row.text.erase(row.text.find_last_not_of(' ') + 1);
  left_rows.push_back(row);
}

class RowsLeaving : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    left_rows.clear();
    set_row_leaving_hook(catch_row);
  }
  void TearDown() override { set_row_leaving_hook(nullptr); }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LeftRow& row : left_rows)
      out.push_back(row.text);
    return out;
  }
};

void say_lines(int first, int count) {
  for (int i = first; i < first + count; ++i)
    say("line " + std::to_string(i));
}

TEST_F(RowsLeaving, EachScrollHandsOverTheRowItPushesOff) {
  say_lines(0, 23);
  EXPECT_TRUE(left_rows.empty()) << "23 lines and the cursor fit rows 1-24";
  say_lines(23, 1);
  EXPECT_EQ(texts(), std::vector<std::string>{"line 0"});
  say_lines(24, 3);
  EXPECT_EQ(texts(), (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3"}));
}

// A whole answer printed in one statement, as Morse is: every row is handed over, though no
// picture was made in between.
TEST_F(RowsLeaving, ManyScrollsInOneStatementHandOverEveryRow) {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "row " + std::to_string(i) + "\r";
  print(text, false);
  ASSERT_EQ(left_rows.size(), 60u - 23u);
  for (size_t i = 0; i < left_rows.size(); ++i)
    EXPECT_EQ(left_rows[i].text, "row " + std::to_string(i));
}

TEST_F(RowsLeaving, AHandedOverRowKeepsItsColours) {
  page().foreground = 14 + 16;  // yellow, blinking
  page().background = 1;
  say("colour");
  page().foreground = 7;
  page().background = 0;
  say_lines(0, 23);
  ASSERT_FALSE(left_rows.empty());
  EXPECT_EQ(left_rows[0], (LeftRow{"colour", 0x9E, false}));
}

struct WrapCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> prints;  // text, newline
  std::vector<LeftRow> rows;                         // the rows handed over, in order
};

void PrintTo(const WrapCase& c, std::ostream* out) {
  *out << c.name;
}

class RowsLeavingWrap : public RowsLeaving, public ::testing::WithParamInterface<WrapCase> {};

// Whether a row ran on into the next at the right edge goes with it, so that a copy can keep
// a wrapped line in one piece.
TEST_P(RowsLeavingWrap, TheRowSaysWhetherItRanOn) {
  for (const auto& [text, newline] : GetParam().prints)
    print(text, newline);
  say_lines(0, 24);  // pushes everything above off the top
  std::vector<LeftRow> handed(
      left_rows.begin(), left_rows.begin() + std::min(left_rows.size(), GetParam().rows.size()));
  for (LeftRow& row : handed)
    row.first_attribute = 0;
  EXPECT_EQ(handed, GetParam().rows);
}

const std::string a80(80, 'a');

// clang-format off
const WrapCase wrap_cases[] = {
  {"AShortLine",             {{"short", true}},                  {{"short", 0, false}}},
  {"ALongLineWraps",         {{a80 + "bb", true}},               {{a80, 0, true}, {"bb", 0, false}}},
  {"AFullWidthLineEnds",     {{a80, true}, {"next", true}},      {{a80, 0, false}, {"next", 0, false}}},
  {"AHeldLastColumnRunsOn",  {{a80, false}, {"cc", true}},       {{a80, 0, true}, {"cc", 0, false}}},
  {"ThreeRowsOfOneLine",     {{a80 + a80 + "d", true}},          {{a80, 0, true}, {a80, 0, true}, {"d", 0, false}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RowsLeavingWrap, ::testing::ValuesIn(wrap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that wrapped on the last row of the area and scrolled keeps its mark as it moves up.
TEST_F(RowsLeaving, AWrapMarkMovesUpWithItsRow) {
  say_lines(0, 23);
  say(a80 + "tail");  // wraps on row 24: the area scrolls under it
  say_lines(100, 23);
  std::vector<LeftRow> wrapped;
  for (const LeftRow& row : left_rows) {
    if (row.wrapped) wrapped.push_back(row);
  }
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].text, a80);
}

TEST_F(RowsLeaving, AClearHandsOverTheRowsDownToTheLastWithText) {
  say("first");
  say("");
  say("third");
  say("");
  clear_screen(0, 0, 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"first", "", "third"}));
  left_rows.clear();
  clear_screen(0, 0, 0);
  EXPECT_TRUE(left_rows.empty()) << "a blank screen has nothing to keep";
}

TEST_F(RowsLeaving, AClearOfTheWholePageHandsOverItsPrintArea) {
  say_lines(0, 3);
  clear_screen(0, 0, 1);  // mode 0: every row
  EXPECT_EQ(texts(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
}

TEST_F(RowsLeaving, AClearThatBlanksNoRowsHandsOverNothing) {
  say_lines(0, 3);
  clear_screen(1, 0, 1);  // mode 1: a pixel viewport, none on a text screen
  clear_screen(7, 0, 1);  // refused
  EXPECT_TRUE(left_rows.empty());
}

TEST_F(RowsLeaving, AFormFeedClearsLikeAClear) {
  say("before");
  print("\x0c", false);
  EXPECT_EQ(texts(), std::vector<std::string>{"before"});
}

TEST_F(RowsLeaving, SpacesOnAnotherBackgroundAreNotBlank) {
  say("");
  page().background = 4;
  print(std::string(80, ' '), false);  // row 2: red, with no character on it
  page().background = 0;
  clear_screen(0, 0, 0);
  ASSERT_EQ(left_rows.size(), 2u) << "the red row is kept, and the empty row above it";
  EXPECT_EQ(left_rows[1].first_attribute & 0x70, 0x40);
}

TEST_F(RowsLeaving, APrintAreaBelowTheTopRowHandsOverNothing) {
  set_print_area(5, 24, 1);
  say_lines(0, 40);
  clear_screen(0, 0, 0);
  EXPECT_TRUE(left_rows.empty());
}

TEST_F(RowsLeaving, APageNotShownHandsOverNothing) {
  set_screen_mode(0, 1, 0, 2);  // print on page 1, page 0 stays on the screen
  ASSERT_NE(destination_image(), display_image());
  say_lines(0, 40);
  clear_screen(0, 0, 0);
  EXPECT_TRUE(left_rows.empty());
}

TEST_F(RowsLeaving, WithoutAHookRowsLeaveUnseen) {
  set_row_leaving_hook(nullptr);
  say_lines(0, 40);
  clear_screen(0, 0, 0);
  EXPECT_TRUE(left_rows.empty());
  EXPECT_EQ(row(), 1);
}

// What the hook saw of shown_page_moves, call by call.
std::vector<uint64_t> moves_seen;

void note_moves(const uint8_t*, int32_t, bool) {
  moves_seen.push_back(shown_page_moves().load());
}

// A reader of the page on another thread tells a copy made while rows leave by an odd count:
// the rows handed over are still on the page then. Each scroll and clear of the shown page
// counts two, one of another page none.
TEST_F(RowsLeaving, TheShownPageIsMarkedMovingWhileItsRowsLeave) {
  struct Case {
    const char* what;
    bool hidden_page;
    void (*move)();
    std::vector<uint64_t> seen;  // by the hook, from a count of 0
    uint64_t after;
  };
  const Case cases[] = {
      {"a scroll", false, [] { say_lines(23, 1); }, {1}, 2},
      {"three scrolls", false, [] { say_lines(23, 3); }, {1, 3, 5}, 6},
      {"a clear, through its last row with text", false, [] { clear_screen(0, 0, 0); },
       std::vector<uint64_t>(23, 1), 2},
      {"a print area below the top row moves too, though nothing leaves",
       false,
       [] {
         set_print_area(5, 24, 1);
         say_lines(0, 20);
       },
       {},
       2},
      {"a page not shown",
       true,
       [] {
         say_lines(23, 3);
         clear_screen(0, 0, 0);
       },
       {},
       0},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.hidden_page) set_screen_mode(0, 1, 0, 2);
    say_lines(0, 23);
    set_row_leaving_hook(note_moves);
    moves_seen.clear();
    const uint64_t before = shown_page_moves().load();
    ASSERT_EQ(before % 2, 0u) << c.what;
    c.move();
    for (uint64_t& seen : moves_seen)
      seen -= before;
    EXPECT_EQ(moves_seen, c.seen) << c.what;
    EXPECT_EQ(shown_page_moves().load() - before, c.after) << c.what;
  }
}

}  // namespace
