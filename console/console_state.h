// The console's own state: the image table, the page table, the three active images, the
// fonts and palettes, and the handshake words shared with the frame builder. Private to
// console/*.cpp; other folders go through console.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/console.h"
#include "frame/shared_access.h"

// image_table grows in chunks of this many records. A chunk is never reallocated, so a
// record stays where it was made for as long as the console lives: the frame builder may
// keep the display_image() pointer while the program thread adds images.
inline constexpr int32_t image_chunk_records = 4096;
inline constexpr int32_t free_slots_step = 4096;

// Font numbers below this are the built-in slots (8, 9, 14, 15, 16, 17 in use).
inline constexpr uint32_t built_in_font_slots = 32;
inline constexpr int32_t built_in_font_kind = 16;

inline constexpr int32_t glyphs_8x16_bytes = 256 * 128;
inline constexpr int32_t glyphs_8x8_bytes = 256 * 64;

struct ConsoleState {
  // image_table: chunk c holds indices c * 4096 .. c * 4096 + 4095.
  std::vector<std::unique_ptr<image_record[]>> image_chunks;
  int32_t image_capacity = 0;     // records allocated so far
  int32_t images_handed_out = 0;  // indices ever given out; 0 and 1 are the reserved ones

  // Released indices, reused before new ones. Grows by free_slots_step entries.
  std::unique_ptr<int32_t[]> free_slots;
  int32_t free_slots_capacity = 0;
  int32_t free_slots_top = -1;  // -1: empty

  // Image index of each screen page; 0 means the page does not exist.
  std::vector<int32_t> page_table = std::vector<int32_t>(1, 0);

  // The three current images by index and by record. The records are read by the frame
  // builder's thread (display) and the indices by anyone asking for a handle, so both are
  // atomics; the program thread is the only writer.
  std::atomic<int32_t> destination_index{0};
  std::atomic<int32_t> source_index{0};
  std::atomic<int32_t> display_index{0};
  std::atomic<image_record*> destination{nullptr};
  std::atomic<image_record*> source{nullptr};
  std::atomic<image_record*> display{nullptr};
  int32_t active_page = 0;   // screen page printing goes to
  int32_t visible_page = 0;  // screen page the window shows

  // Font tables by font number; width 0 with kind 0 means no such font.
  std::array<int32_t, built_in_font_slots> font_cell_width{};
  std::array<int32_t, built_in_font_slots> font_cell_height{};
  std::array<int32_t, built_in_font_slots> font_kind{};

  // Working glyph buffers, one byte per pixel (0 or 255), filled from the constant tables.
  std::array<uint8_t, glyphs_8x16_bytes> glyphs_8x16{};
  std::array<uint8_t, glyphs_8x8_bytes> glyphs_8x8{};

  // Default palettes, already opaque.
  std::array<uint32_t, 256> vga_palette{};
  std::array<uint32_t, 64> ega_palette{};

  // Which rows of the shown page ran on into the row below at the right edge, by row - 1;
  // they move with the rows when the print area scrolls. Started afresh for another page.
  std::vector<uint8_t> wrapped_rows;
  const image_record* wrapped_rows_image = nullptr;
  // Line input's scratch page while it reprints the shown page's line: its wraps and scrolls
  // are the shown page's, so they move these marks (print_for_shown_page).
  const image_record* wrap_marks_stand_in = nullptr;
  // Take the rows that leave the shown page and give back those that return (console.h);
  // set before the threads start.
  std::atomic<RowLeavingHook> row_leaving_hook{nullptr};
  std::atomic<RowsReturningHook> rows_returning_hook{nullptr};
  int64_t rows_handed_over = 0;    // to row_leaving_hook, less those given back
  int64_t print_area_scrolls = 0;  // of any image: line input counts its redraw's
  // Odd while the shown page scrolls or clears (console.h); the program thread writes it.
  std::atomic<uint64_t> shown_page_moves{0};

  // Handshake with the frame builder (display/frame_builder.cpp).
  std::atomic<int32_t> display_lock{0};      // 0 idle, 1 requested, 2 granted
  std::atomic<int32_t> text_frame_valid{0};  // builder's last frame matches the layout
  std::atomic<int32_t> display_running{0};   // threads and window are up
};

// The one console of the program.
ConsoleState& console_state();

// Makes shown_page_moves (console.h) odd for as long as it lives, when `image` is the shown
// page: a reader of the page then knows that rows handed over may still stand on it. The
// fence keeps the cell stores that follow behind the odd count.
class ShownPageMove {
 public:
  explicit ShownPageMove(const image_record& image)
      : moves_(&image == display_image() ? &console_state().shown_page_moves : nullptr) {
    if (moves_ == nullptr) return;
    moves_->store(moves_->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  ~ShownPageMove() {
    if (moves_ != nullptr)
      moves_->store(moves_->load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  ShownPageMove(const ShownPageMove&) = delete;
  ShownPageMove& operator=(const ShownPageMove&) = delete;

 private:
  std::atomic<uint64_t>* moves_;
};

// Line input's redraw undid the scroll of the rows handed over after the first `handed_over`:
// they show on the page again, and the rows-returning hook hears how many (printing.cpp).
void return_rows_handed_over_since(int64_t handed_over);

// The shown page's wrap marks, by row - 1; none for a page not on the screen (printing.cpp).
std::vector<uint8_t> wrap_marks_of(const image_record& image);
// Until it is called again with nullptr, printing on `stand_in` (line input's scratch copy of
// the shown page) moves the shown page's wrap marks, which start over from `marks`: a line
// reprinted from the snapshot leaves them as its own wraps and scrolls make them.
void print_for_shown_page(const image_record* stand_in, const std::vector<uint8_t>& marks);

// Record of an index inside the allocated table (valid or not), nullptr beyond it.
image_record* record_at(int32_t index);

// Fills the font tables and expands the glyphs (fonts.cpp).
void load_fonts(ConsoleState& state);
// Fills the two default palettes (palettes.cpp).
void load_palettes(ConsoleState& state);

// Frees the buffers a record owns; the slot itself stays (images.cpp).
void free_image_storage(image_record& record);

// Attribute byte of the record's current colours with `background` as the background.
inline uint8_t text_attribute(uint32_t foreground, uint32_t background) {
  return static_cast<uint8_t>((background & 7) * 16 + ((foreground & 16) ? 128 : 0) +
                              (foreground & 15));
}

// The image-handle operations, printing and clearing do nothing while this holds.
bool error_pending();

// Makes the given indices the destination, source and display images.
void set_active_images(int32_t destination, int32_t source, int32_t display);
