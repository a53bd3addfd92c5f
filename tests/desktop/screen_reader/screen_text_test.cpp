// The screen as a screen reader reads it: its text and caret, the edits from one screen to
// the next, and the units of text around an offset.
#include "desktop/screen_reader/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/desktop/copy_paste/screen_cells.h"

// GoogleTest finds PrintTo through the argument's own namespace, so both overloads stand outside
// the unnamed one; a failed comparison then shows the fields by name.
void PrintTo(const TextEdits& edits, std::ostream* out) {
  *out << "scrolled " << edits.scrolled << ", at " << edits.at << " removed " << edits.removed
       << " inserted " << edits.inserted;
}

// Ranges are half-open: [4, 5) is the single character at 4, and equal ends are an empty range.
void PrintTo(const TextRange& range, std::ostream* out) {
  *out << "[" << range.start << ", " << range.end << ")";
}

namespace {

// Widens each char to one character, which holds for ASCII only: a UTF-8 sequence would become
// several wrong characters and shift the offsets after it.
std::u32string text_of(std::string_view ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

TEST(ScreenText, RowsTrimmedJoinedAndCutBelowCursorAndText) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int32_t cursor_column, cursor_row;
    std::string text;
    int32_t caret;
  };
  // The caret is an offset into the joined text, newlines counted. In the last case cursor 40, 9
  // on a page of 6 x 2 is held to column 5 of row 1: "ab" and its newline make 3, five blanks of
  // padding make 8.
  const Case cases[] = {
      {"a blank screen is the cursor's padding", {"", "", ""}, 0, 0, "", 0},
      {"the cursor after a prompt pads its blank back", {"> ", "", ""}, 2, 0, "> ", 2},
      {"trailing blanks go, inner blanks stay", {"a  b    ", "", ""}, 0, 1, "a  b\n", 5},
      {"empty rows below the cursor are left out", {"one", "", "", ""}, 3, 0, "one", 3},
      {"empty rows up to the cursor stay", {"one", "", "", ""}, 2, 2, "one\n\n  ", 7},
      {"text below the cursor keeps the rows between",
       {"> ", "", "status"},
       2,
       0,
       "> \n\nstatus",
       2},
      {"a cursor inside text is not padded", {"abcdef"}, 2, 0, "abcdef", 2},
      {"a cursor off the page counts as its last cell", {"ab", ""}, 40, 9, "ab\n     ", 8},
  };
  for (const Case& c : cases) {
    const ScreenText text = screen_text(screen_of(6, c.rows), c.cursor_column, c.cursor_row);
    EXPECT_EQ(utf8_of(text.characters), c.text) << c.what;
    EXPECT_EQ(text.caret, c.caret) << c.what;
    EXPECT_LE(text.caret, text.length()) << c.what;
    // Newlines and padding have an entry in cells too, so one offset indexes both.
    EXPECT_EQ(text.cells.size(), text.characters.size()) << c.what;
  }
}

TEST(ScreenText, CellsReadAsTheGlyphsTheyShow) {
  ScreenCells screen = screen_of(8, {"", ""});
  // The zero between glyphs reads as a blank, because text follows it; the blank and the zero at
  // the end are trimmed like any trailing blanks. Eight cells thus give six characters.
  const uint8_t row[] = {0x82, 't', 0xE9, 0, 0x01, 0xDB, ' ', 0};  // é t Θ NUL ☺ █
  std::copy(std::begin(row), std::end(row), screen.characters.begin());
  const ScreenText text = screen_text(screen, 0, 0);
  EXPECT_EQ(utf8_of(text.characters), "\u00e9t\u0398 \u263a\u2588");
  EXPECT_EQ(text.length(), 6) << "offsets count characters, not bytes";
}

TEST(ScreenText, EditsAsATerminalAnnouncesThem) {
  struct Case {
    const char* what;
    std::string before, after;
    TextEdits expected;
  };
  // Expected values are scrolled, at, removed, inserted, with `at` counted after the scrolled
  // characters are gone. Under the fixed last row, dropping the 3 characters of "r1\n" leaves
  // "r2\nr3\nst"; the new text agrees with it for 6 characters, then has the 3 of "r4\n" before
  // "st".
  const Case cases[] = {
      {"nothing changed", "a\nb", "a\nb", {0, 3, 0, 0}},
      {"a character typed at the end", "Name? ", "Name? B", {0, 6, 0, 1}},
      {"a character rubbed out", "Name? Bo", "Name? B", {0, 7, 1, 0}},
      {"an answer printed below the prompt", "> Hi", "> Hi\nHello\n> ", {0, 4, 0, 9}},
      {"a word replaced in the middle", "x abc y", "x dbe y", {0, 2, 3, 3}},
      {"one row scrolled off the top, a new one printed at the bottom",
       "r1\nr2\nr3",
       "r2\nr3\nr4",
       {3, 5, 0, 3}},
      {"two rows scrolled off at once", "r1\nr2\nr3\nr4", "r3\nr4\nr5\nr6", {6, 5, 0, 6}},
      {"a scroll under a fixed last row", "r1\nr2\nr3\nst", "r2\nr3\nr4\nst", {3, 6, 0, 3}},
      {"a cleared screen is no scroll", "r1\nr2\nr3", "new", {0, 0, 8, 3}},
      {"lines printed again scroll; they are not an edit at the top",
       "c1\nc2\n> h\nh1\nh2\n> ",
       "h1\nh2\n> h\nh1\nh2\n> ",
       {10, 8, 0, 10}},
      {"rows that only look alike on top do not scroll a growing text",
       "a\nb",
       "a\nb\na\nb",
       {0, 3, 0, 4}},
  };
  for (const Case& c : cases) {
    const TextEdits edits = screen_text_edits(text_of(c.before), text_of(c.after));
    EXPECT_EQ(edits, c.expected) << c.what;
    // Applying the edits in their order gives the new text, whatever they are.
    std::u32string applied = text_of(c.before).substr(edits.scrolled);
    // One `at` serves both texts, since what stands before it is the same in each once the scroll
    // is taken off; the inserted characters can therefore be cut from the new text at that offset.
    applied.replace(edits.at, edits.removed, text_of(c.after).substr(edits.at, edits.inserted));
    EXPECT_EQ(utf8_of(applied), c.after) << c.what;
  }
}

TEST(ScreenText, CharacterWordAndLineAroundAnOffset) {
  // 0123456789012345678
  // "Hi, Bob!\n  > 12.5 x"
  const ScreenText text = screen_text(screen_of(10, {"Hi, Bob!", "  > 12.5 x"}), 0, 1);
  struct Case {
    const char* what;
    int32_t offset;
    TextUnit unit;
    TextRange expected;
  };
  // A word starts at a letter or digit and takes in the punctuation, blanks and newline after it.
  // So "Bob!" at 4 runs over the newline and the ">" up to the "1" at 13, and "12." ends at 16,
  // where the 5 starts a word of its own.
  const Case cases[] = {
      {"a character", 4, TextUnit::character, {4, 5}},
      {"past the end there is no character", 19, TextUnit::character, {19, 19}},
      {"a word runs to the next word's start", 0, TextUnit::word, {0, 4}},
      {"inside a word", 5, TextUnit::word, {4, 13}},
      {"on the blanks after a word", 8, TextUnit::word, {4, 13}},
      {"a number's decimal point splits it", 15, TextUnit::word, {13, 16}},
      {"the last word runs to the end", 18, TextUnit::word, {18, 19}},
      {"a line with its newline", 3, TextUnit::line, {0, 9}},
      {"on the newline itself", 8, TextUnit::line, {0, 9}},
      {"the last line", 12, TextUnit::line, {9, 19}},
      {"at the end of the text, the last line", 19, TextUnit::line, {9, 19}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_unit_at(text, c.offset, c.unit), c.expected) << c.what;
}

TEST(ScreenText, OffsetsAndCellsMeet) {
  const ScreenText text = screen_text(screen_of(6, {"ab", "", "cdef"}), 5, 2);
  // "ab\n\ncdef " with the caret after the padding.
  const struct {
    // A row's newline has the cell just past the row's text: offset 2 is column 2 of row 0. Offset
    // 9 is the text's length, where the caret stands.
    int32_t offset;
    TextCell cell;
  } pairs[] = {{0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {4, {2, 0}}, {9, {2, 5}}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(text_cell_at(text, pair.offset), pair.cell) << pair.offset;
    EXPECT_EQ(text_offset_at(text, pair.cell), pair.offset) << pair.offset;
  }
  // Several cells can share an offset, so going from cell to offset and back need not return the
  // same cell.
  EXPECT_EQ(text_offset_at(text, {0, 5}), 2) << "past a row's text: its end";
  EXPECT_EQ(text_offset_at(text, {3, 0}), -1) << "below the text";
  EXPECT_EQ(text_utf8(text, 1, 5), "b\n\nc");
}

TEST(ScreenText, CopySelectionAsARangeOfTheText) {
  // "ab\n\ncdef " (rows of 6 cells: row 0 starts at cell 0, row 2 at cell 12); row 3 is
  // below the text.
  const ScreenText text = screen_text(screen_of(6, {"ab", "", "cdef", ""}), 5, 2);
  struct Case {
    const char* what;
    int32_t first, last;
    std::optional<TextRange> expected;
  };
  // First and last are cell numbers, row * 6 + column, and both are included, while the expected
  // range leaves its end out. Cell 13 is row 2, column 1, the "d" at offset 5, so the range ends
  // at 6. A selection reaching cell 23 is cut at the text's length, 9.
  const Case cases[] = {
      {"one character", 1, 1, TextRange{1, 2}},
      {"a row's text and the blanks after it", 0, 5, TextRange{0, 2}},
      {"across rows, newlines included", 1, 13, TextRange{1, 6}},
      {"only blanks past a row's text", 3, 5, std::nullopt},
      {"down into the rows below the text", 14, 23, TextRange{6, 9}},
      {"wholly below the text", 18, 23, std::nullopt},
      {"no selection", -1, -1, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_range_of_cells(text, 6, c.first, c.last), c.expected) << c.what;
}

}  // namespace
