// The text console: the screen images, their start-up and the screen mode.
//
// Data flow. reset_console builds an empty image table (slots 0 and 1 reserved), the font
// tables, the glyph buffers and the palettes. set_screen_mode(0) then makes the eight pages
// of the 80 x 25 text screen as views over conventional_memory at 0xB8000 + k * 4096 and
// points the three active images at page 0. From then on the program thread prints into
// destination_image (printing.cpp) while the frame builder on the main-loop thread reads
// display_image and its cells without a lock.
//
// Files: console.cpp (state, start-up, screen mode, the display_lock handshake),
// images.cpp (image table, handles, copying, freeing), printing.cpp (printing, scrolling,
// clearing), fonts.cpp and palettes.cpp (constant tables), line_input.cpp (typed values).
#include <algorithm>
#include <new>

#include "console/console_state.h"
#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "platform/process.h"

namespace {

constexpr size_t text_pages_base = 0xB8000;
constexpr size_t text_pages_span = 65536;
constexpr int32_t text_page_count = 8;

// The screen this program knows: 80 x 25 cells in font 16.
constexpr int32_t text_columns = 80;
constexpr int32_t text_rows = 25;
constexpr uint32_t text_font = 16;

// Asks the frame builder to stand still while the layout of the shown screen changes.
// Only needed while the builder runs; at start-up nobody reads the pages yet.
bool take_display_lock() {
  ConsoleState& state = console_state();
  if (state.display_running.load() == 0 || flags().autodisplay.load() == 0) return false;
  int32_t idle = 0;
  state.display_lock.compare_exchange_strong(idle, 1);
  // The builder grants at the start and the end of each call. If frame building stops
  // while we wait (autodisplay off, the process ending), nobody reads the pages any more
  // and waiting longer would hang the program thread.
  while (state.display_lock.load() != 2) {
    if (flags().autodisplay.load() == 0 || flags().stop_requested.load() != 0) break;
    sleep_ms(0);
  }
  return true;
}

void release_display_lock(bool taken) {
  if (taken) console_state().display_lock.store(0);
}

// Frees the pages of the current screen and empties the page table.
void release_screen_pages(ConsoleState& state) {
  for (int32_t index : state.page_table) {
    image_record* record = record_at(index);
    if (index == 0 || record == nullptr || !record->valid) continue;
    free_image_storage(*record);
    release_image_slot(index);
  }
  state.page_table.assign(1, 0);
}

void build_text_screen(ConsoleState& state) {
  const size_t page_size = (text_columns == 80 && text_rows == 25)   ? 4096
                           : (text_columns == 40 && text_rows == 25) ? 2048
                                                                     : text_columns * text_rows * 2;
  const int32_t pages_that_fit =
      static_cast<int32_t>(std::min<size_t>(text_pages_span / page_size, text_page_count));
  state.page_table.assign(text_page_count, 0);
  for (int32_t page = 0; page < text_page_count; ++page) {
    const int32_t index =
        page < pages_that_fit
            ? create_image_view(conventional_memory + text_pages_base + page * page_size,
                                text_columns, text_rows, 0)
            : create_image(text_columns, text_rows, 0);
    image_record* record = record_at(index);
    if (index == 0 || record == nullptr) {
      raise_error(257);  // out of memory while making the screen: ends the process
      return;
    }
    set_image_font(text_font, record);
    record->flags |= image_flag_screen_page;
    state.page_table[static_cast<size_t>(page)] = index;
  }
  for (size_t offset = 0; offset < text_pages_span; offset += 2) {
    store_relaxed(conventional_memory[text_pages_base + offset], uint8_t{32});
    store_relaxed(conventional_memory[text_pages_base + offset + 1], uint8_t{7});
  }
  const int32_t first = state.page_table[0];
  set_active_images(first, first, first);
  image_record* destination = record_at(first);
  destination->draw_angle = 0;
  destination->draw_factor = 1.0;
  state.active_page = 0;
  state.visible_page = 0;
}

bool page_number_acceptable(int32_t page) {
  return page >= 0 && page < text_page_count;
}

}  // namespace

ConsoleState& console_state() {
  // Never destroyed: the frame builder may still read display_image while the process
  // exits, and the images it owns stay reachable to the leak checker.
  static ConsoleState& state = *new ConsoleState();
  return state;
}

void reset_console() {
  ConsoleState& state = console_state();
  for (int32_t index = 0; index < state.images_handed_out; ++index) {
    image_record* record = record_at(index);
    if (record != nullptr && record->valid) free_image_storage(*record);
  }
  // Rebuild in place: the handshake words and the glyph buffers keep their addresses, so
  // references handed out by display_lock() and friends stay good.
  state.~ConsoleState();
  new (&state) ConsoleState();

  state.image_chunks.reserve(16);
  state.image_chunks.emplace_back(new image_record[image_chunk_records]);
  state.image_capacity = image_chunk_records;
  for (int32_t i = 0; i < image_chunk_records; ++i) {
    state.image_chunks[0][i] = image_record{};
    state.image_chunks[0][i].transparent_color = 0;
  }
  state.free_slots.reset(new int32_t[free_slots_step]);
  state.free_slots_capacity = free_slots_step;
  load_fonts(state);
  // Indices 0 and 1 are taken once and never valid, so no image ever has handle -1 or 0.
  record_at(new_image_slot())->valid = 0;
  record_at(new_image_slot())->valid = 0;
  load_palettes(state);
}

void set_screen_mode(int32_t mode, int32_t active_page, int32_t visible_page, int32_t passed) {
  if (error_pending()) return;
  ConsoleState& state = console_state();
  // Text mode 0 is the only screen this program has; the pixel modes belong to drawing
  // services it does not contain.
  if (((passed & 1) && mode != 0) || ((passed & 2) && !page_number_acceptable(active_page)) ||
      ((passed & 4) && !page_number_acceptable(visible_page))) {
    raise_error(5);
    return;
  }
  const image_record* first = record_at(state.page_table[0]);
  const bool have_screen = state.page_table[0] != 0 && first != nullptr && first->valid;
  const bool rebuild = !have_screen || ((passed & 1) && first->mode != mode);
  bool locked = false;
  if (rebuild) {
    locked = take_display_lock();
    state.text_frame_valid.store(0);
    release_screen_pages(state);
    build_text_screen(state);
  }
  if (passed & 2) {
    // Printing and reading both follow the active page.
    const int32_t index = state.page_table[static_cast<size_t>(active_page)];
    state.active_page = active_page;
    set_active_images(index, index, state.display_index.load());
  }
  if ((passed & 4) && visible_page != state.visible_page) {
    if (!locked) locked = take_display_lock();
    state.text_frame_valid.store(0);
    const int32_t index = state.page_table[static_cast<size_t>(visible_page)];
    state.visible_page = visible_page;
    set_active_images(state.destination_index.load(), state.source_index.load(), index);
  }
  release_display_lock(locked);
}

std::atomic<int32_t>& display_lock() {
  return console_state().display_lock;
}
std::atomic<int32_t>& text_frame_valid() {
  return console_state().text_frame_valid;
}
std::atomic<int32_t>& display_running() {
  return console_state().display_running;
}
const std::atomic<uint64_t>& shown_page_moves() {
  return console_state().shown_page_moves;
}
