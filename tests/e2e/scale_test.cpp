// Where the window's scale comes from, end to end: --scale, else GDK_SCALE, else Xft.dpi as
// `xrdb -merge` sets it, lowered to what fits the screen; and the values the program refuses
// before any window opens. Each picture read must be made of whole blocks and be the picture
// of its text, magnified.
// program_test.h first: it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/program_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/display/gl_test_support.h"
#include "tests/e2e/screen_reader.h"
#include "tests/scoped_environment.h"

namespace {

using std::chrono::milliseconds;

struct SourceCase {
  const char* name;
  WindowManagerKind manager;
  const char* screen;     // Xvfb's
  const char* xft_dpi;    // merged into the resources with xrdb, nullptr for none
  const char* gdk_scale;  // in the program's environment, nullptr for none
  std::vector<std::string> arguments;
  int scale;          // the window is 640 x 400 times this
  std::string error;  // what the program says on stderr, "" for nothing
};

void PrintTo(const SourceCase& c, std::ostream* out) {
  *out << c.name;
}

std::string not_fitting(int asked, const char* area, int used) {
  return "pilo-bot: --scale " + std::to_string(asked) + " does not fit the screen's work area of " +
         area + "; using " + std::to_string(used) + "\n";
}

constexpr auto none = WindowManagerKind::none;
constexpr auto openbox = WindowManagerKind::openbox;
constexpr auto i3 = WindowManagerKind::i3;
constexpr const char* large = "2560x1600x24";

// clang-format off
const SourceCase source_cases[] = {
  {"NothingSaid",               none,    large,          nullptr, nullptr, {},               1, ""},
  {"XftDpi192",                 none,    large,          "192",   nullptr, {},               2, ""},
  {"XftDpi192UnderOpenbox",     openbox, large,          "192",   nullptr, {},               2, ""},
  {"XftDpi144UnderI3",          i3,      large,          "144",   nullptr, {},               2, ""},
  {"XftDpi120",                 none,    large,          "120",   nullptr, {},               1, ""},
  {"GdkScale3",                 none,    large,          nullptr, "3",     {},               3, ""},
  {"GdkScaleOverXftDpi",        none,    large,          "288",   "2",     {},               2, ""},
  {"GdkScaleNotWholeIsIgnored", none,    large,          "192",   "1.5",   {},               2, ""},
  {"ScaleOneOverXftDpi192",     none,    large,          "192",   nullptr, {"--scale", "1"}, 1, ""},
  {"ScaleOneOverGdkScale2",     openbox, large,          nullptr, "2",     {"--scale=1"},    1, ""},
  {"Scale4On1600x1000",         none,    "1600x1000x24", nullptr, nullptr, {"--scale", "4"}, 2,
   not_fitting(4, "1600 x 1000", 2)},
  {"Scale3WithItsFrameOn1920x1200", openbox, "1920x1200x24", nullptr, nullptr, {"--scale", "3"}, 2,
   not_fitting(3, "1920 x 1200", 2)},
  {"Scale3On1920x1200",         none,    "1920x1200x24", nullptr, nullptr, {"--scale", "3"}, 3, ""},
  {"XftDpi288LoweredSilently",  none,    "1600x1000x24", "288",   nullptr, {},               2, ""},
};
// clang-format on

class ScaleSources : public ProgramTest<::testing::TestWithParam<SourceCase>> {
 protected:
  // Merges the resource into the server's, as a desktop's settings do at login.
  void merge_xft_dpi(const char* dpi) {
    const std::string path = ::testing::TempDir() + "pilo_resources_" + std::to_string(::getpid()) +
                             "_" + session->display_name().substr(1);
    std::ofstream(path) << "Xft.dpi:\t" << dpi << "\n";
    const std::string command =
        "DISPLAY=" + session->display_name() + " timeout 20 xrdb -nocpp -merge " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::remove(path.c_str());
  }

  // The whole window, read once it shows the user-name prompt: whole blocks, and the picture
  // of that text magnified, pixel for pixel.
  void expect_the_prompt_in_blocks() {
    const int width = frame_width * scale, height = frame_height * scale;
    std::string why;
    ScreenText text;
    const bool right = wait_until(
        [&] {
          const std::vector<uint32_t> pixels = session->capture(window, width, height);
          const std::vector<uint32_t> frame =
              frame_of_blocks(pixels, frame_width, frame_height, scale, why);
          if (frame.empty()) return false;
          text = decode_screen(frame);
          if (text.prompt_row(username_prompt) != 1) {
            why = "no user-name prompt on row 1";
            return false;
          }
          if (magnified(render_screen(text), frame_width, frame_height, scale) != pixels) {
            why = "the pixels are not the picture of the text they show";
            return false;
          }
          return true;
        },
        screen_timeout);
    EXPECT_TRUE(right) << why << "\n" << text.text();
  }
};

TEST_P(ScaleSources, GiveTheWindowItsSize) {
  const SourceCase& c = GetParam();
  session = std::make_unique<XSession>(c.manager, c.screen);
  if (c.xft_dpi != nullptr) {
    ASSERT_NO_FATAL_FAILURE(merge_xft_dpi(c.xft_dpi));
  }
  ScopedEnvironment environment;
  environment.set("GDK_SCALE", c.gdk_scale);
  ASSERT_NO_FATAL_FAILURE(
      launch(std::make_unique<ProgramProcess>(program_under_test(), *session, c.arguments)));
  scale = c.scale;
  const XSession::Geometry g = session->geometry(window);
  EXPECT_EQ(g.width, frame_width * c.scale);
  EXPECT_EQ(g.height, frame_height * c.scale);
  expect_the_prompt_in_blocks();
  EXPECT_EQ(program->error_output(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleSources, ::testing::ValuesIn(source_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// -geometry +X+Y places the window at its scaled size: the window itself on the bare server,
// its frame under openbox. Read before anyone moves it (the harness would place a window of
// the bare server in the corner).
class GeometryAtScale : public ProgramTest<::testing::TestWithParam<bool>> {};

TEST_P(GeometryAtScale, PlacesTheWindow) {
  session = std::make_unique<XSession>(GetParam() ? openbox : none, large);
  program = std::make_unique<ProgramProcess>(
      program_under_test(), *session,
      std::vector<std::string>{"--scale", "2", "-geometry", "+300+200"});
  XSession::Geometry g;
  const bool placed = wait_until(
      [&] {
        window = session->find_window("Untitled");
        if (window == 0) return false;
        g = session->geometry(session->frame_of(window));
        const XSession::Geometry client = session->geometry(window);
        return g.x == 300 && g.y == 200 && client.width == 1280 && client.height == 800;
      },
      screen_timeout);
  EXPECT_TRUE(placed) << "the window stands at (" << g.x << ", " << g.y << "), "
                      << session->geometry(window).width << " x "
                      << session->geometry(window).height;
}

INSTANTIATE_TEST_SUITE_P(Servers, GeometryAtScale, ::testing::Values(false, true), server_name);

// A scale that is no whole number from 1 to 8 stops the program with 2 and one line, before
// any window opens.
class RefusedScale : public ProgramTest<> {};

TEST_F(RefusedScale, EndsWithTwoAndOneLineBeforeAnyWindow) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string wants = "pilo-bot: --scale takes a whole number from 1 to 8";
  const Case cases[] = {
      {{"--scale", "0"}, wants + ", not '0'\n"},
      {{"--scale", "9"}, wants + ", not '9'\n"},
      {{"--scale", "-1"}, wants + ", not '-1'\n"},
      {{"--scale", "2.5"}, wants + ", not '2.5'\n"},
      {{"--scale", ""}, wants + ", not ''\n"},
      {{"--scale="}, wants + ", not ''\n"},
      {{"--scale", "large"}, wants + ", not 'large'\n"},
      {{"--scale"}, wants + "\n"},
  };
  open_session();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProgramProcess refused(program_under_test(), *session, c.arguments);
    EXPECT_EQ(refused.wait_exit(screen_timeout), 2);
    EXPECT_EQ(refused.error_output(), c.error);
    EXPECT_EQ(session->find_window("Untitled"), 0u);
  }
}

}  // namespace
