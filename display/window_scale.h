// The window's whole-number scale: at scale N each pixel of the frame is an N x N block of
// window pixels, so the console stays sharp on a high-density screen.
//
// Pure rules, with no window-system call: where the scale comes from, and the largest one
// whose window fits the screen. The window reads the desktop's values and passes them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr int32_t max_window_scale = 8;

// A whole number from 1 to max_window_scale written in digits alone ("2", "02"); none for
// anything else ("", "0", "9", "-1", "+2", "2.5", " 2", "two").
std::optional<int32_t> parse_window_scale(std::string_view text);

// The scale an Xft.dpi resource asks for: round(dpi / 96), at least 1 and at most
// max_window_scale, so 120 gives 1, 144 and 192 give 2. None when the value is not a positive
// number (an Xft.dpi of "96.0" counts, one of "high" does not).
std::optional<int32_t> scale_from_dpi(std::string_view xft_dpi);

// What may set the scale, strongest first; each is skipped when it gives none.
struct ScaleSources {
  std::optional<int32_t> asked;          // --scale, already checked
  std::optional<std::string> gdk_scale;  // GDK_SCALE from the environment, as it stands there
  std::optional<std::string> xft_dpi;    // Xft.dpi from the root window's resources
};
// --scale, else GDK_SCALE when it is a whole number from 1 to 8, else Xft.dpi, else 1.
int32_t wanted_window_scale(const ScaleSources& sources);

// Room the window has and what it needs beside its picture.
struct ScaleRoom {
  int32_t frame_width = 640, frame_height = 400;
  int32_t area_width = 0, area_height = 0;  // the work area of the monitor it opens on
  // What a window manager's frame adds (title bar, borders); 0 on a bare server.
  int32_t decoration_width = 0, decoration_height = 0;
};
// The largest scale up to `wanted` whose window, with its decoration, fits the area; at least
// 1 however small the area (a window of the frame's size is what the program had always).
int32_t fitting_window_scale(int32_t wanted, const ScaleRoom& room);
