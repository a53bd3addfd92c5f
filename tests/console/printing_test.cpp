// Printing and clearing the way the bot's statements do it: wrapping, the held last
// column, scrolling, print zones, control characters, clearing and the print area.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"
#include "platform/process.h"
#include "tests/console/console_fixture.h"
#include "tests/console/screen_text.h"

namespace {

// ---- Printing --------------------------------------------------------------------------

TEST_F(ConsoleTest, AFullWidthLineLeavesNoEmptyRow) {
  // The 80th character fills row 1 and leaves the wrap held. The newline that say adds uses up
  // that wrap, so the cursor moves down one row; doing both would put "next" on row 3.
  say(repeat('a', 80));
  EXPECT_EQ(row(), 2);
  EXPECT_EQ(column(), 1);
  say("next");
  EXPECT_EQ(screen_text(), repeat('a', 80) + "\nnext\n");
}

TEST_F(ConsoleTest, EightyOneCharactersWrapOntoTheNextRow) {
  print(repeat('a', 80) + "b", true);
  EXPECT_EQ(screen_text(), repeat('a', 80) + "\nb\n");
  EXPECT_EQ(row(), 3);
  EXPECT_EQ(column(), 1);
}

TEST_F(ConsoleTest, TextEndingInTheLastColumnHoldsTheCursorThere) {
  print(repeat('a', 80), false);
  EXPECT_EQ(page().pending_wrap, 1);
  EXPECT_EQ(row(), 1);
  EXPECT_EQ(column(), 80);
  print("b", false);  // more text: the wrap happens now
  EXPECT_EQ(page().pending_wrap, 0);
  EXPECT_EQ(screen_text(), repeat('a', 80) + "\nb\n");
}

TEST_F(ConsoleTest, ScrollingMovesRowsOneToTwentyFourOnly) {
  move_to(25, 1);
  print("status", false);
  move_to(1, 1);
  for (int i = 1; i <= 24; ++i)
    say("line " + std::to_string(i));
  EXPECT_EQ(row(), 24);  // the 24th line scrolled already: the cursor stays on row 24
  std::string expected;
  for (int i = 2; i <= 24; ++i)
    expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(screen_text(), expected + "\nstatus\n");

  page().foreground = 14;
  page().background = 1;
  say("last");
  EXPECT_EQ(row(), 24);
  EXPECT_EQ(column(), 1);
  EXPECT_EQ(screen_row(page(), 23).substr(0, 4), "last");
  EXPECT_EQ(screen_row(page(), 24), repeat(' ', 80));
  EXPECT_EQ(screen_attribute(page(), 24, 1), 0x1E);  // blanks in the current colours
  EXPECT_EQ(screen_row(page(), 25).substr(0, 6), "status");
}

TEST_F(ConsoleTest, ScrollingInsideAPrintAreaLeavesTheRowsAroundIt) {
  for (int32_t at_row : {1, 2, 7, 8, 25}) {
    move_to(at_row, 1);
    print("row " + std::to_string(at_row), false);
  }
  set_print_area(3, 6, 1);
  // a, b and c fill rows 3 to 5. d and e are each written on row 6 and scrolled up by their
  // newline, which pushes out a and then b, so c, d and e remain above a blank row 6.
  for (const char* line : {"a", "b", "c", "d", "e"})
    say(line);
  EXPECT_EQ(row(), 6);
  EXPECT_EQ(screen_text(),
            "row 1\n"
            "row 2\n"
            "c\n"
            "d\n"
            "e\n"
            "\n"
            "row 7\n"
            "row 8\n" +
                repeat('\n', 16) + "row 25\n");
}

TEST_F(ConsoleTest, ACursorBelowThePrintAreaComesBackToItsLastRow) {
  move_to(25, 1);
  say("on row 25");
  EXPECT_EQ(row(), 24);
  EXPECT_EQ(screen_row(page(), 25).substr(0, 9), "on row 25");
}

TEST_F(ConsoleTest, PrintZonesOfFourteenColumns) {
  struct Case {
    int16_t from_column;
    int16_t to_column;
    int16_t to_row;
    uint8_t pending_wrap;
  };
  // Zones start at columns 1, 15, 29, 43 and 57. Column 71 is no stop, since only 10 columns are
  // left there, so from 57 on the padding runs to column 80. From column 80 itself the cursor
  // stays and the wrap is held.
  const Case cases[] = {
      {1, 15, 1, 0},  {2, 15, 1, 0},  {14, 15, 1, 0}, {15, 29, 1, 0}, {43, 57, 1, 0},
      {56, 57, 1, 0}, {57, 80, 1, 0}, {70, 80, 1, 0}, {79, 80, 1, 0}, {80, 80, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from column " << c.from_column);
    // gtest has run SetUp once already; running it again gives each case the fixture's starting
    // state, so neither the cursor nor a held wrap carries over.
    SetUp();
    move_to(1, c.from_column);
    next_print_zone();
    EXPECT_EQ(column(), c.to_column);
    EXPECT_EQ(row(), c.to_row);
    EXPECT_EQ(page().pending_wrap, c.pending_wrap);
  }
}

TEST_F(ConsoleTest, CommaBetweenItemsPadsToTheNextZone) {
  item("A");
  next_print_zone();
  item("B");
  end_line();
  EXPECT_EQ(screen_text(), "A             B\n");
}

TEST_F(ConsoleTest, UpdateLogDateMovesToTheNextRow) {
  const std::string log_line =
      "<Pilo-Bot> Pilo v1.0 Alpha - Added Signup system and Update Log command";
  ASSERT_EQ(log_line.size(), 71u);
  // The 71 characters leave the cursor in column 72, past the last zone start, so the padding goes
  // to column 80. The 15-character date does not fit in the one column left and moves whole to row
  // 2.
  item(log_line);
  next_print_zone();
  item("Date: 26/6/2025");
  end_line();
  EXPECT_EQ(screen_text(), log_line + "\nDate: 26/6/2025\n");
  EXPECT_EQ(screen_row(page(), 1).substr(71), repeat(' ', 9));
  EXPECT_EQ(row(), 3);
}

TEST_F(ConsoleTest, ZoneAfterAHeldLastColumnJustStartsTheNextLine) {
  // The held wrap is carried out first and reaches column 1 of row 2. That is a zone start
  // already, so no padding to column 15 follows.
  print(repeat('x', 80), false);
  next_print_zone();
  EXPECT_EQ(page().pending_wrap, 0);
  EXPECT_EQ(row(), 2);
  EXPECT_EQ(column(), 1);
}

TEST_F(ConsoleTest, FitToLineNeverMovesACursorInColumnOne) {
  for (size_t length : {0u, 1u, 80u, 81u, 300u}) {
    SCOPED_TRACE(length);
    move_to(5, 1);
    // A new row would offer a text in column 1 no more room, so even 300 characters stay where
    // they are; moving would only leave an empty row.
    Text text(repeat('q', length));
    fit_to_line(text.get());
    EXPECT_EQ(row(), 5);
    EXPECT_EQ(column(), 1);
  }
  // Columns 70 to 80 hold 11 characters, since 70 + 11 - 1 = 80. The twelfth would need column 81,
  // so that text starts on row 6.
  move_to(5, 70);
  Text fits(repeat('q', 11));
  fit_to_line(fits.get());
  EXPECT_EQ(row(), 5);
  Text too_long(repeat('q', 12));
  fit_to_line(too_long.get());
  EXPECT_EQ(row(), 6);
  EXPECT_EQ(column(), 1);
}

TEST_F(ConsoleTest, FitToLineTakesTheLargestLengthWithoutOverflow) {
  // fit_to_line reads only the length, so no bytes are needed behind it.
  rt_string huge;
  huge.length = INT32_MAX;
  // Adding this length to column 70 in 32 bits would overflow, and signed overflow is undefined in
  // C++. The answer must still be that the text does not fit.
  move_to(5, 70);
  fit_to_line(&huge);
  EXPECT_EQ(row(), 6);
  EXPECT_EQ(column(), 1);
}

TEST_F(ConsoleTest, TabsStopAtEveryEighthColumn) {
  struct Case {
    int16_t from_column;
    int16_t to_column;
    int16_t to_row;
  };
  // Stops are 1, 9, 17 and so on up to 73. From column 8 a single space reaches 9; from 73 the
  // next stop would be 81, so the tab ends at the edge.
  const Case cases[] = {{1, 9, 1}, {8, 9, 1}, {9, 17, 1}, {72, 73, 1}, {73, 80, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from column " << c.from_column);
    SetUp();
    move_to(1, c.from_column);
    print("\t", false);
    EXPECT_EQ(column(), c.to_column);
    EXPECT_EQ(row(), c.to_row);
  }
  // From column 73 the last space lands in column 80 and is held there.
  EXPECT_EQ(page().pending_wrap, 1);
  SetUp();
  print("ab\tc", true);
  EXPECT_EQ(screen_text(), "ab      c\n");
}

TEST_F(ConsoleTest, TabOnAnOddWidthImageEndsInsteadOfSpinning) {
  // 75 is no multiple of 8: after stop 73 comes 81, which this image lacks. From column 74 the tab
  // fills columns 74 and 75, and the held wrap has to end it.
  const int32_t narrow = create_image(75, 5, 0);
  // create_image returns a number that set_destination takes negated. From here the cursor is read
  // through destination_image(), because printing goes to this image and not to the shown page.
  set_destination(-narrow);
  destination_image()->cursor_column = 74;
  print("\t", false);
  EXPECT_EQ(destination_image()->cursor_column, 75);
  EXPECT_EQ(destination_image()->pending_wrap, 1);
}

TEST_F(ConsoleTest, ATabThatWrapsEndsAtTheStartOfTheNextRow) {
  // Column 1 is a tab stop too. On a page narrower than 8 columns a tab used to wrap and
  // scroll for ever, waiting for a column 8 that the page does not have (found by the
  // printing fuzz target).
  struct Case {
    int32_t width;
    int16_t from_column;
    const char* text;  // the tab is not the last byte, so its spaces wrap
    int16_t to_column;
    int16_t to_row;
  };
  const Case cases[] = {
      {1, 1, "\tx", 1, 2},  // one space, a wrap; x held in the only column of row 2
      {5, 3, "\tx", 2, 2},  // spaces in columns 3-5, then x at column 1 of row 2
      {7, 7, "\tx", 2, 2},
      {81, 81, "\tx", 2, 2},  // a wrap from the last column ends the tab at column 1
      {80, 80, "\tx", 2, 2},  // unchanged where the width is a multiple of 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << ", from column " << c.from_column);
    SetUp();
    const int32_t narrow = create_image(c.width, 5, 0);
    set_destination(-narrow);
    destination_image()->cursor_row = 1;
    destination_image()->cursor_column = c.from_column;
    print(c.text, false);
    EXPECT_EQ(destination_image()->cursor_row, c.to_row);
    EXPECT_EQ(destination_image()->cursor_column, c.to_column);
  }
}

TEST_F(ConsoleTest, CarriageReturnAndLineFeedMakeTwoNewLines) {
  print("one\r\ntwo", true);
  EXPECT_EQ(screen_text(), "one\n\ntwo\n");
  EXPECT_EQ(row(), 4);
}

TEST_F(ConsoleTest, BellPausesAndLeavesNoMark) {
  const uint32_t start = clock_ms();
  print("a\ab", false);
  EXPECT_GE(clock_ms() - start, 240u);
  EXPECT_EQ(screen_text(), "ab\n");
}

// One control character typed at a cursor position, and where the cursor ends up.
struct CursorMoveCase {
  const char* name;
  int16_t row, column;
  // 11 goes home, 28 right, 29 left, 30 up and 31 down.
  char code;
  int16_t to_row, to_column;
};

// Runs each case from its own starting place; none of them may print anything.
class CursorMoves : public ConsoleTest {
 protected:
  template <size_t count>
  void expect_cursor_moves(const CursorMoveCase (&cases)[count]) {
    for (const CursorMoveCase& c : cases) {
      SCOPED_TRACE(c.name);
      move_to(c.row, c.column);
      print(std::string(1, c.code), false);
      EXPECT_EQ(row(), c.to_row);
      EXPECT_EQ(column(), c.to_column);
    }
    EXPECT_EQ(screen_text(), "");
  }
};

TEST_F(CursorMoves, ControlCharactersMoveTheCursor) {
  // Left and right cross row edges but stop at the ends of the area: right at row 24, column 80
  // and left at row 1, column 1 stay put, and nothing scrolls. Row 25 is outside the area, so up
  // does not enter it from there, while right still moves along the row.
  const CursorMoveCase cases[] = {
      {"home", 10, 30, 11, 1, 1},
      {"right", 3, 5, 28, 3, 6},
      {"right past the edge", 3, 80, 28, 4, 1},
      {"right at the end of the area", 24, 80, 28, 24, 80},
      {"right on row 25", 25, 10, 28, 25, 11},
      {"left", 3, 5, 29, 3, 4},
      {"left to the row above", 3, 1, 29, 2, 80},
      {"left at the top", 1, 1, 29, 1, 1},
      {"left below the area", 25, 1, 29, 25, 1},
      {"up", 5, 7, 30, 4, 7},
      {"up at the top", 1, 7, 30, 1, 7},
      {"up on row 25", 25, 7, 30, 25, 7},
      {"down", 5, 7, 31, 6, 7},
      {"down at the bottom", 24, 7, 31, 24, 7},
  };
  expect_cursor_moves(cases);
}

TEST_F(CursorMoves, ControlCharactersKeepToAPrintAreaOfRowsFiveToTen) {
  const CursorMoveCase cases[] = {
      {"home", 8, 30, 11, 5, 1},
      {"right at the end of the area", 10, 80, 28, 10, 80},
      {"right past the edge", 9, 80, 28, 10, 1},
      {"left at the top of the area", 5, 1, 29, 5, 1},
      {"left to the row above", 6, 1, 29, 5, 80},
      {"left below the area", 12, 1, 29, 12, 1},
      {"up at the top of the area", 5, 7, 30, 5, 7},
      {"up above the area", 4, 7, 30, 4, 7},
      {"up below the area", 11, 7, 30, 11, 7},
      {"down at the bottom of the area", 10, 7, 31, 10, 7},
      {"down above the area", 4, 7, 31, 4, 7},
      {"down inside the area", 5, 7, 31, 6, 7},
  };
  set_print_area(5, 10, 1);
  expect_cursor_moves(cases);
}

TEST_F(ConsoleTest, FormFeedClearsTheScreen) {
  say("gone");
  print("\fkept", false);
  EXPECT_EQ(screen_text(), "kept\n");
}

TEST_F(ConsoleTest, OtherControlCodesPrintAsGlyphs) {
  print(std::string("\x01\x08\x1b", 3), false);
  EXPECT_EQ(screen_row(page(), 1).substr(0, 3), std::string("\x01\x08\x1b", 3));
}

// ---- Clearing and the print area ----------------------------------------------------------

TEST_F(ConsoleTest, DefaultClearBlanksEveryCellAndHomesTheCursor) {
  for (int i = 0; i < 30; ++i)
    say("filler " + std::to_string(i));
  move_to(25, 1);
  print("bottom", false);
  clear_screen(0, 0, 0);
  for (int32_t cell = 0; cell < 2000; ++cell) {
    ASSERT_EQ(page().pixels[cell * 2], 32) << cell;
    ASSERT_EQ(page().pixels[cell * 2 + 1], 7) << cell;
  }
  EXPECT_EQ(row(), 1);
  EXPECT_EQ(column(), 1);
}

TEST_F(ConsoleTest, ClearModesAndColours) {
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t colour;
    // The value 1 says that a mode was given and 2 that a colour was, which lets a given mode 0
    // differ from no mode at all.
    int32_t flags;
    bool row_1_blank, row_25_blank;
    uint8_t attribute;
  };
  // The colour becomes the background: 4 << 4 with foreground 7 gives 0x47, and 12 & 7 is 4 again.
  // Mode 1 blanks nothing but still homes the cursor.
  const Case cases[] = {
      {"neither given", 0, 0, 0, true, true, 0x07},
      {"mode 0", 0, 0, 1, true, true, 0x07},
      {"mode 1", 1, 0, 1, false, false, 0x07},
      {"mode 2", 2, 0, 1, true, false, 0x07},
      {"colour 4", 0, 4, 2, true, true, 0x47},
      {"colour 12 keeps its low three bits", 0, 12, 2, true, true, 0x47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    say("top");
    move_to(25, 1);
    print("bottom", false);
    clear_screen(c.mode, c.colour, c.flags);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(screen_row(page(), 1).substr(0, 3) == "   ", c.row_1_blank);
    EXPECT_EQ(screen_row(page(), 25).substr(0, 6) == "      ", c.row_25_blank);
    EXPECT_EQ(screen_attribute(page(), 2, 1), c.attribute);
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(column(), 1);
  }
}

TEST_F(ConsoleTest, ClearOfAPrintAreaOfRowsThreeToFive) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t flags;
    std::vector<int32_t> kept_rows;
  };
  const Case cases[] = {
      {"neither given: the area and row 25", 0, 0, {1, 2, 6, 24}},
      {"mode 0: every row", 0, 1, {}},
      {"mode 2: the area only", 2, 1, {1, 2, 6, 24, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int32_t at_row : {1, 2, 3, 5, 6, 24, 25}) {
      move_to(at_row, 1);
      print("row " + std::to_string(at_row), false);
    }
    set_print_area(3, 5, 1);
    move_to(4, 9);
    clear_screen(c.mode, 0, c.flags);
    std::string expected;
    for (int32_t at_row = 1; at_row <= 25; ++at_row) {
      if (std::find(c.kept_rows.begin(), c.kept_rows.end(), at_row) != c.kept_rows.end())
        expected += "row " + std::to_string(at_row);
      expected += '\n';
    }
    // screen_text leaves out blank rows at the end, so the trailing newlines are cut and one is
    // put back. When no row is kept, find_last_not_of gives npos, npos + 1 is 0, and the whole
    // string goes.
    expected.erase(expected.find_last_not_of('\n') + 1);
    if (!expected.empty()) expected += '\n';
    EXPECT_EQ(screen_text(), expected);
    EXPECT_EQ(row(), 3);
    EXPECT_EQ(column(), 1);
  }
}

TEST_F(ConsoleTest, ClearRefusesBadModesAndColours) {
  struct Case {
    int32_t mode;
    uint32_t colour;
    int32_t flags;
  };
  // The bad modes lie on either side of 0 to 2, and colour 0x10000 is one more than 16 bits hold.
  // In the last case a valid mode comes with a bad colour, and the clear is refused as a whole.
  const Case cases[] = {{3, 0, 1}, {-1, 0, 1}, {0, 0x10000, 2}, {0, 0xFFFFFFFF, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.colour << " " << c.flags);
    SetUp();
    say("kept");
    clear_screen(c.mode, c.colour, c.flags);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(screen_text(), "kept\n");
    EXPECT_EQ(row(), 2);
  }
}

TEST_F(ConsoleTest, ClearKeepsAHeldLastColumn) {
  print(repeat('z', 80), false);
  // clear_screen homes the cursor but leaves pending_wrap at 1, so the next text first wraps from
  // row 1 and lands on row 2.
  clear_screen(0, 0, 0);
  say("after");
  EXPECT_EQ(screen_text(), "\nafter\n");
}

TEST_F(ConsoleTest, PrintAreaOfTheLastRowForTheClosingPrompt) {
  say("the bot's last words");
  set_destination(get_display());
  set_print_area(25, 25, 1);
  EXPECT_EQ(row(), 25);
  move_to(25, 1);
  print("leftover", false);
  move_to(25, 1);
  end_line();  // scrolls the one-row area: row 25 blank
  print("Press any key to continue", false);
  EXPECT_EQ(screen_text(),
            "the bot's last words\n" + repeat('\n', 23) + "Press any key to continue\n");
}

TEST_F(ConsoleTest, PrintAreaWithoutRowsIsTheWholeScreen) {
  // Cursor and held wrap start out of place so that their reset shows. With the last argument 0 no
  // rows are given, and the area covers rows 1 to 25, one row more than the default.
  move_to(9, 9);
  page().pending_wrap = 1;
  set_print_area(0, 0, 0);
  EXPECT_EQ(page().print_top, 1);
  EXPECT_EQ(page().print_bottom, 25);
  EXPECT_EQ(row(), 1);
  EXPECT_EQ(column(), 1);
  EXPECT_EQ(page().pending_wrap, 0);
}

TEST_F(ConsoleTest, PrintAreaRefusesRowsOutOfRange) {
  struct Case {
    int32_t top, bottom;
  };
  const Case cases[] = {{0, 5}, {6, 5}, {1, 26}, {26, 26}, {-3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.top << ".." << c.bottom);
    // An error left by the previous case would make set_print_area return early with code 5 still
    // set, and the test would pass without checking these rows.
    reset_flags();
    move_to(3, 4);
    set_print_area(c.top, c.bottom, 1);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(page().print_top, 1);
    EXPECT_EQ(page().print_bottom, 24);
    EXPECT_EQ(row(), 3);
    EXPECT_EQ(column(), 4);
  }
}

TEST_F(ConsoleTest, PendingErrorStopsPrintingClearingAndThePrintArea) {
  say("before");
  flags().error_code = 5;
  say("during");
  clear_screen(0, 0, 0);
  set_print_area(2, 3, 1);
  EXPECT_EQ(screen_text(), "before\n");
  EXPECT_EQ(page().print_bottom, 24);
  EXPECT_EQ(row(), 2);
  // These four do not look at the error state.
  put_character('!');
  new_line();
  EXPECT_EQ(screen_text(), "before\n!\n");
  EXPECT_EQ(row(), 3);
  move_to(3, 60);
  Text long_text(repeat('w', 30));
  fit_to_line(long_text.get());
  EXPECT_EQ(row(), 4);
  move_to(3, 1);
  next_print_zone();  // its spaces print nothing, and it must still come back
  EXPECT_EQ(row(), 3);
}

// ---- Bad input -------------------------------------------------------------------------

TEST_F(ConsoleTest, NoCursorPositionWritesOutsideThePage) {
  // Everything around page 0's 4,000 bytes must survive whatever the cursor says.
  conventional_memory[0xB8000 - 1] = 0xAB;
  // 80 x 25 cells of two bytes are 0xFA0 bytes, so the page ends at 0xB8FA0. The copy keeps the
  // 28,768 bytes from there to 0xC0000 for comparison at the end.
  std::vector<uint8_t> after(conventional_memory + 0xB8FA0, conventional_memory + 0xC0000);
  struct Case {
    int16_t row, column;
  };
  const Case cases[] = {{0, 1},    {1, 0},    {-5, -5},    {26, 1},    {1, 81},
                        {25, 200}, {300, 40}, {-32768, 1}, {1, 32767}, {32767, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.column);
    move_to(c.row, c.column);
    print("xyz\t\x1c\x1d\x1e\x1f", false);
    // The print may have brought the cursor back into range, so the bad position is set again
    // before each call.
    move_to(c.row, c.column);
    put_character('#');
    move_to(c.row, c.column);
    new_line();
  }
  // The area itself is now out of range too, so the 100 lines and the mode 2 clear work from
  // bounds that reach above row 1 and below row 25.
  page().print_top = -4;
  page().print_bottom = 90;
  for (int i = 0; i < 100; ++i)
    say("runaway area");
  clear_screen(0, 0, 0);
  clear_screen(2, 0, 1);
  EXPECT_EQ(conventional_memory[0xB8000 - 1], 0xAB);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), conventional_memory + 0xB8FA0));
}

// ---- Threads ---------------------------------------------------------------------------

TEST_F(ConsoleTest, AReaderOnAnotherThreadSeesWholeBytesWhileTextScrolls) {
  // Stands in for the frame builder: reads the shown page over and over while the
  // program thread prints and scrolls. Every byte it sees must be one the printing could
  // have put there: a character of the lines or a space, and attribute 7.
  const std::string allowed = " scrolinge0123456789";
  std::atomic<bool> done{false};
  std::atomic<long> passes{0};
  std::atomic<long> foreign_bytes{0};
  std::thread reader([&] {
    const image_record* shown = display_image();
    do {
      long foreign = 0;
      for (int cell = 0; cell < 2000; ++cell) {
        // A relaxed load gives a whole byte but no order between bytes, so each byte is judged
        // alone; a row may be caught half moved.
        const char character = static_cast<char>(load_relaxed(shown->pixels[cell * 2]));
        if (allowed.find(character) == std::string::npos) ++foreign;
        if (load_relaxed(shown->pixels[cell * 2 + 1]) != 7) ++foreign;
      }
      const int32_t cursor_row = load_relaxed(shown->cursor_row);
      if (cursor_row < 1 || cursor_row > 24) ++foreign;
      foreign_bytes += foreign;
      ++passes;
    } while (!done);
  });
  // Print only once the reader is under way, so the two really overlap.
  while (passes.load() == 0)
    sleep_ms(1);
  // The first 23 lines fill the area and the other 177 scroll it, each while the reader may be in
  // the middle of a row.
  for (int i = 0; i < 200; ++i)
    say("scrolling line " + std::to_string(i));
  // done must be set before join, or the reader loops on and join waits for ever. After join the
  // counters are final.
  done = true;
  reader.join();
  EXPECT_EQ(row(), 24);
  EXPECT_EQ(foreign_bytes.load(), 0);
  EXPECT_GE(passes.load(), 1);
}

}  // namespace
