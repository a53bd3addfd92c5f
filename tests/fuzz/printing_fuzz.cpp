// Fuzz target: printing. print_string of arbitrary bytes (every control character), with
// fit_to_line, next_print_zone, clear_screen, set_print_area, put_character and new_line in
// between, on a text image of any size from 1 x 1 to 200 x 60 with any valid print area,
// cursor, colours and pending-wrap state. Invariants, after every operation:
//   - nothing is written outside the image's cells (guard bytes on both sides stay);
//   - the cursor stays on the image;
//   - a print that clears nothing leaves the rows outside the print area alone, except the
//     cursor's own row and the rows it passes on its way into the area.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "platform/process.h"
#include "strings/rt_string.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_value = 0xA5;

// The bell pauses for 250 ms; the fuzzer has no time for that.
void no_sleep(uint32_t) {}

bool initialised = [] {
  set_sleep_hook(no_sleep);
  reset_flags();
  reset_console();
  return true;
}();

// A runtime string over the input's bytes; printing only reads bytes and length.
struct Bytes {
  explicit Bytes(std::string_view text) {
    descriptor.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
    descriptor.length = static_cast<int32_t>(text.size());
    descriptor.is_readonly = 1;
  }
  rt_string descriptor;
};

struct Page {
  std::vector<uint8_t> memory;  // guard, cells, guard
  int32_t index = 0;
  image_record* record = nullptr;

  uint8_t* cells() { return memory.data() + guard_bytes; }
  size_t row_bytes() const { return static_cast<size_t>(record->width) * 2; }
};

void check_guards(const Page& page, size_t cell_bytes) {
  for (size_t i = 0; i < guard_bytes; ++i) {
    FUZZ_CHECK(page.memory[i] == guard_value, "byte %zu before the cells was written",
               guard_bytes - i);
    FUZZ_CHECK(page.memory[guard_bytes + cell_bytes + i] == guard_value,
               "byte %zu after the cells was written", i);
  }
}

void check_cursor(const image_record& image) {
  FUZZ_CHECK(image.cursor_column >= 1 && image.cursor_column <= image.width &&
                 image.cursor_row >= 1 && image.cursor_row <= image.height,
             "cursor at row %d column %d of a %d x %d image", image.cursor_row, image.cursor_column,
             image.width, image.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)initialised;
  FuzzInput input(data, size);
  reset_flags();

  const int32_t width = input.in_range(1, 200);
  const int32_t height = input.in_range(1, 60);
  const size_t cell_bytes = static_cast<size_t>(width) * height * 2;
  Page page;
  page.memory.assign(guard_bytes * 2 + cell_bytes, guard_value);
  for (size_t i = 0; i < cell_bytes; ++i)
    page.cells()[i] = static_cast<uint8_t>(i * 7 + 3);
  page.index = create_image_view(page.cells(), width, height, 0);
  FUZZ_CHECK(page.index > 0, "no image of %d x %d", width, height);
  page.record = image_at(page.index);
  set_destination(-page.index);
  image_record& image = *page.record;

  // Any valid print area, cursor, colours and pending wrap.
  const int32_t top = input.in_range(1, height);
  const int32_t bottom = input.in_range(top, height);
  set_print_area(top, bottom, 1);
  image.cursor_row = static_cast<int16_t>(input.in_range(1, height));
  image.cursor_column = static_cast<int16_t>(input.in_range(1, width));
  image.pending_wrap = input.byte() & 1;
  image.foreground = input.byte() & 31;
  image.background = input.byte() & 7;

  while (!input.empty()) {
    const uint8_t operation = input.byte() % 12;
    const std::string_view text = input.text(300);
    Bytes bytes(text);
    const std::vector<uint8_t> before(page.cells(), page.cells() + cell_bytes);
    const int32_t start_row = image.cursor_row;
    bool may_clear = false;  // the operation may blank any row
    switch (operation) {
      case 0:
      case 1:
      case 2:
      case 3:
        print_string(&bytes.descriptor, operation & 1);
        may_clear = text.find('\x0c') != std::string_view::npos;
        break;
      case 4:
        fit_to_line(&bytes.descriptor);
        break;
      case 5:
        next_print_zone();
        break;
      case 6:
        put_character(input.byte());
        break;
      case 7:
        new_line();
        break;
      case 8:
        clear_screen(input.in_range(-1, 3), input.byte(), input.byte() & 3);
        may_clear = true;
        break;
      case 9:
        set_print_area(input.in_range(0, height + 1), input.in_range(0, height + 1),
                       input.byte() & 1);
        break;
      case 10: {
        // Cursor moves from outside the usual path: anywhere on the image.
        image.cursor_row = static_cast<int16_t>(input.in_range(1, height));
        image.cursor_column = static_cast<int16_t>(input.in_range(1, width));
        image.pending_wrap = input.byte() & 1;
        break;
      }
      default: {
        // A full-width line, the case pending wrap is for.
        const std::string line(static_cast<size_t>(width), 'w');
        Bytes full(line);
        print_string(&full.descriptor, 0);
        break;
      }
    }
    // An error (a bad clear or print area) would make every later print do nothing.
    flags().error_code = 0;

    check_guards(page, cell_bytes);
    check_cursor(image);
    if (!may_clear) {
      const int32_t first_allowed = std::min(start_row, static_cast<int32_t>(image.print_top));
      for (int32_t row = 1; row <= height; ++row) {
        if (row == start_row || (row >= first_allowed && row <= image.print_bottom)) continue;
        const size_t offset = static_cast<size_t>(row - 1) * page.row_bytes();
        FUZZ_CHECK(
            std::equal(before.begin() + static_cast<std::ptrdiff_t>(offset),
                       before.begin() + static_cast<std::ptrdiff_t>(offset + page.row_bytes()),
                       page.cells() + offset),
            "operation %d changed row %d outside the print area %d-%d (cursor from row %d)",
            operation, row, image.print_top, image.print_bottom, start_row);
      }
    }
  }

  free_image(-page.index, 1);
  return 0;
}
