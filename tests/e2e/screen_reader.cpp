/*
 * Matches each 8 x 16 cell of a capture exactly against the program's own glyphs to recover the
 * text, then draws the picture that text should give. A capture at a larger scale first goes
 * through `frame_of_blocks`, whose result `decode_screen` turns into a `ScreenText`;
 * `render_screen` draws that again for comparison with the capture. Decoding and drawing share the
 * glyph table, which `glyph_masks` makes ready on its first call.
 */
#include "tests/e2e/screen_reader.h"

#include <array>
#include <map>
#include <string>

#include "console/console.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr int cursor_line = 14;  // the text cursor of a new screen is row 14 of the cell

using CellMask = std::array<uint8_t, cell_height>;  // one byte per glyph row, MSB leftmost

// Masks of all 256 glyphs; printable ASCII is entered first so blanks read as spaces.
const std::map<CellMask, char>& glyph_masks() {
  // Built once, on the first call: later calls don't reset the console again.
  static const std::map<CellMask, char> masks = [] {
    reset_console();
    const uint8_t* glyphs = glyphs_8x16();
    std::map<CellMask, char> table;
    auto add = [&](int code) {
      CellMask mask{};
      for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x) {
          // The table holds one byte per pixel, 128 per glyph: code 65 starts at 8320, and its
          // pixel x = 3 of row 2 is byte 8339, bit 0x10 of `mask[2]`.
          if (glyphs[code * 128 + y * 8 + x] != 0) mask[y] |= static_cast<uint8_t>(0x80 >> x);
        }
      }
      // `emplace` keeps the first entry for a mask, so the order of the two loops below decides
      // which code a shared shape reads as.
      table.emplace(mask, static_cast<char>(code));
    };
    for (int code = 32; code < 127; ++code)
      add(code);
    for (int code = 0; code < 256; ++code)
      add(code);
    return table;
  }();
  return masks;
}

std::string trim_right(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace

std::string ScreenText::row(int r) const {
  if (r < 1 || r > static_cast<int>(rows.size())) return {};
  return trim_right(rows[r - 1]);
}

std::string ScreenText::text() const {
  std::string out;
  for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
    out += row(r);
    out += '\n';
  }
  return out;
}

// Looks at each row by itself: text that wraps onto the next row is not found.
bool ScreenText::contains(const std::string& needle) const {
  for (const std::string& line : rows) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool ScreenText::inverted_at(int r, int c) const {
  if (r < 1 || r > static_cast<int>(inverted.size())) return false;
  const std::string& line = inverted[r - 1];
  return c >= 1 && c <= static_cast<int>(line.size()) && line[c - 1] == '#';
}

// The lowest row that isn't blank decides. Both sides are trimmed, so ">  " matches a row that
// reads ">".
int ScreenText::prompt_row(const std::string& prompt) const {
  for (int r = static_cast<int>(rows.size()); r >= 1; --r) {
    const std::string printed = row(r);
    if (printed.empty()) continue;
    return printed == trim_right(prompt) ? r : 0;
  }
  return 0;
}

ScreenText decode_screen(const std::vector<uint32_t>& pixels) {
  ScreenText screen;
  // Anything but 640 x 400 = 256000 pixels, an empty capture included, gives a screen without
  // rows, for which `valid()` is false.
  if (pixels.size() != static_cast<size_t>(columns * cell_width * rows * cell_height)) {
    return screen;
  }
  const auto& masks = glyph_masks();
  const uint32_t* const lit = pixels.data();
  for (int r = 0; r < rows; ++r) {
    std::string line, inverted_line;
    for (int c = 0; c < columns; ++c) {
      CellMask mask{};
      for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x) {
          // Cell (r 1, c 2), pixel (y 3, x 4): (16 + 3) * 640 + 16 + 4 = 12180.
          const size_t index = static_cast<size_t>(r * cell_height + y) * columns * cell_width +
                               static_cast<size_t>(c * cell_width + x);
          if (lit[index] != 0) mask[y] |= static_cast<uint8_t>(0x80 >> x);
        }
      }
      auto found = masks.find(mask);
      bool inverted = false;
      if (found == masks.end()) {
        // Before the cursor's guess: an inverted cell's blank bottom rows are all lit, as a
        // cursor line is.
        CellMask dark{};
        for (int y = 0; y < cell_height; ++y)
          dark[y] = static_cast<uint8_t>(~mask[y]);
        found = masks.find(dark);
        inverted = found != masks.end();
      }
      // Tried last, so a cell that already matches a glyph, plain or inverted, is never taken for
      // the cursor. The position is kept even when no glyph is found below the line.
      if (found == masks.end() && mask[cursor_line] == 0xFF) {
        // The blinking cursor line is drawn over the glyph.
        screen.cursor_column = c + 1;
        screen.cursor_row = r + 1;
        // The line hides the glyph's own row 14, so it is tried dark, then fully lit; a glyph with
        // that row partly lit matches neither and reads '?'.
        for (uint8_t line_bits : {uint8_t{0x00}, uint8_t{0xFF}}) {
          CellMask without = mask;
          without[cursor_line] = line_bits;
          found = masks.find(without);
          if (found != masks.end()) break;
        }
      }
      line.push_back(found == masks.end() ? '?' : found->second);
      inverted_line.push_back(inverted ? '#' : ' ');
    }
    screen.rows.push_back(line);
    screen.inverted.push_back(inverted_line);
  }
  return screen;
}

std::vector<uint32_t> render_screen(const ScreenText& screen, bool with_cursor) {
  constexpr uint32_t grey = 0xAAAAAA;  // the console's colour 7, in which the bot writes
  constexpr int width = columns * cell_width;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * rows * cell_height, 0);
  glyph_masks();  // the console, and so its glyph table, is set up there
  const uint8_t* glyphs = glyphs_8x16();
  auto at = [&](int r, int c, int y, int x) -> uint32_t& {
    return pixels[static_cast<size_t>(r * cell_height + y) * width +
                  static_cast<size_t>(c * cell_width + x)];
  };
  for (int r = 0; r < rows && r < static_cast<int>(screen.rows.size()); ++r) {
    for (int c = 0; c < columns && c < static_cast<int>(screen.rows[r].size()); ++c) {
      const int code = static_cast<unsigned char>(screen.rows[r][c]);
      const bool inverted = screen.inverted_at(r + 1, c + 1);
      for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x) {
          // Lit when exactly one of the two holds: a glyph pixel in a plain cell, or a background
          // pixel in an inverted one.
          if ((glyphs[code * 128 + y * 8 + x] != 0) != inverted) at(r, c, y, x) = grey;
        }
      }
    }
  }
  // Drawn after the glyphs, since the line covers whatever they have in that row.
  if (with_cursor && screen.cursor_row != 0) {
    for (int x = 0; x < cell_width; ++x)
      at(screen.cursor_row - 1, screen.cursor_column - 1, cursor_line, x) = grey;
  }
  return pixels;
}

// `n` must be at least 1, as it divides the coordinates.
std::vector<uint32_t> frame_of_blocks(const std::vector<uint32_t>& pixels, int width, int height,
                                      int n, std::string& why) {
  const int window_width = width * n;
  if (pixels.size() != static_cast<size_t>(window_width) * height * n) {
    why = "no picture of " + std::to_string(window_width) + " x " + std::to_string(height * n);
    return {};
  }
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
  for (int y = 0; y < height * n; ++y) {
    for (int x = 0; x < window_width; ++x) {
      // The block's top-left pixel stands for all of it: at n = 2, window pixel (5, 3) is compared
      // with (4, 2) and lands in frame pixel (2, 1).
      const uint32_t block = pixels[static_cast<size_t>(y - y % n) * window_width + (x - x % n)];
      if (pixels[static_cast<size_t>(y) * window_width + x] != block) {
        why = "window pixel (" + std::to_string(x) + ", " + std::to_string(y) +
              ") differs from the rest of its " + std::to_string(n) + " x " + std::to_string(n) +
              " block";
        return {};
      }
      frame[static_cast<size_t>(y / n) * width + x / n] = block;
    }
  }
  // Callers poll with the same string, so a message from an earlier try must not outlive a good
  // capture.
  why.clear();
  return frame;
}
