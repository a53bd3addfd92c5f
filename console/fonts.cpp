// Built-in fonts: the 8 x 16 and 8 x 8 glyph sets in code page 437 order and the table of
// font numbers that use them.
//
// The glyph rows are compiled in from tables that tools/fontgen generated (one byte per
// row, leftmost pixel in the top bit). reset_console expands them into working buffers of
// one byte per pixel, 0 or 255, which is what the frame builder blends with the colours.
#include <cstddef>
#include <iterator>

#include "console/console_state.h"

namespace {

// clang-format off
constexpr uint8_t glyph_rows_8x16[256 * 16] = {
#include "console/glyphs_8x16.inc"
};
constexpr uint8_t glyph_rows_8x8[256 * 8] = {
#include "console/glyphs_8x8.inc"
};
// clang-format on
static_assert(std::size(glyph_rows_8x16) == 4096);
static_assert(std::size(glyph_rows_8x8) == 2048);

struct BuiltInFont {
  uint32_t number;
  int32_t cell_width;
  int32_t cell_height;
};

// clang-format off
// Fonts 9, 15 and 17 draw the glyphs of 8, 14 and 16 in a cell twice as wide (40 columns).
// Font 14 uses rows 2-15 of each 8 x 16 glyph.
constexpr BuiltInFont built_in_fonts[] = {
  /* 0 */ {8,   8,  8},
  /* 1 */ {14,  8, 14},
  /* 2 */ {16,  8, 16},
  /* 3 */ {9,  16,  8},
  /* 4 */ {15, 16, 14},
  /* 5 */ {17, 16, 16},
};
// clang-format on
static_assert(std::size(built_in_fonts) == 6);

void expand_rows(const uint8_t* rows, size_t row_count, uint8_t* pixels) {
  for (size_t row = 0; row < row_count; ++row)
    for (int bit = 7; bit >= 0; --bit)
      *pixels++ = (rows[row] >> bit) & 1 ? 255 : 0;
}

}  // namespace

void load_fonts(ConsoleState& state) {
  for (const BuiltInFont& font : built_in_fonts) {
    state.font_cell_width[font.number] = font.cell_width;
    state.font_cell_height[font.number] = font.cell_height;
    state.font_kind[font.number] = built_in_font_kind;
  }
  expand_rows(glyph_rows_8x16, std::size(glyph_rows_8x16), state.glyphs_8x16.data());
  expand_rows(glyph_rows_8x8, std::size(glyph_rows_8x8), state.glyphs_8x8.data());
}

int32_t font_cell_width(uint32_t font) {
  return font < built_in_font_slots ? console_state().font_cell_width[font] : 0;
}

int32_t font_cell_height(uint32_t font) {
  return font < built_in_font_slots ? console_state().font_cell_height[font] : 0;
}

int32_t font_kind(uint32_t font) {
  return font < built_in_font_slots ? console_state().font_kind[font] : 0;
}

const uint8_t* glyphs_8x16() {
  return console_state().glyphs_8x16.data();
}

const uint8_t* glyphs_8x8() {
  return console_state().glyphs_8x8.data();
}
