// What the desktop says about the screen a window is about to open on: the scale its
// resources ask for and the room its monitor has. Read once, before the window exists, over a
// connection of its own that is closed again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct X11Area {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct X11DesktopFacts {
  bool available = false;  // false when there was no display to ask
  // The Xft.dpi resource as written in RESOURCE_MANAGER (what `xrdb -query` shows); none when
  // no resource sets it.
  std::optional<std::string> xft_dpi;
  X11Area screen;  // the whole screen
  // The monitor the window opens on, less the panels and docks of _NET_WORKAREA where the
  // window manager gives one; the monitor (or the screen) where it gives none.
  X11Area work_area;
  bool window_manager =
      false;  // a window manager runs (_NET_SUPPORTING_WM_CHECK) and frames windows
};

// `at` is a point the window will open at (-geometry +X+Y); without one, the primary monitor
// (or the first) is the one.
struct X11Point {
  int32_t x = 0, y = 0;
};
X11DesktopFacts x11_desktop_facts(std::optional<X11Point> at);
