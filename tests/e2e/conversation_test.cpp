// End-to-end: the real program in a real window under Xvfb, typed at through XTest and read
// back from the window's pixels.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/e2e/program_test.h"

// After x_session.h, which orders Xlib after GoogleTest.
#include <X11/Xutil.h>

namespace {

using std::chrono::milliseconds;

// StartupWMClass of the desktop entry that the package installs.
std::string desktop_entry_wm_class() {
  // A file that cannot be opened makes the first getline fail, so a missing entry and an entry
  // without the key both give an empty string. The first matching line wins, and the value is the
  // rest of that line as it stands, spaces included.
  std::ifstream entry(PILO_DESKTOP_ENTRY);
  const std::string key = "StartupWMClass=";
  for (std::string line; std::getline(entry, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return {};
}

// Common fixture: each test starts with its own display session and a freshly launched program at
// the sign-up. The session has to exist before the launch, because the program needs a display to
// open its window on.
class BotWindow : public ProgramTest<> {
 protected:
  void SetUp() override {
    open_session();
    launch();
  }

  // Signs up, goes through every command and ends the program.
  void converse_through_every_command() {
    sign_up("Ann", "secret");
    EXPECT_EQ(last.row(2), command_list_row_2);
    EXPECT_EQ(last.row(3), ">");

    command("Hi");
    expect_text("<Pilo-Bot> Why, Hello There, Ann!");
    command("Hello");
    // The first greeting is still on the screen, so a search for the text alone would succeed at
    // once. The row tells them apart: "Hi" is typed on row 3 and answered on row 4, "Hello" is
    // typed on row 5 and answered on row 6.
    expect_screen(
        [](const ScreenText& s) { return s.row(6) == "<Pilo-Bot> Why, Hello There, Ann!"; },
        "the second greeting");

    command("Add");
    answer("<Pilo-Bot> Enter 2 numbers = ", "2,3");
    // A number that is not negative is printed with a blank in the place of its sign, hence two
    // spaces before 5 here and a single one before -3 below.
    expect_text("<Pilo-Bot> The sum is =  5 ");
    command("Subtract");
    answer("<Pilo-Bot> Enter 2 numbers = ", "2,5");
    expect_text("<Pilo-Bot> The difference is = -3 ");
    command("Multiply");
    answer("<Pilo-Bot> Enter 2 numbers = ", "4,2.5");
    expect_text("<Pilo-Bot> The product is =  10 ");
    command("Divide");
    answer("<Pilo-Bot> Enter 2 numbers = ", "7,2");
    answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "D");
    expect_text("<Pilo-Bot> The decimal quotient is =  3.5 ");
    expect_text("<Pilo-Bot> And the remainder is =  1 ");
    command("Divide");
    // A negative dividend shows which way the quotient is rounded: -7 / 2 is -3.5, cut toward zero
    // to -3, and the remainder takes the dividend's sign, since -3 * 2 + -1 = -7. Rounding down
    // would give -4 and 1.
    answer("<Pilo-Bot> Enter 2 numbers = ", "-7,2");
    answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "ND");
    expect_text("<Pilo-Bot> The non-decimal quotient is = -3 ");
    expect_text("<Pilo-Bot> And the remainder is = -1 ");
    command("Divide");
    answer("<Pilo-Bot> Enter 2 numbers = ", "1,1");
    // The choice is case-sensitive: a lower-case d is refused, not taken as D.
    answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "d");
    expect_text("<Pilo-Bot> Invalid response for decimal choice.");

    command("Clear");
    // The whole layout is awaited in one capture. The empty row 4 matters, because it held output
    // before and shows that the old text is gone.
    expect_screen(
        [](const ScreenText& s) {
          return s.row(1) == command_list_row_1 && s.row(2) == command_list_row_2 &&
                 s.row(3) == ">" && s.row(4).empty();
        },
        "a cleared screen with the command list");

    command("Alph");
    expect_text("Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj Kk Ll Mm Nn Oo Pp Qq Rr Ss Tt Uu Vv Ww Xx Yy Zz");
    command("Morse");
    expect_text("Z = --..");
    EXPECT_TRUE(last.contains("L = .-..    Single Space = Letter Separator")) << last.text();
    EXPECT_TRUE(last.contains("K = -.-     / = Word Separator")) << last.text();

    command("hi");  // commands are case-sensitive: nothing is printed
    wait_for_prompt(">  ");
    EXPECT_NE(last.row(24), "<Pilo-Bot> Why, Hello There, Ann!");

    command("Ter");
    answer("<Pilo-Bot> TerON or TerOFF? Response: ", "TerOFF");
    expect_text("<Pilo-Bot> Termination message setting updated to: TerOFF");
    command("Terminate");
    expect_screen([](const ScreenText& s) { return s.row(25) == "Press any key to continue"; },
                  "the closing prompt");
    // Where the message is enabled it is already on the screen when the closing prompt appears, as
    // the other Terminate tests show, so its absence from this same capture is conclusive.
    EXPECT_FALSE(last.contains("<Pilo-Bot> Terminated")) << last.text();

    session->type_text("x");
    EXPECT_EQ(program->wait_exit(screen_timeout), 0);
  }
};

TEST_F(BotWindow, FullConversationThroughEveryCommand) {
  converse_through_every_command();
}

// On a display without MIT-SHM (ssh -X, a container with an IPC namespace of its own) the
// driver sends every picture over the connection, each copy of the changed cells included.
class BotWindowWithoutSharedMemory : public BotWindow {
 protected:
  void SetUp() override {
    // Builds the session itself and does not call the base SetUp, which would open an ordinary one
    // through open_session().
    session = std::make_unique<XSession>(WindowManagerKind::none, XvfbServer::default_screen,
                                         XvfbSharedMemory::absent);
    launch();
  }
};

TEST_F(BotWindowWithoutSharedMemory, FullConversationThroughEveryCommand) {
  converse_through_every_command();
}

// At scale 2 the window is 1280 x 800, and every read of it must be made of 2 x 2 blocks.
class ScaledBotWindow : public BotWindow {
 protected:
  void SetUp() override {
    open_session();
    // This must agree with the --scale argument below: one tells the test how to read the pixels,
    // the other tells the program how to draw them.
    scale = 2;
    launch(std::make_unique<ProgramProcess>(program_under_test(), *session,
                                            std::vector<std::string>{"--scale", "2"}));
  }
};

TEST_F(ScaledBotWindow, FullConversationThroughEveryCommand) {
  const XSession::Geometry g = session->geometry(window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);
  converse_through_every_command();
}

// tools/test.sh runs this one against the installed package as well (/usr/bin/pilo-bot).
TEST_F(BotWindow, ShortConversationAsInstalled) {
  // A desktop finds the window's entry through WM_CLASS; the title bar and the task list show
  // the window's own icon. Both are set before the window is mapped, the title a moment
  // before them.
  XClassHint hint{};
  // A fatal assertion, because without the property the two pointers in hint stay null and the
  // strings below could not be built from them.
  ASSERT_TRUE(wait_until([&] { return XGetClassHint(session->display(), window, &hint) != 0; },
                         screen_timeout))
      << "the window has no WM_CLASS";
  // Xlib allocated both strings and the caller must release them, so they are copied before the
  // XFree calls.
  const std::string name = hint.res_name, class_name = hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(name, "pilo-bot");
  EXPECT_EQ(class_name, desktop_entry_wm_class());
  const std::vector<XSession::Icon> icons = session->icons(window);
  // Fatal as well, since the lines below index three elements. The order counts too: the icons are
  // expected from the smallest to the largest.
  ASSERT_EQ(icons.size(), 3u) << "_NET_WM_ICON images";
  EXPECT_EQ(icons[0].width, 16);
  EXPECT_EQ(icons[1].width, 32);
  EXPECT_EQ(icons[2].width, 48);

  // Start-up moved into the executable's folder, wherever it was started from.
  const auto folder = std::filesystem::canonical(program_under_test()).parent_path();
  // The kernel's cwd link holds a resolved path, which is why the program's path is made canonical
  // before its folder is taken. The link can be read only while the process lives, so this comes
  // before the conversation that ends it.
  const auto cwd =
      std::filesystem::read_symlink("/proc/" + std::to_string(program->pid()) + "/cwd");
  EXPECT_EQ(cwd, folder);

  sign_up("Kim", "pw");
  command("Hi");
  expect_text("<Pilo-Bot> Why, Hello There, Kim!");
  command("Terminate");
  expect_screen([](const ScreenText& s) { return s.row(25) == "Press any key to continue"; },
                "the closing prompt");
  EXPECT_EQ(last.row(6), "<Pilo-Bot> Terminated");
  session->type_text("q");
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

TEST_F(BotWindow, UpdateLogPadsToThePrintZoneAndWrapsTheDate) {
  sign_up("Bo", "pw");
  command("Update Log");
  expect_text("Date: 26/6/2025");
  const std::string first =
      "<Pilo-Bot> Pilo v1.0 Alpha - Added Signup system and Update Log command";
  // The text is 71 characters long and the date 15. The date is expected whole at the start of row
  // 5, not split across the two rows.
  EXPECT_EQ(last.row(4), first);
  EXPECT_EQ(last.row(5), "Date: 26/6/2025");
}

TEST_F(BotWindow, HelpScrollsThePrintAreaAndKeepsTheBottomRow) {
  sign_up("Cy", "pw");
  // Each Help prints 17 rows (four of its lines wrap), so the second one scrolls rows 1-24.
  command("Help");
  command("Help");
  // The first Help is typed on row 3 and fills rows 4 to 20; the second is typed on row 21 and
  // would reach row 38, with the prompt on row 39. Keeping that prompt on row 24 takes a scroll of
  // 15 rows, which puts the wrapped last help line on rows 22 and 23.
  expect_screen(
      [](const ScreenText& s) {
        return s.row(24) == ">" && s.row(22).rfind("Ter - Typing in TerON", 0) == 0;
      },
      "the last help line above the prompt on row 24");
  EXPECT_EQ(last.row(23), "inated. Typing in TerOFF disables the 'terminated' message.");
  EXPECT_TRUE(last.row(25).empty()) << last.text();
  EXPECT_NE(last.row(1), command_list_row_1) << "the print area did not scroll";
}

TEST_F(BotWindow, InvalidTerThenTerminateEndsWithoutTheMessage) {
  sign_up("Di", "pw");
  command("Ter");
  // The setting is case-sensitive as well. The refused answer still has an effect: Terminate
  // prints its message when Ter was never used, but not after this.
  answer("<Pilo-Bot> TerON or TerOFF? Response: ", "teron");
  expect_text("<Pilo-Bot> Invalid Ter setting.");
  command("Terminate");
  expect_screen([](const ScreenText& s) { return s.row(25) == "Press any key to continue"; },
                "the closing prompt");
  EXPECT_FALSE(last.contains("<Pilo-Bot> Terminated"));
  session->tap_keysym(XK_space);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

TEST_F(BotWindow, TerminateRightAfterSignUpSaysTerminated) {
  sign_up("Ed", "pw");
  command("Terminate");
  expect_screen([](const ScreenText& s) { return s.row(25) == "Press any key to continue"; },
                "the closing prompt");
  EXPECT_EQ(last.row(4), "<Pilo-Bot> Terminated");
  session->tap_keysym(XK_Return);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

TEST_F(BotWindow, ClosingTheWindowAtThePromptExitsWithZero) {
  sign_up("Flo", "pw");
  wait_for_prompt(">  ");
  session->request_close(window);
  bool prompt_seen = false;
  // The result is ignored on purpose, as the loop serves to watch the screen until the program
  // ends. The predicate returns false after each capture to keep polling, and remembers whether
  // the closing prompt was seen in any of them.
  wait_until(
      [&] {
        if (!program->running()) return true;
        const ScreenText s = decode_screen(session->capture(window, frame_width, frame_height));
        prompt_seen = prompt_seen || s.contains("Press any key to continue");
        return false;
      },
      screen_timeout);
  // The loop has already waited up to screen_timeout for the exit, so a short wait is enough to
  // collect the status.
  EXPECT_EQ(program->wait_exit(milliseconds(100)), 0);
  EXPECT_FALSE(prompt_seen);
}

// One key combination that ends the program: keysym is tapped while modifier is held, and name
// labels the test case.
struct EndingKey {
  const char* name;
  unsigned long keysym;
  unsigned long modifier;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EndingKey. Without it a failure would show the struct as raw bytes.
void PrintTo(const EndingKey& key, std::ostream* out) {
  *out << key.name;
}

class EndingKeys : public BotWindow, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(EndingKeys, EndTheProgramWithZero) {
  // Leaves the program in the middle of the sign-up, so the keys are tried before any command
  // prompt exists.
  answer(username_prompt, "Gus");
  session->tap_keysym(GetParam().keysym, {GetParam().modifier});
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

// The last argument turns each name into part of the test's name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Keys, EndingKeys,
                         ::testing::Values(EndingKey{"AltF4", XK_F4, XK_Alt_L},
                                           EndingKey{"CtrlBreak", XK_Break, XK_Control_L}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BotWindow, PauseHoldsTheProgramUntilTheNextKey) {
  sign_up("Hal", "pw");
  wait_for_prompt(">  ");
  session->tap_keysym(XK_Pause);
  session->type_text("x");  // only resumes; it is not typed
  // Had the x reached the input line, the command would read "xAlph" and the alphabet would not be
  // printed.
  session->type_text("Alph\n");
  expect_text("Aa Bb Cc");
  EXPECT_TRUE(last.contains(">  Alph")) << last.text();
  EXPECT_FALSE(last.contains("xAlph")) << last.text();
}

TEST_F(BotWindow, DivisionByZeroEndsThroughTheRealDialog) {
  sign_up("Ivy", "pw");
  command("Divide");
  // The divisor 0.5 is not zero for the decimal quotient, 5 / 0.5 = 10, so that line still prints.
  // The failure comes in the remainder step, after its label is already on the screen.
  answer("<Pilo-Bot> Enter 2 numbers = ", "5,0.5");
  answer("<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ", "D");
  expect_text("<Pilo-Bot> The decimal quotient is =  10 ");
  expect_text("<Pilo-Bot> And the remainder is = ");
  Window dialog = 0;
  // Fatal, because the code below would otherwise send focus and keys to window 0.
  ASSERT_TRUE(wait_until(
      [&] {
        dialog = session->find_window("Critical Error");
        return dialog != 0;
      },
      screen_timeout))
      << "no dialog appeared; the program said:\n"
      << program->error_output();
  EXPECT_TRUE(program->running());
  // The box may take a moment to map and take keys; press Return until it closes.
  wait_until(
      [&] {
        // Focus is set again in each round, since a key goes to the focused window and an earlier
        // attempt may have come before the box could take it.
        session->focus(dialog);
        session->tap_keysym(XK_Return);
        return !program->running();
      },
      screen_timeout);
  EXPECT_EQ(program->wait_exit(screen_timeout), 0);
}

TEST_F(BotWindow, PasswordIsMaskedAndSignUpRepeatsOnText) {
  answer(username_prompt, "Jo");
  password = "hidden";
  answer("Enter Password (ONLY LETTERS): ", "hidden");
  // One asterisk stands for each typed character, six for "hidden".
  expect_text("Enter Password (ONLY LETTERS): ******");
  expect_text("Initialization complete. Press Enter to Continue");
  session->type_text("no\n");
  // Text at the continue step starts the sign-up again without clearing the screen.
  wait_for_prompt(username_prompt);
  // This line comes from the first pass, so finding it beside the new username prompt shows that
  // the screen was kept.
  EXPECT_TRUE(last.contains("Initializing - Pilo-Zoru1.0_Alpha"));
  session->type_text("Jo\n");
  answer("Enter Password (ONLY LETTERS): ", "hidden");
  expect_text("Initialization complete. Press Enter to Continue");
  // An empty line is what completes the sign-up; the command list then takes over row 1.
  session->type_text("\n");
  expect_screen([](const ScreenText& s) { return s.row(1) == command_list_row_1; },
                "the command list");
}

}  // namespace
