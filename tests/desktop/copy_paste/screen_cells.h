// A small screen written as its rows, and text read off it as UTF-8, for the tests of what is
// read off the screen.
#pragma once

#include <string>
#include <vector>

#include "desktop/copy_paste/selection.h"
#include "platform/code_page.h"

// Each row is padded with spaces to `columns`.
inline ScreenCells screen_of(int32_t columns, const std::vector<std::string>& rows) {
  ScreenCells screen{columns, static_cast<int32_t>(rows.size()), {}};
  for (std::string row : rows) {
    row.resize(static_cast<size_t>(columns), ' ');
    screen.characters.insert(screen.characters.end(), row.begin(), row.end());
  }
  return screen;
}

inline std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text)
    append_utf8(out, c);
  return out;
}
