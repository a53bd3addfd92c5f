// What a drag, a double-click and a triple-click select, the text they copy, where the mouse
// falls on the picture, and the keys a paste types.
#include "desktop/copy_paste/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/copy_paste/anchored_selection.h"
#include "tests/desktop/copy_paste/screen_cells.h"

// Kept outside the unnamed namespace because anchored_selection_test.cpp declares this same
// function and links to this definition; GoogleTest calls it to print a span when an expectation
// fails.
void PrintTo(const CellSpan& span, std::ostream* out) {
  *out << "cells " << span.first << "-" << span.last;
}

namespace {

// 12 columns, so that cell numbers stay easy to count: row r starts at 12 r.
const ScreenCells screen = screen_of(12, {
                                             "Hi, Bob!",      // row 0
                                             "sum -4.25 ok",  // row 1
                                             "a-b  x.y 1.",   // row 2
                                         });

// The text cells first..last of a screen copy, the screen standing alone as a page (no
// history above it), each character in grey on black.
std::string copied(const ScreenCells& screen, const CellSpan& span) {
  // Two bytes for each cell, the character and then its colour, which is the layout TextLines
  // reads a page in. The vector must outlive `lines`, which holds only a pointer to it.
  std::vector<uint8_t> page;
  for (const uint8_t character : screen.characters)
    page.insert(page.end(), {character, 0x07});
  const TextLines lines{nullptr, 0, &page, screen.columns, screen.rows};
  return span_text(lines, {point_on_frame(0, screen.columns, span.first),
                           point_on_frame(0, screen.columns, span.last)});
}

// Anchor and point go in as pressed and released, in either order, and the expected span has its
// lower cell first, with both ends included.
TEST(SelectionSpan, DragsWordsAndRows) {
  struct Case {
    const char* what;
    // Cell numbers counted through the whole screen, row * 12 + column.
    int32_t anchor, point;
    SelectionUnit unit;
    CellSpan expected;
  };
  // The number cases rest on row 1, which starts at cell 12: the minus sign is cell 16 and the
  // final 5 of -4.25 is cell 20. A word drag joins the units at both ends, so 17 back to 5 unites
  // 16-20 with 4-6 and gives 4-20.
  const Case cases[] = {
      {"a drag forward takes both end cells", 1, 5, SelectionUnit::cell, {1, 5}},
      {"a drag backward selects the same stream", 5, 1, SelectionUnit::cell, {1, 5}},
      {"a drag over rows runs in reading order", 6, 14, SelectionUnit::cell, {6, 14}},
      {"a word of letters", 5, 5, SelectionUnit::word, {4, 6}},
      {"the word stops at its punctuation", 4, 4, SelectionUnit::word, {4, 6}},
      {"punctuation alone is one cell", 7, 7, SelectionUnit::word, {7, 7}},
      {"a run of blanks is one unit", 10, 10, SelectionUnit::word, {8, 11}},
      {"a number keeps its sign and decimal point", 17, 17, SelectionUnit::word, {16, 20}},
      {"clicked on the minus sign of a number", 16, 16, SelectionUnit::word, {16, 20}},
      {"a hyphen between letters splits words", 24, 24, SelectionUnit::word, {24, 24}},
      {"a dot between letters splits words", 29, 29, SelectionUnit::word, {29, 29}},
      {"a full stop after a number is not part of it", 33, 33, SelectionUnit::word, {33, 33}},
      {"a word never runs into the next row", 23, 23, SelectionUnit::word, {22, 23}},
      {"a word drag grows by whole words", 5, 17, SelectionUnit::word, {4, 20}},
      {"a word drag backward keeps the first word whole", 17, 5, SelectionUnit::word, {4, 20}},
      {"a row", 14, 14, SelectionUnit::row, {12, 23}},
      {"a row drag grows by whole rows", 26, 3, SelectionUnit::row, {0, 35}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selection_span(screen, c.anchor, c.point, c.unit), c.expected) << c.what;
}

TEST(SelectionText, RowsTrimmedJoinedAndUnwrapped) {
  // Ten columns, so row r starts at cell 10 r. Only the first row has a character in its last
  // column; the second has nine characters and a blank, so its line ends there.
  const ScreenCells wrapped = screen_of(10, {
                                                "Enter 2 nu",  // runs to its last column
                                                "mbers = 4",
                                                "Done      ",
                                                "",
                                                "Next",
                                            });
  struct Case {
    const char* what;
    // A reference, so each case must name a screen that outlives the table.
    const ScreenCells& screen;
    CellSpan span;
    std::string expected;
  };
  // Cells 7-17 take "!" and four blanks from row 0, then cells 12-17 of row 1. The blanks before
  // the line break are dropped, which leaves "!\nsum -4".
  const Case cases[] = {
      {"part of a row", screen, {4, 6}, "Bob"},
      {"a row loses its trailing spaces", screen, {0, 11}, "Hi, Bob!"},
      {"trailing spaces inside the span go, leading ones stay", screen, {7, 17}, "!\nsum -4"},
      {"rows are joined by newlines", screen, {0, 23}, "Hi, Bob!\nsum -4.25 ok"},
      {"a row that ends in the last column wrapped: no newline",
       wrapped,
       {0, 29},
       "Enter 2 numbers = 4\nDone"},
      {"a wrap is joined only where the span goes on", wrapped, {0, 9}, "Enter 2 nu"},
      {"an empty row between two keeps its place", wrapped, {20, 49}, "Done\n\nNext"},
      {"a span of blanks copies nothing", screen, {8, 11}, ""},
      {"no newline after the last row", wrapped, {40, 49}, "Next"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copied(c.screen, c.span), c.expected) << c.what;
}

TEST(SelectionText, CellsBecomeTheCharactersTheyShow) {
  // The NUL is appended as a character because inside a literal it would end the string early. It
  // is the eighth character and so fills the last column of row 0, where it must count as blank;
  // the second row starts at cell 8.
  const ScreenCells cells =
      screen_of(8, {std::string("J\x81rgen") + '\x01' + '\x00', "\xC9\xCD\xBB\xE3"});
  EXPECT_EQ(copied(cells, {0, 7}), "Jürgen☺") << "NUL draws nothing and is trimmed";
  EXPECT_EQ(copied(cells, {8, 11}), "╔═╗π");
}

// Each part is a row with its first and last column, both included. Cell 30 is 2 * 12 + 6, so a
// span from 5 to 30 ends at column 6 of row 2, with row 1 covered whole.
TEST(SelectionSpan, RowPartsToDraw) {
  EXPECT_EQ(span_rows(12, {5, 5}), (std::vector<RowPart>{{0, 5, 5}}));
  EXPECT_EQ(span_rows(12, {5, 30}), (std::vector<RowPart>{{0, 5, 11}, {1, 0, 11}, {2, 0, 6}}));
  EXPECT_EQ(span_rows(12, {12, 23}), (std::vector<RowPart>{{1, 0, 11}}));
}

TEST(ClickCounter, DoubleAndTripleClicksOnOneCellInTime) {
  struct Press {
    uint32_t time_ms;
    int32_t cell;
    int32_t expected;
  };
  // The interval is measured from the previous press, whatever cell that was on. Gaps of 200 ms
  // continue a count and the 500 ms from 1600 to 2100 does not. Across the wrap, 0x40 - 0xFFFFFF00
  // in 32-bit unsigned arithmetic is 0x140, or 320 ms, still in time.
  const Press presses[] = {
      {1000, 5, 1},
      {1200, 5, 2},
      {1400, 5, 3},
      {1500, 5, 1},  // a fourth press starts again
      {1600, 6, 1},  // another cell
      {2100, 6, 1},  // too late
      {2300, 6, 2},
      {2400, 7, 1},
      // The server's clock wraps at 2^32 ms; the time between presses wraps with it.
      {0xFFFFFF00u, 9, 1},
      {0x40u, 9, 2},
  };
  // One counter takes all the presses, so each expected count depends on those before it; adding
  // or reordering a row can change the results that follow.
  ClickCounter clicks;
  for (const Press& p : presses)
    EXPECT_EQ(clicks.press(p.time_ms, p.cell), p.expected) << "at " << p.time_ms;
}

TEST(PastedKeys, TextBecomesTheKeysThatTypeIt) {
  using Keys = std::vector<uint8_t>;
  struct Case {
    const char* what;
    std::string text;
    Keys expected;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x7Fb" would
  // be one escape, not DEL and a b. The bytes C2 85 are a well-formed control character, U+0085,
  // while C3 before "(" is a broken lead byte, so the "(" survives. The NUL case passes its
  // length, or the string would stop at "a".
  const Case cases[] = {
      {"plain text", "12,30", {'1', '2', ',', '3', '0'}},
      {"a newline is Enter", "Add\n", {'A', 'd', 'd', 13}},
      {"CR LF is one Enter, a lone CR one too", "a\r\nb\rc", {'a', 13, 'b', 13, 'c'}},
      {"a tab is Tab", "a\tb", {'a', 9, 'b'}},
      {"other control characters type nothing",
       "a\x01\x1B\x7F"
       "b\xC2\x85",
       {'a', 'b'}},
      {"characters of the code page",
       "Jürgen ß £",
       {'J', 0x81, 'r', 'g', 'e', 'n', ' ', 0xE1, ' ', 0x9C}},
      {"a character the code page lacks is dropped alone", "Bo€b 😀!", {'B', 'o', 'b', ' ', '!'}},
      {"malformed UTF-8 loses only its broken bytes",
       "a\xC3(b\x80\xFF"
       "c\xE2\x82",
       {'a', '(', 'b', 'c'}},
      {"a NUL is dropped", std::string("a\0b", 3), {'a', 'b'}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pasted_keys(c.text), c.expected) << c.what;
}

TEST(PastedKeys, OnlyTheFirstCharactersCount) {
  // Must stay longer than paste_character_cap, or the size below would be that of the text and not
  // of the cap.
  const std::string long_text(5000, 'x');
  EXPECT_EQ(pasted_keys(long_text).size(), paste_character_cap);
  // Dropped characters count too: the cap bounds the text looked at, not the keys typed.
  EXPECT_EQ(pasted_keys("€€€ab", 4), (std::vector<uint8_t>{'a'}));
  // CR LF counts once.
  EXPECT_EQ(pasted_keys("a\r\nb", 3), (std::vector<uint8_t>{'a', 13, 'b'}));
}

}  // namespace
