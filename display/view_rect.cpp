/*
 * Works out where a frame lands in its window, and goes back from a window pixel to a text cell.
 * The ViewResult of compute_view_rect feeds the bar, strip and cell functions, so those need the
 * same frame and window sizes it was computed from. Rectangles include both ends, hence the +1 and
 * -1 in the sizes and edges. The full-screen functions are separate: they number a setting and
 * return its successor. No state is kept between calls.
 */
#include "display/view_rect.h"

#include <algorithm>
#include <cmath>

ViewResult compute_view_rect(const ViewInput& input) {
  ViewResult result;
  const bool scaling = input.full_screen_mode > 0;
  const bool keep_aspect = input.full_screen_mode == 2;
  result.smooth = scaling && input.full_screen_smooth;
  result.letterbox_mode = 0;
  const int32_t fw = input.frame_width;
  const int32_t fh = input.frame_height;
  const int32_t W = input.window_width;
  const int32_t H = input.window_height;

  if (!scaling) {
    // The frame at the window's whole scale in the top-left corner: in a window of that size it
    // fills it; in a larger one (a tiling window manager's) the rest stays black.
    const int32_t n = std::max(input.window_scale, 1);
    result.view_rect = {0, 0, fw * n - 1, fh * n - 1};
    result.view_width = fw * n;
    result.view_height = fh * n;
    result.scale_x = static_cast<float>(n);
    result.scale_y = static_cast<float>(n);
    return result;
  }
  // One frame pixel per window pixel leaves nothing to filter, so smooth is switched off even when
  // asked for.
  if (fw == W && fh == H) {
    result.view_rect = {0, 0, fw - 1, fh - 1};
    result.view_width = fw;
    result.view_height = fh;
    result.scale_x = 1.0f;
    result.scale_y = 1.0f;
    result.smooth = false;
    return result;
  }

  const float window_aspect = static_cast<float>(W) / static_cast<float>(H);
  const float frame_aspect = static_cast<float>(fw) / static_cast<float>(fh);
  if (keep_aspect && window_aspect != frame_aspect) {
    if (window_aspect > frame_aspect) {
      // A 640 x 400 frame in 1920 x 1080: w = 1.6 * 1080 = 1728 and x1 = 960 - 864 = 96, so the
      // picture covers columns 96 to 1823.
      const int32_t w = static_cast<int32_t>(frame_aspect * static_cast<float>(H));
      const int32_t x1 = W / 2 - w / 2;
      result.view_rect = {x1, 0, x1 + w - 1, H - 1};
      result.letterbox_mode = 1;
    } else {
      const int32_t h = static_cast<int32_t>(static_cast<float>(W) / frame_aspect);
      const int32_t y1 = H / 2 - h / 2;
      result.view_rect = {0, y1, W - 1, y1 + h - 1};
      result.letterbox_mode = 2;
    }
  } else {
    result.view_rect = {0, 0, W - 1, H - 1};
  }
  result.view_width = result.view_rect.x2 - result.view_rect.x1 + 1;
  result.view_height = result.view_rect.y2 - result.view_rect.y1 + 1;
  // Taken from the whole-pixel size, not the ideal ratio, so the frame fills the rectangle
  // exactly; truncation can make the two scales differ slightly.
  result.scale_x = static_cast<float>(result.view_width) / static_cast<float>(fw);
  result.scale_y = static_cast<float>(result.view_height) / static_cast<float>(fh);
  return result;
}

std::array<Rect, 2> letterbox_bars(const ViewInput& input, const ViewResult& view) {
  const int32_t fw = input.frame_width;
  const int32_t fh = input.frame_height;
  const float x1 = static_cast<float>(view.view_rect.x1);
  const float y1 = static_cast<float>(view.view_rect.y1);
  const float W = static_cast<float>(input.window_width);
  const float H = static_cast<float>(input.window_height);
  if (view.letterbox_mode == 1) {
    // The extra 1 outweighs the cast's truncation toward zero, so each bar reaches the window's
    // edge or passes it. With x1 = 96 and scale 2.7 the left bar starts at -36, which maps to
    // about -1.
    return {Rect{static_cast<int32_t>(-x1 / view.scale_x - 1), 0, -1, fh - 1},
            Rect{fw, 0, static_cast<int32_t>((W - x1 - 1) / view.scale_x + 1), fh - 1}};
  }
  return {Rect{0, static_cast<int32_t>(-y1 / view.scale_y - 1), fw - 1, -1},
          Rect{0, fh, fw - 1, static_cast<int32_t>((H - y1 - 1) / view.scale_y + 1)}};
}

std::array<Rect, 2> letterbox_strips(const ViewInput& input, const ViewResult& view) {
  const Rect& v = view.view_rect;
  const int32_t W = input.window_width;
  const int32_t H = input.window_height;
  if (view.letterbox_mode == 1) {
    // A strip can be empty, with x2 below x1: a view starting at column 0 gives a left strip
    // ending at -1.
    return {Rect{0, 0, v.x1 - 1, H - 1}, Rect{v.x2 + 1, 0, W - 1, H - 1}};
  }
  return {Rect{0, 0, W - 1, v.y1 - 1}, Rect{0, v.y2 + 1, W - 1, H - 1}};
}

int32_t full_screen_state(const FullScreenSetting& setting) {
  const int32_t mode = setting.request != -1 ? setting.request : setting.mode;
  // Smoothing doesn't count when windowed, so that is one state, not two.
  if (mode == 0) return 0;
  const int32_t first = mode == 1 ? 1 : 3;
  return setting.smooth ? first + 1 : first;
}

FullScreenSetting next_full_screen_setting(const FullScreenSetting& setting) {
  // clang-format off
  struct StateLook { int32_t mode; bool smooth; };
  // The order must match the numbers full_screen_state returns, since they index this table.
  static constexpr StateLook states[] = {
      {0, false},  // 0 windowed
      {1, false},  // 1 stretched
      {1, true},   // 2 stretched and smooth
      {2, false},  // 3 square pixels
      {2, true},   // 4 square pixels and smooth
  };
  // clang-format on
  static_assert(sizeof(states) / sizeof(states[0]) == 5);

  // Counting from the pending request lets quick presses add up: mode 0 with request 1 is state 1,
  // so the next is 2. State 4 wraps to 0.
  const int32_t next = (full_screen_state(setting) + 1) % 5;
  FullScreenSetting result = setting;
  result.smooth = states[next].smooth;
  if (states[next].mode != setting.mode) {
    result.request = states[next].mode;
  } else if (setting.request != -1) {
    // A second press before the redraw carried out the first: the mode already in force is
    // the one wanted, so the older request must not stay pending and win.
    result.request = -1;
  }
  return result;
}

std::optional<int32_t> cell_at_pixel(const ViewResult& view, int32_t frame_width,
                                     int32_t frame_height, int32_t columns, int32_t rows, int32_t x,
                                     int32_t y, bool clamp) {
  if (columns <= 0 || rows <= 0 || frame_width <= 0 || frame_height <= 0) return std::nullopt;
  const Rect& r = view.view_rect;
  const bool inside = x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
  if (!inside && !clamp) return std::nullopt;
  x = std::clamp(x, r.x1, r.x2);
  y = std::clamp(y, r.y1, r.y2);
  // The pixel's centre, in frame pixels.
  const double frame_x = (x - r.x1 + 0.5) / view.scale_x;
  const double frame_y = (y - r.y1 + 0.5) / view.scale_y;
  // At scale 2 with 80 columns on 640 pixels, x = 17 gives 17.5 / 2 = 8.75, then 8.75 * 80 / 640 =
  // 1.09: column 1. The clamp keeps rounding at the far edge from giving a column past the last.
  const auto column =
      std::clamp(static_cast<int32_t>(std::floor(frame_x * columns / frame_width)), 0, columns - 1);
  const auto row =
      std::clamp(static_cast<int32_t>(std::floor(frame_y * rows / frame_height)), 0, rows - 1);
  return row * columns + column;
}
