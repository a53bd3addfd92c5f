// The window's X identity and its size hints, apart from the callbacks so that the
// presentation can be tested without the keyboard.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "display/window.h"
#include "platform/x11_window.h"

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

void set_window_class() {
  const WindowHandle& w = window_handle();
  if (!w.exists) return;
  char name[] = "pilo-bot";
  char class_name[] = "Pilo-Bot";
  XClassHint hint{name, class_name};
  XSetClassHint(w.x_display, w.x_window, &hint);
}

bool window_exists() {
  return window_handle().exists;
}
