// The window's X identity and its size hints, apart from the callbacks so that the
// presentation can be tested without the keyboard.
#include <X11/Xlib.h>

#include <cstdint>
#include <iterator>

#include "display/presentation.h"
#include "display/window.h"
#include "platform/x11_window.h"

namespace {

// 16, 32 and 48 pixels, drawn at build time from the glyphs the installed icons are drawn
// from (tools/icongen).
constexpr uint32_t window_icons[] = {
#include "display/window_icons.inc"
};

}  // namespace

WindowHandle& window_handle() {
  static WindowHandle handle;
  return handle;
}

void fix_window_size(int32_t width, int32_t height) {
  const WindowHandle& w = window_handle();
  if (!w.exists) return;
  x11_set_size_hints(w.x_display, w.x_window, width, height, true);
}

void unfix_window_size() {
  const WindowHandle& w = window_handle();
  if (!w.exists) return;
  x11_set_size_hints(w.x_display, w.x_window, 0, 0, false);
}

void name_window_for_desktop(Display* display, X11WindowId window) {
  x11_set_class(display, window, "pilo-bot", "Pilo-Bot");
  x11_set_icon(display, window, window_icons, std::size(window_icons));
  const int32_t scale = display_state().window_scale;
  x11_set_size_hints(display, window, initial_window_width * scale, initial_window_height * scale,
                     true);
}

bool window_exists() {
  return window_handle().exists;
}
