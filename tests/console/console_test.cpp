// The text console's images: screen pages in low memory, handles, copying and freeing,
// the screen mode, fonts and palettes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "console/console.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "platform/process.h"
#include "tests/console/console_fixture.h"
#include "tests/console/screen_text.h"

namespace {

// ---- Start-up and pages --------------------------------------------------------------

TEST_F(ConsoleTest, FirstScreenIsEightPagesInLowMemoryWithPageZeroActive) {
  EXPECT_EQ(get_display(), -2);
  EXPECT_EQ(get_destination(), -2);
  EXPECT_EQ(get_source(), -2);
  // Pages 0 to 7 sit in slots 2 to 9. Slots 0 and 1 are counted too but name no page, so ten
  // indices are handed out before any test makes an image.
  EXPECT_EQ(images_handed_out(), 10);
  for (int32_t page_number = 0; page_number < 8; ++page_number) {
    SCOPED_TRACE(page_number);
    const image_record* image = image_of_handle(page_number);
    ASSERT_NE(image, nullptr);
    // A page answers to two names: its page number, and the negated index of its slot. Page 3 is
    // in slot 5, so handles 3 and -5 must give the same record, not two equal ones.
    EXPECT_EQ(image, image_of_handle(-(page_number + 2)));
    // Pages start 4096 bytes apart although 80 x 25 cells of two bytes fill only 4000, which
    // leaves 96 bytes after each page. Page 1 therefore starts at 0xB9000, not at 0xB8FA0.
    EXPECT_EQ(image->pixels, conventional_memory + 0xB8000 + page_number * 4096);
    EXPECT_TRUE(image->flags & image_flag_screen_page);
  }
  const image_record& first = *display_image();
  EXPECT_EQ(first.width, 80);
  EXPECT_EQ(first.height, 25);
  EXPECT_EQ(first.is_text, 1);
  EXPECT_EQ(first.mode, 0);
  EXPECT_EQ(first.font, 16u);
  EXPECT_EQ(first.foreground, 7u);
  EXPECT_EQ(first.background, 0u);
  EXPECT_EQ(first.color_mask, 0xFFFFu);
  EXPECT_EQ(first.cursor_row, 1);
  EXPECT_EQ(first.cursor_column, 1);
  EXPECT_EQ(first.cursor_visible, 0);
  EXPECT_EQ(first.cursor_first_line, 4);
  EXPECT_EQ(first.cursor_last_line, 4);
  EXPECT_EQ(first.print_top, 1);
  EXPECT_EQ(first.print_bottom, 24);
  EXPECT_EQ(first.pending_wrap, 0);
  // The eight pages span 8 * 4096 = 32768 bytes. The loop checks twice that, so the blank fill has
  // to cover the gaps between pages and the memory past page 7 as well.
  for (size_t offset = 0; offset < 65536; offset += 2) {
    ASSERT_EQ(conventional_memory[0xB8000 + offset], 32) << offset;
    ASSERT_EQ(conventional_memory[0xB8000 + offset + 1], 7) << offset;
  }
  EXPECT_EQ(screen_text(), "");
}

TEST_F(ConsoleTest, PageCellsAreTheBytesAt0xB8000AndBack) {
  print("Hi", false);
  EXPECT_EQ(conventional_memory[0xB8000], 'H');
  // A cell is two bytes, the character and then its attribute. The 7 is the default colour,
  // foreground 7 on background 0, and it pushes the next character to offset 2.
  EXPECT_EQ(conventional_memory[0xB8001], 7);
  EXPECT_EQ(conventional_memory[0xB8002], 'i');
  // Last cell of page 0 is at 0xB8F9E; the bytes after it up to page 1 belong to no page.
  conventional_memory[0xB8F9E] = 'Z';
  // Row 25, column 80 is cell 24 * 80 + 79 = 1999, at byte 3998 or 0xF9E. Writing memory directly
  // and reading through the page shows that the page keeps no separate copy of its cells.
  EXPECT_EQ(screen_row(page(), 25).back(), 'Z');
  EXPECT_EQ(image_of_handle(1)->pixels, conventional_memory + 0xB9000);
}

TEST_F(ConsoleTest, PrintAreaOfANewImageLeavesItsLastRowOut) {
  struct Case {
    int32_t width, height, mode;
    int16_t print_bottom;
  };
  // In mode 0 the height already counts rows; in the pixel modes it is divided by the font height
  // first, so 480 / 16 = 30 rows give 29. A one-row image keeps its only row: heights 1 and 2 both
  // end at 1.
  const Case cases[] = {
      {80, 25, 0, 24},    {80, 1, 0, 1}, {80, 2, 0, 1}, {640, 480, 12, 29},  // 30 rows of 16 pixels
      {320, 200, 13, 24},                                                    // 25 rows of 8 pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " mode " << c.mode);
    const int32_t index = create_image(c.width, c.height, c.mode);
    ASSERT_NE(index, 0);
    EXPECT_EQ(image_at(index)->print_top, 1);
    EXPECT_EQ(image_at(index)->print_bottom, c.print_bottom);
  }
}

TEST_F(ConsoleTest, CreationRefusesEmptySizesAndUnknownModes) {
  EXPECT_EQ(create_image(0, 25, 0), 0);
  EXPECT_EQ(create_image(80, -1, 0), 0);
  EXPECT_EQ(create_image(80, 25, 3), 0);
  EXPECT_EQ(images_handed_out(), 10);  // no slot left behind
}

TEST_F(ConsoleTest, HandlesMinusOneAndZeroNeverNameATakenSlot) {
  EXPECT_EQ(image_of_handle(-1), nullptr);
  EXPECT_EQ(image_of_handle(0), display_image());  // 0 is page 0, not slot 0
  set_destination(-1);
  EXPECT_EQ(error(), 258);
  EXPECT_EQ(get_destination(), -2);
  // The refused handle left error 258 pending, and image operations do nothing while an error is
  // pending. Without this reset copy_image would return 0 instead of a new handle.
  reset_flags();
  const int32_t copy = copy_image(0, 0, 0);
  // Slots 0 to 9 are taken, so the copy gets index 10, and its handle is the negated index.
  EXPECT_EQ(copy, -10);
  set_destination(copy);
  set_destination(0);
  EXPECT_EQ(get_destination(), -2);
  EXPECT_EQ(error(), 0);
}

TEST_F(ConsoleTest, HandleErrorsOfTheImageOperations) {
  // The operations are plain function pointers, so the lambdas can capture nothing; each one has
  // to build what it needs from literals.
  struct Case {
    const char* what;
    void (*operation)();
    int32_t error;
  };
  // The rows share one console and their order matters. Slot 10 is still unused when -11 is tried,
  // and the row with different shapes then creates an image there, so -12 must still name an
  // unused slot. An unknown handle gives 258 in most operations, but copy_page answers 5 for it.
  const Case cases[] = {
      {"set_destination beyond the table", [] { set_destination(-5000); }, 258},
      {"set_source of a never used slot", [] { set_source(-11); }, 258},
      {"set_destination of a refused page", [] { set_destination(256); }, 5},
      {"copy_image of an invalid handle", [] { EXPECT_EQ(copy_image(-20, 0, 0), 0); }, 258},
      {"copy_image to another mode", [] { EXPECT_EQ(copy_image(-2, 13, 1), -1); }, 5},
      {"copy_page from an invalid handle", [] { copy_page(-30, 0); }, 5},
      {"copy_page between different shapes", [] { copy_page(-create_image(40, 25, 0), 0); }, 5},
      {"free_image of a screen page", [] { free_image(-2, 1); }, 5},
      {"free_image of the destination page", [] { free_image(0, 0); }, 5},
      {"free_image of a positive handle", [] { free_image(3, 1); }, 5},
      {"free_image of an invalid handle", [] { free_image(-12, 1); }, 258},
      {"free_image of INT32_MIN", [] { free_image(INT32_MIN, 1); }, 258},
      {"set_screen_mode to a pixel mode", [] { set_screen_mode(13, 0, 0, 1); }, 5},
      {"set_screen_mode to page 8", [] { set_screen_mode(0, 8, 0, 3); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first error stays until it is cleared, and it blocks later operations, so without this
    // each row would see the code of the row before.
    reset_flags();
    c.operation();
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(get_destination(), -2);
  }
}

TEST_F(ConsoleTest, ImageOperationsDoNothingWhileAnErrorIsPending) {
  // Made before the error is set, so the handle is valid and the refusals below can come only from
  // the pending error.
  const int32_t copy = copy_image(0, 0, 0);
  flags().error_code = 6;
  set_destination(copy);
  set_source(copy);
  EXPECT_EQ(get_destination(), -2);
  EXPECT_EQ(get_source(), -2);
  EXPECT_EQ(copy_image(0, 0, 0), 0);
  free_image(copy, 1);
  EXPECT_NE(image_of_handle(copy), nullptr);
  set_screen_mode(0, 0, 1, 5);  // would show page 1
  EXPECT_EQ(get_display(), -2);
  EXPECT_EQ(images_handed_out(), 11);  // and copy_image took no slot
  print("x", false);
  reset_flags();
  // Changes page 0 directly, after the copy was taken, so the two now differ in their first cell.
  // If copy_page ran in spite of the error, the copy would show 'y' instead of the blank 32.
  destination_image()->pixels[0] = 'y';
  flags().error_code = 6;
  copy_page(0, copy);
  EXPECT_EQ(image_of_handle(copy)->pixels[0], 32);
  EXPECT_EQ(error(), 6);  // the first error stays
}

TEST_F(ConsoleTest, CopyPageCopiesCellsButNotTheCursor) {
  print("page zero", false);
  const int32_t copy = copy_image(0, 0, 0);
  image_record& copied = *image_of_handle(copy);
  // copy_image does take the cursor along: nine characters were printed, so both images stand at
  // column 10. That is why the text printed on the copy below continues the line.
  EXPECT_EQ(copied.cursor_column, 10);
  EXPECT_EQ(copied.flags & image_flag_screen_page, 0u);
  EXPECT_TRUE(copied.flags & image_flag_owns_pixels);
  EXPECT_TRUE(copied.flags & image_flag_owns_palette);
  EXPECT_NE(copied.pixels, page().pixels);
  EXPECT_EQ(std::memcmp(copied.pixels, page().pixels, 4000), 0);

  set_destination(copy);
  print(" and the copy", false);
  set_destination(0);
  copy_page(copy, 0);
  EXPECT_EQ(screen_text(), "page zero and the copy\n");
  // Page 0 now shows 22 characters, but its cursor still stands after the nine it printed itself.
  EXPECT_EQ(column(), 10);  // page 0's own cursor
  // The 96 bytes after page 0's 4,000 are no page's and stay as they were.
  EXPECT_EQ(conventional_memory[0xB8FA0], 32);

  copy_page(0, 0);  // onto itself: nothing
  copy_page(-2, 0);
  EXPECT_EQ(screen_text(), "page zero and the copy\n");
  EXPECT_EQ(error(), 0);
}

TEST_F(ConsoleTest, FreeingTheDestinationFallsBackToTheDisplayPage) {
  const int32_t scratch = copy_image(0, 0, 0);
  const int32_t snapshot = copy_image(0, 0, 0);
  set_destination(scratch);
  set_source(scratch);
  // With 0 as the second argument the handle is ignored and the current destination is freed. This
  // works here because scratch is a copy; the same call with a screen page as destination is
  // refused with error 5.
  free_image(0, 0);  // no handle: the destination
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(get_destination(), -2);
  EXPECT_EQ(get_source(), -2);
  EXPECT_EQ(image_of_handle(scratch), nullptr);
  free_image(snapshot, 1);
  EXPECT_EQ(image_of_handle(snapshot), nullptr);
  // Released indices come back, most recent first.
  EXPECT_EQ(new_image_slot(), -snapshot);
  // scratch was index 10 and snapshot 11, released in that order. They come back as 11 and then
  // 10, and only when both are used up does the table hand out a new index, 12.
  EXPECT_EQ(new_image_slot(), -scratch);
  EXPECT_EQ(new_image_slot(), 12);
}

TEST_F(ConsoleTest, ReleasedSlotsAreZeroAndReleasingTwiceIsRefused) {
  const int32_t index = create_image(10, 10, 0);
  // The reference is still read after the release. That is sound because records stay at their
  // address and a released one is zeroed, not deleted.
  image_record& record = *image_at(index);
  // Only the slot goes back here; its buffers are the test's to free.
  delete[] record.pixels;
  // Both buffers must go before the slot does: releasing zeroes the record, and the pointers in it
  // would be lost.
  delete[] record.palette;
  EXPECT_EQ(release_image_slot(index), 1);
  EXPECT_EQ(record.valid, 0);
  EXPECT_EQ(record.width, 0);
  EXPECT_EQ(record.transparent_color, 0);
  // A second release has to fail, or the same index could be handed out to two images.
  EXPECT_EQ(release_image_slot(index), 0);
  EXPECT_EQ(release_image_slot(0), 0);        // reserved, never valid
  EXPECT_EQ(release_image_slot(1 << 20), 0);  // beyond the table
  EXPECT_EQ(release_image_slot(-3), 0);
}

TEST_F(ConsoleTest, GrowingTheImageTableNeverMovesARecord) {
  // Callers keep plain pointers to records, so the table must grow without relocating them. These
  // two are compared again after 5000 more slots.
  const image_record* shown = display_image();
  const image_record* page_seven = image_of_handle(7);
  std::vector<int32_t> indices;
  for (int i = 0; i < 5000; ++i)
    indices.push_back(new_image_slot());
  // The first new index is 10, so the 5000th is 10 + 4999 = 5009.
  EXPECT_EQ(indices.back(), 5009);
  EXPECT_EQ(display_image(), shown);
  EXPECT_EQ(image_of_handle(7), page_seven);
  EXPECT_EQ(image_at(5009)->valid, 1);
  // Releasing more than one chunk of slots grows free_slots as well.
  for (int32_t index : indices)
    EXPECT_EQ(release_image_slot(index), 1);
  // The indices were released in ascending order, so the last one released, 5009, is the first to
  // return.
  EXPECT_EQ(new_image_slot(), 5009);
}

TEST_F(ConsoleTest, ExtraPagesHaveTheirOwnBufferAndShareThePalette) {
  // Page 8 does not exist after start-up; choosing it as destination creates it in the next slot,
  // 10, hence handle -10 below.
  set_destination(8);
  EXPECT_EQ(error(), 0);
  const image_record& extra = *destination_image();
  EXPECT_EQ(get_destination(), -10);
  EXPECT_EQ(extra.width, 80);
  EXPECT_EQ(extra.height, 25);
  EXPECT_EQ(extra.palette, display_image()->palette);
  // The palette pointer is the display page's own, so this page must not be marked as its owner,
  // or freeing the page would take the palette from the others.
  EXPECT_EQ(extra.flags & image_flag_owns_palette, 0u);
  EXPECT_TRUE(extra.flags & image_flag_screen_page);
  EXPECT_TRUE(extra.pixels < conventional_memory ||
              extra.pixels >= conventional_memory + conventional_memory_size);
  print("on page eight", false);
  EXPECT_EQ(screen_text(extra), "on page eight\n");
  // Without an argument screen_text reads the displayed page, which is still page 0, not the
  // destination.
  EXPECT_EQ(screen_text(), "");
}

TEST_F(ConsoleTest, ScreenModeTakesTheDisplayLockWhileTheBuilderRuns) {
  // Tells set_screen_mode that a frame builder is at work, so it has to ask for the lock before
  // changing what is shown. The lock goes from 0 to 1 for a request, to 2 when granted, and back
  // to 0.
  display_running() = 1;
  text_frame_valid() = 1;
  std::atomic<bool> done{false};
  std::atomic<int> grants{0};
  // Stands in for the frame builder: grants a request, as it does at each call.
  std::thread builder([&] {
    while (!done) {
      // Set again on each pass, because a failed exchange overwrites it with the value found; a
      // kept 0 would then match an idle lock and grant what nobody asked for.
      int32_t requested = 1;
      if (display_lock().compare_exchange_strong(requested, 2)) ++grants;
      sleep_ms(1);
    }
  });
  set_screen_mode(0, 0, 0, 1);  // same mode: nothing to rebuild
  set_screen_mode(0, 0, 1, 5);  // show page 1
  done = true;
  builder.join();
  // Only the call that changes the displayed page asks for the lock; the first call asked for the
  // mode already set.
  EXPECT_EQ(grants, 1);
  EXPECT_EQ(display_lock(), 0);
  EXPECT_EQ(text_frame_valid(), 0);
  EXPECT_EQ(get_display(), -3);
  EXPECT_EQ(get_destination(), -2);
  // The builder thread has ended, so with this left at 1 a later mode change would ask for a lock
  // that nobody grants.
  display_running() = 0;
}

// ---- Fonts and palettes ----------------------------------------------------------------

// Rows of a glyph in the working buffer, back as one byte per row (top bit leftmost).
std::vector<uint8_t> glyph_rows(const uint8_t* glyphs, int code, int rows) {
  std::vector<uint8_t> result;
  // The working buffer holds one byte per pixel, eight per row. Glyph 65 of the 8x16 font starts
  // at 65 * 16 * 8 = 8320.
  const uint8_t* pixel = glyphs + code * rows * 8;
  for (int row = 0; row < rows; ++row) {
    // Each pixel shifts the earlier ones left, so the first of the eight ends in bit 7. A row with
    // only its fourth pixel set gives 0x10, the top of the 8x16 A.
    uint8_t bits = 0;
    for (int x = 0; x < 8; ++x)
      bits = static_cast<uint8_t>(bits << 1 | (*pixel++ ? 1 : 0));
    result.push_back(bits);
  }
  return result;
}

TEST_F(ConsoleTest, GlyphsHaveTheRomShapes) {
  struct Case {
    const char* name;
    const uint8_t* glyphs;
    int rows;
    int code;
    std::vector<uint8_t> expected;
  };
  // 0x11 sets the fourth and eighth pixels of a row and 0x44 the second and sixth, so the dots of
  // neighbouring rows are staggered.
  const std::vector<uint8_t> shade = {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44,
                                      0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44};
  const Case cases[] = {
      {"8x16 A",
       glyphs_8x16(),
       16,
       65,
       {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
      {"8x16 face",
       glyphs_8x16(),
       16,
       1,
       {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0, 0, 0, 0}},
      {"8x16 light shade", glyphs_8x16(), 16, 176, shade},
      {"8x16 full block", glyphs_8x16(), 16, 219, std::vector<uint8_t>(16, 0xFF)},
      {"8x16 space", glyphs_8x16(), 16, 32, std::vector<uint8_t>(16, 0x00)},
      {"8x8 A", glyphs_8x8(), 8, 65, {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
      {"8x8 full block", glyphs_8x8(), 8, 219, std::vector<uint8_t>(8, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glyph_rows(c.glyphs, c.code, c.rows), c.expected);
  }
  // glyph_rows counts any nonzero byte as set, so it would hide a wrong value. This checks the raw
  // bytes: 256 glyphs of 16 * 8 = 128 pixels, each 0 or 255.
  for (int i = 0; i < 256 * 128; ++i)
    ASSERT_TRUE(glyphs_8x16()[i] == 0 || glyphs_8x16()[i] == 255);
  for (int i = 0; i < 256 * 64; ++i)
    ASSERT_TRUE(glyphs_8x8()[i] == 0 || glyphs_8x8()[i] == 255);
}

TEST_F(ConsoleTest, BuiltInFonts) {
  struct Case {
    uint32_t font;
    int32_t width, height, kind;
  };
  // Fonts 9, 15 and 17 are 8, 14 and 16 plus one: same height, twice the width. Numbers that name
  // no built-in font, such as 10 and 32, give 0 for all three figures.
  const Case cases[] = {
      {8, 8, 8, 16},    {14, 8, 14, 16},  {16, 8, 16, 16}, {9, 16, 8, 16},
      {15, 16, 14, 16}, {17, 16, 16, 16}, {10, 0, 0, 0},   {32, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    EXPECT_EQ(font_cell_width(c.font), c.width);
    EXPECT_EQ(font_cell_height(c.font), c.height);
    EXPECT_EQ(font_kind(c.font), c.kind);
  }
}

TEST_F(ConsoleTest, PalettesAreTheVgaAndEgaDefaultsMadeOpaque) {
  struct Case {
    const char* name;
    const uint32_t* palette;
    int index;
    uint32_t value;
  };
  // Values are alpha, red, green, blue, with alpha 0xFF. In an EGA index bits 0 to 2 add 0xAA to
  // blue, green and red, and bits 3 to 5 add 0x55 in the same order: 20 = 16 + 4 is red 0xAA with
  // green 0x55, 0xFFAA5500.
  const Case cases[] = {
      {"vga", vga_palette(), 0, 0xFF000000},   {"vga", vga_palette(), 1, 0xFF0000AA},
      {"vga", vga_palette(), 6, 0xFFAA5500},   {"vga", vga_palette(), 7, 0xFFAAAAAA},
      {"vga", vga_palette(), 8, 0xFF555555},   {"vga", vga_palette(), 14, 0xFFFFFF55},
      {"vga", vga_palette(), 15, 0xFFFFFFFF},  {"vga", vga_palette(), 17, 0xFF141414},
      {"vga", vga_palette(), 19, 0xFF2D2D2D},  {"vga", vga_palette(), 25, 0xFF828282},
      {"vga", vga_palette(), 28, 0xFFB6B6B6},  {"vga", vga_palette(), 30, 0xFFE3E3E3},
      {"vga", vga_palette(), 31, 0xFFFFFFFF},  {"vga", vga_palette(), 32, 0xFF0000FF},
      {"vga", vga_palette(), 33, 0xFF4100FF},  {"vga", vga_palette(), 34, 0xFF7D00FF},
      {"vga", vga_palette(), 40, 0xFFFF0000},  {"vga", vga_palette(), 52, 0xFF00FFFF},
      {"vga", vga_palette(), 56, 0xFF7D7DFF},  {"vga", vga_palette(), 104, 0xFF000071},
      {"vga", vga_palette(), 176, 0xFF000041}, {"vga", vga_palette(), 247, 0xFF2D3141},
      {"vga", vga_palette(), 248, 0xFF000000}, {"vga", vga_palette(), 255, 0xFF000000},
      {"ega", ega_palette(), 0, 0xFF000000},   {"ega", ega_palette(), 1, 0xFF0000AA},
      {"ega", ega_palette(), 8, 0xFF000055},   {"ega", ega_palette(), 20, 0xFFAA5500},
      {"ega", ega_palette(), 63, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.index);
    EXPECT_EQ(c.palette[c.index], c.value);
  }
  // A text page takes only the 16 colours an attribute can name from the VGA palette. The other
  // 240 entries stay plain 0, without even the opaque alpha byte.
  const uint32_t* page_palette = display_image()->palette;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(page_palette[i], vga_palette()[i]) << i;
  for (int i = 16; i < 256; ++i)
    EXPECT_EQ(page_palette[i], 0u) << i;
}

}  // namespace
