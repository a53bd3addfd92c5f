// Where the frame goes in the window, the letterbox bars, the Alt+Enter cycle, and which cell
// a window pixel shows.
//
// Pure functions without any window-system call, so that every case can be checked by a
// table without a window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct Rect {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive
  bool operator==(const Rect&) const = default;
};

struct ViewInput {
  int32_t window_width = 640;  // client size last reported
  int32_t window_height = 400;
  int32_t frame_width = 640;
  int32_t frame_height = 400;
  int32_t full_screen_mode = 0;  // 0 windowed, 1 stretched, 2 square pixels
  bool full_screen_smooth = false;
  // In the window (not in full screen) each frame pixel is a block of this many window pixels
  // square: the frame's size times it is the window's size.
  int32_t window_scale = 1;
};

struct ViewResult {
  Rect view_rect{0, 0, 639, 399};  // window pixels the frame covers
  int32_t view_width = 640;
  int32_t view_height = 400;
  float scale_x = 1.0f;  // view size / frame size
  float scale_y = 1.0f;
  bool smooth = false;         // draw the frame with linear filtering
  int32_t letterbox_mode = 0;  // 0 none, 1 bars left and right, 2 bars top and bottom
};

ViewResult compute_view_rect(const ViewInput& input);

// The two bar rectangles in frame coordinates (negative or beyond the frame), to be mapped
// onto the window like the frame itself. Only meaningful when letterbox_mode is not 0.
std::array<Rect, 2> letterbox_bars(const ViewInput& input, const ViewResult& view);

// The window strips outside the view rectangle that the two bars may cover. Mapping the
// bars' frame rectangles at a scale that is not whole can reach one pixel into the picture;
// the bars are clipped to these strips so they never do.
std::array<Rect, 2> letterbox_strips(const ViewInput& input, const ViewResult& view);

// Alt+Enter: windowed, stretched, stretched and smooth, square pixels, square pixels and
// smooth, and back.
struct FullScreenSetting {
  int32_t mode = 0;      // full_screen_mode
  int32_t request = -1;  // full_screen_request, -1 none
  bool smooth = false;   // full_screen_smooth
  bool operator==(const FullScreenSetting&) const = default;
};

// 0 to 4 as listed above, from the pending request if there is one, else the mode.
int32_t full_screen_state(const FullScreenSetting& setting);
FullScreenSetting next_full_screen_setting(const FullScreenSetting& setting);

// The cell under a window pixel, through the view rectangle. Outside the picture (the black
// bars of full screen) there is none, unless `clamp` asks for the nearest cell, as a drag
// that leaves the picture keeps selecting up to its edge.
std::optional<int32_t> cell_at_pixel(const ViewResult& view, int32_t frame_width,
                                     int32_t frame_height, int32_t columns, int32_t rows, int32_t x,
                                     int32_t y, bool clamp);
