/*
 * Turns text settings into a window scale, then lowers it until the window fits the screen.
 * wanted_window_scale tries its sources in order through the two parsers, and its result is meant
 * as the `wanted` of fitting_window_scale. The functions share no state.
 */
#include "display/window_scale.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<int32_t> parse_window_scale(std::string_view text) {
  // Four digits keep value at 9999 or less, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > max_window_scale) return std::nullopt;
  return value;
}

std::optional<int32_t> scale_from_dpi(std::string_view xft_dpi) {
  const std::string text(xft_dpi);
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t')
    ++start;
  if (*start == '\0') return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const double dpi = std::strtod(start, &end);
  while (*end == ' ' || *end == '\t')
    ++end;
  if (errno != 0 || *end != '\0' || !std::isfinite(dpi) || dpi <= 0) return std::nullopt;
  // Compared before rounding: a huge dpi must not overflow the conversion.
  const double scale = std::round(dpi / 96.0);
  return static_cast<int32_t>(std::clamp(scale, 1.0, static_cast<double>(max_window_scale)));
}

int32_t wanted_window_scale(const ScaleSources& sources) {
  if (sources.asked) return *sources.asked;
  if (sources.gdk_scale) {
    if (const std::optional<int32_t> scale = parse_window_scale(*sources.gdk_scale)) return *scale;
  }
  if (sources.xft_dpi) {
    if (const std::optional<int32_t> scale = scale_from_dpi(*sources.xft_dpi)) return *scale;
  }
  return 1;
}

int32_t fitting_window_scale(int32_t wanted, const ScaleRoom& room) {
  int32_t scale = std::clamp(wanted, 1, max_window_scale);
  // A 640 x 400 frame without decoration in a 1920 x 1080 area fails at 3 (height 1200) and fits
  // at 2 (1280 x 800).
  while (scale > 1 && (room.frame_width * scale + room.decoration_width > room.area_width ||
                       room.frame_height * scale + room.decoration_height > room.area_height)) {
    --scale;
  }
  return scale;
}
