// A screen page with every character and many colours, shown by show_page and rebuilt by
// the tests that compare the window with it.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "display/frame_builder.h"
#include "frame/shared_access.h"
#include "startup/startup.h"

// Fresh runtime tables and the first 80 x 25 text screen, made by start-up's own steps.
inline void make_first_screen() {
  reset_runtime_tables();
  create_first_screen();
}

// Row 1 white on blue, so that the picture's top edge shows where it is; the rest all 256
// characters in turn over colours that never blink. No cursor.
inline void fill_known_page(image_record& page) {
  for (int row = 0; row < page.height; ++row) {
    for (int column = 0; column < page.width; ++column) {
      const int cell = row * page.width + column;
      const auto character = static_cast<uint8_t>(cell & 0xFF);
      const auto attribute =
          static_cast<uint8_t>(row == 0 ? 0x1F : ((row * 5 + column * 3) & 0x7F));
      store_relaxed(page.pixels[cell * 2], character);
      store_relaxed(page.pixels[cell * 2 + 1], attribute);
    }
  }
  store_relaxed(page.cursor_visible, uint8_t{0});
}
