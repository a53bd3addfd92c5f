// Where the frame goes in the window, the bars beside it, the Alt+Enter cycle, and the cell a
// window pixel shows.
#include "display/view_rect.h"

#include <gtest/gtest.h>

#include <optional>

// Failing cases print rectangles as corners.
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.x1 << ", " << r.y1 << ")-(" << r.x2 << ", " << r.y2 << ")";
}
// GoogleTest finds a PrintTo through the namespace of its argument's type, so both overloads stay
// outside the unnamed namespace below.
void PrintTo(const FullScreenSetting& s, std::ostream* out) {
  *out << "{mode " << s.mode << ", request " << s.request << ", smooth " << s.smooth << "}";
}

namespace {

// Mode 0 keeps the frame at its own size in the top left corner, mode 1 fills the window with
// separate scales, and mode 2 uses the smaller scale for both axes and centres the picture. For
// 1920 x 1080 in mode 2 that is min(3, 2.7) = 2.7: 1728 pixels wide, starting at (1920 - 1728) / 2
// = 96. Smoothing is reported only in full screen and only when the picture is really scaled.
TEST(ViewRect, FrameInWindowAndFullScreenModes) {
  struct Case {
    const char* what;
    int32_t window_width, window_height, mode;
    bool smooth_wanted;
    Rect view;
    float scale_x, scale_y;
    bool smooth;
    // 0 means no bars, 1 bars at the left and right, 2 bars above and below.
    int32_t letterbox;
  };
  const Case cases[] = {
      {"window of the frame's size", 640, 400, 0, false, {0, 0, 639, 399}, 1, 1, false, 0},
      {"window, smoothing asked", 640, 400, 0, true, {0, 0, 639, 399}, 1, 1, false, 0},
      {"window larger than the frame", 800, 600, 0, true, {0, 0, 639, 399}, 1, 1, false, 0},
      {"stretched 1920 x 1080", 1920, 1080, 1, false, {0, 0, 1919, 1079}, 3.0f, 2.7f, false, 0},
      {"stretched smooth 1920 x 1080",
       1920,
       1080,
       1,
       true,
       {0, 0, 1919, 1079},
       3.0f,
       2.7f,
       true,
       0},
      {"square 1920 x 1080", 1920, 1080, 2, false, {96, 0, 1823, 1079}, 2.7f, 2.7f, false, 1},
      {"square smooth 1920 x 1080", 1920, 1080, 2, true, {96, 0, 1823, 1079}, 2.7f, 2.7f, true, 1},
      {"stretched 1280 x 1024", 1280, 1024, 1, false, {0, 0, 1279, 1023}, 2.0f, 2.56f, false, 0},
      {"square 1280 x 1024", 1280, 1024, 2, true, {0, 112, 1279, 911}, 2.0f, 2.0f, true, 2},
      {"square, same aspect 1280 x 800", 1280, 800, 2, false, {0, 0, 1279, 799}, 2, 2, false, 0},
      {"full screen of the frame's size", 640, 400, 2, true, {0, 0, 639, 399}, 1, 1, false, 0},
      {"stretched on the frame's size", 640, 400, 1, true, {0, 0, 639, 399}, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewResult r = compute_view_rect(
        ViewInput{c.window_width, c.window_height, 640, 400, c.mode, c.smooth_wanted});
    EXPECT_EQ(r.view_rect, c.view);
    // Corners are inclusive, hence the + 1: 96 to 1823 is 1728 pixels.
    EXPECT_EQ(r.view_width, c.view.x2 - c.view.x1 + 1);
    EXPECT_EQ(r.view_height, c.view.y2 - c.view.y1 + 1);
    EXPECT_FLOAT_EQ(r.scale_x, c.scale_x);
    EXPECT_FLOAT_EQ(r.scale_y, c.scale_y);
    EXPECT_EQ(r.smooth, c.smooth);
    EXPECT_EQ(r.letterbox_mode, c.letterbox);
  }
}

// In mode 0 the scale alone sets the picture's size, so scale 2 gives 1280 x 800 even while the
// window is still 640 x 400. Modes 1 and 2 ignore it and fit the window as they do without a
// scale.
TEST(ViewRect, TheWindowsWholeScaleHoldsInTheWindowOnly) {
  struct Case {
    const char* what;
    int32_t scale, window_width, window_height, mode;
    Rect view;
    float scale_xy_x, scale_xy_y;
    int32_t letterbox;
  };
  const Case cases[] = {
      {"scale 2 in its window", 2, 1280, 800, 0, {0, 0, 1279, 799}, 2, 2, 0},
      {"scale 3 in its window", 3, 1920, 1200, 0, {0, 0, 1919, 1199}, 3, 3, 0},
      {"scale 2 in a larger tile: top left", 2, 1916, 1056, 0, {0, 0, 1279, 799}, 2, 2, 0},
      {"scale 2 before the window has grown", 2, 640, 400, 0, {0, 0, 1279, 799}, 2, 2, 0},
      {"scale 2, stretched 1920 x 1080", 2, 1920, 1080, 1, {0, 0, 1919, 1079}, 3.0f, 2.7f, 0},
      {"scale 2, square 1920 x 1080", 2, 1920, 1080, 2, {96, 0, 1823, 1079}, 2.7f, 2.7f, 1},
      {"scale 2, full screen of the frame's size", 2, 640, 400, 2, {0, 0, 639, 399}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewResult r = compute_view_rect(
        ViewInput{c.window_width, c.window_height, 640, 400, c.mode, true, c.scale});
    EXPECT_EQ(r.view_rect, c.view);
    EXPECT_EQ(r.view_width, c.view.x2 - c.view.x1 + 1);
    EXPECT_EQ(r.view_height, c.view.y2 - c.view.y1 + 1);
    EXPECT_FLOAT_EQ(r.scale_x, c.scale_xy_x);
    EXPECT_FLOAT_EQ(r.scale_y, c.scale_xy_y);
    // Smoothing is asked for in every case; the window never smooths its blocks.
    EXPECT_EQ(r.smooth, c.mode != 0 && c.view.x2 != 639);
    EXPECT_EQ(r.letterbox_mode, c.letterbox);
  }
}

// Bars lie outside the frame, so their coordinates are negative or start at 640 or 400. They must
// reach the window's edge after scaling: 96 / 2.7 is about 35.6, so the left bar needs 36 columns.
// They may also reach past it, as 57 rows do where 112 / 2 = 56 would fill the space. The strips
// are exact and meet the picture without a gap: 0 to 95, then the view from 96.
TEST(ViewRect, LetterboxBarsAndTheirWindowStrips) {
  struct Case {
    const char* what;
    int32_t window_width, window_height;
    Rect first_bar, second_bar;      // frame coordinates
    Rect first_strip, second_strip;  // window pixels the bars may cover
  };
  const Case cases[] = {
      {"1920 x 1080: left and right",
       1920,
       1080,
       {-36, 0, -1, 399},
       {640, 0, 676, 399},
       {0, 0, 95, 1079},
       {1824, 0, 1919, 1079}},
      {"1280 x 1024: top and bottom",
       1280,
       1024,
       {0, -57, 639, -1},
       {0, 400, 639, 456},
       {0, 0, 1279, 111},
       {0, 912, 1279, 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewInput input{c.window_width, c.window_height, 640, 400, 2, false};
    const ViewResult view = compute_view_rect(input);
    const auto bars = letterbox_bars(input, view);
    EXPECT_EQ(bars[0], c.first_bar);
    EXPECT_EQ(bars[1], c.second_bar);
    const auto strips = letterbox_strips(input, view);
    EXPECT_EQ(strips[0], c.first_strip);
    EXPECT_EQ(strips[1], c.second_strip);
  }
}

// The states run 0 window, 1 stretched, 2 stretched and smooth, 3 square, 4 square and smooth,
// then 0 again. A step that changes only the smoothing leaves the request at -1, which means no
// mode change is pending.
TEST(FullScreenCycle, FivePressesComeBackToTheWindow) {
  // Each press as the next redraw carries it out: the request becomes the mode.
  struct Step {
    int32_t state;
    FullScreenSetting after_press;
  };
  const Step steps[] = {
      {1, {0, 1, false}},  // windowed -> stretched
      {2, {1, -1, true}},  // -> stretched and smooth: same mode, no request
      {3, {1, 2, false}},  // -> square pixels
      {4, {2, -1, true}},  // -> square pixels and smooth
      {0, {2, 0, false}},  // -> back to the window
  };
  FullScreenSetting setting;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "to state " << step.state);
    setting = next_full_screen_setting(setting);
    EXPECT_EQ(setting, step.after_press);
    // The state follows the pending request when there is one: {0, 1, false} already counts as
    // state 1 although mode 0 is still in force.
    EXPECT_EQ(full_screen_state(setting), step.state);
    // Stands in for the redraw: {1, 2, false} becomes {2, -1, false}, and smooth carries over.
    if (setting.request != -1) setting = {setting.request, -1, setting.smooth};
  }
  EXPECT_EQ(setting, (FullScreenSetting{0, -1, false}));
}

// The mode stays 0 throughout, so only the request and smooth can carry the progress. The second
// press must keep request 1 while it turns smoothing on, and the fifth must drop the request
// because mode 0 is already in force.
TEST(FullScreenCycle, PressesBeforeTheRedrawStillStepOneStateEach) {
  // No redraw in between: every press steps from the pending request.
  struct Step {
    int32_t state;
    FullScreenSetting after_press;
  };
  const Step steps[] = {
      {1, {0, 1, false}}, {2, {0, 1, true}},   {3, {0, 2, false}},
      {4, {0, 2, true}},  {0, {0, -1, false}},  // back where it started: nothing pending any more
  };
  FullScreenSetting setting;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "to state " << step.state);
    setting = next_full_screen_setting(setting);
    EXPECT_EQ(setting, step.after_press);
    EXPECT_EQ(full_screen_state(setting), step.state);
  }
  // In full screen, a pending return to the window overtaken by a second press must not
  // stay pending: the stretched mode in force is what the second press asks for.
  const FullScreenSetting overtaken = next_full_screen_setting({1, 0, false});
  EXPECT_EQ(overtaken, (FullScreenSetting{1, -1, false}));
}

// A cell is 640 / 80 = 8 by 400 / 25 = 16 frame pixels, numbered row * 80 + column. A window pixel
// first loses the view's origin and is then divided by the scale. Outside the picture the answer
// is nullopt, or the nearest edge cell when clamp is set.
TEST(CellAtPixel, ThroughTheViewRectangle) {
  ViewResult windowed;  // 640 x 400 one to one
  ViewResult stretched;
  stretched.view_rect = {0, 0, 1023, 767};
  stretched.scale_x = 1024.0f / 640;
  stretched.scale_y = 768.0f / 400;
  // Computed rather than filled in by hand, so this view also checks that the two functions agree
  // on scale 2.
  const ViewResult doubled = compute_view_rect(ViewInput{1280, 800, 640, 400, 0, false, 2});
  ViewResult square;  // 1.6 times, centred with bars above and below
  square.view_rect = {0, 64, 1023, 703};
  square.scale_x = square.scale_y = 1.6f;
  struct Case {
    const char* what;
    // A reference, so the views above must be declared before the table and outlive it.
    const ViewResult& view;
    int32_t x, y;
    bool clamp;
    std::optional<int32_t> cell;
  };
  // In the square view, pixel (13, 64) is 13 / 1.6 = 8.1 across and 0 down, so cell 1. A drag to y
  // 760 is held at 703, which gives (703 - 64) / 1.6 = 399.4, row 24.
  const Case cases[] = {
      {"top left", windowed, 0, 0, false, 0},
      {"last pixel of the first cell", windowed, 7, 15, false, 0},
      {"first pixel of the next cell", windowed, 8, 0, false, 1},
      {"bottom right", windowed, 639, 399, false, 25 * 80 - 1},
      {"the greeting's row, stretched", stretched, 100, 3 * 16 * 768 / 400 + 5, false,
       3 * 80 + 100 * 640 / 1024 / 8},
      {"bottom right, stretched", stretched, 1023, 767, false, 25 * 80 - 1},
      {"inside the square picture", square, 13, 64, false, 1},
      {"the bar above selects nothing", square, 500, 63, false, std::nullopt},
      {"the bar below selects nothing", square, 500, 704, false, std::nullopt},
      {"a drag into the bar above stops at the top row", square, 13, 10, true, 1},
      {"a drag into the bar below stops at the bottom row", square, 0, 760, true, 24 * 80},
      {"outside the window", windowed, -5, 900, true, 24 * 80},
      {"last pixel of the first cell at scale 2", doubled, 15, 31, false, 0},
      {"first pixel of the next row at scale 2", doubled, 0, 32, false, 80},
      {"the greeting's row at scale 2", doubled, 2 * 8 * 11 + 1, 2 * 16 * 3 + 20, false,
       3 * 80 + 11},
      {"bottom right at scale 2", doubled, 1279, 799, false, 25 * 80 - 1},
      {"past the picture in a larger tile at scale 2", doubled, 1280, 10, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell_at_pixel(c.view, 640, 400, 80, 25, c.x, c.y, c.clamp), c.cell) << c.what;
  }
}

}  // namespace
