// The whole display path in a process of its own: show_page builds frames of the known page
// with the real builder, makes textures of them and presents them in its window. These tests
// look at that window from outside, as the user would: its pixels, its size after Alt+Enter,
// and how the process ends when the window is closed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/display_frame.h"
#include "tests/display/gl_test_support.h"
#include "tests/display/known_page.h"

extern char** environ;

namespace {

struct WindowSize {
  int width = 0, height = 0;
};

constexpr int frame_width = 640;
constexpr int frame_height = 400;

// The frame the builder makes of the known page, built here in the same way.
std::vector<uint32_t> expected_frame() {
  make_first_screen();
  fill_known_page(*display_image());
  build_software_frame();
  const FrameRing& ring = frame_ring();
  for (const display_frame& frame : ring.frames) {
    if (frame.state.load() == FrameState::ready) {
      return std::vector<uint32_t>(frame.pixels, frame.pixels + frame_width * frame_height);
    }
  }
  return {};
}

// The window is looked at while its process may destroy it at any moment: a request about a
// window that just went fails with BadWindow, which must not end the test process.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// The deadline only stops a broken test; a met condition ends the wait at once.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ShowPage : public ::testing::Test {
 protected:
  void SetUp() override {
    expected = expected_frame();
    ASSERT_EQ(expected.size(), static_cast<size_t>(frame_width * frame_height));
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(ignore_x_errors);
    stderr_path = ::testing::TempDir() + "show_page_stderr_" + std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char program[] = SHOW_PAGE_PATH;
    char* argv[] = {program, nullptr};
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(wait_for([&] { return (window = find_window()) != 0; }))
        << "no window \"Untitled\" appeared";
    // Without a window manager the window sits at (-1, -1), one pixel off the screen.
    XMoveWindow(display, window, 0, 0);
    XSync(display, False);
  }

  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (display != nullptr) XCloseDisplay(display);
    unlink(stderr_path.c_str());
  }

  // The top-level window named "Untitled" that is mapped.
  Window find_window() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        XWindowAttributes attributes;
        if (std::strcmp(name, "Untitled") == 0 &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  WindowSize geometry() {
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.width, attributes.height};
  }

  std::vector<uint32_t> pixels(int width, int height) {
    XSync(display, False);
    return read_window_pixels(display, window, width, height);
  }

  bool shows_expected_frame() {
    return first_difference(pixels(frame_width, frame_height), expected.data(), frame_width,
                            frame_height) == "";
  }

  std::string child_stderr() {
    std::ifstream in(stderr_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void press_alt_enter() {
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode enter = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, enter, True, CurrentTime);
    XTestFakeKeyEvent(display, enter, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
  }

  std::vector<uint32_t> expected;
  Display* display = nullptr;
  Window window = 0;
  pid_t child = -1;
  std::string stderr_path;
};

TEST_F(ShowPage, WindowShowsTheBuilderFramePixelForPixel) {
  ASSERT_TRUE(wait_for([&] { return shows_expected_frame(); })) << first_difference(
      pixels(frame_width, frame_height), expected.data(), frame_width, frame_height);
}

TEST_F(ShowPage, ClosingTheWindowEndsTheProcessWithCodeZeroAndKeepsTheWindowUntilThen) {
  ASSERT_TRUE(wait_for([&] { return shows_expected_frame(); }));
  send_close_request(display, window);
  // show_page waits 300 ms before it ends; the window must stay as long as the process
  // runs. The window is looked for before the process. An exiting process closes its X
  // connection a moment before it can be reaped, so a window that is gone counts as gone
  // early only when the process still runs well after that (the 300 ms wait makes an early
  // loss far longer than this margin).
  constexpr auto exit_margin = std::chrono::milliseconds(150);
  std::optional<std::chrono::steady_clock::time_point> missing_since;
  bool went_early = false;
  int status = 0;
  const bool ended = wait_for([&] {
    const bool shown = find_window() != 0;
    if (waitpid(child, &status, WNOHANG) == child) return true;
    const auto now = std::chrono::steady_clock::now();
    if (shown) {
      missing_since.reset();
    } else if (!missing_since) {
      missing_since = now;
    } else if (now - *missing_since > exit_margin) {
      went_early = true;
    }
    return false;
  });
  ASSERT_TRUE(ended) << "show_page did not end";
  child = -1;
  EXPECT_FALSE(went_early) << "the window went at the close request";
  ASSERT_TRUE(WIFEXITED(status)) << child_stderr();
  EXPECT_EQ(WEXITSTATUS(status), 0) << child_stderr();
  EXPECT_EQ(child_stderr().find("freeglut"), std::string::npos) << child_stderr();
}

TEST_F(ShowPage, AltEnterCyclesFiveStatesAndComesBackToTheWindow) {
  ASSERT_TRUE(wait_for([&] { return shows_expected_frame(); }));
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  const uint32_t blue = 0x0000AA;  // background of row 1
  struct Step {
    const char* what;
    int width, height;
    std::function<bool(const std::vector<uint32_t>&)> looks_right;
  };
  const Step steps[] = {
      {"stretched", 1280, 1024,
       [&](const std::vector<uint32_t>& shown) { return shown[0] == blue; }},
      {"stretched and smooth", 1280, 1024,
       [&](const std::vector<uint32_t>& shown) { return shown[0] == blue; }},
      {"square pixels: bars above and below", 1280, 1024,
       [&](const std::vector<uint32_t>& shown) {
         return shown[0] == 0 && shown[111 * 1280] == 0 && shown[112 * 1280] == blue &&
                shown[1023 * 1280] == 0;
       }},
      {"square pixels and smooth", 1280, 1024,
       [&](const std::vector<uint32_t>& shown) {
         return shown[0] == 0 && shown[112 * 1280] == blue;
       }},
      {"the window again", 640, 400,
       [&](const std::vector<uint32_t>& shown) {
         return first_difference(shown, expected.data(), frame_width, frame_height) == "";
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    press_alt_enter();
    const bool settled = wait_for([&] {
      const WindowSize g = geometry();
      return g.width == step.width && g.height == step.height &&
             step.looks_right(pixels(step.width, step.height));
    });
    const WindowSize g = geometry();
    ASSERT_TRUE(settled) << "window " << g.width << " x " << g.height;
  }
  EXPECT_EQ(child_stderr().find("freeglut"), std::string::npos) << child_stderr();
}

}  // namespace
