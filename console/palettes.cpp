// The default palettes: the 256-colour VGA palette (its first 16 entries are the text
// colours) and the 64-colour EGA palette. Entries are 0x00RRGGBB here and made opaque
// (0xFF000000) when reset_console copies them into the console's state.
#include <array>
#include <iterator>

#include "console/console_state.h"

namespace {

// clang-format off
// The 16 text colours.
constexpr uint32_t text_colours[] = {
  /*  0 */ 0x000000, /*  1 */ 0x0000AA, /*  2 */ 0x00AA00, /*  3 */ 0x00AAAA,
  /*  4 */ 0xAA0000, /*  5 */ 0xAA00AA, /*  6 */ 0xAA5500, /*  7 */ 0xAAAAAA,
  /*  8 */ 0x555555, /*  9 */ 0x5555FF, /* 10 */ 0x55FF55, /* 11 */ 0x55FFFF,
  /* 12 */ 0xFF5555, /* 13 */ 0xFF55FF, /* 14 */ 0xFFFF55, /* 15 */ 0xFFFFFF,
};
static_assert(std::size(text_colours) == 16);

// The VGA card's own 6-bit values for the grey ramp at 16-31.
constexpr uint8_t grey_ramp[] = {
  /* 16 */ 0, 5, 8, 11, 14, 17, 20, 24,
  /* 24 */ 28, 32, 36, 40, 45, 50, 56, 63,
};
static_assert(std::size(grey_ramp) == 16);

// Entries 32-247 are nine blocks of 24 hues: three intensities times three saturations.
// Each block walks the colour circle with five component levels, lowest to highest
// (6-bit values).
constexpr std::array<uint8_t, 5> hue_block_levels[] = {
  /*  32 */ {0, 16, 31, 47, 63},   // high intensity, high saturation
  /*  56 */ {31, 39, 47, 55, 63},  // high intensity, moderate saturation
  /*  80 */ {45, 49, 54, 58, 63},  // high intensity, low saturation
  /* 104 */ {0, 7, 14, 21, 28},    // medium intensity, high saturation
  /* 128 */ {14, 17, 21, 24, 28},  // medium intensity, moderate saturation
  /* 152 */ {20, 22, 24, 26, 28},  // medium intensity, low saturation
  /* 176 */ {0, 4, 8, 12, 16},     // low intensity, high saturation
  /* 200 */ {8, 10, 12, 14, 16},   // low intensity, moderate saturation
  /* 224 */ {11, 12, 13, 15, 16},  // low intensity, low saturation
};
static_assert(std::size(hue_block_levels) == 9);

struct HueStep {
  uint8_t red, green, blue;  // level numbers 0-4 into the block's levels
};

// The colour circle, starting at blue and turning through magenta, red, yellow, green, cyan.
constexpr HueStep hue_circle[] = {
  /*  0 */ {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4},
  /*  4 */ {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
  /*  8 */ {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
  /* 12 */ {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
  /* 16 */ {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3},
  /* 20 */ {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};
// clang-format on
static_assert(std::size(hue_circle) == 24);

// A 6-bit DAC value widened to 8 bits, round(c * 255 / 63). No value falls on a half.
constexpr uint32_t widen(uint32_t six_bit) {
  return (six_bit * 255 + 31) / 63;
}

constexpr uint32_t rgb6(uint32_t red, uint32_t green, uint32_t blue) {
  return widen(red) << 16 | widen(green) << 8 | widen(blue);
}

constexpr std::array<uint32_t, 256> make_vga_palette() {
  std::array<uint32_t, 256> palette{};
  for (size_t i = 0; i < 16; ++i)
    palette[i] = text_colours[i];
  for (size_t i = 0; i < 16; ++i)
    palette[16 + i] = rgb6(grey_ramp[i], grey_ramp[i], grey_ramp[i]);
  size_t entry = 32;
  for (const auto& levels : hue_block_levels)
    for (const HueStep& step : hue_circle)
      palette[entry++] = rgb6(levels[step.red], levels[step.green], levels[step.blue]);
  // 248-255 stay black.
  return palette;
}

// EGA colour number bits: 0 blue, 1 green, 2 red at two thirds; 3 blue, 4 green, 5 red at
// one third. Each component is therefore 0x00, 0x55, 0xAA or 0xFF.
constexpr std::array<uint32_t, 64> make_ega_palette() {
  std::array<uint32_t, 64> palette{};
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t blue = (i & 1 ? 0xAA : 0) + (i & 8 ? 0x55 : 0);
    const uint32_t green = (i & 2 ? 0xAA : 0) + (i & 16 ? 0x55 : 0);
    const uint32_t red = (i & 4 ? 0xAA : 0) + (i & 32 ? 0x55 : 0);
    palette[i] = red << 16 | green << 8 | blue;
  }
  return palette;
}

constexpr std::array<uint32_t, 256> vga_palette_rgb = make_vga_palette();
constexpr std::array<uint32_t, 64> ega_palette_rgb = make_ega_palette();
static_assert(vga_palette_rgb[32] == 0x0000FF && vga_palette_rgb[33] == 0x4100FF &&
              vga_palette_rgb[34] == 0x7D00FF && vga_palette_rgb[247] != 0 &&
              vga_palette_rgb[248] == 0);

}  // namespace

void load_palettes(ConsoleState& state) {
  for (size_t i = 0; i < state.vga_palette.size(); ++i)
    state.vga_palette[i] = vga_palette_rgb[i] | 0xFF000000u;
  for (size_t i = 0; i < state.ega_palette.size(); ++i)
    state.ega_palette[i] = ega_palette_rgb[i] | 0xFF000000u;
}

const uint32_t* vga_palette() {
  return console_state().vga_palette.data();
}

const uint32_t* ega_palette() {
  return console_state().ega_palette.data();
}

void reset_palette(image_record* record) {
  if (record == nullptr || record->palette == nullptr) return;
  const ConsoleState& state = console_state();
  // Text: the 16 text colours; entries 16-255 keep their value. The 256-colour modes get
  // the whole VGA palette; the other pixel modes' own defaults belong to the drawing
  // services, so they start from the text colours too.
  const size_t count = (record->mode == 13 || record->mode == 256) ? 256 : 16;
  for (size_t i = 0; i < count; ++i)
    store_relaxed(record->palette[i], state.vga_palette[i]);
}
