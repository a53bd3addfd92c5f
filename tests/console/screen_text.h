// Test helper: a text page as the lines a person would read off the screen.
//
//   EXPECT_EQ(screen_text(), "Hello\n"
//                            "World\n");
//
// Each row becomes one line ending in '\n' with its trailing spaces cut; blank rows after
// the last written one are left out, so a test spells out only the top of the screen. Cell
// bytes are taken as they are (code page 437), read with relaxed atomic loads so that a
// test may read while another thread prints.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "frame/shared_access.h"

// One row (1-based) of a text image, all `width` characters, nothing cut.
inline std::string screen_row(const image_record& image, int32_t row) {
  std::string line;
  if (row < 1 || row > image.height || image.pixels == nullptr) return line;
  const uint8_t* cell = image.pixels + static_cast<size_t>(row - 1) * image.width * 2;
  for (int32_t column = 0; column < image.width; ++column)
    line.push_back(static_cast<char>(load_relaxed(cell[column * 2])));
  return line;
}

// Attribute byte of the cell at (row, column), both 1-based.
inline uint8_t screen_attribute(const image_record& image, int32_t row, int32_t column) {
  const size_t cell = static_cast<size_t>(row - 1) * image.width + (column - 1);
  return load_relaxed(image.pixels[cell * 2 + 1]);
}

inline std::string screen_text(const image_record& image) {
  std::string text;
  std::string blank_rows;  // held back until a later row shows something
  for (int32_t row = 1; row <= image.height; ++row) {
    std::string line = screen_row(image, row);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) {
      blank_rows += '\n';
      continue;
    }
    text += blank_rows + line + '\n';
    blank_rows.clear();
  }
  return text;
}

// The page the window shows.
inline std::string screen_text() {
  const image_record* image = display_image();
  return image != nullptr ? screen_text(*image) : std::string();
}
