/*
 * Gathers the facts for placing and scaling a window over one short-lived X connection. The screen
 * size is read first, then narrowed to one monitor, then to the part of it that the current
 * desktop's work area covers. Each step that finds nothing usable keeps the result of the one
 * before, so the caller still gets an area. Without a display the facts keep their defaults.
 */
#include "platform/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The CARDINALs of a property on the root window; empty when it is not there.
std::vector<long> root_cardinals(Display* display, const char* name) {
  // True looks the name up without creating it: a name with no atom cannot be a property on the
  // root window.
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  // The length counts 32-bit units, so at most 1024 values are read.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const long* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::optional<std::string> xft_dpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return std::nullopt;
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return std::nullopt;
  std::optional<std::string> value;
  char* type = nullptr;
  XrmValue found{};
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &found) == True &&
      found.addr != nullptr) {
    // The value points into the database, so it is copied before the database is destroyed;
    // strnlen stops at a terminator counted in the size.
    value = std::string(found.addr, strnlen(found.addr, found.size));
  }
  XrmDestroyDatabase(database);
  return value;
}

bool contains(const X11Area& area, X11Point point) {
  // The right and bottom edges lie outside: an area at x 0 with width 1920 holds 1919 but not
  // 1920, which belongs to a neighbour starting there.
  return point.x >= area.x && point.x < area.x + area.width && point.y >= area.y &&
         point.y < area.y + area.height;
}

X11Area intersection(const X11Area& a, const X11Area& b) {
  const int32_t x1 = std::max(a.x, b.x);
  const int32_t y1 = std::max(a.y, b.y);
  const int32_t x2 = std::min(a.x + a.width, b.x + b.width);
  const int32_t y2 = std::min(a.y + a.height, b.y + b.height);
  // Areas that merely touch do not overlap; the result is all zeros, which the caller recognises
  // by its width.
  if (x2 <= x1 || y2 <= y1) return {};
  return {x1, y1, x2 - x1, y2 - y1};
}

// The monitor holding `at`, else the primary one, else the first; the screen without RandR.
X11Area monitor_of(Display* display, const X11Area& screen, std::optional<X11Point> at) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return screen;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (monitors == nullptr) return screen;
  X11Area chosen = screen;
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    const X11Area area{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    if (at ? contains(area, *at) : monitors[i].primary != 0) found = i;
  }
  if (found < 0 && count > 0) found = 0;
  if (found >= 0) {
    chosen = {monitors[found].x, monitors[found].y, monitors[found].width, monitors[found].height};
  }
  XRRFreeMonitors(monitors);
  return chosen;
}

}  // namespace

X11DesktopFacts x11_desktop_facts(std::optional<X11Point> at) {
  X11DesktopFacts facts;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return facts;
  facts.available = true;
  facts.xft_dpi = xft_dpi(display);
  const int screen = DefaultScreen(display);
  facts.screen = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  const X11Area monitor = monitor_of(display, facts.screen, at);
  facts.work_area = monitor;

  // A window manager names its check window; one that left a stale name behind has none.
  const std::vector<long> check = root_cardinals(display, "_NET_SUPPORTING_WM_CHECK");
  facts.window_manager = !check.empty() && check[0] != 0;

  // Four numbers per desktop, the current one's counting.
  const std::vector<long> area = root_cardinals(display, "_NET_WORKAREA");
  const std::vector<long> current = root_cardinals(display, "_NET_CURRENT_DESKTOP");
  const size_t desktop = current.empty() ? 0 : static_cast<size_t>(std::max(current[0], 0L));
  // Desktop 2 uses the values at 8 to 11, so the list must hold at least 12; with a shorter one
  // the whole monitor stays the work area.
  if (facts.window_manager && area.size() >= (desktop + 1) * 4) {
    const long* a = &area[desktop * 4];
    // The work area can span several monitors, so it is clipped to this one: 0,30 sized 3840x1050
    // on a monitor at 0,0 sized 1920x1080 gives 0,30 sized 1920x1050.
    const X11Area work =
        intersection(monitor, {static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                               static_cast<int32_t>(a[2]), static_cast<int32_t>(a[3])});
    if (work.width > 0) facts.work_area = work;
  }
  XCloseDisplay(display);
  return facts;
}
