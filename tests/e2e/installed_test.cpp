// What an installed desktop program owes its desktop before anyone types: --help and
// --version without a display, and a window that a window manager can name and show with
// its icon from the moment it takes the window over.
// x_session.h first: it brings GoogleTest in before Xlib's macros.
#include "tests/e2e/x_session.h"

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/program_test.h"

namespace {

using std::chrono::seconds;

// ---- Without a display ------------------------------------------------------------------

// The program started with no display in its environment, once it has ended.
struct Finished {
  std::optional<int> exit_code;  // none when it did not end by itself in time
  std::string output, errors;
};

Finished run_without_display(const std::vector<std::string>& arguments) {
  ProgramProcess program(program_under_test(), "", arguments);
  Finished finished;
  finished.exit_code = program.wait_exit(seconds(10));
  finished.output = program.output();
  finished.errors = program.error_output();
  return finished;
}

struct OptionRun {
  const char* name;
  std::vector<std::string> arguments;
  const char* output_start;  // the whole output for --version
  bool whole_output;
};

void PrintTo(const OptionRun& c, std::ostream* out) {
  *out << c.name;
}

class WithoutADisplay : public ::testing::TestWithParam<OptionRun> {};

TEST_P(WithoutADisplay, AnswersAndEndsWithZero) {
  const OptionRun& c = GetParam();
  const Finished f = run_without_display(c.arguments);
  EXPECT_EQ(f.exit_code, 0) << f.errors;
  EXPECT_EQ(f.errors, "");
  if (c.whole_output) {
    EXPECT_EQ(f.output, c.output_start);
  } else {
    EXPECT_EQ(f.output.rfind(c.output_start, 0), 0u) << f.output;
  }
}

// clang-format off
const OptionRun option_runs[] = {
  {"Version",                {"--version"},                      "pilo-bot " PILO_BOT_VERSION "\n", true},
  {"Help",                   {"--help"},                         "Usage: pilo-bot [OPTION]...\n",   false},
  // A display named on the command line is not opened either.
  {"AfterTheDisplayOption",  {"-display", ":97", "--version"},   "pilo-bot " PILO_BOT_VERSION "\n", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Options, WithoutADisplay, ::testing::ValuesIn(option_runs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WithoutADisplayAtAll, TheProgramSaysSoInOneLineAndEndsWithOne) {
  const Finished f = run_without_display({});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.errors, "pilo-bot: failed to open display ''\n");
}

// ---- As a window manager takes the window over --------------------------------------------

// The icon at 16, 32 and 48 pixels: light grey glyph pixels on an opaque black tile whose
// rounded corners let the title bar through.
void expect_window_icons(const std::vector<XSession::Icon>& icons) {
  ASSERT_EQ(icons.size(), 3u) << "_NET_WM_ICON images";
  const int sizes[] = {16, 32, 48};
  for (size_t i = 0; i < icons.size(); ++i) {
    const XSession::Icon& icon = icons[i];
    EXPECT_EQ(icon.width, sizes[i]);
    EXPECT_EQ(icon.height, sizes[i]);
    ASSERT_EQ(icon.argb.size(), static_cast<size_t>(icon.width) * icon.height);
    EXPECT_LT(icon.argb.front() >> 24, 0xFFu) << icon.width << " px: the corner is not round";
    int glyph = 0, tile = 0;
    for (const uint32_t pixel : icon.argb) {
      glyph += pixel == 0xFFAAAAAA;
      tile += pixel == 0xFF000000;
    }
    EXPECT_GT(glyph, icon.width) << icon.width << " px: no prompt on the tile";
    EXPECT_GT(tile, glyph) << icon.width << " px: no tile";
  }
}

// This test is the window manager: it holds the root window's redirection, so the program's
// map becomes a request it answers, after looking at what the window carries by then.
TEST(AsAWindowManagerSeesIt, ClassAndIconAreThereWhenTheWindowAsksToBeMapped) {
  XSession session;
  Display* manager = XOpenDisplay(session.display_name().c_str());
  ASSERT_NE(manager, nullptr);
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
  XSync(manager, False);

  ProgramProcess program(program_under_test(), session);
  Window asked = 0;
  wait_until(
      [&] {
        while (XPending(manager) > 0) {
          XEvent event;
          XNextEvent(manager, &event);
          if (event.type == MapRequest) asked = event.xmaprequest.window;
        }
        return asked != 0 || !program.running();
      },
      seconds(20));
  ASSERT_NE(asked, 0u) << "no map request; the program said:\n" << program.error_output();

  XClassHint hint{};
  ASSERT_NE(XGetClassHint(manager, asked, &hint), 0) << "no WM_CLASS yet";
  EXPECT_STREQ(hint.res_name, "pilo-bot");
  EXPECT_STREQ(hint.res_class, "Pilo-Bot");
  XFree(hint.res_name);
  XFree(hint.res_class);
  expect_window_icons(XSession::read_icons(manager, asked));

  // Mapped as asked, and the program goes on as under any window manager.
  XMapWindow(manager, asked);
  XSync(manager, False);
  XCloseDisplay(manager);
  EXPECT_NE(session.wait_for_window(program, "Untitled", seconds(20)), 0u)
      << program.error_output();
}

// Under openbox, the window as the title bar and the task list read it.
TEST(UnderAWindowManager, TheRunningWindowCarriesItsIcon) {
  XSession session(true);
  ProgramProcess program(program_under_test(), session);
  const Window window = session.wait_for_window(program, "Untitled", seconds(20));
  ASSERT_NE(window, 0u) << program.error_output();
  expect_window_icons(session.icons(window));
}

}  // namespace
