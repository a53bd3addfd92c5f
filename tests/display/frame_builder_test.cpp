// The frame builder against the real console: pages are written cell by cell, frames are
// compared pixel for pixel with the glyph sets and the palette.
#include "display/frame_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "desktop/screen_reader/screen_post.h"
#include "desktop/scrollback/history.h"
#include "display/display_frame.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"
#include "platform/message_box.h"
#include "tests/console/console_fixture.h"

namespace {

constexpr uint32_t black = 0xFF000000;
constexpr uint32_t light_grey = 0xFFAAAAAA;
constexpr uint32_t blue = 0xFF0000AA;
constexpr uint32_t yellow = 0xFFFFFF55;
// Never a palette colour: marks pixels a build did not touch.
constexpr uint32_t untouched = 0x12345678;

// Glyph 65 of the 8 x 16 set, as the console's font holds it.
const std::vector<std::string> letter_a_8x16 = {
    "........",  //
    "........",  //
    "...#....",  //
    "..###...",  //
    ".##.##..",  //
    "##...##.",  //
    "##...##.",  //
    "#######.",  //
    "##...##.",  //
    "##...##.",  //
    "##...##.",  //
    "##...##.",  //
    "........",  //
    "........",  //
    "........",  //
    "........",  //
};

class FrameBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_flags();
    clear_conventional_memory();
    reset_console();
    set_screen_mode(0, 0, 0, 1);
    reset_frame_builder();
    set_message_box_handler([this](const BoxRequest& request) {
      boxes.push_back(request.title + ": " + request.text);
      if (on_box) on_box();
      return BoxAnswer::ok;
    });
  }
  void TearDown() override {
    set_message_box_handler({});
    history().reset(0, 80);
    reset_frame_builder();
    reset_console();  // frees the screen's pages and palettes
  }

  image_record& page() { return *display_image(); }

  // Column and row 1-based, as the console counts them.
  void put(int column, int row, uint8_t character, uint8_t attribute) {
    uint8_t* cell = page().pixels + ((row - 1) * page().width + (column - 1)) * 2;
    store_relaxed(cell[0], character);
    store_relaxed(cell[1], attribute);
  }

  void show_cursor(int column, int row) {
    store_relaxed(page().cursor_column, static_cast<int16_t>(column));
    store_relaxed(page().cursor_row, static_cast<int16_t>(row));
    store_relaxed(page().cursor_visible, uint8_t{1});
  }

  // frame_counter 8 puts both blink phases on, 0 off.
  void build_in_phase(int phase) {
    frame_counter().store(phase ? 8 : 0);
    build_software_frame();
  }

  // The display callback's take-over: the newest ready record becomes displaying and every
  // older finished record is freed.
  void take_newest() {
    FrameRing& ring = frame_ring();
    std::lock_guard<std::mutex> hold(ring.claim_mutex);
    int displayed = -1;
    for (int i = 0; i < 3; ++i) {
      if (ring.frames[i].state == FrameState::displaying) displayed = i;
    }
    int newest = -1;
    int64_t bound = displayed < 0 ? 0 : ring.frames[displayed].order.load();
    for (int i = 0; i < 3; ++i) {
      if (ring.frames[i].state == FrameState::ready && ring.frames[i].order > bound) {
        newest = i;
        bound = ring.frames[i].order;
      }
    }
    if (newest < 0) return;
    for (display_frame& frame : ring.frames) {
      const FrameState state = frame.state;
      if ((state == FrameState::ready || state == FrameState::displaying) &&
          frame.order < ring.frames[newest].order) {
        frame.state = FrameState::free;
      }
    }
    ring.frames[newest].state = FrameState::displaying;
  }

  // The finished record with the largest order.
  display_frame* newest_frame() {
    display_frame* newest = nullptr;
    for (display_frame& frame : frame_ring().frames) {
      const FrameState state = frame.state;
      if (state != FrameState::ready && state != FrameState::displaying) continue;
      if (newest == nullptr || frame.order > newest->order) newest = &frame;
    }
    return newest;
  }

  int ready_count() {
    int count = 0;
    for (display_frame& frame : frame_ring().frames)
      count += frame.state == FrameState::ready;
    return count;
  }

  // Fills the newest frame with a colour no build produces, so the next build's copy shows
  // which cells it redrew.
  void mark_newest_untouched() {
    display_frame* frame = newest_frame();
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < frame->width * frame->height; ++i)
      frame->pixels[i] = untouched;
  }

  // 0-based cells of the newest frame that hold no untouched pixel.
  std::set<std::pair<int, int>> redrawn_cells(int cell_width = 8, int cell_height = 16) {
    std::set<std::pair<int, int>> cells;
    const display_frame* frame = newest_frame();
    for (int y = 0; y < frame->height / cell_height; ++y) {
      for (int x = 0; x < frame->width / cell_width; ++x) {
        bool touched = true;
        for (int j = 0; j < cell_height && touched; ++j) {
          for (int i = 0; i < cell_width; ++i) {
            if (frame->pixels[(y * cell_height + j) * frame->width + x * cell_width + i] ==
                untouched) {
              touched = false;
              break;
            }
          }
        }
        if (touched) cells.insert({x, y});
      }
    }
    return cells;
  }

  // The newest frame says it changed from frame `since` exactly where these cells lie: the
  // window puts only that rectangle on the screen.
  void expect_change(const std::set<std::pair<int, int>>& cells, int64_t since) {
    const FrameChange& change = newest_frame()->change;
    EXPECT_EQ(change.since, since);
    ASSERT_FALSE(cells.empty());
    FrameChange expected{since};
    for (const auto& [x, y] : cells)
      expected.add(x * 8, y * 16, x * 8 + 7, y * 16 + 15);
    EXPECT_EQ(std::vector<int32_t>({change.x1, change.y1, change.x2, change.y2}),
              std::vector<int32_t>({expected.x1, expected.y1, expected.x2, expected.y2}));
  }

  // A cell as text art: '#' foreground, '.' background, '?' anything else.
  static std::vector<std::string> cell_art(const display_frame& frame, int x, int y,
                                           uint32_t foreground, uint32_t background,
                                           int cell_width = 8, int cell_height = 16) {
    std::vector<std::string> art;
    for (int j = 0; j < cell_height; ++j) {
      std::string line;
      for (int i = 0; i < cell_width; ++i) {
        const uint32_t pixel =
            frame.pixels[(y * cell_height + j) * frame.width + x * cell_width + i];
        line += pixel == foreground ? '#' : pixel == background ? '.' : '?';
      }
      art.push_back(line);
    }
    return art;
  }

  std::vector<std::string> boxes;
  std::function<void()> on_box;
};

// ---- Whole frames ---------------------------------------------------------------------

TEST_F(FrameBuilderTest, FirstBuildDrawsEveryCellAndPublishesOrderOne) {
  // Every cell different: characters and both colours vary, no blinking.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const int n = (row - 1) * 80 + column - 1;
      put(column, row, static_cast<uint8_t>(n * 7), static_cast<uint8_t>(n % 128));
    }
  }
  build_in_phase(0);

  display_frame* frame = newest_frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->state, FrameState::ready);
  EXPECT_EQ(frame->order, 1);
  EXPECT_EQ(frame_ring().latest_frame_order, 1);
  EXPECT_EQ(frame_ring().next_frame_order, 2);
  EXPECT_EQ(text_frame_valid(), 1);
  ASSERT_EQ(frame->width, 640);
  ASSERT_EQ(frame->height, 400);
  EXPECT_EQ(frame->capacity, 1024000);
  EXPECT_EQ(frame->change.since, 0) << "changed from nothing: all of it is new";
  EXPECT_EQ(std::vector<int32_t>(
                {frame->change.x1, frame->change.y1, frame->change.x2, frame->change.y2}),
            std::vector<int32_t>({0, 0, 639, 399}));

  const uint8_t* glyphs = glyphs_8x16();
  const uint32_t* palette = vga_palette();
  int wrong_cells = 0;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      const int n = y * 80 + x;
      const uint8_t character = static_cast<uint8_t>(n * 7);
      const uint8_t attribute = static_cast<uint8_t>(n % 128);
      bool right = true;
      for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 8; ++i) {
          const bool set = glyphs[character * 128 + j * 8 + i] != 0;
          const uint32_t want = palette[set ? attribute & 15 : attribute >> 4];
          right &= frame->pixels[(y * 16 + j) * 640 + x * 8 + i] == want;
        }
      }
      if (!right) {
        ++wrong_cells;
        ADD_FAILURE() << "cell column " << x + 1 << " row " << y + 1;
        if (wrong_cells > 5) return;
      }
    }
  }
}

TEST_F(FrameBuilderTest, BlankScreenIsBlack) {
  build_in_phase(1);  // the cursor is hidden on a new screen, so phase 1 shows nothing
  const display_frame* frame = newest_frame();
  ASSERT_NE(frame, nullptr);
  for (int i = 0; i < 640 * 400; ++i) {
    ASSERT_EQ(frame->pixels[i], black) << "pixel " << i % 640 << "," << i / 640;
  }
}

TEST_F(FrameBuilderTest, LetterInDefaultColours) {
  put(3, 2, 65, 0x07);
  build_in_phase(0);
  EXPECT_EQ(cell_art(*newest_frame(), 2, 1, light_grey, black), letter_a_8x16);
}

// Each built-in font: frame size and the shape of "A" from its glyph set.
TEST_F(FrameBuilderTest, EveryBuiltinFont) {
  const std::vector<std::string> letter_a_8x8 = {
      "..##....", ".####...", "##..##..", "##..##..",
      "######..", "##..##..", "##..##..", "........",
  };
  const std::vector<std::string> letter_a_8x14(letter_a_8x16.begin() + 1,
                                               letter_a_8x16.begin() + 15);
  auto doubled = [](const std::vector<std::string>& art) {
    std::vector<std::string> wide;
    for (const std::string& line : art) {
      std::string w;
      for (char c : line)
        w += std::string(2, c);
      wide.push_back(w);
    }
    return wide;
  };
  struct Case {
    uint32_t font;
    int cell_width;
    int cell_height;
    std::vector<std::string> art;
  };
  const Case cases[] = {
      {8, 8, 8, letter_a_8x8},
      {14, 8, 14, letter_a_8x14},
      {16, 8, 16, letter_a_8x16},
      {9, 16, 8, doubled(letter_a_8x8)},
      {15, 16, 14, doubled(letter_a_8x14)},
      {17, 16, 16, doubled(letter_a_8x16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("font " + std::to_string(c.font));
    page().font = c.font;  // the console clears text_frame_valid on a font change
    text_frame_valid() = 0;
    put(2, 3, 65, 0x07);
    build_in_phase(0);
    const display_frame* frame = newest_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 80 * c.cell_width);
    EXPECT_EQ(frame->height, 25 * c.cell_height);
    EXPECT_EQ(cell_art(*frame, 1, 2, light_grey, black, c.cell_width, c.cell_height), c.art);
    take_newest();
  }
}

TEST_F(FrameBuilderTest, PaletteChangeRedrawsEveryCell) {
  build_in_phase(0);
  take_newest();
  store_relaxed(page().palette[0], 0xFF102030u);
  build_in_phase(0);
  const display_frame* frame = newest_frame();
  ASSERT_EQ(frame->order, 2);
  for (int i = 0; i < 640 * 400; ++i)
    ASSERT_EQ(frame->pixels[i], 0xFF102030u) << i;
}

// ---- Blinking and the cursor ----------------------------------------------------------

TEST_F(FrameBuilderTest, BlinkingTextHidesInThePhaseTheCursorShows) {
  put(1, 1, 65, 0x87);
  show_cursor(2, 1);
  put(2, 1, 32, 0x07);
  const std::vector<std::string> hidden(16, "........");
  std::vector<std::string> cursor_only(16, "........");
  cursor_only[14] = "########";

  struct Step {
    int counter;
    bool text_shown;
  };
  // Eight builds a phase: counters 0-7 show the text, 8-15 hide it, 16 shows it again.
  const Step steps[] = {{0, true}, {7, true}, {8, false}, {15, false}, {16, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE("frame_counter " + std::to_string(step.counter));
    frame_counter() = step.counter;
    build_software_frame();
    take_newest();
    const display_frame& frame = *newest_frame();
    EXPECT_EQ(cell_art(frame, 0, 0, light_grey, black), step.text_shown ? letter_a_8x16 : hidden);
    EXPECT_EQ(cell_art(frame, 1, 0, light_grey, black), step.text_shown ? hidden : cursor_only);
  }
}

TEST_F(FrameBuilderTest, CursorIsRow14InTheCellsForeground) {
  put(5, 3, 65, 0x1E);  // yellow on blue
  show_cursor(5, 3);
  build_in_phase(1);
  std::vector<std::string> with_cursor = letter_a_8x16;
  with_cursor[14] = "########";
  EXPECT_EQ(cell_art(*newest_frame(), 4, 2, yellow, blue), with_cursor);

  // Blinking text in its hidden phase: the glyph goes, the cursor keeps the foreground.
  put(5, 3, 65, 0x9E);
  build_in_phase(1);
  std::vector<std::string> cursor_only(16, "........");
  cursor_only[14] = "########";
  EXPECT_EQ(cell_art(*newest_frame(), 4, 2, yellow, blue), cursor_only);

  build_in_phase(0);
  EXPECT_EQ(cell_art(*newest_frame(), 4, 2, yellow, blue), letter_a_8x16);
}

TEST_F(FrameBuilderTest, MovedCursorRedrawsBothCellsInOneBuild) {
  put(10, 5, 65, 0x07);
  put(11, 5, 66, 0x07);
  show_cursor(10, 5);
  build_in_phase(1);
  take_newest();
  mark_newest_untouched();
  const int64_t shown = newest_frame()->order;

  store_relaxed(page().cursor_column, int16_t{11});
  build_in_phase(1);
  take_newest();
  const std::set<std::pair<int, int>> both = {{9, 4}, {10, 4}};
  EXPECT_EQ(redrawn_cells(), both);
  expect_change(both, shown);
  EXPECT_EQ(cell_art(*newest_frame(), 9, 4, light_grey, black), letter_a_8x16);
  EXPECT_EQ(cell_art(*newest_frame(), 10, 4, light_grey, black)[14], "########");
}

TEST_F(FrameBuilderTest, OnlyChangedCellsAreRedrawn) {
  build_in_phase(0);
  take_newest();
  mark_newest_untouched();
  put(1, 1, 'H', 0x07);
  put(80, 25, 'i', 0x1F);
  build_in_phase(0);
  const std::set<std::pair<int, int>> changed = {{0, 0}, {79, 24}};
  EXPECT_EQ(redrawn_cells(), changed);
  expect_change(changed, 1);
}

// A phase change redraws every cell with bit 7, also when bit 7 means a bright background.
TEST_F(FrameBuilderTest, BlinkBitCellsRedrawnOnPhaseChangeEvenWithBlinkingOff) {
  frame_builder().blink_enabled = 0;
  put(7, 7, 65, 0x87);  // light grey on dark grey when blinking is off
  build_in_phase(0);
  take_newest();
  EXPECT_EQ(cell_art(*newest_frame(), 6, 6, light_grey, 0xFF555555), letter_a_8x16);
  mark_newest_untouched();
  build_in_phase(1);
  // The cursor cell (1, 1) follows the cursor phase even while the cursor is hidden.
  const std::set<std::pair<int, int>> blink_and_cursor_cells = {{0, 0}, {6, 6}};
  EXPECT_EQ(redrawn_cells(), blink_and_cursor_cells);
  EXPECT_EQ(cell_art(*newest_frame(), 6, 6, light_grey, 0xFF555555), letter_a_8x16);
}

// ---- When frames are built ------------------------------------------------------------

TEST_F(FrameBuilderTest, NothingChangedBuildsNothingButOrderAdvances) {
  FrameRing& ring = frame_ring();
  build_in_phase(0);
  take_newest();
  // The main loop advances the counter after every build; only the phase turns at 8 and 16
  // make a frame, identical to the one before.
  std::vector<int> published;
  for (int counter = 1; counter <= 16; ++counter) {
    frame_counter() = counter;
    const int64_t before = ring.latest_frame_order;
    build_software_frame();
    EXPECT_EQ(ring.latest_frame_order, before + 1) << "counter " << counter;
    if (ready_count() == 1) published.push_back(counter);
    take_newest();
  }
  EXPECT_EQ(published, (std::vector<int>{8, 16}));
  EXPECT_EQ(ring.next_frame_order, 18);
}

TEST_F(FrameBuilderTest, HiddenSoftwareLayerBuildsNothing) {
  build_in_phase(0);
  take_newest();
  frame_builder().software_layer = 0;
  put(1, 1, 65, 0x07);
  build_in_phase(0);
  EXPECT_EQ(ready_count(), 0);
  EXPECT_EQ(frame_ring().latest_frame_order, 2);
}

TEST_F(FrameBuilderTest, DisplayLockHandshake) {
  FrameRing& ring = frame_ring();
  display_lock() = 1;
  build_in_phase(0);
  EXPECT_EQ(display_lock(), 2);
  build_in_phase(0);  // still held: nothing is claimed
  EXPECT_EQ(ring.next_frame_order, 1);
  EXPECT_EQ(ring.latest_frame_order, 0);

  display_lock() = 0;
  build_in_phase(0);
  EXPECT_EQ(ring.latest_frame_order, 1);
  EXPECT_EQ(ready_count(), 1);
}

// A request that arrives while a build runs is granted at the end of that build.
TEST_F(FrameBuilderTest, RequestDuringBuildGrantedAtItsEnd) {
  build_in_phase(0);
  // Make the builder find no finished frame to start from: it shows a box, during which
  // the console asks for the lock.
  for (display_frame& frame : frame_ring().frames)
    frame.state = FrameState::free;
  put(1, 1, 65, 0x07);
  on_box = [] { display_lock() = 1; };
  build_in_phase(0);
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Alert: Text Screen Update: Failed to locate previous frame's data for "
                       "comparison"}));
  EXPECT_EQ(display_lock(), 2);
  // The build went on with every cell drawn.
  EXPECT_EQ(newest_frame()->order, 2);
  EXPECT_EQ(cell_art(*newest_frame(), 0, 0, light_grey, black), letter_a_8x16);
  EXPECT_EQ(cell_art(*newest_frame(), 79, 24, light_grey, black),
            std::vector<std::string>(16, "........"));
}

TEST_F(FrameBuilderTest, AutodisplayLastFrameThenOff) {
  flags().autodisplay = -1;
  display_lock() = 1;  // even a build that draws nothing takes the step
  build_in_phase(0);
  EXPECT_EQ(flags().autodisplay, 0);
  flags().autodisplay = 1;
  display_lock() = 0;
  build_in_phase(0);
  EXPECT_EQ(flags().autodisplay, 1);
}

TEST_F(FrameBuilderTest, ScreenHiddenDoesNothingAtAll) {
  frame_builder().screen_hidden = 1;
  flags().autodisplay = -1;
  build_in_phase(0);
  EXPECT_EQ(frame_ring().next_frame_order, 1);
  EXPECT_EQ(flags().autodisplay, -1);
}

// ---- The claim ------------------------------------------------------------------------

TEST_F(FrameBuilderTest, ClaimPrefersHighestFreeThenOldestReady) {
  using S = FrameState;
  struct Case {
    const char* name;
    S states[3];
    int64_t orders[3];
    int claimed;  // -1: none available
  };
  const Case cases[] = {
      {"all free", {S::free, S::free, S::free}, {0, 0, 0}, 2},
      {"highest free", {S::free, S::free, S::ready}, {0, 0, 8}, 1},
      {"free beats ready", {S::ready, S::free, S::ready}, {7, 0, 8}, 1},
      {"oldest ready", {S::ready, S::ready, S::displaying}, {8, 6, 9}, 1},
      {"oldest ready first slot", {S::ready, S::displaying, S::ready}, {5, 7, 9}, 0},
      {"nothing available", {S::displaying, S::displaying, S::displaying}, {1, 2, 3}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_frame_builder();
    boxes.clear();
    FrameRing& ring = frame_ring();
    ring.next_frame_order = 10;
    for (int i = 0; i < 3; ++i) {
      ring.frames[i].state = c.states[i];
      ring.frames[i].order = c.orders[i];
    }
    flags().autodisplay = -1;
    build_in_phase(0);  // text_frame_valid is 0: the claimed record is drawn and published

    if (c.claimed < 0) {
      EXPECT_EQ(boxes, (std::vector<std::string>{
                           "Alert: Software frame buffer: Failed to find available frame"}));
      EXPECT_EQ(ring.next_frame_order, 10);
      EXPECT_EQ(flags().autodisplay, -1);  // the call returned before its end step
      continue;
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ring.next_frame_order, 11);
    EXPECT_EQ(ring.latest_frame_order, 10);
    for (int i = 0; i < 3; ++i) {
      if (i == c.claimed) {
        EXPECT_EQ(ring.frames[i].state, S::ready) << "record " << i;
        EXPECT_EQ(ring.frames[i].order, 10) << "record " << i;
      } else {
        EXPECT_EQ(ring.frames[i].state, c.states[i]) << "record " << i;
        EXPECT_EQ(ring.frames[i].order, c.orders[i]) << "record " << i;
      }
    }
  }
}

TEST_F(FrameBuilderTest, SameContentTwiceMakesTwoRecordsWithGrowingOrders) {
  build_in_phase(0);
  build_in_phase(1);  // phase turn: same picture, new record
  FrameRing& ring = frame_ring();
  std::vector<int64_t> ready_orders;
  for (display_frame& frame : ring.frames) {
    if (frame.state == FrameState::ready) ready_orders.push_back(frame.order);
  }
  std::sort(ready_orders.begin(), ready_orders.end());
  EXPECT_EQ(ready_orders, (std::vector<int64_t>{1, 2}));
  take_newest();
  EXPECT_EQ(newest_frame()->order, 2);
  EXPECT_EQ(newest_frame()->state, FrameState::displaying);
}

// ---- Threads --------------------------------------------------------------------------

// The builder, a printing program thread and the display side all at once. Whatever half
// done prints the builds caught, once the writer stops one more build must show exactly
// what a full redraw shows.
TEST_F(FrameBuilderTest, IncrementalFramesCatchUpWithConcurrentPrinting) {
  std::atomic<bool> writing{true};
  std::atomic<bool> building{true};
  std::thread writer([&] {
    image_record& shown = page();
    for (int n = 0; writing; ++n) {
      const int cell = (n * 37) % 2000;
      store_relaxed(shown.pixels[cell * 2], static_cast<uint8_t>(n));
      store_relaxed(shown.pixels[cell * 2 + 1], static_cast<uint8_t>(n * 13));
      store_relaxed(shown.cursor_column, static_cast<int16_t>(n % 80 + 1));
      // cursor_visible stays set: switching it alone is not a change the builder looks for
      // (the cursor follows at the next phase turn), so it would make this comparison racy.
      store_relaxed(shown.cursor_visible, uint8_t{1});
    }
  });
  std::thread display([&] {
    while (building) {
      take_newest();
      std::this_thread::yield();
    }
  });
  for (int build = 0; build < 300; ++build) {
    build_software_frame();
    frame_counter().fetch_add(1);
  }
  writing = false;
  writer.join();
  building = false;
  display.join();

  build_software_frame();
  take_newest();
  const display_frame* incremental = newest_frame();
  ASSERT_NE(incremental, nullptr);
  const std::vector<uint32_t> caught_up(incremental->pixels, incremental->pixels + 640 * 400);
  text_frame_valid() = 0;
  build_software_frame();
  take_newest();
  const display_frame* full = newest_frame();
  ASSERT_NE(full, incremental);
  EXPECT_TRUE(std::equal(caught_up.begin(), caught_up.end(), full->pixels));
}

// ---- Cursor shapes --------------------------------------------------------------------

TEST(CursorRows, EveryShapeOfTheTable) {
  // Shapes counted from the bottom end on row 14 of a 16-row cell and on the last row of
  // shorter cells; shapes running to the end of the cell end on its last row.
  struct Case {
    int s, e, cell_height, first, last;  // first > last: no rows
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 16, 0, 0},     // s = e = 0: the top row
      {5, 0, 16, 0, -1},    // e = 0, s > 0: off
      {9, 3, 16, 3, 15},    // 0 < e < s: e to the bottom
      {20, 17, 16, 0, -1},  //   starting below the cell: nothing
      {2, 2, 16, 2, 2},     // s = e <= 3
      {3, 3, 8, 3, 3},
      {4, 4, 16, 14, 14},   // s = e >= 4: one row from the bottom
      {4, 4, 14, 13, 13},
      {4, 4, 8, 7, 7},
      {0, 3, 16, 0, 3},     // s <= 1, e <= 3
      {1, 2, 8, 1, 2},
      {1, 7, 16, 1, 15},    // s <= 1, e >= 4: to the bottom
      {0, 4, 8, 0, 7},
      {2, 3, 16, 2, 3},     // s = 2, e = 3
      {2, 4, 16, 12, 14},   // s = 2, e = 4: three from the bottom
      {2, 5, 16, 2, 15},    // s = 2, e >= 5: to the bottom
      {2, 31, 14, 2, 13},
      {6, 7, 16, 13, 14},   // e = s + 1: two from the bottom
      {3, 4, 8, 6, 7},
      {6, 8, 16, 12, 14},   // e = s + 2: three from the bottom
      {3, 6, 16, 8, 15},    // e >= s + 3: half the cell ending at the bottom
      {3, 31, 14, 7, 13},
      {5, 9, 8, 4, 7},
  };
  // clang-format on
  for (const Case& c : cases) {
    const CursorRows rows = cursor_rows(c.s, c.e, c.cell_height);
    const bool want_none = c.first > c.last;
    const bool none = rows.first > rows.last;
    EXPECT_TRUE(want_none ? none : rows.first == c.first && rows.last == c.last)
        << "s " << c.s << " e " << c.e << " height " << c.cell_height << ": got " << rows.first
        << ".." << rows.last;
  }
}

// The start-up cursor (scan lines 4 to 4) is one line near the bottom in every cell height.
TEST_F(FrameBuilderTest, StartupCursorLineInEachCellHeight) {
  struct Case {
    uint32_t font;
    int cell_height;
    int row;
  };
  const Case cases[] = {{16, 16, 14}, {14, 14, 13}, {8, 8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("font " + std::to_string(c.font));
    page().font = c.font;
    text_frame_valid() = 0;
    show_cursor(1, 1);
    build_in_phase(1);
    take_newest();
    std::vector<std::string> want(c.cell_height, "........");
    want[c.row] = "########";
    EXPECT_EQ(cell_art(*newest_frame(), 0, 0, light_grey, black, 8, c.cell_height), want);
  }
}

// ---- Scrolled back into the history ----------------------------------------------------------

// The characters of a frame's kept cells, row by row, trailing spaces cut.
std::vector<std::string> kept_rows(const display_frame& frame) {
  std::vector<std::string> rows;
  for (int y = 0; y < frame.rows; ++y) {
    std::string row;
    for (int x = 0; x < frame.columns; ++x)
      row.push_back(static_cast<char>(frame.cells[(y * frame.columns + x) * 2]));
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

class HistoryViewTest : public FrameBuilderTest {
 protected:
  void SetUp() override {
    FrameBuilderTest::SetUp();
    ASSERT_TRUE(history().reset(100, 80));
    // Ten rows in the history, "H0".."H9" in blue on grey; the page says "P1".."P25".
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> row(160, 0);
      for (int x = 0; x < 80; ++x) {
        row[2 * x] = x == 0 ? 'H' : x == 1 ? static_cast<uint8_t>('0' + i) : ' ';
        row[2 * x + 1] = 0x71;
      }
      history().keep(row.data(), 80, false);
    }
    for (int r = 1; r <= 25; ++r) {
      const std::string text = "P" + std::to_string(r);
      for (size_t x = 0; x < text.size(); ++x)
        put(static_cast<int>(x) + 1, r, static_cast<uint8_t>(text[x]), 0x07);
    }
  }

  std::vector<uint32_t> picture() {
    const display_frame* frame = newest_frame();
    return std::vector<uint32_t>(frame->pixels, frame->pixels + frame->width * frame->height);
  }
};

TEST_F(HistoryViewTest, ScrolledBackTheHistoryRowsStandAboveThePage) {
  history().scroll(-3);
  build_in_phase(0);
  const display_frame& frame = *newest_frame();
  const std::vector<std::string> rows = kept_rows(frame);
  EXPECT_EQ(rows[0], "H7") << "copy and paste select the text on view, without the marker";
  EXPECT_EQ(rows[2], "H9");
  EXPECT_EQ(rows[3], "P1");
  EXPECT_EQ(rows[24], "P22");
  // The history's colours: 'H' in blue on light grey, nothing else in its cell.
  const std::vector<std::string> letter = cell_art(frame, 0, 0, blue, light_grey);
  for (const std::string& line : letter)
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
  EXPECT_NE(letter[5].find('#'), std::string::npos);
}

TEST_F(HistoryViewTest, TheMarkerIsInThePictureOnly) {
  history().scroll(-3);
  build_in_phase(0);
  const display_frame& frame = *newest_frame();
  // "[3/10]" in the last six cells of row 1, black on light grey.
  for (int x = 74; x < 80; ++x) {
    const std::vector<std::string> glyph = cell_art(frame, x, 0, black, light_grey);
    EXPECT_TRUE(
        std::all_of(glyph.begin(), glyph.end(),
                    [](const std::string& line) { return line.find('?') == std::string::npos; }))
        << "column " << x + 1;
    EXPECT_TRUE(
        std::any_of(glyph.begin(), glyph.end(),
                    [](const std::string& line) { return line.find('#') != std::string::npos; }))
        << "column " << x + 1 << " holds a glyph, not a blank inverted cell";
  }
  EXPECT_EQ(load_relaxed(page().pixels[79 * 2]), ' ') << "the page's memory is untouched";
}

TEST_F(HistoryViewTest, TheCursorShowsOnlyWhereItsCellIsOnView) {
  show_cursor(5, 1);  // page row 1: view row 4 when three rows up
  history().scroll(-3);
  build_in_phase(1);
  const display_frame& on_view = *newest_frame();
  EXPECT_EQ(cell_art(on_view, 4, 3, light_grey, black)[14], "########");
  EXPECT_EQ(cell_art(on_view, 4, 0, blue, light_grey)[14], "........");

  show_cursor(5, 24);  // page row 24: below the view
  build_in_phase(1);
  const display_frame& below = *newest_frame();
  for (int y = 0; y < 25; ++y) {
    // A cursor line is the cell's foreground across the cell: blue on the history's rows.
    const uint32_t foreground = y < 3 ? blue : light_grey;
    const uint32_t background = y < 3 ? light_grey : black;
    EXPECT_NE(cell_art(below, 4, y, foreground, background)[14], "########")
        << "view row " << y + 1;
  }
}

TEST_F(HistoryViewTest, NewRowsWhileScrolledBackKeepTheTextOnView) {
  history().scroll(-3);
  build_in_phase(0);
  ASSERT_EQ(kept_rows(*newest_frame())[0], "H7");
  take_newest();
  std::vector<uint8_t> row(160, ' ');
  history().keep(row.data(), 80, false);
  build_in_phase(0);
  EXPECT_EQ(kept_rows(*newest_frame())[0], "H7");
  EXPECT_EQ(history().rows_up(), 4);
}

// A frame says which of the history's lines its rows are, and scrolled back it keeps the page
// too, so that a selection can read the lines below the view.
TEST_F(HistoryViewTest, TheFrameSaysWhereItsRowsAre) {
  struct Case {
    const char* what;
    int64_t rows_up;
    int64_t top_line;
    bool keeps_page;
  };
  const Case cases[] = {
      {"at the bottom the cells are the page", 0, 10, false},
      {"three rows up", 3, 7, true},
      {"at the oldest row", 10, 0, true},
      {"back at the bottom", 0, 10, false},
  };
  for (const Case& c : cases) {
    history().scroll_to_bottom();
    history().scroll(-c.rows_up);
    put(1, 1, static_cast<uint8_t>('a' + c.rows_up), 0x07);  // a new picture each time
    build_in_phase(0);
    const display_frame& frame = *newest_frame();
    EXPECT_EQ(frame.page_line, 10) << c.what;
    EXPECT_EQ(frame.top_line, c.top_line) << c.what;
    EXPECT_EQ(frame.page_cells.empty(), !c.keeps_page) << c.what;
    const std::vector<uint8_t>& page_cells = c.keeps_page ? frame.page_cells : frame.cells;
    ASSERT_EQ(page_cells.size(), 80u * 25 * 2) << c.what;
    EXPECT_EQ(page_cells[0], 'a' + c.rows_up) << c.what;
    EXPECT_EQ(page_cells[24 * 160], 'P') << c.what << ": the page's last row";
    take_newest();
  }
}

// Scrolled back with the cursor below the view, a blink phase changes nothing on view: no
// picture is published, so the window presents nothing at idle.
TEST_F(HistoryViewTest, ABlinkPhaseThatChangesNothingOnViewMakesNoPicture) {
  show_cursor(3, 24);
  history().scroll(-3);
  build_in_phase(0);
  take_newest();
  const int64_t shown = newest_frame()->order;
  build_in_phase(1);
  build_in_phase(0);
  EXPECT_EQ(newest_frame()->order, shown);
  EXPECT_EQ(ready_count(), 0);
  history().scroll(3);  // back at the bottom the cursor blinks again
  build_in_phase(1);
  EXPECT_GT(newest_frame()->order, shown);
}

// At the bottom the picture is the page's, pixel for pixel, as with no history at all.
TEST_F(HistoryViewTest, BackAtTheBottomThePictureIsThePagesAgain) {
  show_cursor(3, 25);
  build_in_phase(1);
  const std::vector<uint32_t> at_bottom = picture();
  take_newest();
  history().scroll_to_oldest();
  build_in_phase(1);
  ASSERT_NE(picture(), at_bottom);
  take_newest();
  history().scroll_to_bottom();
  build_in_phase(1);
  EXPECT_EQ(picture(), at_bottom);
  EXPECT_EQ(kept_rows(*newest_frame())[0], "P1");

  history().reset(0, 80);
  reset_frame_builder();
  build_in_phase(1);
  EXPECT_EQ(picture(), at_bottom) << "and a build with no history draws the same";
}

void no_reader_to_wake() {}

// The screen reader is posted the text on view, without the marker, with the history's count
// its cells were read with: rows that left at the bottom, the view's rows up and rows held.
TEST_F(HistoryViewTest, TheScreenReaderIsPostedTheTextOnViewAndWhereItIs) {
  start_screen_posts(no_reader_to_wake);
  show_cursor(3, 25);
  const auto rows_of = [](const ScreenSnapshot& posted) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < posted.rows; ++y) {
      std::string row(posted.characters.begin() + y * posted.columns,
                      posted.characters.begin() + (y + 1) * posted.columns);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  };

  build_in_phase(0);
  std::unique_ptr<ScreenSnapshot> posted = take_screen();
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(rows_of(*posted)[0], "P1");
  EXPECT_EQ(posted->place, (ScreenPlace{10, 0, 10}));
  EXPECT_EQ(posted->cursor_row, 24);
  give_back_screen(std::move(posted));
  take_newest();

  history().scroll(-3);
  build_in_phase(0);
  posted = take_screen();
  ASSERT_NE(posted, nullptr);
  const std::vector<std::string> rows = rows_of(*posted);
  EXPECT_EQ(rows[0], "H7") << "the marker is the picture's, not the text's";
  EXPECT_EQ(rows[3], "P1");
  EXPECT_EQ(rows[24], "P22");
  EXPECT_EQ(posted->place, (ScreenPlace{10, 3, 10}));
  EXPECT_EQ(posted->cursor_row, -1) << "the cursor is below the view";
  give_back_screen(std::move(posted));
  take_newest();

  build_in_phase(1);
  EXPECT_EQ(take_screen(), nullptr) << "a blink phase posts nothing";
  // The page scrolls as the console scrolls it: its first row into the history, the rest up.
  const auto scroll_page = [&] {
    std::vector<uint8_t> cells(80 * 25 * 2);
    for (size_t i = 0; i < cells.size(); ++i)
      cells[i] = load_relaxed(page().pixels[i]);
    history().keep(cells.data(), 80, false);
    for (int r = 1; r <= 25; ++r)
      for (int x = 1; x <= 80; ++x) {
        const size_t from = (static_cast<size_t>(r) * 80 + (x - 1)) * 2;
        put(x, r, r < 25 ? cells[from] : ' ', r < 25 ? cells[from + 1] : 0x07);
      }
  };
  scroll_page();
  build_in_phase(0);
  EXPECT_EQ(take_screen(), nullptr) << "nor does a row that left behind the still view";

  scroll_page();
  history().scroll_to_bottom();
  build_in_phase(0);
  posted = take_screen();
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(rows_of(*posted)[0], "P3");
  EXPECT_EQ(posted->place, (ScreenPlace{12, 0, 12})) << "the count read with these cells";
  give_back_screen(std::move(posted));
}

// The console counts a row that leaves before the rows below it move up. The history's hook
// holds the program thread in that gap, once the history has kept `hold_at_kept` rows, until
// the builder has made a build there on a thread of its own.
std::atomic<int64_t> hold_at_kept{-1};
std::atomic<bool> in_the_gap{false};
std::atomic<bool> built_in_the_gap{false};

void keep_and_hold(const uint8_t* cells, int32_t columns, bool wrapped) {
  history().keep(cells, columns, wrapped);
  if (history().kept() != hold_at_kept.load()) return;
  in_the_gap.store(true);
  while (!built_in_the_gap.load())
    std::this_thread::yield();
}

// A page copied while a scroll or a clear is under way is not the page of the count read with
// it: posted, the screen reader would read the row that left on top of the page once more.
TEST_F(FrameBuilderTest, TheScreenReaderIsNeverPostedAPageCopiedWhileItMoves) {
  struct Case {
    const char* what;
    void (*move)();
    int64_t kept;              // rows kept once it is done; the builder builds at the last
    const char* top_row_then;  // the page's row 1 once it is done
  };
  const Case cases[] = {
      {"a scroll", [] { print("P24", true); }, 1, "P2"},
      {"a clear", [] { clear_screen(0, 0, 0); }, 23, ""},
  };
  const auto top_row = [](const ScreenSnapshot& posted) {
    std::string row(posted.characters.begin(), posted.characters.begin() + posted.columns);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  };
  start_screen_posts(no_reader_to_wake);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_TRUE(history().reset(100, 80));
    for (int r = 1; r <= 23; ++r)  // rows 1-23, the cursor on row 24 (the print area's last)
      print("P" + std::to_string(r), true);
    build_in_phase(0);
    give_back_screen(take_screen());
    take_newest();

    hold_at_kept.store(c.kept);
    in_the_gap.store(false);
    built_in_the_gap.store(false);
    set_row_leaving_hook(keep_and_hold);
    std::atomic<bool> moved{false};
    std::thread builder([&] {
      while (!in_the_gap.load() && !moved.load())
        std::this_thread::yield();
      build_in_phase(0);
      built_in_the_gap.store(true);
    });
    c.move();
    moved.store(true);
    builder.join();
    set_row_leaving_hook(nullptr);
    EXPECT_TRUE(in_the_gap.load()) << "the move kept as many rows as the case says";
    std::unique_ptr<ScreenSnapshot> in_gap = take_screen();
    take_newest();

    build_in_phase(0);
    std::unique_ptr<ScreenSnapshot> settled = take_screen();
    ASSERT_NE(settled, nullptr);
    EXPECT_EQ(settled->place.kept, c.kept);
    EXPECT_EQ(top_row(*settled), c.top_row_then);
    if (in_gap != nullptr) {
      EXPECT_NE(in_gap->place.kept, c.kept)
          << "posted with the count of a page it is not: \"" << top_row(*in_gap) << "\" on top";
    }
    give_back_screen(std::move(in_gap));
    give_back_screen(std::move(settled));
    take_newest();
    TearDown();
  }
}

}  // namespace
