// The real window under a private Xvfb: frames handed over by hand through the frame ring,
// the redraw, the full-screen cycle, size hints, the close request, Pause before a key.
// The keyboard has tests of its own (window_keys_test.cpp).
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

// GoogleTest before Xlib: Xlib's macros (None, Bool) would break GoogleTest's templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/display_frame.h"
#include "display/frame_builder.h"
#include "display/hardware_img.h"
#include "display/presentation.h"
#include "display/window.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"
#include "input/keyboard.h"
#include "input/keyboard_state.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/x11_errors.h"
#include "tests/display/gl_test_support.h"

namespace {

constexpr int frame_width = 640;
constexpr int frame_height = 400;

std::vector<uint32_t> pattern(uint32_t seed) {
  std::vector<uint32_t> pixels(static_cast<size_t>(frame_width) * frame_height);
  for (int y = 0; y < frame_height; ++y) {
    for (int x = 0; x < frame_width; ++x) {
      const uint32_t value = static_cast<uint32_t>(x * 31 + y * 17) * 2654435761u + seed;
      pixels[static_cast<size_t>(y) * frame_width + x] = 0xFF000000u | (value >> 8);
    }
  }
  return pixels;
}

// Publishes pixels as the builder would: record `index` ready under the next order, changed
// from frame `change.since` in the change's rectangle (since 0: a whole new frame). Returns
// the order.
int64_t publish(int index, const std::vector<uint32_t>& pixels, FrameChange change = {}) {
  FrameRing& ring = frame_ring();
  display_frame& frame = ring.frames[index];
  if (frame.pixels == nullptr) {
    frame.pixels = new uint32_t[pixels.size()];
    frame.capacity = static_cast<int32_t>(pixels.size() * 4);
  }
  std::memcpy(frame.pixels, pixels.data(), pixels.size() * 4);
  frame.width = frame_width;
  frame.height = frame_height;
  const int64_t order = ring.next_frame_order.fetch_add(1);
  frame.order.store(order);
  frame.change = change;
  frame.state.store(FrameState::ready);
  ring.latest_frame_order.store(order);
  return order;
}

// Paints one 8 x 16 cell of a picture a flat colour; its change as the builder reports it.
FrameChange paint_cell(std::vector<uint32_t>& pixels, int column, int row, uint32_t colour,
                       int64_t since) {
  for (int y = row * 16; y < row * 16 + 16; ++y) {
    for (int x = column * 8; x < column * 8 + 8; ++x)
      pixels[static_cast<size_t>(y) * frame_width + x] = colour;
  }
  return FrameChange{since, column * 8, row * 16, column * 8 + 7, row * 16 + 15};
}

struct Geometry {
  int width = 0, height = 0;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool opened = false;
    if (!opened) {
      int argc = 1;
      char name[] = "window_tests";
      char* argv[] = {name, nullptr};
      ASSERT_TRUE(open_window(argc, argv));
      opened = true;
      // Without a window manager the window stays where FreeGLUT asks for "anywhere",
      // (-1, -1), a pixel off the screen, where the server cannot read it back.
      XMoveWindow(window_handle().x_display, window_handle().x_window, 0, 0);
    }
    // The last test destroys the window; in the same process nothing can follow it.
    if (!window_exists()) GTEST_SKIP() << "the window was destroyed by an earlier test";
    reset_flags();
    reset_keyboard();
    reset_frame_builder();
    set_message_box_handler([this](const BoxRequest& request) {
      boxes.push_back(request.text);
      return BoxAnswer::ok;
    });
    display = window_handle().x_display;
    window = window_handle().x_window;
    settle_window();
  }
  void TearDown() override { set_message_box_handler({}); }

  // Every test starts from a window whose events so far (its map, the move above, what an
  // earlier test did to it) have all been read and answered. An Expose of the map read only
  // later, by some round trip of the test's own, would ask for a redraw the test never
  // caused. Once the server says the window is viewable, it has sent every event of the map;
  // a marker round trip brings in whatever it sent before that; the window library's loop
  // then handles them all, and the presentation takes note of them.
  void settle_window() {
    DisplayState& d = display_state();
    ASSERT_TRUE(pump_until([&] { return viewable() && !d.reshape_pending; }));
    XSync(display, False);
    ASSERT_TRUE(pump_until([&] { return XPending(display) == 0; }));
    redraw_due();
  }

  std::vector<uint32_t> window_pixels(int width = frame_width, int height = frame_height) {
    XSync(display, False);
    return read_window_pixels(display, window, width, height);
  }

  Geometry geometry() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.width, attributes.height};
  }

  // Runs the window library's loop, timers and redraws included, until `done` holds. The
  // deadline only stops a broken test; a loaded machine (sanitizers, other X servers busy)
  // may need many seconds for a first redraw, and a met condition ends the wait at once.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pump_events(20);
      if (done()) return true;
    }
    return false;
  }

  // Publishes `pixels` as a new frame and waits until it is on the screen and the window has
  // settled: in a fresh test process the window's first exposures and size report may still
  // be on their way, and each of them rightly draws once more.
  void show(int index, const std::vector<uint32_t>& pixels) {
    DisplayState& d = display_state();
    const int64_t swaps = d.swaps;
    publish(index, pixels);
    ASSERT_TRUE(pump_until([&] { return d.swaps > swaps && !d.reshape_pending && !redraw_due(); }));
    int64_t seen = -1;
    for (int round = 0; round < 20 && seen != d.swaps; ++round) {
      seen = d.swaps;
      wait_timer_rounds(5);
    }
    ASSERT_EQ(seen, d.swaps) << "the window kept redrawing";
  }

  // The display timer comes round about every 16 ms. Tests that expect no redraw count its
  // rounds instead of waiting for a time, so a loaded machine that runs no timer in that
  // time cannot make them pass.
  void wait_timer_rounds(int rounds) {
    DisplayState& d = display_state();
    const int64_t until = d.timer_rounds + rounds;
    ASSERT_TRUE(pump_until([&] { return d.timer_rounds >= until; }));
  }

  bool viewable() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  std::vector<std::string> boxes;
  Display* display = nullptr;
  unsigned long window = 0;
};

TEST_F(Window, IsCreatedUntitledAtFrameSizeAndFixedThere) {
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(display, window, &title));
  EXPECT_STREQ(title, "Untitled");
  XFree(title);
  EXPECT_TRUE(pump_until([&] { return geometry().width == 640 && geometry().height == 400; }));
  XSizeHints hints = {};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
  EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
  EXPECT_EQ(hints.min_width, 640);
  EXPECT_EQ(hints.max_width, 640);
  EXPECT_EQ(hints.min_height, 400);
  EXPECT_EQ(hints.max_height, 400);
}

TEST_F(Window, RedrawShowsTheNewestFrameOnceAndReusesItsTexture) {
  DisplayState& d = display_state();
  ASSERT_TRUE(pump_until([&] { return !d.reshape_pending; }));
  const int64_t swaps = d.swaps;
  const int64_t textures = d.textures_made;

  display_callback();
  EXPECT_EQ(d.swaps, swaps) << "nothing built yet: nothing to show";

  const auto first = pattern(1);
  publish(0, first);
  display_callback();
  EXPECT_EQ(d.swaps, swaps + 1);
  EXPECT_EQ(frame_ring().frames[0].state.load(), FrameState::displaying);
  EXPECT_EQ(first_difference(window_pixels(), first.data(), frame_width, frame_height), "");
  const int32_t handle = d.software_screen_hardware_frame;

  // A redraw that nothing made necessary (the window library merges requests) draws nothing.
  display_callback();
  EXPECT_EQ(d.swaps, swaps + 1);
  // An exposure: the server threw the window's pixels away. The same frame is drawn again,
  // from the same texture.
  XClearArea(display, window, 0, 0, 0, 0, True);
  XSync(display, False);  // the Expose is read, and seen, here
  display_callback();
  EXPECT_EQ(d.swaps, swaps + 2);
  EXPECT_EQ(d.textures_made, textures + 1);

  const auto second = pattern(2);
  publish(1, second);
  display_callback();
  EXPECT_EQ(frame_ring().frames[0].state.load(), FrameState::free);
  EXPECT_EQ(frame_ring().frames[1].state.load(), FrameState::displaying);
  EXPECT_EQ(d.textures_made, textures + 2);
  EXPECT_EQ(d.software_screen_hardware_frame, handle) << "the freed handle is used again";
  EXPECT_EQ(first_difference(window_pixels(), second.data(), frame_width, frame_height), "");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, PausedRedrawKeepsThePictureFromBeforeThePause) {
  DisplayState& d = display_state();
  ASSERT_TRUE(pump_until([&] { return !d.reshape_pending; }));
  const auto before = pattern(3);
  publish(0, before);
  display_callback();
  flags().pause_state.store(1);
  const int64_t swaps = d.swaps;
  publish(1, pattern(4));
  display_callback();
  EXPECT_EQ(d.swaps, swaps);
  EXPECT_EQ(first_difference(window_pixels(), before.data(), frame_width, frame_height), "");

  // The server threw the window's pixels away during the pause: the same picture goes to the
  // screen again, from the same texture, and the newer frame still waits.
  const int64_t textures = d.textures_made;
  XClearArea(display, window, 0, 0, 0, 0, True);
  XSync(display, False);  // the Expose is read, and seen, here
  display_callback();
  EXPECT_EQ(d.swaps, swaps + 1);
  EXPECT_EQ(d.textures_made, textures);
  EXPECT_EQ(frame_ring().frames[1].state.load(), FrameState::ready);
  EXPECT_EQ(first_difference(window_pixels(), before.data(), frame_width, frame_height), "");
}

TEST_F(Window, FullScreenCycleGoesThroughFiveStatesAndBack) {
  DisplayState& d = display_state();
  const auto pixels = pattern(5);
  publish(0, pixels);
  ASSERT_TRUE(pump_until([&] { return d.swaps > 0 && !d.reshape_pending; }));

  struct Step {
    const char* what;
    int32_t mode;
    bool smooth;
    Geometry size;
    Rect view;
    bool size_fixed;
  };
  const Step steps[] = {
      {"stretched", 1, false, {1280, 1024}, {0, 0, 1279, 1023}, false},
      {"stretched and smooth", 1, true, {1280, 1024}, {0, 0, 1279, 1023}, false},
      {"square pixels", 2, false, {1280, 1024}, {0, 112, 1279, 911}, false},
      {"square pixels and smooth", 2, true, {1280, 1024}, {0, 112, 1279, 911}, false},
      {"back to the window", 0, false, {640, 400}, {0, 0, 639, 399}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    cycle_full_screen();
    // Settled once the last size report and smoothing change are drawn: the redraw that
    // takes them in draws and swaps in the same call.
    const bool settled = pump_until([&] {
      const Geometry g = geometry();
      return d.full_screen_request == -1 && !d.reshape_pending && !d.window_changed &&
             d.full_screen_mode == step.mode && g.width == step.size.width &&
             g.height == step.size.height && d.window_width == step.size.width &&
             d.view.view_rect == step.view;
    });
    ASSERT_TRUE(settled) << "mode " << d.full_screen_mode << ", window " << d.window_width << " x "
                         << d.window_height;
    EXPECT_EQ(d.view.smooth, step.smooth);
    XSizeHints hints = {};
    long supplied = 0;
    XGetWMNormalHints(display, window, &hints, &supplied);
    EXPECT_EQ((hints.flags & PMinSize) != 0, step.size_fixed);

    const auto shown = window_pixels(step.size.width, step.size.height);
    if (step.mode == 2) {
      // Black bars above and below the picture, none inside it.
      EXPECT_EQ(shown[0], 0u);
      EXPECT_EQ(shown[111 * 1280 + 640], 0u);
      EXPECT_EQ(shown[912 * 1280 + 640], 0u);
      EXPECT_EQ(shown[1023 * 1280 + 1279], 0u);
      if (!step.smooth) {
        EXPECT_EQ(shown[112 * 1280], pixels[0] & 0xFFFFFFu);
      }
    } else if (step.mode == 1 && !step.smooth) {
      EXPECT_EQ(shown[0], pixels[0] & 0xFFFFFFu);
      EXPECT_EQ(shown[1023 * 1280 + 1279], pixels[399 * 640 + 639] & 0xFFFFFFu);
    } else if (step.mode == 0) {
      EXPECT_EQ(first_difference(shown, pixels.data(), frame_width, frame_height), "");
    }
  }
}

// The window library passes on no size that did not change, so a window manager that
// refuses a size answers with a ConfigureNotify of the size the window keeps, and the wait for
// the size ends on it. A ConfigureNotify the server sent before it had the request carries
// that size as well (a move, a notice of something earlier) and must not end the wait. Here
// the other client's event is made, then the size is asked for, then the event is read.
TEST_F(Window, ASizeRequestIsAnsweredOnlyByAnEventSentAfterIt) {
  DisplayState& d = display_state();
  show(0, pattern(80));
  struct OtherClient {
    Display* display = XOpenDisplay(nullptr);
    ~OtherClient() {
      if (display != nullptr) XCloseDisplay(display);
    }
  } other;
  ASSERT_NE(other.display, nullptr);
  const auto move_and_back = [&] {
    XMoveWindow(other.display, window, 8, 8);
    XMoveWindow(other.display, window, 0, 0);
  };
  // What a window manager sends about a window it did not resize (a synthetic event).
  const auto notice_of_the_present_size = [&] {
    XEvent notice = {};
    notice.xconfigure.type = ConfigureNotify;
    notice.xconfigure.event = window;
    notice.xconfigure.window = window;
    notice.xconfigure.width = frame_width;
    notice.xconfigure.height = frame_height;
    XSendEvent(other.display, window, False, StructureNotifyMask, &notice);
  };
  const auto nothing = [] {};
  struct Case {
    const char* what;
    std::function<void()> before_request;  // by the other client, sent before the request
    std::function<void()> after_request;   // by the other client, once the server had it
    bool still_waiting;
  };
  const Case cases[] = {
      {"a move made before the request", move_and_back, nothing, true},
      {"a notice of the present size sent before the request", notice_of_the_present_size, nothing,
       true},
      {"a refusal: the notice sent after the request", nothing, notice_of_the_present_size, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(d.reshape_pending);
    c.before_request();
    XSync(other.display, False);  // its events are on their way to the window's connection
    // The size asked for as the redraw asks for it; the round trip stands for the request.
    d.reshape_pending = true;
    d.size_request_serial = window_next_request();
    XSync(display, False);
    c.after_request();
    XSync(other.display, False);
    XSync(display, False);  // every event above is read now
    redraw_due();
    EXPECT_EQ(d.reshape_pending, c.still_waiting);
    d.reshape_pending = false;
    ASSERT_TRUE(pump_until([&] { return !redraw_due(); }));
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, CloseRequestEndsTheProgramButKeepsTheWindow) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  send_close_request(other, window);
  XCloseDisplay(other);

  EXPECT_TRUE(pump_until([] { return (flags().exit_requested.load() & 1) != 0; }));
  pump_events(200);
  EXPECT_TRUE(window_exists());
  XWindowAttributes attributes;
  EXPECT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  // The window library still draws into it.
  publish(0, pattern(6));
  display_callback();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, KeyTypedRightAfterPauseOnlyResumes) {
  Display* keys = XOpenDisplay(nullptr);
  ASSERT_NE(keys, nullptr);
  XSetInputFocus(keys, window, RevertToParent, CurrentTime);
  const KeyCode pause = XKeysymToKeycode(keys, XK_Pause);
  const KeyCode letter = XKeysymToKeycode(keys, XK_a);
  // Both keys reach the server before the window's connection is read: they are handled in
  // one pass, in the order they were typed.
  XTestFakeKeyEvent(keys, pause, True, CurrentTime);
  XTestFakeKeyEvent(keys, pause, False, CurrentTime);
  XTestFakeKeyEvent(keys, letter, True, CurrentTime);
  XTestFakeKeyEvent(keys, letter, False, CurrentTime);
  XSync(keys, False);
  XCloseDisplay(keys);

  // Releases go into the key-hit ring whatever else happens to the key.
  const auto released = [](int32_t code) {
    KeyboardState& k = keyboard_state();
    std::lock_guard<std::mutex> guard(k.lock);
    for (uint32_t i = 0; i < k.key_hit_write; ++i) {
      if (static_cast<int32_t>(k.key_hit_ring[i] & 0xFFFFFFFFu) == -code) return true;
    }
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return released('a') && released(key_pause); }));
  EXPECT_EQ(flags().pause_state.load() & 1, 0) << "the letter came after Pause: it resumes";
  EXPECT_EQ(load_relaxed(conventional_memory[0x041A]), load_relaxed(conventional_memory[0x041C]))
      << "the letter that resumed is not buffered";
}

// ---- Redraws only when the window would change ---------------------------------------------

TEST_F(Window, SameFrameIsNotDrawnAgainButEveryNewRecordIs) {
  DisplayState& d = display_state();
  FrameRing& ring = frame_ring();
  const auto first = pattern(11);
  show(0, first);
  const int64_t swaps = d.swaps;
  const int64_t textures = d.textures_made;

  // Build attempts that found nothing changed move latest_frame_order on and publish nothing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ring.latest_frame_order.store(ring.next_frame_order.fetch_add(1));
    EXPECT_FALSE(redraw_due());
    wait_timer_rounds(3);
  }
  EXPECT_EQ(d.swaps, swaps) << "the picture on the screen did not change";
  EXPECT_EQ(d.textures_made, textures);

  // A blink phase that turns publishes a copy of the last frame: a new record, drawn.
  publish(1, first);
  EXPECT_TRUE(redraw_due());
  ASSERT_TRUE(pump_until([&] { return d.swaps == swaps + 1; }));
  EXPECT_EQ(d.textures_made, textures + 1);

  const auto second = pattern(12);
  publish(2, second);
  ASSERT_TRUE(pump_until([&] { return d.swaps == swaps + 2; }));
  EXPECT_EQ(first_difference(window_pixels(), second.data(), frame_width, frame_height), "");
  wait_timer_rounds(10);
  EXPECT_EQ(d.swaps, swaps + 2);
  EXPECT_TRUE(boxes.empty());
}

// The X server keeps no pixels of a covered or unmapped window; FreeGLUT's own redraw after
// the exposure must put the unchanged frame back, though nothing asked the timer for one.
// What the screen shows is read from the root window: what a person would see.
TEST_F(Window, ExposureRepaintsTheUnchangedFrame) {
  DisplayState& d = display_state();
  auto shown = pattern(13);
  show(0, shown);

  // The other client's windows go with its connection; the window is mapped again even when
  // a check fails half-way, so the tests after this one find it as they expect.
  struct OtherClient {
    Display* display = XOpenDisplay(nullptr);
    unsigned long window = 0;
    ~OtherClient() {
      XMapWindow(display, window);
      XCloseDisplay(display);
    }
  } other{XOpenDisplay(nullptr), window};
  ASSERT_NE(other.display, nullptr);
  const auto screen = [&] {
    XSync(other.display, False);
    return read_window_pixels(other.display, DefaultRootWindow(other.display), frame_width,
                              frame_height);
  };
  constexpr uint32_t white = 0xFFFFFF;

  struct Case {
    const char* what;
    std::function<void()> hide;
    std::function<void()> reveal;
    // Paused first, with a newer frame published: the picture from before the pause comes
    // back, and the newer frame shows once the pause ends.
    bool paused = false;
  };
  unsigned long cover = 0;
  const auto cover_window = [&] {
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(other.display, DefaultScreen(other.display));
    cover = XCreateWindow(other.display, DefaultRootWindow(other.display), 0, 0, 700, 450, 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(other.display, cover);
  };
  const auto uncover = [&] { XDestroyWindow(other.display, cover); };
  const auto unmap = [&] { XUnmapWindow(other.display, window); };
  const auto map = [&] { XMapWindow(other.display, window); };
  const Case cases[] = {
      {"covered by another window and uncovered", cover_window, uncover},
      {"unmapped and mapped again", unmap, map},
      {"covered and uncovered while paused", cover_window, uncover, true},
      {"unmapped and mapped again while paused", unmap, map, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t textures = d.textures_made;
    std::vector<uint32_t> newer;
    if (c.paused) {
      flags().pause_state.store(1);
      const int next = (displayed_frame(frame_ring()) + 1) % 3;
      newer = pattern(16 + next);
      publish(next, newer);
    }
    c.hide();
    XSync(other.display, False);
    ASSERT_TRUE(pump_until([&] { return screen()[0] == white || !viewable(); }));
    wait_timer_rounds(3);
    const int64_t swaps = d.swaps;
    c.reveal();
    XSync(other.display, False);
    EXPECT_TRUE(pump_until([&] {
      return d.swaps > swaps &&
             first_difference(screen(), shown.data(), frame_width, frame_height).empty();
    })) << first_difference(screen(), shown.data(), frame_width, frame_height);
    EXPECT_EQ(d.textures_made, textures) << "the same frame, the same texture";
    EXPECT_FALSE(redraw_due());
    if (c.paused) {
      flags().pause_state.store(0);
      EXPECT_TRUE(pump_until([&] {
        return first_difference(screen(), newer.data(), frame_width, frame_height).empty();
      })) << "after the pause: "
          << first_difference(screen(), newer.data(), frame_width, frame_height);
      shown = newer;
    }
  }
}

TEST_F(Window, FramePublishedDuringAPauseShowsWhenThePauseEnds) {
  DisplayState& d = display_state();
  const auto before = pattern(14);
  show(0, before);
  flags().pause_state.store(1);
  const int64_t swaps = d.swaps;
  const auto during = pattern(15);
  publish(1, during);
  wait_timer_rounds(5);
  EXPECT_EQ(frame_ring().frames[1].state.load(), FrameState::ready) << "it waits for the end";
  EXPECT_EQ(d.swaps, swaps) << "nothing is presented while paused";
  EXPECT_EQ(first_difference(window_pixels(), before.data(), frame_width, frame_height), "");

  // No new frame comes; the one published during the pause still reaches the screen.
  flags().pause_state.store(0);
  ASSERT_TRUE(pump_until([&] { return d.swaps == swaps + 1; }));
  EXPECT_EQ(first_difference(window_pixels(), during.data(), frame_width, frame_height), "");
  wait_timer_rounds(5);
  EXPECT_EQ(d.swaps, swaps + 1);
}

// ---- A new frame puts only what changed on the screen --------------------------------------

// The texture takes only the changed rectangle, and where the back buffer keeps the last
// picture only that rectangle is drawn and presented. The screen must show exactly what a
// full redraw would, through every way the chain of changes can break.
TEST_F(Window, ChangedCellsReachTheScreenAsAFullRedrawWould) {
  DisplayState& d = display_state();
  // A window's first present swaps, which leaves no picture in the back buffer; the picture
  // after it is presented by a copy where the driver can, and then the buffer keeps it.
  show(0, pattern(30));
  auto pixels = pattern(31);
  show(1, pixels);
  const int64_t textures = d.textures_made;
  const int64_t updated = d.textures_updated;
  const int64_t partial = d.partial_redraws;
  const int64_t copies = window_handle().copies;
  int64_t shown = frame_ring().latest_frame_order.load();
  int index = 1;
  auto next_index = [&] { return index = (index + 1) % 3; };
  auto expect_on_screen = [&](const char* step) {
    ASSERT_TRUE(pump_until([&] { return d.presented_frame_order == shown && !redraw_due(); }))
        << step;
    EXPECT_EQ(first_difference(window_pixels(), pixels.data(), frame_width, frame_height), "")
        << step;
  };

  // A cursor blinking and letters typed, one cell each, across the screen.
  const struct {
    int column, row;
  } cells[] = {{3, 2}, {4, 2}, {79, 0}, {0, 24}, {79, 24}, {40, 12}};
  for (const auto& cell : cells) {
    const FrameChange change = paint_cell(pixels, cell.column, cell.row, 0xFF00A0F0u, shown);
    shown = publish(next_index(), pixels, change);
    expect_on_screen("one cell");
  }
  EXPECT_EQ(d.textures_made, textures) << "every one went into the texture in place";
  EXPECT_EQ(d.textures_updated, updated + 6);
  // Every server the tests run on copies: each cell is drawn and copied alone.
  EXPECT_TRUE(window_back_buffer_holds_last_picture());
  EXPECT_EQ(d.partial_redraws, partial + 6) << "the back buffer keeps the last picture";
  EXPECT_EQ(window_handle().copies, copies + 6);

  // Two frames built between two redraws: the second changed from one never shown.
  const FrameChange skipped = paint_cell(pixels, 10, 5, 0xFFFFFF00u, shown);
  const int64_t unseen = publish(next_index(), pixels, skipped);
  const FrameChange after_skip = paint_cell(pixels, 11, 5, 0xFFFF00FFu, unseen);
  shown = publish(next_index(), pixels, after_skip);
  expect_on_screen("a frame skipped");
  EXPECT_EQ(d.textures_made, textures + 1) << "a chain broken goes the long way";

  // A change published during a pause waits for its end. An exposure in the pause presents
  // the picture from before it again, whole; the change after the pause builds on that.
  flags().pause_state.store(1);
  const std::vector<uint32_t> before_pause = pixels;
  const int64_t shown_before_pause = shown;
  shown = publish(next_index(), pixels, paint_cell(pixels, 20, 8, 0xFF102030u, shown));
  const int64_t swaps_before_exposure = d.swaps;
  XClearArea(display, window, 0, 0, 0, 0, True);
  ASSERT_TRUE(pump_until([&] { return d.swaps > swaps_before_exposure && !redraw_due(); }));
  EXPECT_EQ(d.presented_frame_order, shown_before_pause);
  EXPECT_EQ(first_difference(window_pixels(), before_pause.data(), frame_width, frame_height), "");
  flags().pause_state.store(0);
  expect_on_screen("published during a pause");
  shown = publish(next_index(), pixels, paint_cell(pixels, 21, 8, 0xFF405060u, shown));
  expect_on_screen("the change after the pause");
  EXPECT_TRUE(boxes.empty());
}

// At scale 2 the window grows to 1280 x 800, and each changed cell reaches it as a 16 x 32
// block, copied where the driver can (every server the tests run on can), as the whole
// picture magnified would show it. Back at scale 1 the window is the frame's size again.
TEST_F(Window, AtScaleTwoChangedCellsReachTheScreenAsWholeBlocks) {
  DisplayState& d = display_state();
  const auto at_size = [&](int width, int height) {
    return pump_until([&] {
      const Geometry g = geometry();
      return g.width == width && g.height == height && !d.reshape_pending && !redraw_due();
    });
  };

  d.window_scale = 2;
  show(0, pattern(40));
  ASSERT_TRUE(at_size(2 * frame_width, 2 * frame_height));
  auto pixels = pattern(41);
  show(1, pixels);
  int64_t shown = frame_ring().latest_frame_order.load();
  const int64_t partial = d.partial_redraws;
  const int64_t copies = window_handle().copies;
  int index = 1;
  const struct { int column, row; } cells[] = {{3, 2}, {79, 0}, {0, 24}, {79, 24}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(::testing::Message() << "cell " << cell.column << ", " << cell.row);
    const FrameChange change = paint_cell(pixels, cell.column, cell.row, 0xFF00A0F0u, shown);
    index = (index + 1) % 3;
    shown = publish(index, pixels, change);
    ASSERT_TRUE(pump_until([&] { return d.presented_frame_order == shown && !redraw_due(); }));
    EXPECT_EQ(first_difference(window_pixels(2 * frame_width, 2 * frame_height),
                               magnified(pixels, frame_width, frame_height, 2).data(),
                               2 * frame_width, 2 * frame_height),
              "");
  }
  EXPECT_EQ(d.partial_redraws, partial + 4) << "each cell drawn alone";
  EXPECT_EQ(window_handle().copies, copies + 4) << "and copied";

  d.window_scale = 1;
  show((index + 1) % 3, pixels);
  ASSERT_TRUE(at_size(frame_width, frame_height));
  EXPECT_EQ(first_difference(window_pixels(), pixels.data(), frame_width, frame_height), "");
  EXPECT_TRUE(boxes.empty());
}

// ---- Every published frame is drawn within one timer cycle ---------------------------------

struct PhaseProbe {
  std::vector<uint32_t> pixels;
  int index = 0;
  int64_t order = 0;        // of the frame published; 0 until then
  int64_t timer_round = 0;  // display timer rounds begun when it was published
};
PhaseProbe* phase_probe = nullptr;

void publish_probe(int) {
  PhaseProbe& p = *phase_probe;
  p.order = publish(p.index, p.pixels);
  p.timer_round = display_state().timer_rounds;
}

// The display timer asks for a redraw only when a new frame is there, and decides after its
// 4 ms pause. A frame published anywhere in the cycle, in the pause, just after the decision,
// during or just after the redraw, must be on the screen by the end of the next round: it
// never waits for a later frame or event.
TEST_F(Window, AFrameIsOnTheScreenWithinOneTimerCycleWhenEverItIsPublished) {
  DisplayState& d = display_state();
  show(0, pattern(40));
  PhaseProbe probe;
  phase_probe = &probe;
  auto expect_drawn_in_time = [&](const std::string& phase) {
    ASSERT_TRUE(pump_until([&] {
      return probe.order != 0 && d.presented_frame_order >= probe.order;
    })) << phase;
    EXPECT_LE(d.presented_in_round, probe.timer_round + 1) << phase;
    probe.order = 0;
    wait_timer_rounds(2);
  };

  // From a timer of our own, 0 to 20 ms after a display timer round began: every point of the
  // 12 + 4 ms cycle and the redraw in it.
  for (int offset = 0; offset <= 20; ++offset) {
    probe.pixels = pattern(41 + offset);
    probe.index = 1 + offset % 2;
    const int64_t round = d.timer_rounds;
    ASSERT_TRUE(pump_until([&] { return d.timer_rounds > round; }));
    glutTimerFunc(static_cast<unsigned>(offset), publish_probe, 0);
    expect_drawn_in_time("published " + std::to_string(offset) + " ms into a round");
  }

  // Inside the timer's own pause, before it decides.
  static bool publish_in_pause = false;
  set_sleep_hook([](uint32_t ms) {
    if (publish_in_pause && ms == 4) {
      publish_in_pause = false;
      publish_probe(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  probe.pixels = pattern(70);
  probe.index = 1;
  publish_in_pause = true;
  expect_drawn_in_time("published during the timer's pause");
  set_sleep_hook(nullptr);
  phase_probe = nullptr;
}

// ---- X protocol errors end nothing --------------------------------------------------------

// A request about a window that is gone, from a thread of its own on a connection of its own,
// as the lock-state and screen-reader threads have: the error reaches the process's handler
// on that thread. Returns whether a trap around the request caught it.
bool ask_about_a_gone_window(bool trapped) {
  Display* other = XOpenDisplay(nullptr);
  if (other == nullptr) return false;
  const ::Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(other, gone);
  XSync(other, False);
  bool caught = false;
  {
    std::optional<X11ErrorTrap> trap;
    if (trapped) trap.emplace(other);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    XGetWindowProperty(other, gone, XA_WM_NAME, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &value);
    if (value != nullptr) XFree(value);
    caught = trap && trap->failed() && trap->error_code() == BadWindow;
  }
  XCloseDisplay(other);
  return caught;
}

// Xlib's own handler would print the error and end the process from that thread, under the
// window's loop. One the program did not expect is written once on stderr, and one a trap
// expects is the trap's alone; either way the window goes on presenting frames.
TEST_F(Window, AProtocolErrorOnAnotherThreadIsReportedOnceAndEndsNothing) {
  DisplayState& d = display_state();
  show(0, pattern(60));
  struct Case {
    const char* what;
    bool trapped;
    int lines;            // on stderr
    uint64_t unexpected;  // errors that reached the handler uncaught
  };
  const Case cases[] = {
      {"a first error of its kind", false, 1, 1},
      {"the same kind again", false, 0, 1},
      {"an error a trap expects", true, 0, 0},
  };
  int index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t unexpected = x11_unexpected_errors();
    ::testing::internal::CaptureStderr();
    bool caught = false;
    std::thread([&] { caught = ask_about_a_gone_window(c.trapped); }).join();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(caught, c.trapped);
    EXPECT_EQ(x11_unexpected_errors() - unexpected, c.unexpected);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.lines) << errors;
    if (c.lines == 1) {
      EXPECT_EQ(errors.rfind("pilo-bot: X error ", 0), 0u) << errors;
      EXPECT_NE(errors.find("X_GetProperty"), std::string::npos) << errors;
    }
    const auto next = pattern(61 + index);
    show(index, next);
    index = (index + 1) % 3;
    EXPECT_EQ(first_difference(window_pixels(), next.data(), frame_width, frame_height), "");
  }
  EXPECT_GT(d.swaps, 0);
}

// The driver's back buffer takes the window's size at the first drawing after a swap and
// keeps it through the copies since. A copy beyond it makes the driver read past its end: on a
// server without MIT-SHM that ends the process (the kernel refuses the write, Xlib takes the
// connection for lost). Wherever the buffer's size, the window's as the picture was begun and
// as it is presented, and the size drawn for disagree, or the window's size moved in between
// and came back, the back buffer is swapped whole instead; a picture begun at a new size swaps
// first, and its drawing makes the buffer fit.
// Each time the next frame then shows whole at the window's own size again.
TEST_F(Window, NoCopyReachesBeyondTheBackBufferASwapPresentsInstead) {
  DisplayState& d = display_state();
  constexpr WindowSize frame{frame_width, frame_height};
  constexpr WindowSize large{frame_width + 160, frame_height + 100};
  constexpr WindowSize small{frame_width - 80, frame_height - 100};
  constexpr WindowSize swapped{};
  // What happens before the present, in order, with no event read in between. A picture is
  // begun at the size presented; its drawing is where the driver takes the window's size
  // after a swap.
  enum class Step { swap, unswapped, to_large, to_small, to_frame, begin, draw };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    WindowSize presented;
    WindowSize buffer_after;  // swapped: 0 x 0
  };
  const Case cases[] = {
      {"grown under copies, presented at its new size with no picture begun",
       {Step::to_large},
       large,
       swapped},
      {"grown under copies, a picture begun and drawn at its new size",
       {Step::to_large, Step::begin, Step::draw},
       large,
       large},
      {"shrunk after a swap while a picture was drawn",
       {Step::swap, Step::begin, Step::to_small, Step::draw},
       frame,
       swapped},
      {"shrunk after a swap as a picture was begun, its size back by the present",
       {Step::swap, Step::to_small, Step::begin, Step::draw, Step::to_frame},
       frame,
       swapped},
      // Both looks at the window find the size presented; the driver drew at the small one.
      {"shrunk after a swap as a picture was begun and back before it is presented",
       {Step::swap, Step::begin, Step::to_small, Step::draw, Step::to_frame},
       frame,
       swapped},
      {"shrunk under copies while a picture was drawn and back before it is presented",
       {Step::begin, Step::to_small, Step::draw, Step::to_frame},
       frame,
       swapped},
      // The driver's buffer has the size the window had as the context was made current.
      {"a new window grown by its window manager before its first picture (an i3 tile)",
       {Step::unswapped, Step::to_large, Step::begin, Step::draw},
       large,
       swapped},
  };
  const auto resize = [&](WindowSize size) {
    XResizeWindow(display, window, static_cast<unsigned>(size.width),
                  static_cast<unsigned>(size.height));
    XSync(display, False);
  };
  // A window's first present swaps; the pictures after it go by copies, as on every server the
  // tests run on, and each case starts from a buffer those copies kept.
  show(2, pattern(69));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show(index, pattern(70 + index));
    index = (index + 1) % 3;
    ASSERT_EQ(window_handle().buffer, frame) << "the picture before it was presented by a copy";
    const uint64_t unexpected = x11_unexpected_errors();
    ::testing::internal::CaptureStderr();
    for (const Step step : c.steps) {
      switch (step) {
        case Step::swap:
          swap_window_buffers();
          break;
        case Step::unswapped:
          window_handle().buffer = {};
          window_handle().swapped = false;
          break;
        case Step::to_large:
          resize(large);
          break;
        case Step::to_small:
          resize(small);
          break;
        case Step::to_frame:
          resize(frame);
          break;
        case Step::begin:
          start_window_picture(c.presented.width, c.presented.height);
          break;
        case Step::draw:
          glClear(GL_COLOR_BUFFER_BIT);
          break;
      }
    }
    present_window(Rect{0, 0, c.presented.width - 1, c.presented.height - 1}, c.presented.width,
                   c.presented.height);
    XSync(display, False);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(window_handle().buffer.width, c.buffer_after.width);
    EXPECT_EQ(window_handle().buffer.height, c.buffer_after.height);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(x11_unexpected_errors(), unexpected);

    // The window follows the frame again, and the next frame shows whole.
    const auto next = pattern(80 + index);
    publish(index, next);
    index = (index + 1) % 3;
    ASSERT_TRUE(pump_until([&] {
      return d.window_width == frame_width && d.window_height == frame_height && !redraw_due() &&
             first_difference(window_pixels(), next.data(), frame_width, frame_height).empty();
    })) << first_difference(window_pixels(), next.data(), frame_width, frame_height);
  }
  EXPECT_TRUE(boxes.empty());
}

// Keep this test last: the window is gone afterwards.
TEST_F(Window, NothingCallsTheWindowLibraryAfterItDestroyedTheWindow) {
  DisplayState& d = display_state();
  publish(0, pattern(7));
  ASSERT_TRUE(pump_until([&] { return d.swaps > 0 && !d.reshape_pending; }));
  const int64_t swaps = d.swaps;
  // What FreeGLUT does with a close request that got past the interceptor. From here on
  // there is no current window; the window itself goes at the end of the next loop pass.
  glutDestroyWindow(glutGetWindow());
  // A request to the window library now would make FreeGLUT end this process with code 1.
  display_timer_callback(0);
  EXPECT_TRUE(pump_until([] { return !window_exists(); }));
  EXPECT_NE(flags().exit_requested.load() & 1, 0) << "closing still ends the program";
  // Keys may still be queued, and new frames keep coming.
  publish(1, pattern(8));
  display_timer_callback(0);
  pump_events(200);
  EXPECT_EQ(d.swaps, swaps);
}

}  // namespace
