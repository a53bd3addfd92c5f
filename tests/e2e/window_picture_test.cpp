// The window's picture through what desktops do to a window: covered by another one for a
// moment, minimised, left on another workspace, pushed half off the screen. Redraws paint
// only the cells that changed and copy only them to the window, so a picture the server
// threw away must be noticed and drawn again in full; a window that shows another window's
// pixels around a fresh cursor cell looks right to the text decoder (a lit pixel is a lit
// pixel), so every pixel is compared with the picture the decoded text makes.
//
// Each window manager runs on its own 1280 x 800 Xvfb: none, openbox and xfwm4 (stacking,
// no compositor: covered pixels are lost), i3 (tiling; it floats the window, whose size is
// fixed, and in the I3Tiled row the window is put into a tile, which holds it larger) and
// mutter (compositing). The rows named NoShm run on an Xvfb without MIT-SHM. The rows named
// Scale2 run the program at --scale 2 on a 2560 x 1600 Xvfb: the window is 1280 x 800, each
// frame pixel a 2 x 2 block, and the window's pixels are checked against the picture of the
// decoded text, magnified.

// program_test.h first: it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_test.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// The screen at scale 1; at scale N each side is N times as long.
constexpr int base_screen_width = 1280;
constexpr int base_screen_height = 800;
// The frame: 80 x 25 cells of 8 x 16 pixels.
constexpr int picture_width = 640;
constexpr int picture_height = 400;
constexpr uint32_t cover_colour = 0xFF00FF;  // magenta: nothing the console draws
// How long a picture may take to come right after an event, and a window manager to carry out
// a request: ceilings for a busy machine that runs several of these cases side by side.
constexpr milliseconds picture_timeout{10000};
constexpr milliseconds desktop_timeout{10000};
// How long the window stays away (minimised, on another workspace, off the screen).
constexpr milliseconds away_time{300};
// How long a picture must stay the same, pixel for pixel, to be the one a paused program
// keeps: a running program turns the cursor at the prompt about four times a second.
constexpr milliseconds still_time{1000};

enum class EventKind { cover, minimise, workspace, half_off };

struct Event {
  const char* name;
  EventKind kind;
  milliseconds cover_time{0};
  // Pause pressed before the event: the window keeps the picture from before the pause,
  // through the event, until a key ends the pause.
  bool paused = false;
};

// clang-format off
const Event events[] = {
    {"covered for 0.1 s",           EventKind::cover, milliseconds(100)},
    {"covered for 0.2 s",           EventKind::cover, milliseconds(200)},
    {"covered for 0.4 s",           EventKind::cover, milliseconds(400)},
    {"covered for 0.8 s",           EventKind::cover, milliseconds(800)},
    {"minimised and restored",      EventKind::minimise},
    {"to another workspace and back", EventKind::workspace},
    {"moved half off the screen and back", EventKind::half_off},
    {"covered for 0.2 s while paused", EventKind::cover, milliseconds(200), true},
    {"minimised and restored while paused", EventKind::minimise, {}, true},
    {"to another workspace and back while paused", EventKind::workspace, {}, true},
    {"moved half off the screen and back while paused", EventKind::half_off, {}, true},
};
// clang-format on

// What a capture of the whole window is: the console's picture at the window's scale in its
// top-left corner, black around it; or why not.
struct Picture {
  bool right = false;
  std::string why;  // when not right
  ScreenText screen;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // the whole window, row by row
};

std::string hex(uint32_t pixel) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", pixel);
  return text;
}

// Compares a capture with the expected pixels, for a message: how many differ, and the first.
std::string differences(const std::vector<uint32_t>& seen, const std::vector<uint32_t>& expected,
                        int width) {
  size_t count = 0, first = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != expected[i] && count++ == 0) first = i;
  }
  if (count == 0) return {};
  std::ostringstream text;
  text << count << " pixels differ, the first at (" << first % width << ", " << first / width
       << "): " << hex(seen[first]) << " where " << hex(expected[first]) << " belongs";
  return text.str();
}

// The capture in full, the frame at scale n in the top-left corner and black elsewhere.
std::vector<uint32_t> window_picture(const std::vector<uint32_t>& frame, int width, int height,
                                     int n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < picture_height * n && y < height; ++y) {
    for (int x = 0; x < picture_width * n && x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          frame[static_cast<size_t>(y / n) * picture_width + x / n];
    }
  }
  return pixels;
}

// The frame scaled to the window as the stretched full-screen mode draws it: nearest
// sampling, window pixel (x, y) from frame pixel (x * 640 / width, y * 400 / height).
std::vector<uint32_t> stretched(const std::vector<uint32_t>& frame, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          frame[static_cast<size_t>(y * picture_height / height) * picture_width +
                x * picture_width / width];
    }
  }
  return pixels;
}

// Saves a capture as a PPM beside the test's output, for a look at a failure.
std::string save_capture(const std::string& name, const std::vector<uint32_t>& pixels, int width,
                         int height) {
  if (pixels.empty()) return "nothing (no pixels were read)";
  std::string file = name;
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  const std::string path = ::testing::TempDir() + "pilo_picture_" + file + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const uint32_t pixel : pixels) {
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                         static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
  return path;
}

// The first rows of a screen, for a message; a character outside printable ASCII (a full
// block where another window's pixels are) shows as '#'.
std::string first_rows(const ScreenText& screen, int count = 8) {
  std::string text;
  for (int r = 1; r <= count; ++r) {
    std::string row = screen.row(r);
    for (char& c : row) {
      if (c < 0x20 || c > 0x7E) c = '#';
    }
    text += "  |" + row + "\n";
  }
  return text;
}

// A desktop of the table: a window manager, and under i3 whether the window is put into a
// tile (i3 floats a window of a fixed size; in a tile it is larger than the frame).
struct Desktop {
  const char* name;
  WindowManagerKind manager;
  bool tiled = false;
  // Without MIT-SHM, as on a remote display (ssh -X) or in a container with an IPC namespace
  // of its own, the driver sends every picture it presents over the connection, a copy beyond
  // its back buffer included.
  XvfbSharedMemory shared_memory = XvfbSharedMemory::offered;
  int scale = 1;  // --scale, on a screen as many times larger
};

// clang-format off
const Desktop desktops[] = {
    {"BareServer",      WindowManagerKind::none},
    {"Openbox",         WindowManagerKind::openbox},
    {"Xfwm4",           WindowManagerKind::xfwm4},
    {"I3",              WindowManagerKind::i3},
    {"I3Tiled",         WindowManagerKind::i3,      true},
    {"Mutter",          WindowManagerKind::mutter},
    {"BareServerNoShm", WindowManagerKind::none,    false, XvfbSharedMemory::absent},
    {"OpenboxNoShm",    WindowManagerKind::openbox, false, XvfbSharedMemory::absent},
    {"I3TiledNoShm",    WindowManagerKind::i3,      true,  XvfbSharedMemory::absent},
    {"OpenboxScale2",   WindowManagerKind::openbox, false, XvfbSharedMemory::offered, 2},
    {"I3Scale2",        WindowManagerKind::i3,      false, XvfbSharedMemory::offered, 2},
    {"I3TiledScale2",   WindowManagerKind::i3,      true,  XvfbSharedMemory::offered, 2},
};
const Desktop tiling_desktops[] = {
    {"I3",       WindowManagerKind::i3},
    {"I3Tiled",  WindowManagerKind::i3, true},
    {"I3Scale2", WindowManagerKind::i3, false, XvfbSharedMemory::offered, 2},
};
// clang-format on

// GoogleTest prints a parameter of a failed case with this.
void PrintTo(const Desktop& desktop, std::ostream* out) {
  *out << desktop.name;
}

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
  return info.param.name;
}

class WindowPicture : public ProgramTest<::testing::TestWithParam<Desktop>> {
 protected:
  void start(const Desktop& desktop) {
    scale = desktop.scale;
    screen_width = base_screen_width * scale;
    screen_height = base_screen_height * scale;
    const std::string screen_size =
        std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
    session = std::make_unique<XSession>(desktop.manager, screen_size, desktop.shared_memory);
    std::vector<std::string> arguments;
    if (scale != 1) arguments = {"--scale", std::to_string(scale)};
    ASSERT_NO_FATAL_FAILURE(
        launch(std::make_unique<ProgramProcess>(program_under_test(), *session, arguments)));
    name = desktop.name;
    if (desktop.tiled) {
      ASSERT_TRUE(session->window_manager().i3_command("[id=" + std::to_string(window) +
                                                       "] floating disable"));
      ASSERT_TRUE(wait_until(
          [&] {
            const XSession::Geometry g = session->geometry(window);
            return g.width > picture_width * scale && g.height > picture_height * scale;
          },
          desktop_timeout))
          << "the window did not go into a tile: " << where();
    }
  }

  WindowManagerKind manager() const { return session->window_manager().kind(); }
  const std::string& manager_name() const { return name; }

  // Captures the whole window and checks it strictly.
  Picture read_picture() {
    Picture p;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(session->display(), window, &attributes) == 0) {
      p.why = "the window is gone";
      return p;
    }
    if (attributes.map_state != IsViewable) {
      p.why = "the window is not shown";
      return p;
    }
    p.width = attributes.width;
    p.height = attributes.height;
    const int picture_x = picture_width * scale, picture_y = picture_height * scale;
    if (p.width < picture_x || p.height < picture_y) {
      p.why = "the window is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
              ", smaller than the picture";
      return p;
    }
    p.pixels = session->capture(window, p.width, p.height);
    if (p.pixels.empty()) {
      p.why = "the window's pixels can't be read (not wholly on the screen?)";
      return p;
    }
    std::vector<uint32_t> top_left(static_cast<size_t>(picture_x) * picture_y);
    for (int y = 0; y < picture_y; ++y) {
      for (int x = 0; x < picture_x; ++x) {
        top_left[static_cast<size_t>(y) * picture_x + x] =
            p.pixels[static_cast<size_t>(y) * p.width + x];
      }
    }
    const std::vector<uint32_t> frame =
        frame_of_blocks(top_left, picture_width, picture_height, scale, p.why);
    if (frame.empty()) return p;
    p.screen = decode_screen(frame);
    p.why = differences(p.pixels, window_picture(render_screen(p.screen), p.width, p.height, scale),
                        p.width);
    p.right = p.why.empty();
    return p;
  }

  // Polls until the window shows a right picture of `text` (any text when empty); the last
  // picture read.
  Picture wait_for_picture(const std::string& text, milliseconds timeout = picture_timeout) {
    Picture p;
    wait_until(
        [&] {
          p = read_picture();
          if (p.right && !text.empty() && p.screen.text() != text) {
            p.right = false;
            p.why = "a well-formed picture of other text";
          }
          return p.right;
        },
        timeout);
    return p;
  }

  // Polls until the window shows exactly the pixels of `kept`; the last picture read, right
  // when it does.
  Picture wait_for_pixels(const Picture& kept) {
    Picture p;
    wait_until(
        [&] {
          p = read_picture();
          if (p.pixels.empty()) return false;
          if (p.width != kept.width || p.height != kept.height) {
            p.right = false;
            p.why = "the window is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                    ", it was " + std::to_string(kept.width) + " x " + std::to_string(kept.height);
            return false;
          }
          p.why = differences(p.pixels, kept.pixels, p.width);
          p.right = p.why.empty();
          return p.right;
        },
        picture_timeout);
    return p;
  }

  // Presses Pause; the picture the paused program keeps, a right one of `text`. It is the
  // one that stays the same through four of the cursor's blink phases: until the program
  // reads the key, the cursor goes on blinking. The keyboard is given to the window first: on
  // the bare server nobody gives it back after the window was unmapped.
  Picture pause_program(const std::string& text) {
    session->focus(window);
    session->tap_keysym(XK_Pause);
    Picture kept;
    auto since = std::chrono::steady_clock::now();
    const bool still = wait_until(
        [&] {
          Picture p = read_picture();
          const auto now = std::chrono::steady_clock::now();
          if (!p.right || p.screen.text() != text || p.pixels != kept.pixels) {
            kept = std::move(p);
            since = now;
            return false;
          }
          return now - since >= still_time;
        },
        screen_timeout);
    EXPECT_TRUE(still) << "under " << manager_name() << ", no picture stayed after Pause: "
                       << (kept.right ? "the cursor went on blinking" : kept.why);
    return kept;
  }

  // Shift ends the pause and is not typed. The cursor then blinks again: the window shows a
  // right picture other than the one kept.
  void end_pause(const Picture& kept) {
    session->focus(window);
    session->tap_keysym(XK_Shift_L);
    EXPECT_TRUE(wait_until(
        [&] {
          const Picture p = read_picture();
          return p.right && p.pixels != kept.pixels;
        },
        picture_timeout))
        << "under " << manager_name() << ", the picture stayed after the pause";
  }

  void say_hi() {
    sign_up("Bob");
    command("Hi");
    expect_text("<Pilo-Bot> Why, Hello There, Bob!");
    wait_for_prompt(">  ");
  }

  // Holds the conversation; the text the window then shows, read strictly. None when the
  // program did not get that far.
  std::optional<std::string> talk_and_read(const std::function<void()>& conversation) {
    try {
      conversation();
    } catch (const std::runtime_error&) {
      ADD_FAILURE() << "under " << manager_name() << ", the program "
                    << (program->running()
                            ? "runs"
                            : "ended with " + std::to_string(*program->wait_exit(milliseconds(0))))
                    << "; it said:\n"
                    << program->error_output();
      return std::nullopt;
    }
    const Picture before = wait_for_picture("", screen_timeout);
    EXPECT_TRUE(before.right) << "under " << manager_name() << ", before any event: " << before.why
                              << "\n"
                              << first_rows(before.screen) << "saved as "
                              << save_capture(manager_name() + " before", before.pixels,
                                              before.width, before.height);
    return before.screen.text();
  }

  // On the screen: mapped, and not iconic. mutter keeps a minimised window, and one on
  // another workspace, mapped and only leaves it out of its picture; WM_STATE says so.
  bool shown() const {
    Display* display = session->display();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      return false;
    }
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                           &after, &value) == Success &&
        value != nullptr && format == 32 && count >= 1) {
      iconic = *reinterpret_cast<long*>(value) == IconicState;
    }
    if (value != nullptr) XFree(value);
    return !iconic;
  }

  // Waits until the window is shown (or hidden); false when it did not come to that.
  bool wait_shown(bool shown_wanted) {
    return wait_until([&] { return shown() == shown_wanted; }, desktop_timeout);
  }

  void send_to_root(const char* message, long data0, long data1 = 0, Window about = 0) {
    Display* display = session->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = about != 0 ? about : DefaultRootWindow(display);
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
  }

  long current_desktop() const {
    Display* display = session->display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    long desktop = -1;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &value) == Success &&
        value != nullptr && count == 1) {
      desktop = *reinterpret_cast<long*>(value);
    }
    if (value != nullptr) XFree(value);
    return desktop;
  }

  // The window goes from the screen and comes back: unmapped and mapped again, as nobody
  // else does that on the bare server.
  void unmap_and_map() {
    XUnmapWindow(session->display(), window);
    XSync(session->display(), False);
    EXPECT_TRUE(wait_shown(false)) << "the window was not unmapped";
    std::this_thread::sleep_for(away_time);
    XMapWindow(session->display(), window);
    XSync(session->display(), False);
    EXPECT_TRUE(wait_shown(true)) << "the window was not mapped again";
  }

  // A window of another client, in a colour the console never draws, over the program's
  // window for the time given. Override-redirect, so that every window manager leaves it
  // where it is put.
  void cover(milliseconds time) {
    Display* display = session->display();
    const XSession::Geometry g = session->geometry(window);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = cover_colour;
    const Window cover =
        XCreateWindow(display, DefaultRootWindow(display), g.x, g.y, static_cast<unsigned>(g.width),
                      static_cast<unsigned>(g.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    const auto mapped = std::chrono::steady_clock::now();
    // Seen on the screen, not just mapped (a compositor paints it a moment later).
    const int middle_x = g.x + g.width / 2, middle_y = g.y + g.height / 2;
    EXPECT_TRUE(wait_until(
        [&] {
          const std::vector<uint32_t> pixel =
              session->capture(DefaultRootWindow(display), middle_x, middle_y, 1, 1);
          return !pixel.empty() && pixel[0] == cover_colour;
        },
        desktop_timeout, milliseconds(5)))
        << "the cover never showed";
    std::this_thread::sleep_until(mapped + time);
    XDestroyWindow(display, cover);
    XSync(display, False);
  }

  void minimise_and_restore() {
    if (manager() == WindowManagerKind::none) return unmap_and_map();
    Display* display = session->display();
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
    // i3 has no minimise: the window stays, and the check that follows still runs.
    if (manager() != WindowManagerKind::i3) {
      EXPECT_TRUE(wait_shown(false)) << "the window was not minimised";
    }
    std::this_thread::sleep_for(away_time);
    // As a task bar restores it: the window is activated.
    send_to_root("_NET_ACTIVE_WINDOW", 2, CurrentTime, window);
    EXPECT_TRUE(wait_shown(true)) << "the window was not restored";
  }

  void switch_workspace_and_back() {
    switch (manager()) {
      case WindowManagerKind::none:
        return unmap_and_map();
      case WindowManagerKind::i3:
        // i3 names a single desktop to EWMH; its workspaces are switched by command.
        EXPECT_TRUE(session->window_manager().i3_command("workspace 2"));
        EXPECT_TRUE(wait_shown(false)) << "the window stayed on the screen";
        std::this_thread::sleep_for(away_time);
        EXPECT_TRUE(session->window_manager().i3_command("workspace 1"));
        break;
      default:
        send_to_root("_NET_CURRENT_DESKTOP", 1, CurrentTime);
        EXPECT_TRUE(wait_until([&] { return current_desktop() == 1 && !shown(); }, desktop_timeout))
            << "still on workspace " << current_desktop() << ", the window "
            << (shown() ? "shown" : "hidden");
        std::this_thread::sleep_for(away_time);
        send_to_root("_NET_CURRENT_DESKTOP", 0, CurrentTime);
        break;
    }
    EXPECT_TRUE(wait_shown(true)) << "the window did not come back";
  }

  // The window's place and size, and its frame's, for a message.
  std::string where() const {
    const XSession::Geometry g = session->geometry(window);
    const XSession::Geometry f = session->geometry(session->frame_of(window));
    std::ostringstream text;
    text << "the window is " << g.width << " x " << g.height << " at (" << g.x << ", " << g.y
         << "), its frame " << f.width << " x " << f.height << " at (" << f.x << ", " << f.y << ")";
    return text.str();
  }

  // Drags the window by its title bar, as a user moves it, by (dx, dy).
  void drag_title_bar(int dx, int dy) {
    Display* display = session->display();
    const XSession::Geometry client = session->geometry(window);
    const XSession::Geometry frame = session->geometry(session->frame_of(window));
    const int x = client.x + client.width / 3, y = (frame.y + client.y) / 2;
    constexpr int steps = 10;
    // Once its window has been minimised and on another workspace, mutter takes the first
    // press on the title bar as a click, not as the start of a drag. Past the double-click
    // time, so that the press that follows is not a double-click (which maximises).
    session->click(x, y);
    std::this_thread::sleep_for(milliseconds(600));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    for (int step = 1; step <= steps; ++step) {
      std::this_thread::sleep_for(milliseconds(20));
      XTestFakeMotionEvent(display, -1, x + dx * step / steps, y + dy * step / steps, CurrentTime);
      XSync(display, False);
    }
    std::this_thread::sleep_for(milliseconds(50));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }

  // Pushes the window so that half of it stands off the screen's right edge, then puts it
  // back where it was.
  void move_half_off_and_back() {
    Display* display = session->display();
    const XSession::Geometry before = session->geometry(window);
    const XSession::Geometry frame_before = session->geometry(session->frame_of(window));
    const std::string id = "[id=" + std::to_string(window) + "] ";
    // i3 floats the window at the frame's size times the scale; in a tile it is larger.
    const int floating_width = picture_width * scale;
    const bool tiled = before.width > floating_width;
    switch (manager()) {
      case WindowManagerKind::none:
        XMoveWindow(display, window, screen_width - before.width / 2, before.y);
        XSync(display, False);
        break;
      case WindowManagerKind::i3:
        // A tile can't move; floating, the window takes its own size and may go anywhere.
        if (tiled) {
          EXPECT_TRUE(session->window_manager().i3_command(id + "floating enable"));
        }
        EXPECT_TRUE(session->window_manager().i3_command(
            id + "move position " + std::to_string(screen_width - floating_width / 2) + " px " +
            std::to_string(before.y) + " px"));
        break;
      default:
        // mutter keeps a window that moves itself wholly on the screen; a user may drag it
        // off.
        drag_title_bar(screen_width - before.width / 2 - before.x, 0);
        break;
    }
    EXPECT_TRUE(wait_until(
        [&] {
          const XSession::Geometry g = session->geometry(window);
          return g.x < screen_width && g.x + g.width > screen_width;
        },
        desktop_timeout))
        << "the window did not go partly off the screen: " << where();
    std::this_thread::sleep_for(away_time);
    switch (manager()) {
      case WindowManagerKind::none:
        XMoveWindow(display, window, before.x, before.y);
        XSync(display, False);
        break;
      case WindowManagerKind::i3:
        EXPECT_TRUE(session->window_manager().i3_command(
            tiled ? id + "floating disable"
                  : id + "move position " + std::to_string(frame_before.x) + " px " +
                        std::to_string(frame_before.y) + " px"));
        break;
      default: {
        const XSession::Geometry now = session->geometry(window);
        drag_title_bar(before.x - now.x, before.y - now.y);
        break;
      }
    }
    // Back in a tile, i3 may draw a border of another width than the first time: the window
    // need only be tiled again, larger than the frame.
    EXPECT_TRUE(wait_until(
        [&] {
          const XSession::Geometry g = session->geometry(window);
          if (manager() == WindowManagerKind::i3 && tiled) {
            return g.width > floating_width && g.height > picture_height * scale;
          }
          return g.x == before.x && g.y == before.y && g.width == before.width &&
                 g.height == before.height;
        },
        desktop_timeout))
        << "the window did not come back to (" << before.x << ", " << before.y << "), "
        << before.width << " x " << before.height << ": " << where();
  }

  std::string name;  // the desktop's, for messages
  int screen_width = base_screen_width;
  int screen_height = base_screen_height;

  void apply(const Event& event) {
    switch (event.kind) {
      case EventKind::cover:
        return cover(event.cover_time);
      case EventKind::minimise:
        return minimise_and_restore();
      case EventKind::workspace:
        return switch_workspace_and_back();
      case EventKind::half_off:
        return move_half_off_and_back();
    }
  }
};

TEST_P(WindowPicture, StaysRightThroughDesktopEvents) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  const std::optional<std::string> talked = talk_and_read([&] { say_hi(); });
  ASSERT_TRUE(talked);
  const std::string& text = *talked;
  for (const Event& event : events) {
    SCOPED_TRACE(manager_name() + ", " + event.name);
    Picture kept;
    if (event.paused) kept = pause_program(text);
    const Picture before = read_picture();
    const bool right_before = before.right && before.screen.text() == text;
    apply(event);
    if (event.paused) {
      // Still paused: the picture from before the pause, pixel for pixel, whatever the program
      // built meanwhile (the cursor's blink phases).
      const Picture held = wait_for_pixels(kept);
      EXPECT_TRUE(held.right) << "under " << manager_name() << ", " << event.name << ": "
                              << held.why << "\n"
                              << first_rows(held.screen) << "saved as "
                              << save_capture(manager_name() + " " + event.name, held.pixels,
                                              held.width, held.height);
      end_pause(kept);
    }
    const Picture after = wait_for_picture(text);
    EXPECT_TRUE(after.right) << "under " << manager_name() << ", " << event.name << ": "
                             << after.why
                             << (right_before ? "" : " (it was wrong before this event too)")
                             << "\n"
                             << first_rows(after.screen) << "saved as "
                             << save_capture(manager_name() + " " + event.name, after.pixels,
                                             after.width, after.height);
    ASSERT_TRUE(program->running()) << "the program ended: " << program->error_output();
  }
}

// Alt+Enter on a tiling desktop: the first full-screen mode stretches the frame over the
// whole screen without smoothing (at 1280 x 800 each frame pixel is exactly 2 x 2, at
// 2560 x 1600 4 x 4, so no rounding may move a boundary), four more presses bring the window
// back where it was, at its size (1280 x 800 at scale 2), and i3's kill (WM_DELETE_WINDOW)
// ends the program with 0.
class FullScreen : public WindowPicture {};

TEST_P(FullScreen, StretchesOverTheScreenComesBackAndClosesWithZero) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  const std::optional<std::string> talked = talk_and_read([&] {
    say_hi();
    command("Add");
    answer("<Pilo-Bot> Enter 2 numbers = ", "12,30");
    expect_text("<Pilo-Bot> The sum is =  42 ");
    wait_for_prompt(">  ");
  });
  ASSERT_TRUE(talked);
  const std::string& text = *talked;
  // The frame in both of the cursor's blink phases, from a picture that shows the cursor.
  Picture windowed;
  ASSERT_TRUE(wait_until(
      [&] {
        windowed = read_picture();
        return windowed.right && windowed.screen.text() == text && windowed.screen.cursor_row != 0;
      },
      screen_timeout))
      << "no right picture with the cursor: " << windowed.why << "\n"
      << first_rows(windowed.screen);
  const XSession::Geometry windowed_place = session->geometry(window);
  if (!GetParam().tiled) {
    EXPECT_EQ(windowed_place.width, picture_width * scale);
    EXPECT_EQ(windowed_place.height, picture_height * scale);
  }
  const std::vector<uint32_t> cursor_on = render_screen(windowed.screen, true);
  const std::vector<uint32_t> cursor_off = render_screen(windowed.screen, false);

  session->tap_keysym(XK_Return, {XK_Alt_L});
  XSession::Geometry g;
  std::vector<uint32_t> seen;
  std::string why;
  const bool stretched_right = wait_until(
      [&] {
        g = session->geometry(window);
        if (g.x != 0 || g.y != 0 || g.width != screen_width || g.height != screen_height) {
          why = "the window is " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                " at (" + std::to_string(g.x) + ", " + std::to_string(g.y) + ")";
          return false;
        }
        seen = session->capture(window, g.width, g.height);
        if (seen.empty()) {
          why = "the window's pixels can't be read";
          return false;
        }
        const std::string with_cursor =
            differences(seen, stretched(cursor_on, g.width, g.height), g.width);
        const std::string without_cursor =
            differences(seen, stretched(cursor_off, g.width, g.height), g.width);
        why = with_cursor + "; without the cursor: " + without_cursor;
        return with_cursor.empty() || without_cursor.empty();
      },
      picture_timeout);
  EXPECT_TRUE(stretched_right) << "under " << manager_name() << ", after Alt+Enter: " << why
                               << "\nsaved as "
                               << save_capture(manager_name() + " stretched", seen, g.width,
                                               g.height);

  // Stretched and smooth, square pixels, square pixels and smooth, and back to the window.
  for (int press = 0; press < 4; ++press) {
    std::this_thread::sleep_for(milliseconds(400));
    session->tap_keysym(XK_Return, {XK_Alt_L});
  }
  EXPECT_TRUE(wait_until(
      [&] {
        const XSession::Geometry now = session->geometry(window);
        return now.x == windowed_place.x && now.y == windowed_place.y &&
               now.width == windowed_place.width && now.height == windowed_place.height;
      },
      desktop_timeout))
      << "the window did not come back to its place and size: " << where();
  const Picture back = wait_for_picture(text);
  EXPECT_TRUE(back.right) << "under " << manager_name() << ", back in the window: " << back.why
                          << "\n"
                          << first_rows(back.screen) << "saved as "
                          << save_capture(manager_name() + " back in the window", back.pixels,
                                          back.width, back.height);

  ASSERT_TRUE(program->running()) << "the program ended: " << program->error_output();
  EXPECT_TRUE(session->window_manager().i3_command("[id=" + std::to_string(window) + "] kill"));
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  EXPECT_EQ(program->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Tiling, FullScreen, ::testing::ValuesIn(tiling_desktops), desktop_name);

INSTANTIATE_TEST_SUITE_P(Desktops, WindowPicture, ::testing::ValuesIn(desktops), desktop_name);

}  // namespace
