// The image table and everything that names images: slots, creation, screen pages,
// handles, the three active images, copying and freeing.
//
// Handles: -i names image index i (valid only while the slot is taken); 0 and up are screen
// page numbers, looked up in page_table. Operations that hand out handles always give the
// negative form, pages included. Indices 0 and 1 are reserved at reset, so handles -1 and 0
// never name a taken slot by accident.
#include <cstring>
#include <new>

#include "console/console_state.h"
#include "frame/errors.h"
#include "frame/program_flags.h"

namespace {

// Page numbers above this are refused: a typo like page 100000 must not build a page table
// of that length. Real screens never had more than eight pages.
constexpr int32_t max_page_number = 255;

constexpr int32_t error_illegal_function_call = 5;
constexpr int32_t error_invalid_handle = 258;
constexpr int32_t critical_image_table = 502;
constexpr int32_t critical_free_slots = 503;

// Released and newly allocated records are all zero, not the field defaults of the type.
void zero_record(image_record& record) {
  record = image_record{};
  record.transparent_color = 0;
}

bool grow_image_table(ConsoleState& state) {
  std::unique_ptr<image_record[]> chunk(new (std::nothrow) image_record[image_chunk_records]);
  if (!chunk) return false;
  try {
    state.image_chunks.push_back(std::move(chunk));
  } catch (...) {
    return false;
  }
  for (int32_t i = 0; i < image_chunk_records; ++i)
    zero_record(state.image_chunks.back()[i]);
  state.image_capacity += image_chunk_records;
  // The three active-image references would be re-derived here if records could move;
  // chunks never move, so the references stay right.
  return true;
}

bool grow_free_slots(ConsoleState& state) {
  const int32_t capacity = state.free_slots_capacity + free_slots_step;
  std::unique_ptr<int32_t[]> slots(new (std::nothrow) int32_t[capacity]);
  if (!slots) return false;
  for (int32_t i = 0; i <= state.free_slots_top; ++i)
    slots[i] = state.free_slots[i];
  state.free_slots = std::move(slots);
  state.free_slots_capacity = capacity;
  return true;
}

// Valid record of a negative handle, nullptr when the handle names no taken slot.
image_record* record_of_negative_handle(int32_t handle) {
  if (handle >= 0) return nullptr;
  const int64_t index = -static_cast<int64_t>(handle);
  if (index >= console_state().images_handed_out) return nullptr;
  image_record* record = record_at(static_cast<int32_t>(index));
  return record != nullptr && record->valid ? record : nullptr;
}

// Index behind a handle: negative handles must be valid, page numbers are made to exist.
// 0 when the handle names nothing usable.
int32_t index_of_handle(int32_t handle) {
  if (handle < 0) return record_of_negative_handle(handle) ? -handle : 0;
  return ensure_page(handle);
}

void set_active(std::atomic<int32_t>& index_slot, std::atomic<image_record*>& record_slot,
                int32_t index) {
  index_slot.store(index);
  record_slot.store(record_at(index));
}

int32_t print_rows(const image_record& record) {
  int32_t rows = record.height;
  if (!record.is_text) {
    const int32_t cell_height = font_cell_height(record.font);
    rows = cell_height > 0 ? record.height / cell_height : record.height;
  }
  return rows;
}

struct ModeDefaults {
  uint16_t mode;
  uint8_t bits_per_pixel;
  uint8_t bytes_per_pixel;
  uint32_t font;
  uint32_t foreground;
};

// clang-format off
// The screen modes an image can be created in, with their defaults.
constexpr ModeDefaults mode_defaults[] = {
  /*  0 */ {0,   16, 2, 16, 7},
  /*  1 */ {1,    2, 1,  8, 3},
  /*  2 */ {2,    1, 1,  8, 1},
  /*  3 */ {7,    4, 1,  8, 15},
  /*  4 */ {8,    4, 1,  8, 15},
  /*  5 */ {9,    4, 1, 14, 15},
  /*  6 */ {10,   2, 1, 14, 3},
  /*  7 */ {11,   1, 1, 16, 1},
  /*  8 */ {12,   4, 1, 16, 15},
  /*  9 */ {13,   8, 1,  8, 15},
  /* 10 */ {32,  32, 4, 16, 0xFFFFFFFF},
  /* 11 */ {256,  8, 1, 16, 15},
};
// clang-format on
static_assert(std::size(mode_defaults) == 12);

const ModeDefaults* defaults_of_mode(int32_t mode) {
  for (const ModeDefaults& defaults : mode_defaults)
    if (defaults.mode == mode) return &defaults;
  return nullptr;
}

}  // namespace

bool error_pending() {
  return flags().error_code.load() != 0;
}

image_record* record_at(int32_t index) {
  const ConsoleState& state = console_state();
  if (index < 0 || index >= state.image_capacity) return nullptr;
  return &state.image_chunks[static_cast<size_t>(index / image_chunk_records)]
                            [index % image_chunk_records];
}

image_record* image_at(int32_t index) {
  return record_at(index);
}

image_record* image_of_handle(int32_t handle) {
  if (handle < 0) return record_of_negative_handle(handle);
  const ConsoleState& state = console_state();
  if (static_cast<size_t>(handle) >= state.page_table.size()) return nullptr;
  return record_at(state.page_table[static_cast<size_t>(handle)]);
}

int32_t images_handed_out() {
  return console_state().images_handed_out;
}

int32_t new_image_slot() {
  ConsoleState& state = console_state();
  int32_t index = 0;
  if (state.free_slots_top >= 0) {
    index = state.free_slots[state.free_slots_top--];
  } else {
    if (state.images_handed_out >= state.image_capacity && !grow_image_table(state)) {
      raise_error(critical_image_table);  // ends the process
      return 0;
    }
    index = state.images_handed_out++;
  }
  record_at(index)->valid = 1;
  return index;
}

int32_t release_image_slot(int32_t index) {
  ConsoleState& state = console_state();
  image_record* record = record_at(index);
  if (record == nullptr || !record->valid) return 0;
  if (state.free_slots_top >= state.free_slots_capacity - 1 && !grow_free_slots(state)) {
    raise_error(critical_free_slots);  // ends the process
    return 0;
  }
  // A non-zero lock_serial would hand lock_block back to the memory-lock pool; this
  // program locks no image, so there is never one to return.
  zero_record(*record);
  state.free_slots[++state.free_slots_top] = index;
  return 1;
}

void free_image_storage(image_record& record) {
  if ((record.flags & image_flag_owns_pixels) && record.pixels != nullptr) delete[] record.pixels;
  if ((record.flags & image_flag_owns_palette) && record.palette != nullptr)
    delete[] record.palette;
  record.pixels = nullptr;
  record.palette = nullptr;
  record.flags &= ~(image_flag_owns_pixels | image_flag_owns_palette);
}

int32_t create_image_view(uint8_t* buffer, int32_t width, int32_t height, int32_t mode) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
  const ModeDefaults* defaults = defaults_of_mode(mode);
  if (defaults == nullptr) return 0;
  const int32_t index = new_image_slot();
  image_record* record = record_at(index);
  if (record == nullptr) return 0;
  record->pixels = buffer;
  record->width = static_cast<uint16_t>(width);
  record->height = static_cast<uint16_t>(height);
  record->mode = defaults->mode;
  record->bits_per_pixel = defaults->bits_per_pixel;
  record->bytes_per_pixel = defaults->bytes_per_pixel;
  record->font = defaults->font;
  record->foreground = defaults->foreground;
  record->glyph_style = 3;
  record->draw_angle = 0;
  record->draw_factor = 1.0;
  if (mode == 0) {
    record->is_text = 1;
    record->cursor_visible = 0;
    record->cursor_first_line = 4;
    record->cursor_last_line = 4;
  }
  if (mode == 32) record->background = 0xFF000000u;
  record->draw_color = record->foreground;
  if (mode != 32) {
    record->palette = new (std::nothrow) uint32_t[256]();
    if (record->palette == nullptr) {
      release_image_slot(index);
      return 0;
    }
    record->flags |= image_flag_owns_palette;
    reset_palette(record);
    record->transparent_color = -1;
  }
  record->color_mask =
      record->bits_per_pixel >= 32 ? 0xFFFFFFFFu : (1u << record->bits_per_pixel) - 1;
  set_image_font(record->font, record);
  if (!record->is_text) {
    record->pen_x = static_cast<float>(width / 2);
    record->pen_y = static_cast<float>(height / 2);
    record->view_right = width - 1;
    record->view_bottom = height - 1;
    record->scale_x = 1;
    record->scale_y = 1;
    record->window_right = static_cast<float>(record->view_right);
    record->window_bottom = static_cast<float>(record->view_bottom);
  }
  return index;
}

int32_t create_image(int32_t width, int32_t height, int32_t mode) {
  const int32_t index = create_image_view(nullptr, width, height, mode);
  image_record* record = record_at(index);
  if (index == 0 || record == nullptr) return 0;
  const size_t size =
      static_cast<size_t>(width) * static_cast<size_t>(height) * record->bytes_per_pixel;
  record->pixels = new (std::nothrow) uint8_t[size];
  if (record->pixels == nullptr) {
    free_image_storage(*record);
    release_image_slot(index);
    return 0;
  }
  if (record->is_text) {
    for (size_t i = 0; i < size; i += 2) {
      record->pixels[i] = 32;
      record->pixels[i + 1] = 7;
    }
  } else {
    std::memset(record->pixels, 0, size);
  }
  record->flags |= image_flag_owns_pixels;
  return index;
}

void set_image_font(uint32_t font, image_record* record) {
  if (record == nullptr) return;
  record->font = font;
  store_relaxed(record->cursor_column, int16_t{1});
  store_relaxed(record->cursor_row, int16_t{1});
  record->print_top = 1;
  const int32_t rows = print_rows(*record);
  record->print_bottom = static_cast<int16_t>(rows - 1 < 1 ? 1 : rows - 1);
}

int32_t ensure_page(int32_t page) {
  ConsoleState& state = console_state();
  if (page < 0 || page > max_page_number) return 0;
  if (static_cast<size_t>(page) >= state.page_table.size())
    state.page_table.resize(static_cast<size_t>(page) + 1, 0);
  if (state.page_table[static_cast<size_t>(page)] != 0)
    return state.page_table[static_cast<size_t>(page)];
  const image_record* first = record_at(state.page_table[0]);
  if (first == nullptr || !first->valid) return 0;  // no screen yet
  const int32_t index = create_image(first->width, first->height, first->mode);
  image_record* record = record_at(index);
  if (index == 0 || record == nullptr) return 0;
  // All pages of a mode share page 0's palette.
  if (record->mode != 32) {
    delete[] record->palette;
    record->flags &= ~image_flag_owns_palette;
    record->palette = first->palette;
  }
  record->flags |= image_flag_screen_page;
  set_image_font(first->font, record);
  state.page_table[static_cast<size_t>(page)] = index;
  return index;
}

image_record* destination_image() {
  return console_state().destination.load();
}
image_record* source_image() {
  return console_state().source.load();
}
image_record* display_image() {
  return console_state().display.load();
}

int32_t get_destination() {
  return -console_state().destination_index.load();
}
int32_t get_source() {
  return -console_state().source_index.load();
}
int32_t get_display() {
  return -console_state().display_index.load();
}

void set_active_images(int32_t destination, int32_t source, int32_t display) {
  ConsoleState& state = console_state();
  set_active(state.destination_index, state.destination, destination);
  set_active(state.source_index, state.source, source);
  set_active(state.display_index, state.display, display);
}

namespace {

void select_image(int32_t handle, bool destination) {
  if (error_pending()) return;
  const int32_t index = index_of_handle(handle);
  if (index == 0) {
    raise_error(handle < 0 ? error_invalid_handle : error_illegal_function_call);
    return;
  }
  ConsoleState& state = console_state();
  if (destination)
    set_active(state.destination_index, state.destination, index);
  else
    set_active(state.source_index, state.source, index);
}

}  // namespace

void set_destination(int32_t handle) {
  select_image(handle, true);
}
void set_source(int32_t handle) {
  select_image(handle, false);
}

void copy_page(int32_t source, int32_t target) {
  if (error_pending()) return;
  const int32_t from_index = index_of_handle(source);
  const int32_t to_index = index_of_handle(target);
  if (from_index == 0 || to_index == 0) {
    raise_error(error_illegal_function_call);
    return;
  }
  if (from_index == to_index) return;
  const image_record& from = *record_at(from_index);
  image_record& to = *record_at(to_index);
  if (from.bytes_per_pixel != to.bytes_per_pixel || from.height != to.height ||
      from.width != to.width || (from.bytes_per_pixel == 1 && to.color_mask < from.color_mask) ||
      from.pixels == nullptr || to.pixels == nullptr) {
    raise_error(error_illegal_function_call);
    return;
  }
  // The target may be the page on show: byte stores the frame builder can read alongside.
  // Unrolled like the scroll in printing.cpp: atomic byte stores are never merged.
  const size_t size = static_cast<size_t>(from.width) * from.height * from.bytes_per_pixel;
#pragma GCC unroll 8
  for (size_t i = 0; i < size; ++i)
    store_relaxed(to.pixels[i], from.pixels[i]);
}

int32_t copy_image(int32_t handle, int32_t mode, int32_t flags) {
  if (error_pending()) return 0;
  int32_t from_index = index_of_handle(handle);
  if (from_index == 0) {
    raise_error(handle < 0 ? error_invalid_handle : error_illegal_function_call);
    return 0;
  }
  if ((flags & 1) && mode != record_at(from_index)->mode) {
    // Only 32-bit to hardware-image mode 33 would be accepted, and that conversion belongs
    // to display services this program does not have.
    raise_error(error_illegal_function_call);
    return -1;
  }
  const int32_t index = new_image_slot();
  image_record* copy = record_at(index);
  if (index == 0 || copy == nullptr) return -1;
  const image_record& from = *record_at(from_index);  // looked up after the slot was taken
  *copy = from;
  copy->lock_block = nullptr;
  copy->lock_serial = 0;
  copy->pixels = nullptr;
  copy->palette = nullptr;
  copy->flags &= ~(image_flag_owns_pixels | image_flag_owns_palette | image_flag_screen_page);
  const size_t size = static_cast<size_t>(from.width) * from.height * from.bytes_per_pixel;
  copy->pixels = new (std::nothrow) uint8_t[size];
  if (copy->pixels == nullptr) {
    release_image_slot(index);
    return -1;
  }
  if (from.pixels != nullptr)
    std::memcpy(copy->pixels, from.pixels, size);
  else
    std::memset(copy->pixels, 0, size);
  copy->flags |= image_flag_owns_pixels;
  if (from.palette != nullptr) {
    copy->palette = new (std::nothrow) uint32_t[256];
    if (copy->palette == nullptr) {
      free_image_storage(*copy);
      release_image_slot(index);
      return -1;
    }
    std::memcpy(copy->palette, from.palette, 256 * sizeof(uint32_t));
    copy->flags |= image_flag_owns_palette;
  }
  return -index;
}

void free_image(int32_t handle, int32_t flags) {
  if (error_pending()) return;
  ConsoleState& state = console_state();
  int32_t index = state.destination_index.load();
  if (flags & 1) {
    if (handle >= 0) {
      raise_error(error_illegal_function_call);
      return;
    }
    if (record_of_negative_handle(handle) == nullptr) {
      raise_error(error_invalid_handle);
      return;
    }
    index = -handle;
  }
  image_record* record = record_at(index);
  if (record == nullptr || !record->valid) {
    raise_error(error_invalid_handle);
    return;
  }
  if (record->flags & image_flag_screen_page) {
    raise_error(error_illegal_function_call);
    return;
  }
  const int32_t display = state.display_index.load();
  if (index == state.destination_index.load())
    set_active(state.destination_index, state.destination, display);
  if (index == state.source_index.load()) set_active(state.source_index, state.source, display);
  free_image_storage(*record);
  release_image_slot(index);
}
