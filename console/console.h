// The text console: screen images in emulated PC memory, fonts, palettes, printing.
//
// Every image is an image_record in image_table, named by a handle: -i for index i, 0 and up
// for screen page numbers. Pages 0-7 of the 80 x 25 text screen are views over
// conventional_memory at 0xB8000 + k * 4096. The program thread prints into
// destination_image; the frame builder on the main-loop thread reads display_image.
//
// Shared with the frame builder (another thread), and therefore written with store_relaxed
// and read with load_relaxed (frame/shared_access.h): the cell bytes, cursor_column,
// cursor_row, cursor_visible, cursor_first_line, cursor_last_line, palette entries.
// Records never move in memory once made, so the builder may hold a display_image pointer.
#pragma once

#include <atomic>
#include <cstdint>

struct rt_string;

// Field order and meaning as the record of a screen page or off-screen image.
struct image_record {
  void* lock_block = nullptr;
  uint64_t lock_serial = 0;
  uint8_t valid = 0;
  uint8_t is_text = 0;
  uint8_t is_console = 0;
  uint16_t width = 0;           // columns (text) or pixels
  uint16_t height = 0;          // rows (text) or pixels
  uint8_t bytes_per_pixel = 0;  // 2 for text cells
  uint8_t bits_per_pixel = 0;   // 16 for text
  uint32_t color_mask = 0;
  uint16_t mode = 0;        // 0 text
  uint32_t foreground = 0;  // text: 0-31, 16-31 blinking
  uint32_t background = 0;  // text: 0-7
  uint32_t draw_color = 0;
  uint32_t font = 0;      // 16 for the 80 x 25 screen
  int16_t print_top = 0;  // 1-based rows of the print area
  int16_t print_bottom = 0;
  int16_t cursor_column = 0;  // 1-based
  int16_t cursor_row = 0;     // 1-based
  uint8_t cursor_visible = 0;
  uint8_t cursor_first_line = 0;
  uint8_t cursor_last_line = 0;
  uint8_t* pixels = nullptr;    // cells: character byte, then attribute byte
  uint32_t flags = 0;           // image_flag_* below
  uint32_t* palette = nullptr;  // 256 x 0xAARRGGBB
  int32_t transparent_color = -1;
  uint8_t blend_off = 0;
  uint8_t pending_wrap = 0;  // a string ended in the last column; wrap on more text
  uint8_t glyph_style = 0;
  uint8_t graphics_state_begin = 0;
  int32_t view_left = 0, view_top = 0, view_right = 0, view_bottom = 0;
  int32_t view_offset_x = 0, view_offset_y = 0;
  float pen_x = 0, pen_y = 0;
  uint8_t coordinate_mode = 0;
  float scale_x = 0, scale_y = 0, scale_offset_x = 0, scale_offset_y = 0;
  float window_left = 0, window_top = 0, window_right = 0, window_bottom = 0;
  double draw_angle = 0;
  double draw_factor = 0;
  uint32_t graphics_state_end = 0;
};

inline constexpr uint32_t image_flag_owns_palette = 1;
inline constexpr uint32_t image_flag_screen_page = 2;
inline constexpr uint32_t image_flag_owns_pixels = 4;

// ---- Start-up -------------------------------------------------------------------------

// Fresh console state: image table with slots 0 and 1 reserved, page table of one entry,
// fonts, glyph working buffers, opaque palettes. Does not create a screen.
void reset_console();

// Text-mode path only. passed: bit 1 mode given, bit 2 active page given, bit 4 visible page.
void set_screen_mode(int32_t mode, int32_t active_page, int32_t visible_page, int32_t passed);

// ---- Images ---------------------------------------------------------------------------

image_record* destination_image();
image_record* source_image();
image_record* display_image();  // read by the frame builder

int32_t get_destination();
int32_t get_source();
int32_t get_display();
void set_destination(int32_t handle);
void set_source(int32_t handle);

int32_t copy_image(int32_t handle, int32_t mode, int32_t flags);  // flags bit 1: mode given
void copy_page(int32_t source, int32_t target);
void free_image(int32_t handle, int32_t flags);  // flags bit 1: handle given

// ---- Image table (line input, tests) --------------------------------------------------

// A free index (reused first), growing the table when full; the slot is marked valid.
int32_t new_image_slot();
// Zeroes a valid slot and puts its index on free_slots: 1, or 0 when the index is unusable.
int32_t release_image_slot(int32_t index);
// A record over an existing buffer (or none yet) with the defaults of the mode: index, or
// 0 when the size or mode is refused or memory runs out.
int32_t create_image_view(uint8_t* buffer, int32_t width, int32_t height, int32_t mode);
// As create_image_view with a buffer of its own (text cells blank, pixels zero).
int32_t create_image(int32_t width, int32_t height, int32_t mode);
// Loads the default colours of the record's mode into its palette.
void reset_palette(image_record* record);
// Sets the font, homes the cursor and gives the record its default print area.
void set_image_font(uint32_t font, image_record* record);
// Index of screen page n, made on demand like page 0; 0 when there is no screen yet or the
// page number is refused (below 0 or above 255).
int32_t ensure_page(int32_t page);
// Record of an index inside the table (valid or not), nullptr beyond it.
image_record* image_at(int32_t index);
// Record a handle names without making pages or raising errors; nullptr when none.
image_record* image_of_handle(int32_t handle);
// Number of indices handed out so far (the reserved 0 and 1 included).
int32_t images_handed_out();

// ---- Printing and clearing (act on destination_image) --------------------------------

void print_string(rt_string* text, int32_t newline);
void put_character(uint8_t code);
void new_line();
void fit_to_line(rt_string* text);
void next_print_zone();
void clear_screen(int32_t mode, uint32_t colour, int32_t flags);  // 1 mode given, 2 colour
void set_print_area(int32_t top, int32_t bottom, int32_t flags);  // non-zero: rows given

// ---- Rows that leave the shown page -----------------------------------------------------

// Called on the program thread for each row that leaves the top of the shown page's print
// area while that area starts at row 1: scrolled off, or cleared away (the rows down to the
// last one that is not blank, top first). `cells` are the row's (character, attribute)
// pairs, valid during the call only; `wrapped` says that its text ran on into the row below
// at the right edge. The hook must not wait for another thread: printing waits for it.
using RowLeavingHook = void (*)(const uint8_t* cells, int32_t columns, bool wrapped);
void set_row_leaving_hook(RowLeavingHook hook);  // nullptr: rows leave unseen

// Called on the program thread when the newest `count` rows handed over come back onto the
// page: a character typed into a line, whose echo scrolled them off, was taken back, and the
// line was redrawn from the page as it was before the typing.
using RowsReturningHook = void (*)(int64_t count);
void set_rows_returning_hook(RowsReturningHook hook);  // nullptr: none

// Goes up by one as a scroll or a clear of the shown page starts and by one as it ends: odd
// while one is under way. A row reaches the hook before the rows below move up, so a copy of
// the page made in between shows the row that left on top as well. A reader on another thread
// loads this (acquire) before its copy and again after it (behind an acquire fence), and keeps
// the copy only when both are the same even number.
const std::atomic<uint64_t>& shown_page_moves();

// ---- Fonts and palettes ---------------------------------------------------------------

int32_t font_cell_width(uint32_t font);
int32_t font_cell_height(uint32_t font);
int32_t font_kind(uint32_t font);  // 16 for the built-in fonts, 0 for no font
const uint8_t* glyphs_8x16();      // 256 glyphs x 128 bytes, one byte per pixel, 255 = set
const uint8_t* glyphs_8x8();       // 256 glyphs x 64 bytes
const uint32_t* vga_palette();     // 256 entries, opaque
const uint32_t* ega_palette();     // 64 entries, opaque

// ---- Handshake with the frame builder --------------------------------------------------

// 0 idle, 1 requested by the console, 2 granted by the builder.
std::atomic<int32_t>& display_lock();
// 1 while the builder's last frame and its cell copy show the current screen layout.
std::atomic<int32_t>& text_frame_valid();
// Set once the threads and the window run, so layout changes take display_lock.
std::atomic<int32_t>& display_running();
