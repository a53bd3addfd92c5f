// The history's rules without a window: the ring, the view's moves, what a view shows, the
// marker and --history's values.
#include "desktop/scrollback/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t columns = 80;

// A row of `text` (cut to the width, padded with spaces) in grey on black.
std::vector<uint8_t> row_of(const std::string& text, int32_t width = columns,
                            uint8_t attribute = 0x07) {
  std::vector<uint8_t> cells;
  for (int32_t i = 0; i < width; ++i) {
    cells.push_back(i < static_cast<int32_t>(text.size()) ? static_cast<uint8_t>(text[i]) : 32);
    cells.push_back(attribute);
  }
  return cells;
}

// The characters of `count` rows of cells, each without its trailing spaces, one per line.
std::string text_of(const uint8_t* cells, int32_t width, int32_t count) {
  std::string text;
  for (int32_t y = 0; y < count; ++y) {
    std::string line;
    for (int32_t x = 0; x < width; ++x)
      line.push_back(static_cast<char>(cells[(y * width + x) * 2]));
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string line_text(const History& history, int64_t line) {
  std::vector<uint8_t> cells(columns * 2);
  if (!history.read(line, cells.data(), columns)) return "<gone>";
  return text_of(cells.data(), columns, 1);
}

void keep_numbered(History& history, int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) {
    const std::vector<uint8_t> row = row_of("row " + std::to_string(i));
    history.keep(row.data(), columns, false);
  }
}

// ---- The ring ---------------------------------------------------------------------------

TEST(HistoryRing, KeepsRowsInOrderWithTheirColoursAndWraps) {
  History history;
  ASSERT_TRUE(history.reset(10, columns));
  const std::vector<uint8_t> blue = row_of("blinking", columns, 0x9E);
  history.keep(blue.data(), columns, true);
  keep_numbered(history, 1, 2);
  EXPECT_EQ(history.kept(), 3);
  EXPECT_EQ(history.held(), 3);

  std::vector<uint8_t> cells(columns * 2);
  bool wrapped = false;
  ASSERT_TRUE(history.read(0, cells.data(), columns, &wrapped));
  EXPECT_EQ(cells, blue);
  EXPECT_TRUE(wrapped);
  ASSERT_TRUE(history.read(2, cells.data(), columns, &wrapped));
  EXPECT_EQ(text_of(cells.data(), columns, 1), "row 2\n");
  EXPECT_FALSE(wrapped);
  EXPECT_FALSE(history.read(3, cells.data(), columns)) << "not kept yet";
  EXPECT_FALSE(history.read(-1, cells.data(), columns));
}

TEST(HistoryRing, AFullRingLetsTheOldestRowGo) {
  History history;
  ASSERT_TRUE(history.reset(4, columns));
  keep_numbered(history, 0, 6);
  EXPECT_EQ(history.kept(), 6);
  EXPECT_EQ(history.oldest(), 2);
  EXPECT_EQ(history.held(), 4);
  EXPECT_EQ(line_text(history, 1), "<gone>");
  EXPECT_EQ(line_text(history, 2), "row 2\n");
  EXPECT_EQ(line_text(history, 5), "row 5\n");
}

TEST(HistoryRing, RowsOfAnotherWidthAreCutOrPadded) {
  History history;
  ASSERT_TRUE(history.reset(4, 4));
  const std::vector<uint8_t> wide = row_of("abcdefgh", 8);
  history.keep(wide.data(), 8, false);
  const std::vector<uint8_t> narrow = row_of("xy", 2, 0x1F);
  history.keep(narrow.data(), 2, false);

  std::vector<uint8_t> cells(6 * 2);
  ASSERT_TRUE(history.read(0, cells.data(), 6));
  EXPECT_EQ(text_of(cells.data(), 6, 1), "abcd\n") << "kept 4 wide, read 6 wide";
  ASSERT_TRUE(history.read(1, cells.data(), 6));
  EXPECT_EQ(cells, (std::vector<uint8_t>{'x', 0x1F, 'y', 0x1F, 32, 7, 32, 7, 32, 7, 32, 7}));
}

TEST(HistoryRing, OfNoRowsKeepsNothingAndNeverMoves) {
  History history;
  ASSERT_TRUE(history.reset(0, columns));
  EXPECT_FALSE(history.enabled());
  keep_numbered(history, 0, 3);
  EXPECT_EQ(history.kept(), 0);
  EXPECT_FALSE(history.scroll(-5));
  EXPECT_EQ(history.rows_up(), 0);
}

// The ring keeps rows for the screen reader beyond what the user's history lets the view
// reach: --history 0 keeps rows to read back, and the view, its marker's count and the
// scroll keys stay on the user's rows.
TEST(HistoryRing, KeepsRowsBeyondTheViewsReachForTheScreenReader) {
  struct Case {
    const char* what;
    int32_t view_rows;
    int64_t held;         // rows the view reaches
    int64_t rows_up;      // after scrolling up as far as it goes
    int64_t ring_oldest;  // the oldest line read() still gives
  };
  const Case cases[] = {
      {"no history for the user", 0, 0, 0, 2},
      {"a history smaller than the ring", 3, 3, 3, 2},
      {"a history as large as the ring", 10, 8, 8, 2},
  };
  for (const Case& c : cases) {
    History history;
    ASSERT_TRUE(history.reset(8, columns));
    history.limit_view(c.view_rows);
    EXPECT_EQ(history.enabled(), c.view_rows > 0) << c.what;
    keep_numbered(history, 0, 10);
    EXPECT_EQ(history.held(), c.held) << c.what;
    EXPECT_EQ(history.scroll(-100), c.rows_up > 0) << c.what;
    EXPECT_EQ(history.rows_up(), c.rows_up) << c.what;
    EXPECT_EQ(history.ring_oldest(history.kept()), c.ring_oldest) << c.what;
    EXPECT_EQ(line_text(history, 2), "row 2\n") << c.what;
    EXPECT_EQ(line_text(history, 1), "<gone>") << c.what;
    history.scroll_to_bottom();
    // A take-back reaches into the ring, not only into the view's rows.
    history.take_back(5);
    EXPECT_EQ(history.kept(), 5) << c.what;
  }
}

TEST(HistoryRing, RowsTakenBackAreKeptAnewInTheirPlace) {
  History history;
  ASSERT_TRUE(history.reset(10, columns));
  keep_numbered(history, 0, 5);
  history.take_back(2);
  EXPECT_EQ(history.kept(), 3);
  EXPECT_EQ(line_text(history, 3), "<gone>");
  keep_numbered(history, 30, 1);
  EXPECT_EQ(line_text(history, 2), "row 2\n");
  EXPECT_EQ(line_text(history, 3), "row 30\n");
  history.take_back(99);
  EXPECT_EQ(history.kept(), 0) << "no more than were kept";
}

// A full ring let the oldest rows go for the ones taken back: they stay gone.
TEST(HistoryRing, RowsLetGoForRowsTakenBackStayGone) {
  History history;
  ASSERT_TRUE(history.reset(4, columns));
  keep_numbered(history, 0, 6);  // rows 2-5 held, 0 and 1 overwritten
  history.take_back(2);
  EXPECT_EQ(history.kept(), 4);
  EXPECT_EQ(history.oldest(), 2);
  EXPECT_EQ(history.held(), 2);
  EXPECT_EQ(line_text(history, 1), "<gone>");
  EXPECT_EQ(line_text(history, 2), "row 2\n");
  history.take_back(5);
  EXPECT_EQ(history.kept(), 2);
  EXPECT_EQ(history.held(), 0);
}

TEST(HistoryRing, AViewOnRowsTakenBackGoesToTheBottom) {
  History history;
  ASSERT_TRUE(history.reset(10, columns));
  keep_numbered(history, 0, 6);
  history.scroll(-2);  // top line 4
  history.take_back(1);
  EXPECT_EQ(history.rows_up(), 1) << "its top row is still held";
  history.take_back(1);
  EXPECT_EQ(history.view_top(), History::at_bottom);
  keep_numbered(history, 0, 3);
  EXPECT_EQ(history.rows_up(), 0) << "and it stays there as rows come again";
}

// The builder reads rows while the program thread keeps them; a row read while its slot
// was taken over must be refused, never handed back half old and half new. The program
// thread starts once the builder is reading and keeps rows until the builder has read
// enough of them: both threads run side by side however the two are scheduled.
TEST(HistoryRing, ARowReadWhileItsSlotIsTakenOverIsRefused) {
  History history;
  constexpr int32_t capacity = 8;
  constexpr int64_t rows_to_read = 2000;
  ASSERT_TRUE(history.reset(capacity, columns));
  std::atomic<bool> reading{false};
  std::atomic<int64_t> read{0};
  std::atomic<bool> done{false};
  std::thread program([&] {
    while (!reading.load())
      std::this_thread::yield();
    std::vector<uint8_t> row(columns * 2);
    for (int64_t i = 0; read.load(std::memory_order_relaxed) < rows_to_read; ++i) {
      // Every cell of row i holds i's low byte: a torn row holds two values.
      for (uint8_t& cell : row)
        cell = static_cast<uint8_t>(i);
      history.keep(row.data(), columns, (i & 1) != 0);
    }
    done = true;
  });
  std::vector<uint8_t> cells(columns * 2);
  int64_t torn = 0;
  reading = true;
  // Nothing is kept before the program thread starts: every row read, it was keeping rows.
  while (!done) {
    const int64_t line = history.oldest();
    bool wrapped = false;
    if (!history.read(line, cells.data(), columns, &wrapped)) continue;
    read.fetch_add(1, std::memory_order_relaxed);
    const uint8_t expected = static_cast<uint8_t>(line);
    for (const uint8_t cell : cells)
      torn += cell != expected;
    torn += wrapped != ((line & 1) != 0);
  }
  program.join();
  EXPECT_EQ(torn, 0) << "over " << read.load() << " rows read";
}

// ---- The view ------------------------------------------------------------------------------

enum class Step { scroll, oldest, bottom, keep };

struct ViewStep {
  Step step;
  int64_t amount = 0;  // rows scrolled (negative: up) or rows kept
};

struct ViewCase {
  const char* name;
  int32_t capacity;
  int32_t kept_first;  // rows kept before the steps
  std::vector<ViewStep> steps;
  int64_t rows_up;   // after the steps
  int64_t top_line;  // the line at the view's top; -1 at the bottom
  bool last_moved;   // what the last view move answered
};

void PrintTo(const ViewCase& c, std::ostream* out) {
  *out << c.name;
}

class HistoryView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(HistoryView, MovesStopsAndFollows) {
  const ViewCase& c = GetParam();
  History history;
  ASSERT_TRUE(history.reset(c.capacity, columns));
  keep_numbered(history, 0, c.kept_first);
  int32_t next = c.kept_first;
  bool moved = false;
  for (const ViewStep& s : c.steps) {
    switch (s.step) {
      case Step::scroll:
        moved = history.scroll(s.amount);
        break;
      case Step::oldest:
        moved = history.scroll_to_oldest();
        break;
      case Step::bottom:
        moved = history.scroll_to_bottom();
        break;
      case Step::keep:
        keep_numbered(history, next, static_cast<int32_t>(s.amount));
        next += static_cast<int32_t>(s.amount);
        break;
    }
  }
  EXPECT_EQ(history.rows_up(), c.rows_up);
  EXPECT_EQ(c.rows_up == 0 ? -1 : history.kept() - history.rows_up(), c.top_line);
  EXPECT_EQ(moved, c.last_moved);
}

// clang-format off
const ViewCase view_cases[] = {
  {"StartsAtTheBottom",           100, 50, {},                                         0, -1, false},
  {"APageUp",                     100, 50, {{Step::scroll, -24}},                       24, 26, true},
  {"UpThenDownAgainIsTheBottom",  100, 50, {{Step::scroll, -24}, {Step::scroll, 24}},  0, -1, true},
  {"UpStopsAtTheOldestRow",       100, 10, {{Step::scroll, -24}},                       10, 0, true},
  {"UpAtTheOldestMovesNothing",   100, 10, {{Step::scroll, -24}, {Step::scroll, -1}},  10, 0, false},
  {"DownStopsAtTheBottom",        100, 50, {{Step::scroll, -3}, {Step::scroll, 24}},   0, -1, true},
  {"DownAtTheBottomMovesNothing", 100, 50, {{Step::scroll, 3}},                        0, -1, false},
  {"NothingKeptMovesNothing",     100, 0,  {{Step::scroll, -24}},                       0, -1, false},
  {"ToTheOldest",                 100, 50, {{Step::oldest}},                           50, 0, true},
  {"ToTheOldestOfAFullRing",      100, 150, {{Step::oldest}},                          100, 50, true},
  {"BackToTheBottom",             100, 50, {{Step::oldest}, {Step::bottom}},           0, -1, true},
  {"ARowAtATime",                 100, 50, {{Step::scroll, -1}, {Step::scroll, -1}},   2, 48, true},
  // New output while scrolled back: the view stays on its text, further up.
  {"NewRowsKeepTheViewOnItsText", 100, 50, {{Step::scroll, -5}, {Step::keep, 7}},      12, 45, true},
  {"NewRowsLeaveTheBottomAlone",  100, 50, {{Step::keep, 7}},                          0, -1, false},
  // The rows on view leave a full history: the view moves on to the oldest row.
  {"ItsTextLeavesAFullHistory",   10, 10, {{Step::scroll, -8}, {Step::keep, 5}},       10, 5, true},
  {"ItsTextStaysInAFullHistory",  10, 10, {{Step::scroll, -3}, {Step::keep, 5}},       8, 7, true},
  {"AMoveFromTheOldestAfterItLeft", 10, 10, {{Step::scroll, -8}, {Step::keep, 5}, {Step::scroll, 1}}, 9, 6, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HistoryView, ::testing::ValuesIn(view_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the view shows -----------------------------------------------------------------

TEST(HistoryCompose, HistoryRowsStandAboveThePageRows) {
  History history;
  ASSERT_TRUE(history.reset(10, columns));
  keep_numbered(history, 0, 5);
  constexpr int32_t rows = 4;
  std::vector<uint8_t> page;
  for (int32_t y = 1; y <= rows; ++y) {
    const std::vector<uint8_t> row = row_of("page " + std::to_string(y));
    page.insert(page.end(), row.begin(), row.end());
  }
  std::vector<uint8_t> view(page.size());
  compose_view(history, history.kept(), 2, page.data(), columns, rows, view.data());
  EXPECT_EQ(text_of(view.data(), columns, rows), "row 3\nrow 4\npage 1\npage 2\n");
  compose_view(history, history.kept(), 5, page.data(), columns, rows, view.data());
  EXPECT_EQ(text_of(view.data(), columns, rows), "row 0\nrow 1\nrow 2\nrow 3\n");
}

TEST(HistoryCompose, ARowGoneFromTheRingShowsBlank) {
  History history;
  ASSERT_TRUE(history.reset(3, columns));
  keep_numbered(history, 0, 5);  // rows 2, 3 and 4 held
  const std::vector<uint8_t> page = row_of("page 1");
  std::vector<uint8_t> view(page.size() * 2);
  std::vector<uint8_t> page_rows = page;
  page_rows.insert(page_rows.end(), page.begin(), page.end());
  // Asked for 4 up, as a view read before two more rows came would ask.
  compose_view(history, history.kept(), 4, page_rows.data(), columns, 2, view.data());
  EXPECT_EQ(text_of(view.data(), columns, 2), "\nrow 2\n");
  EXPECT_EQ(view[1], 0x07);
}

struct MarkerCase {
  const char* name;
  int64_t rows_up, held;
  int32_t columns;
  std::string row;  // the first row after the marker went over "abc...", trailing spaces cut
};

void PrintTo(const MarkerCase& c, std::ostream* out) {
  *out << c.name;
}

class PositionMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(PositionMarker, SitsInTheTopRightCornerInverted) {
  const MarkerCase& c = GetParam();
  std::vector<uint8_t> cells = row_of("abcdefghijklmnopqrstuvwxyz", c.columns);
  overlay_position_marker(cells.data(), c.columns, c.rows_up, c.held);
  EXPECT_EQ(text_of(cells.data(), c.columns, 1), c.row + "\n");
  const size_t marker = std::min<size_t>(position_marker(c.rows_up, c.held).size(), c.columns);
  for (int32_t x = 0; x < c.columns; ++x) {
    const bool in_marker = x >= c.columns - static_cast<int32_t>(marker);
    EXPECT_EQ(cells[x * 2 + 1], in_marker ? position_marker_attribute : 0x07) << "column " << x;
  }
}

// clang-format off
const MarkerCase marker_cases[] = {
  {"RowsUpOverRowsHeld", 48, 2000, 20, "abcdefghijk[48/2000]"},
  {"AtTheOldest",        7, 7,     12, "abcdefg[7/7]"},
  {"WiderThanTheRow",    48, 2000, 6,  "/2000]"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PositionMarker, ::testing::ValuesIn(marker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- --history ROWS ---------------------------------------------------------------------------

struct RowsCase {
  const char* name;
  const char* text;
  std::optional<int32_t> rows;
};

void PrintTo(const RowsCase& c, std::ostream* out) {
  *out << c.name;
}

class HistoryRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(HistoryRows, AreAWholeNumberUpToTheMost) {
  EXPECT_EQ(parse_history_rows(GetParam().text), GetParam().rows);
}

// clang-format off
const RowsCase rows_cases[] = {
  {"Zero",             "0",          0},
  {"TheDefault",       "2000",       2000},
  {"TheMost",          "100000",     100000},
  {"LeadingZeros",     "00500",      500},
  {"OneTooMany",       "100001",     std::nullopt},
  {"FarTooMany",       "99999999999999999999", std::nullopt},
  {"Negative",         "-1",         std::nullopt},
  {"Plus",             "+5",         std::nullopt},
  {"Empty",            "",           std::nullopt},
  {"Letters",          "abc",        std::nullopt},
  {"TrailingLetters",  "12rows",     std::nullopt},
  {"Space",            " 12",        std::nullopt},
  {"Fraction",         "1.5",        std::nullopt},
  {"Hexadecimal",      "0x10",       std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HistoryRows, ::testing::ValuesIn(rows_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
