// A small screen written as its rows, for the tests of what is read off the screen.
#pragma once

#include <string>
#include <vector>

#include "desktop/copy_paste/selection.h"

// Each row is padded with spaces to `columns`.
inline ScreenCells screen_of(int32_t columns, const std::vector<std::string>& rows) {
  ScreenCells screen{columns, static_cast<int32_t>(rows.size()), {}};
  for (std::string row : rows) {
    row.resize(static_cast<size_t>(columns), ' ');
    screen.characters.insert(screen.characters.end(), row.begin(), row.end());
  }
  return screen;
}
