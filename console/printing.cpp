// Printing and clearing on the destination image, the way a classic character console
// does it: cells written at the cursor, wrapping at the right edge, the print area
// scrolling when the cursor passes its last row, a handful of control characters, 14-column
// print zones and the clearing of the screen.
//
// The frame builder reads the shown page's cells and cursor on another thread while we
// write them, so every cell byte and cursor field goes through store_relaxed (plain moves
// on x86, no lock, all inline). Reads of our own fields stay plain: this thread is their
// only writer.
//
// Only text images print here; pixel-mode printing belongs to the drawing services.
#include <algorithm>
#include <vector>

#include "console/console_state.h"
#include "frame/errors.h"
#include "platform/process.h"
#include "strings/rt_string.h"

namespace {

constexpr int32_t print_zone_width = 14;
constexpr uint32_t bell_pause_ms = 250;

image_record* text_destination() {
  image_record* image = destination_image();
  return image != nullptr && image->is_text && image->pixels != nullptr ? image : nullptr;
}

void set_column(image_record& image, int32_t column) {
  store_relaxed(image.cursor_column, static_cast<int16_t>(column));
}

void set_row(image_record& image, int32_t row) {
  store_relaxed(image.cursor_row, static_cast<int16_t>(row));
}

uint8_t current_attribute(const image_record& image) {
  return text_attribute(image.foreground, image.background);
}

// The shown page's marks of rows that ran on into the next at the right edge; none for any
// other image, whose rows never reach the hook (a hidden page), but for line input's scratch
// page while it reprints a line for the shown page. Started afresh when another page is shown.
uint8_t* wrap_marks(const image_record& image) {
  ConsoleState& state = console_state();
  const image_record* shown = display_image();
  if (shown == nullptr || (&image != shown && &image != state.wrap_marks_stand_in)) return nullptr;
  if (state.wrapped_rows_image != shown || state.wrapped_rows.size() != shown->height) {
    state.wrapped_rows.assign(shown->height, 0);
    state.wrapped_rows_image = shown;
  }
  return state.wrapped_rows.data();
}

// Rows start..end (1-based, inclusive) filled with character 32 in the attribute. Rows
// outside the image are left out, so a bad print area can never reach past the buffer.
void blank_rows(image_record& image, int32_t start, int32_t end, uint8_t attribute) {
  start = std::max<int32_t>(start, 1);
  end = std::min<int32_t>(end, image.height);
  if (start > end) return;
  uint8_t* cell = image.pixels + static_cast<size_t>(start - 1) * image.width * 2;
  uint8_t* const stop = image.pixels + static_cast<size_t>(end) * image.width * 2;
  for (; cell < stop; cell += 2) {
    store_relaxed(cell[0], uint8_t{32});
    store_relaxed(cell[1], attribute);
  }
  if (uint8_t* marks = wrap_marks(image)) std::fill(marks + (start - 1), marks + end, uint8_t{0});
}

// Rows leave the shown page at the top of a print area that starts at row 1, where a
// console with a history keeps them; a page not on the screen, or a print area further
// down, loses nothing the user could have seen scroll by.
RowLeavingHook row_leaving_hook_for(const image_record& image) {
  if (image.print_top != 1 || &image != display_image()) return nullptr;
  return console_state().row_leaving_hook.load(std::memory_order_relaxed);
}

const uint8_t* row_cells(const image_record& image, int32_t row) {
  return image.pixels + static_cast<size_t>(row - 1) * image.width * 2;
}

// Rows top+1..bottom move up one row; row bottom becomes blank in the current colours.
void scroll_print_area(image_record& image) {
  const int32_t top = std::max<int32_t>(image.print_top, 1);
  const int32_t bottom = std::min<int32_t>(image.print_bottom, image.height);
  if (top > bottom) return;
  const ShownPageMove moving(image);
  ConsoleState& state = console_state();
  ++state.print_area_scrolls;
  uint8_t* marks = wrap_marks(image);
  if (top == 1) {
    if (const RowLeavingHook hook = row_leaving_hook_for(image)) {
      hook(row_cells(image, 1), image.width, marks != nullptr && marks[0] != 0);
      ++state.rows_handed_over;
    }
  }
  if (marks != nullptr) std::copy(marks + top, marks + bottom, marks + (top - 1));
  const size_t row_bytes = static_cast<size_t>(image.width) * 2;
  uint8_t* const target = image.pixels + static_cast<size_t>(top - 1) * row_bytes;
  const size_t count = static_cast<size_t>(bottom - top) * row_bytes;
  // Each byte is its own relaxed store (the frame builder reads the cells meanwhile); g++
  // never merges atomic stores and does not unroll this loop by itself. With one byte per
  // loop turn the loop overhead was the limit; unrolled, a 24-row scroll takes about half
  // the time (bench/console).
#pragma GCC unroll 8
  for (size_t i = 0; i < count; ++i)
    store_relaxed(target[i], target[i + row_bytes]);
  blank_rows(image, bottom, bottom, current_attribute(image));
}

// `wrapped`: the text runs on from the right edge of the cursor's row into the next one.
void new_line_on(image_record& image, bool wrapped = false) {
  uint8_t* marks = wrap_marks(image);
  if (marks != nullptr && image.cursor_row >= 1 && image.cursor_row <= image.height)
    marks[image.cursor_row - 1] = wrapped ? 1 : 0;
  const int32_t row = image.cursor_row + 1;
  set_column(image, 1);
  if (row <= image.print_bottom) {
    set_row(image, row);
    return;
  }
  scroll_print_area(image);
  set_row(image, image.print_bottom);
}

// One cell at the cursor in the current colours. A cursor off the image writes nothing.
void put_character_on(image_record& image, uint8_t code) {
  const int32_t column = image.cursor_column;
  const int32_t row = image.cursor_row;
  if (column < 1 || column > image.width || row < 1 || row > image.height) return;
  uint8_t* cell = image.pixels + (static_cast<size_t>(row - 1) * image.width + (column - 1)) * 2;
  store_relaxed(cell[0], code);
  store_relaxed(cell[1], current_attribute(image));
}

void clear_text(image_record& image, int32_t mode, uint32_t colour, int32_t flags);

// The body of print_string over plain bytes (also used for the print-zone spaces).
void print_bytes(const uint8_t* bytes, int32_t length, bool newline) {
  if (error_pending()) return;
  image_record* destination = text_destination();
  if (destination == nullptr) return;
  image_record& image = *destination;
  if (length < 0 || bytes == nullptr) length = 0;

  if (image.pending_wrap) {
    if (length > 0) {
      image.pending_wrap = 0;
      new_line_on(image, true);
    } else if (newline) {
      image.pending_wrap = 0;
    }
  }

  bool just_wrapped = false;
  for (int32_t i = 0; i < length; ++i) {
    just_wrapped = false;
    const bool last = i == length - 1;
    // A glyph at the cursor, then the cursor one column on, wrapping past the right edge.
    // The very last glyph of a string without line end holds the cursor in the last column
    // (pending wrap), so a full-width line does not leave an empty one behind it.
    auto print_glyph = [&](uint8_t code) {
      put_character_on(image, code);
      const int32_t column = image.cursor_column + 1;
      if (column <= image.width) {
        set_column(image, column);
      } else if (newline || !last) {
        new_line_on(image, !last);
        just_wrapped = true;
      } else {
        set_column(image, image.width);
        image.pending_wrap = 1;
      }
    };
    const uint8_t code = bytes[i];
    switch (code) {
      case 7:
        sleep_ms(bell_pause_ms);
        break;
      case 9:
        // Spaces up to the next column 8k + 1, at least one.
        for (;;) {
          const bool stop = image.cursor_column % 8 == 0;
          print_glyph(32);
          // Column 1 of the next row is a tab stop too: a space that wraps ends the tab.
          // On a page narrower than 8 columns no column 8 exists, and a tab that waited
          // for one would wrap and scroll for ever. A held last column (pending wrap)
          // ends it the same way.
          if (stop || just_wrapped || image.pending_wrap) break;
        }
        break;
      case 10:
      case 13:
        new_line_on(image);
        break;
      case 11:
        set_column(image, 1);
        set_row(image, image.print_top);
        break;
      case 12:
        clear_text(image, 0, 0, 0);
        break;
      case 28:
        if (image.cursor_row < image.print_bottom || image.cursor_column < image.width) {
          if (image.cursor_column + 1 > image.width) {
            set_column(image, 1);
            set_row(image, image.cursor_row + 1);
          } else {
            set_column(image, image.cursor_column + 1);
          }
        }
        break;
      case 29:
        if (image.cursor_column == 1 &&
            (image.cursor_row <= image.print_top || image.cursor_row > image.print_bottom))
          break;
        if (image.cursor_column - 1 < 1) {
          set_column(image, image.width);
          set_row(image, image.cursor_row - 1);
        } else {
          set_column(image, image.cursor_column - 1);
        }
        break;
      case 30:
        if (image.print_top < image.cursor_row && image.cursor_row <= image.print_bottom)
          set_row(image, image.cursor_row - 1);
        break;
      case 31:
        if (image.print_top <= image.cursor_row && image.cursor_row < image.print_bottom)
          set_row(image, image.cursor_row + 1);
        break;
      default:
        print_glyph(code);
        break;
    }
  }
  if (newline && !just_wrapped) new_line_on(image);
}

// A row the clear would leave looking as it is: spaces (or NULs) on the clear's background.
bool row_is_blank(const image_record& image, int32_t row, uint8_t attribute) {
  const uint8_t* cell = row_cells(image, row);
  for (int32_t column = 0; column < image.width; ++column, cell += 2) {
    if ((cell[0] != 32 && cell[0] != 0) || (cell[1] & 0x70) != (attribute & 0x70)) return false;
  }
  return true;
}

// What a clear of the print area takes off the shown page stays reachable: its rows go the
// way of scrolled-off rows, top first, down to the last one that is not blank.
void hand_over_cleared_rows(const image_record& image, uint8_t attribute) {
  const RowLeavingHook hook = row_leaving_hook_for(image);
  if (hook == nullptr) return;
  int32_t last = std::min<int32_t>(image.print_bottom, image.height);
  while (last >= 1 && row_is_blank(image, last, attribute))
    --last;
  const uint8_t* marks = wrap_marks(image);
  // The last row's continuation, if any, was blank and goes with the clear.
  for (int32_t row = 1; row <= last; ++row)
    hook(row_cells(image, row), image.width, row < last && marks != nullptr && marks[row - 1] != 0);
  console_state().rows_handed_over += last;
}

void clear_text(image_record& image, int32_t mode, uint32_t colour, int32_t flags) {
  if ((flags & 2) && colour > image.color_mask) {
    raise_error(5);
    return;
  }
  if (!(flags & 2)) colour = image.background;
  if ((flags & 1) && (mode < 0 || mode > 2)) {
    raise_error(5);
    return;
  }
  const uint8_t attribute = text_attribute(image.foreground, colour);
  // From the first row handed over until the last one is blank.
  const ShownPageMove moving(image);
  if (!(flags & 1) || mode == 0 || mode == 2) hand_over_cleared_rows(image, attribute);
  set_row(image, image.print_top);
  set_column(image, 1);
  image.draw_angle = 0;
  image.draw_factor = 1.0;
  // pending_wrap survives a clear: text after it starts one row further down.
  if (!(flags & 1)) {
    blank_rows(image, image.print_top, image.print_bottom, attribute);
    blank_rows(image, image.height, image.height, attribute);
  } else if (mode == 0) {
    blank_rows(image, 1, image.height, attribute);
  } else if (mode == 2) {
    blank_rows(image, image.print_top, image.print_bottom, attribute);
  }
  // Mode 1 clears only a pixel viewport; a text screen has none.
}

}  // namespace

std::vector<uint8_t> wrap_marks_of(const image_record& image) {
  if (&image != display_image()) return {};
  const uint8_t* marks = wrap_marks(image);
  return {marks, marks + image.height};
}

void print_for_shown_page(const image_record* stand_in, const std::vector<uint8_t>& marks) {
  ConsoleState& state = console_state();
  state.wrap_marks_stand_in = nullptr;
  const image_record* shown = display_image();
  if (stand_in == nullptr || shown == nullptr || marks.size() != shown->height) return;
  state.wrapped_rows = marks;
  state.wrapped_rows_image = shown;
  state.wrap_marks_stand_in = stand_in;
}

void print_string(rt_string* text, int32_t newline) {
  if (text == nullptr) {
    print_bytes(nullptr, 0, newline != 0);
    return;
  }
  print_bytes(text->bytes, text->length, newline != 0);
}

void put_character(uint8_t code) {
  image_record* image = text_destination();
  if (image != nullptr) put_character_on(*image, code);
}

void new_line() {
  image_record* image = text_destination();
  if (image != nullptr) new_line_on(*image);
}

void fit_to_line(rt_string* text) {
  image_record* image = text_destination();
  if (image == nullptr || image->pending_wrap || image->cursor_column == 1) return;
  // 64-bit sum: a string near the largest length must not overflow the test.
  const int64_t length = text != nullptr ? text->length : 0;
  if (image->cursor_column + length - 1 > image->width) new_line_on(*image);
}

void next_print_zone() {
  image_record* destination = text_destination();
  if (destination == nullptr) return;
  image_record& image = *destination;
  if (image.pending_wrap) {
    new_line_on(image, true);
    image.pending_wrap = 0;
    return;
  }
  static constexpr uint8_t space = 32;
  for (;;) {
    // With an error pending the spaces print nothing and the cursor would never move.
    if (error_pending()) return;
    print_bytes(&space, 1, false);
    const int32_t column = image.cursor_column;
    if (column == 1) return;
    if ((column - 1) % print_zone_width == 0 && column < image.width - 12) return;
    if (column >= image.width) return;
  }
}

void clear_screen(int32_t mode, uint32_t colour, int32_t flags) {
  if (error_pending()) return;
  image_record* image = text_destination();
  if (image != nullptr) clear_text(*image, mode, colour, flags);
}

void set_row_leaving_hook(RowLeavingHook hook) {
  console_state().row_leaving_hook.store(hook);
}

void set_rows_returning_hook(RowsReturningHook hook) {
  console_state().rows_returning_hook.store(hook);
}

void return_rows_handed_over_since(int64_t handed_over) {
  ConsoleState& state = console_state();
  if (state.rows_handed_over <= handed_over) return;
  const int64_t count = state.rows_handed_over - handed_over;
  state.rows_handed_over = handed_over;
  if (const RowsReturningHook hook = state.rows_returning_hook.load(std::memory_order_relaxed))
    hook(count);
}

void set_print_area(int32_t top, int32_t bottom, int32_t flags) {
  if (error_pending()) return;
  image_record* image = text_destination();
  if (image == nullptr) return;
  const int32_t rows = image->height;
  if (flags != 0) {
    if (!(1 <= top && top <= bottom && bottom <= rows)) {
      raise_error(5);
      return;
    }
  } else {
    top = 1;
    bottom = rows;
  }
  image->print_top = static_cast<int16_t>(top);
  image->print_bottom = static_cast<int16_t>(bottom);
  set_row(*image, top);
  set_column(*image, 1);
  image->pending_wrap = 0;
}
