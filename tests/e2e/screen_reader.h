// Reads the console back out of the window's pixels, with the program's own glyph tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenText {
  std::vector<std::string> rows;  // 25 rows of 80 characters; '?' where no glyph matches
  // 25 rows of 80: '#' where the cell shows its glyph dark on a lit background (inverted, as
  // the console draws attribute 0x70), ' ' elsewhere. An inverted space can't be told from a
  // full block: it reads as one, not inverted.
  std::vector<std::string> inverted;
  int cursor_column = 0;  // 1-based; 0 when no cursor line was seen
  int cursor_row = 0;

  bool valid() const { return rows.size() == 25; }
  // The rows joined with newlines, trailing spaces removed: easy to compare and print.
  std::string text() const;
  // Row r (1-based) without trailing spaces.
  std::string row(int r) const;
  bool contains(const std::string& needle) const;
  // The row (1-based) of the last printed row when it is `prompt` and nothing after it, as when
  // the program waits for an answer there; 0 otherwise. Trailing spaces don't count.
  int prompt_row(const std::string& prompt) const;
  // Whether the cell at row r, column c (1-based) was read inverted.
  bool inverted_at(int r, int c) const;
};

// Decodes a 640 x 400 capture of the 80 x 25 screen drawn in grey on black; a cell whose lit
// pixels make no glyph but whose dark ones do is read as that glyph, inverted.
ScreenText decode_screen(const std::vector<uint32_t>& pixels);

// The 640 x 400 picture the program draws for this screen, pixel for pixel: each character's
// glyph from the program's own table in grey (0xAAAAAA) on black, black on grey where it was
// read inverted, and the cursor line where one was read unless `with_cursor` is false (its
// other blink phase). The decoder only asks whether a pixel is lit; comparing a capture with
// this also catches stray colours, such as another window's pixels left where a character is
// read as a full block.
std::vector<uint32_t> render_screen(const ScreenText& screen, bool with_cursor = true);

// A capture of a window that shows a width x height frame at whole scale n (width * n by
// height * n pixels) taken back to the frame, each n x n block to one pixel. Empty, with
// `why` saying where, when a block is not all one colour: a smoothed, shifted or seamed
// picture.
std::vector<uint32_t> frame_of_blocks(const std::vector<uint32_t>& pixels, int width, int height,
                                      int n, std::string& why);
