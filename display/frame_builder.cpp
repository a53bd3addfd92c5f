// Text frame composition: the shown page's cells become a 32-bit pixel frame.
//
// Data flow of one build (main-loop thread, every second tick while autodisplay is on):
//
//   display_lock grant -> claim a record (free first, else the oldest ready one)
//     -> read palette and cells once -> anything changed since the last frame?
//        no:  release the record (state free), latest_frame_order still advances
//        yes: copy the newest finished frame, redraw the cells whose look changed,
//             publish the record (state ready) -> display callback takes it over
//   -> display_lock grant -> autodisplay -1 becomes 0
//
// Blinking text and the blinking cursor are made here from bit 3 of frame_counter, so
// the window side only ever shows finished pictures. previous_cells holds exactly the
// pairs that were drawn: a print the program thread is half way through when we read the
// page is completed by the next build, which sees the remaining cells differ.
//
// Allocation failures (a frame's pixels, previous_cells, the scratch copy of the cells)
// skip the build: the record goes back to free and text_frame_valid is cleared, so the
// next build starts again from a clean full redraw instead of trusting a half-updated
// snapshot. No box is shown: the builder runs 31 times a second and must not flood the
// user with dialogs; the window keeps the last good frame meanwhile.
#include "display/frame_builder.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "console/console.h"
#include "desktop/screen_reader/screen_post.h"
#include "desktop/scrollback/history.h"
#include "display/display_frame.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"
#include "platform/key_trace.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

// The built-in fonts, by font number. The double-width fonts repeat every glyph column.
struct BuiltinFont {
  uint32_t number;
  int32_t cell_width;
  int32_t cell_height;
  bool small_glyphs;  // glyphs_8x8 (64 bytes a glyph) instead of glyphs_8x16 (128)
  int32_t first_row;  // first glyph row shown: the 14-row fonts drop the top and bottom rows
};

// clang-format off
constexpr BuiltinFont builtin_fonts[] = {
    /* 0 */ {8,   8,  8,  true,  0},
    /* 1 */ {14,  8,  14, false, 1},
    /* 2 */ {16,  8,  16, false, 0},
    /* 3 */ {9,   16, 8,  true,  0},
    /* 4 */ {15,  16, 14, false, 1},
    /* 5 */ {17,  16, 16, false, 0},
};
// clang-format on
static_assert(std::size(builtin_fonts) == 6);

constexpr size_t palette_entries = 256;
// Copies of the page a build makes at most while the page keeps moving during the copy.
constexpr int max_page_copies = 3;
constexpr int32_t glyph_row_bytes = 8;  // one byte per pixel, 8 pixels a glyph row

const BuiltinFont* find_builtin_font(uint32_t number) {
  for (const BuiltinFont& font : builtin_fonts) {
    if (font.number == number) return &font;
  }
  return nullptr;
}

// A pending console request is granted here; the console then changes the page layout
// while we stay away from it.
void grant_display_lock() {
  int32_t requested = 1;
  if (display_lock().compare_exchange_strong(requested, 2)) sleep_ms(0);
}

// Oldest ready record, overridden by any free one (the highest free index wins); -1 when
// neither exists. Runs under claim_mutex so that the display callback's take-over never
// interleaves with it.
int claim_frame(FrameRing& ring) {
  std::lock_guard<std::mutex> hold(ring.claim_mutex);
  int candidate = -1;
  int64_t bound = ring.next_frame_order.load();
  for (int i = 0; i < 3; ++i) {
    display_frame& frame = ring.frames[i];
    if (frame.state.load() == FrameState::ready && frame.order.load() < bound) {
      candidate = i;
      bound = frame.order.load();
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (ring.frames[i].state.load() == FrameState::free) candidate = i;
  }
  if (candidate < 0) return -1;
  display_frame& claimed = ring.frames[candidate];
  claimed.state.store(FrameState::building);
  claimed.order.store(ring.next_frame_order.fetch_add(1));
  return candidate;
}

// Nothing was drawn: the record goes back to free, but the attempt still counts as the
// latest frame, which is what tells the window side that a build happened.
void release_frame(FrameRing& ring, display_frame& frame) {
  std::lock_guard<std::mutex> hold(ring.claim_mutex);
  if (frame.state.load() != FrameState::building) return;
  ring.latest_frame_order.store(frame.order.load());
  frame.state.store(FrameState::free);
}

void publish_frame(FrameRing& ring, display_frame& frame) {
  {
    std::lock_guard<std::mutex> hold(ring.claim_mutex);
    frame.state.store(FrameState::ready);
    ring.latest_frame_order.store(frame.order.load());
  }
  text_frame_valid().store(1);
}

// The newest finished record (ready or being displayed), -1 when there is none.
int newest_finished_frame(FrameRing& ring) {
  std::lock_guard<std::mutex> hold(ring.claim_mutex);
  int newest = -1;
  int64_t best = 0;
  for (int i = 0; i < 3; ++i) {
    const display_frame& frame = ring.frames[i];
    const FrameState state = frame.state.load();
    if (state != FrameState::ready && state != FrameState::displaying) continue;
    const int64_t order = frame.order.load();
    if (order > best) {
      newest = i;
      best = order;
    }
  }
  return newest;
}

// Grows the record's buffer to exactly width x height pixels when it is too small; frames
// never shrink. False when the memory is not there.
bool size_frame(display_frame& frame, int32_t width, int32_t height) {
  const int64_t bytes = int64_t{width} * height * 4;
  if (bytes > INT32_MAX) return false;
  if (frame.capacity < bytes) {
    delete[] frame.pixels;
    frame.pixels = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
    if (frame.pixels == nullptr) {
      frame.capacity = 0;
      frame.width = 0;
      frame.height = 0;
      return false;
    }
    frame.capacity = static_cast<int32_t>(bytes);
  }
  frame.width = width;
  frame.height = height;
  return true;
}

// One cell of glyph pixels. Glyph bytes are 0 or 255, so the select compiles to a compare
// and a blend over whole rows.
template <int32_t kCellWidth>
void paint_glyph(uint32_t* top_left, int32_t frame_width, const uint8_t* glyph_row,
                 int32_t cell_height, uint32_t foreground, uint32_t background) {
  constexpr int32_t repeat = kCellWidth / glyph_row_bytes;
  const uint32_t difference = foreground ^ background;
  for (int32_t j = 0; j < cell_height; ++j) {
    uint32_t* out = top_left + static_cast<ptrdiff_t>(j) * frame_width;
    for (int32_t i = 0; i < kCellWidth; ++i) {
      const uint32_t mask = glyph_row[i / repeat] != 0 ? ~0u : 0u;
      out[i] = background ^ (difference & mask);
    }
    glyph_row += glyph_row_bytes;
  }
}

// What a build needs to draw a cell, fixed for the whole build.
struct CellPainter {
  const BuiltinFont* font;
  const uint8_t* glyphs;
  int32_t glyph_bytes;
  uint32_t* pixels;
  int32_t frame_width;
  const uint32_t* palette;
  bool blink_enabled;
  int32_t text_blink;
  CursorRows cursor;  // rows drawn on the cursor cell this build; none when hidden or off
};

void paint_cell(const CellPainter& painter, int32_t x, int32_t y, uint8_t character,
                uint8_t attribute, bool cursor_here) {
  const int32_t cell_width = painter.font->cell_width;
  const int32_t cell_height = painter.font->cell_height;
  uint32_t foreground_index = attribute & 15;
  uint32_t background_index;
  bool blinks = false;
  if (painter.blink_enabled) {
    background_index = (attribute >> 4) & 7;
    blinks = (attribute & 0x80) != 0;
  } else {
    background_index = attribute >> 4;
  }
  // A blinking character vanishes into its background for one phase.
  if (blinks && painter.text_blink == 1) foreground_index = background_index;

  uint32_t* top_left = painter.pixels +
                       static_cast<ptrdiff_t>(y) * cell_height * painter.frame_width +
                       static_cast<ptrdiff_t>(x) * cell_width;
  const uint8_t* glyph_row = painter.glyphs + static_cast<size_t>(character) * painter.glyph_bytes +
                             painter.font->first_row * glyph_row_bytes;
  const uint32_t foreground = painter.palette[foreground_index];
  const uint32_t background = painter.palette[background_index];
  if (cell_width == 16) {
    paint_glyph<16>(top_left, painter.frame_width, glyph_row, cell_height, foreground, background);
  } else {
    paint_glyph<8>(top_left, painter.frame_width, glyph_row, cell_height, foreground, background);
  }

  if (!cursor_here) return;
  // The cursor keeps the cell's own foreground even while its text is blinked away.
  const uint32_t cursor_colour = painter.palette[attribute & 15];
  for (int32_t row = painter.cursor.first; row <= painter.cursor.last; ++row) {
    uint32_t* out = top_left + static_cast<ptrdiff_t>(row) * painter.frame_width;
    for (int32_t i = 0; i < cell_width; ++i)
      out[i] = cursor_colour;
  }
}

// Makes sure the scratch copy can hold the page's cells; it only grows.
bool reserve_current_cells(FrameBuilder& builder, size_t bytes) {
  if (builder.current_cells_capacity >= bytes && builder.current_cells) return true;
  builder.current_cells.reset(new (std::nothrow) uint8_t[bytes]);
  builder.current_cells_capacity = builder.current_cells ? bytes : 0;
  return builder.current_cells != nullptr;
}

// Makes sure the view's two buffers can hold the page's cells each; they only grow.
bool reserve_view_cells(FrameBuilder& builder, size_t bytes) {
  if (builder.view_cells_capacity >= 2 * bytes && builder.view_cells) return true;
  builder.view_cells.reset(new (std::nothrow) uint8_t[2 * bytes]);
  builder.view_cells_capacity = builder.view_cells ? 2 * bytes : 0;
  return builder.view_cells != nullptr;
}

// The text algorithm. True when the frame was drawn and is to be published; false when
// nothing changed, nothing would show it, or memory ran out (then the record is released).
// The text goes with the picture, for copying: the window selects in what it shows.
void keep_cells(display_frame& frame, const uint8_t* cells, size_t cell_bytes, int32_t columns,
                int32_t rows) {
  try {
    frame.cells.assign(cells, cells + cell_bytes);  // the record keeps its capacity
    frame.columns = columns;
    frame.rows = rows;
  } catch (const std::bad_alloc&) {
    frame.cells.clear();  // nothing to copy from this frame, which still shows
    frame.columns = frame.rows = 0;
  }
}

// Where the frame's rows are among the history's lines, for a selection anchored to them;
// scrolled back the page goes along, for the lines below the view (`page` null at the bottom,
// where the frame's cells are the page).
void keep_lines(display_frame& frame, int64_t kept, int64_t rows_up, const uint8_t* page,
                size_t cell_bytes) {
  frame.page_line = kept;
  frame.top_line = kept - rows_up;
  try {
    if (page != nullptr) {
      frame.page_cells.assign(page, page + cell_bytes);
    } else {
      frame.page_cells.clear();
    }
  } catch (const std::bad_alloc&) {
    frame.page_cells.clear();  // lines below the view read as not held: nothing copies them
  }
}

bool build_text_frame(FrameBuilder& builder, FrameRing& ring, const image_record& image,
                      display_frame& frame) {
  const BuiltinFont* font = find_builtin_font(image.font);
  // Loaded and proportional fonts are not drawn by this builder.
  if (font == nullptr || font_cell_width(image.font) != font->cell_width ||
      font_cell_height(image.font) != font->cell_height) {
    return false;
  }
  const int32_t columns = image.width;
  const int32_t rows = image.height;
  if (columns <= 0 || rows <= 0 || image.pixels == nullptr || image.palette == nullptr) {
    return false;
  }
  const size_t cell_bytes = static_cast<size_t>(columns) * rows * 2;
  bool valid = text_frame_valid().load() == 1;

  if (cell_bytes != builder.previous_cells_length) {
    builder.previous_cells.reset(new (std::nothrow) uint8_t[cell_bytes]);
    if (!builder.previous_cells) {
      builder.previous_cells_length = 1;
      text_frame_valid().store(0);
      return false;
    }
    builder.previous_cells_length = cell_bytes;
    valid = false;
  }

  if (builder.software_layer.load() == 0 && valid) return false;

  uint32_t palette_now[palette_entries];
  for (size_t i = 0; i < palette_entries; ++i)
    palette_now[i] = load_relaxed(image.palette[i]);
  if (!valid) {
    std::memcpy(builder.palette_snapshot, palette_now, sizeof palette_now);
  } else if (std::memcmp(builder.palette_snapshot, palette_now, sizeof palette_now) != 0) {
    std::memcpy(builder.palette_snapshot, palette_now, sizeof palette_now);
    valid = false;
  }

  const int32_t counter = builder.frame_counter.load(std::memory_order_relaxed);
  const int32_t text_blink = (counter >> 3) & 1;
  const int32_t cursor_blink = text_blink;
  int32_t cursor_column = load_relaxed(image.cursor_column) - 1;
  int32_t cursor_row = load_relaxed(image.cursor_row) - 1;
  const bool cursor_visible = load_relaxed(image.cursor_visible) != 0;
  const int32_t cursor_first_line = load_relaxed(image.cursor_first_line);
  const int32_t cursor_last_line = load_relaxed(image.cursor_last_line);

  // Every cell once, into the scratch copy; from here on only the copy is looked at. The
  // screen reader reads the rows that left from the history by the count of rows kept, so the
  // cells it is posted with must be the page of that count. A row is counted before the rows
  // below it move up, so a copy made in between would show it on top as well: a copy is
  // steady when no scroll or clear of the page was under way from before the count was read
  // until after the copy (shown_page_moves stayed the same even number) and the count did not
  // change. Another copy follows one that is not; a build that gets none still makes its
  // picture (the next one completes it) but posts nothing, and the reader waits for the next.
  if (!reserve_current_cells(builder, cell_bytes)) {
    text_frame_valid().store(0);
    return false;
  }
  uint8_t* cells = builder.current_cells.get();
  const History& rows_kept = history();
  const std::atomic<uint64_t>& page_moves = shown_page_moves();
  int64_t kept = 0;
  bool steady = false;
  for (int copies = 1; !steady && copies <= max_page_copies; ++copies) {
    if (copies > 1) sleep_ms(0);  // lets a scroll that is under way end
    const uint64_t moves_before = page_moves.load(std::memory_order_acquire);
    kept = rows_kept.kept();
    for (size_t i = 0; i < cell_bytes; ++i)
      cells[i] = load_relaxed(image.pixels[i]);
    std::atomic_thread_fence(std::memory_order_acquire);
    steady = moves_before % 2 == 0 && page_moves.load(std::memory_order_relaxed) == moves_before &&
             rows_kept.kept() == kept;
  }

  // Scrolled back, the picture is the history's rows above the page's first rows, with the
  // cursor only where its cell is on view and a marker of how far up the view is; copy and
  // paste and the screen reader take the text on view, without the marker. At the bottom it
  // is the page.
  const uint8_t* text_on_view = cells;
  const int64_t rows_up = rows_kept.rows_up(kept);
  const int64_t held = kept - rows_kept.oldest(kept);
  if (rows_up > 0) {
    if (!reserve_view_cells(builder, cell_bytes)) {
      text_frame_valid().store(0);
      return false;
    }
    uint8_t* view_text = builder.view_cells.get();
    uint8_t* view_drawn = view_text + cell_bytes;
    compose_view(rows_kept, kept, rows_up, cells, columns, rows, view_text);
    std::memcpy(view_drawn, view_text, cell_bytes);
    overlay_position_marker(view_drawn, columns, rows_up, held);
    text_on_view = view_text;
    cells = view_drawn;
    cursor_row = cursor_row + rows_up < rows ? cursor_row + static_cast<int32_t>(rows_up) : -1;
    if (cursor_row < 0) cursor_column = -1;
  }
  // Before the look is compared: a screen reader that has just started wants the screen even
  // if nothing changed since the last frame (the post itself skips an unchanged screen).
  if (steady)
    post_screen(text_on_view, columns, rows, cursor_column, cursor_row, {kept, rows_up, held});
  uint8_t* previous = builder.previous_cells.get();

  const bool text_blink_same = text_blink == builder.last_text_blink;
  const bool cursor_blink_same = cursor_blink == builder.last_cursor_blink;
  const bool cursor_cell_same =
      cursor_column == builder.last_cursor_column && cursor_row == builder.last_cursor_row;
  if (valid && text_blink_same && cursor_blink_same && cursor_cell_same &&
      std::memcmp(cells, previous, cell_bytes) == 0) {
    return false;
  }

  const int32_t frame_width = columns * font->cell_width;
  const int32_t frame_height = rows * font->cell_height;
  if (!size_frame(frame, frame_width, frame_height)) {
    text_frame_valid().store(0);
    return false;
  }

  frame.change = FrameChange{};
  if (valid) {
    const int source = newest_finished_frame(ring);
    if (source < 0) {
      show_message_box("Text Screen Update: Failed to locate previous frame's data for comparison",
                       "Alert", BoxButtons::ok);
      valid = false;
    } else {
      const display_frame& last = ring.frames[source];
      // Same layout is guaranteed while text_frame_valid holds; a frame of another size
      // would make the copy run off one of the buffers, so it is redrawn in full instead.
      if (last.width != frame_width || last.height != frame_height || last.pixels == nullptr) {
        valid = false;
      } else {
        std::memcpy(frame.pixels, last.pixels, static_cast<size_t>(frame_width) * frame_height * 4);
        frame.change.since = last.order.load();
      }
    }
  }

  CellPainter painter{};
  painter.font = font;
  painter.glyphs = font->small_glyphs ? glyphs_8x8() : glyphs_8x16();
  painter.glyph_bytes = font->small_glyphs ? 64 : 128;
  painter.pixels = frame.pixels;
  painter.frame_width = frame_width;
  painter.palette = builder.palette_snapshot;
  painter.blink_enabled = builder.blink_enabled.load() != 0;
  painter.text_blink = text_blink;
  if (cursor_visible && cursor_blink == 1) {
    painter.cursor = cursor_rows(cursor_first_line, cursor_last_line, font->cell_height);
  }

  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      const size_t at = (static_cast<size_t>(y) * columns + x) * 2;
      const uint8_t character = cells[at];
      const uint8_t attribute = cells[at + 1];
      const bool is_cursor_cell = x == cursor_column && y == cursor_row;
      if (valid) {
        const bool was_cursor_cell =
            x == builder.last_cursor_column && y == builder.last_cursor_row;
        const bool unchanged = character == previous[at] && attribute == previous[at + 1] &&
                               ((attribute & 0x80) == 0 || text_blink_same) &&
                               (!is_cursor_cell || (cursor_blink_same && cursor_cell_same)) &&
                               (!was_cursor_cell || cursor_cell_same);
        if (unchanged) continue;
      }
      paint_cell(painter, x, y, character, attribute, is_cursor_cell);
      frame.change.add(x * font->cell_width, y * font->cell_height, (x + 1) * font->cell_width - 1,
                       (y + 1) * font->cell_height - 1);
    }
  }
  builder.last_text_blink = text_blink;
  builder.last_cursor_blink = cursor_blink;
  builder.last_cursor_column = cursor_column;
  builder.last_cursor_row = cursor_row;
  // A blink phase that changed no cell (no blinking text, no cursor on view, as when the view
  // is scrolled back) makes no picture: publishing it would have the window present the same
  // pixels again.
  if (valid && frame.change.x1 > frame.change.x2) return false;
  if (!valid) frame.change = FrameChange{0, 0, 0, frame_width - 1, frame_height - 1};
  // Skipped cells already equal their previous pair, so this stores every drawn pair.
  std::memcpy(previous, cells, cell_bytes);
  keep_cells(frame, text_on_view, cell_bytes, columns, rows);
  keep_lines(frame, kept, rows_up, rows_up > 0 ? builder.current_cells.get() : nullptr, cell_bytes);
  return true;
}

}  // namespace

// Both live for the whole process and are never destroyed: the main-loop thread may still
// be inside a build while the process ends.
FrameBuilder& frame_builder() {
  static FrameBuilder& builder = *new FrameBuilder;
  return builder;
}

std::atomic<int32_t>& frame_counter() {
  return frame_builder().frame_counter;
}

FrameRing& frame_ring() {
  static FrameRing& ring = *new FrameRing;
  return ring;
}

void build_software_frame() {
  FrameBuilder& builder = frame_builder();
  FrameRing& ring = frame_ring();

  grant_display_lock();
  if (builder.screen_hidden.load() != 0) return;

  // While the console holds display_lock the page may be replaced under us: keep away.
  if (display_lock().load() == 0) {
    const bool shows_traced_echo = key_trace_echo_pending();  // before the cells are read
    const int index = claim_frame(ring);
    if (index < 0) {
      // Cannot happen while both sides keep to the record states; say so and skip the end
      // step, as the main-loop thread waits for the box anyway.
      show_message_box("Software frame buffer: Failed to find available frame", "Alert",
                       BoxButtons::ok);
      return;
    }
    display_frame& frame = ring.frames[index];
    const image_record* image = display_image();
    // Only text pages are composed here; a pixel-mode page would need a conversion this
    // program never asks for, so such a build draws nothing.
    const bool drawn =
        image != nullptr && image->mode == 0 && build_text_frame(builder, ring, *image, frame);
    if (drawn) {
      publish_frame(ring, frame);
      if (shows_traced_echo) key_trace_frame_published(frame.order.load());
    } else {
      release_frame(ring, frame);
    }
  }

  grant_display_lock();
  int32_t last_frame_then_off = -1;
  flags().autodisplay.compare_exchange_strong(last_frame_then_off, 0);
}

void reset_frame_builder() {
  FrameBuilder& builder = frame_builder();
  builder.frame_counter.store(0);
  builder.software_layer.store(1);
  builder.blink_enabled.store(1);
  builder.screen_hidden.store(0);
  builder.previous_cells.reset();
  builder.previous_cells_length = 1;
  std::memset(builder.palette_snapshot, 0, sizeof builder.palette_snapshot);
  builder.last_text_blink = 0;
  builder.last_cursor_blink = 0;
  builder.last_cursor_column = -1;
  builder.last_cursor_row = -1;
  builder.current_cells.reset();
  builder.current_cells_capacity = 0;
  builder.view_cells.reset();
  builder.view_cells_capacity = 0;

  FrameRing& ring = frame_ring();
  for (display_frame& frame : ring.frames) {
    delete[] frame.pixels;
    frame.pixels = nullptr;
    frame.width = 0;
    frame.height = 0;
    frame.capacity = 0;
    frame.state.store(FrameState::free);
    frame.order.store(0);
  }
  ring.next_frame_order.store(1);
  ring.latest_frame_order.store(0);
  text_frame_valid().store(0);
}

// Scan lines s..e of the cursor shape, mapped onto a cell of cell_height rows. Shapes
// meant for an 8-row cell keep their look on taller cells by counting from the bottom.
CursorRows cursor_rows(int32_t s, int32_t e, int32_t cell_height) {
  const int32_t last_row = cell_height - 1;
  // Shapes counted from the bottom sit on the cell's last row, except that a 16-row cell
  // keeps its last row free, as the VGA underline cursor does: the start-up cursor is row
  // 14 there, row 13 in a 14-row cell and row 7 in an 8-row cell. Shapes that run "to the
  // end of the cell" do reach the last row.
  const int32_t bottom = last_row < 14 ? last_row : 14;
  auto from_top = [&](int32_t first, int32_t last) {
    // Rows named from the top exist only when they start inside the cell.
    if (first >= cell_height) return CursorRows{};
    return CursorRows{first, last < last_row ? last : last_row};
  };
  auto from_bottom = [&](int32_t count) { return CursorRows{bottom - count + 1, bottom}; };

  if (s == 0 && e == 0) return from_top(0, 0);
  if (e == 0) return CursorRows{};          // s > 0: the cursor is switched off
  if (e < s) return from_top(e, last_row);  // wrapped shape: e to the cell's end
  if (s == e) return s <= 3 ? from_top(s, s) : from_bottom(1);
  if (s <= 1) return e <= 3 ? from_top(s, e) : from_top(s, last_row);
  if (s == 2) {
    if (e == 3) return from_top(2, 3);
    if (e == 4) return from_bottom(3);
    return from_top(2, last_row);
  }
  if (e == s + 1) return from_bottom(2);
  if (e == s + 2) return from_bottom(3);
  // Half the cell, ending at the cell's last row.
  return CursorRows{cell_height - cell_height / 2, last_row};
}
