// Typing in the user's own keyboard layout, as a person would: the real program in a private
// Xvfb, bare and under openbox, the layout set with setxkbmap, each character typed on the
// key and level the layout has it, and the screen read back from the window's pixels.
// Accented letters show as the console's code page draws them, dead keys and Compose
// compose, and a character the code page lacks types nothing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/e2e/program_test.h"
#include "tests/scoped_environment.h"

namespace {

// The parameter: true under openbox.
class Layouts : public ProgramTest<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override { open_session(GetParam()); }

  // Row r as UTF-8, so that expectations read as what the user sees.
  std::string row_text(int r) { return cp437_to_utf8(screen().row(r)); }

  ScopedEnvironment environment;  // for the program started next
};

// The sign-up on a German keyboard in a UTF-8 locale, with an input method configured that
// does not run: the name is typed and greeted as typed. Then the layout changes under the
// running program and a dead key composes at once.
TEST_P(Layouts, GermanNameIsGreetedAsTyped) {
  environment.set("LC_ALL", "C.UTF-8");
  environment.set("XMODIFIERS", "@im=ibus");
  ASSERT_TRUE(session->set_layout("de"));
  launch();
  sign_up("J\xFCrgen");  // Latin-1 bytes are key symbols: ü is XK_udiaeresis
  command("Hi");
  expect_text("<Pilo-Bot> Why, Hello There, J\x81rgen!");

  ASSERT_TRUE(session->set_layout("us -variant intl"));
  const int row = wait_for_prompt(">  ");
  ASSERT_TRUE(session->type_keysyms({XK_J, XK_o, XK_s, XK_dead_acute, XK_e}));
  const bool seen = wait_until([&] { return row_text(row) == ">  José"; }, screen_timeout);
  EXPECT_TRUE(seen) << last.text();
}

// One table of (layout, keys) -> what the prompt row shows, in the C locale of a fresh
// machine. The program starts on a US keyboard; every case switches the layout while it
// runs. Each line is erased with Backspace before the next.
TEST_P(Layouts, EveryLayoutTypesWhatItsKeysSay) {
  environment.set("LC_ALL", "C");
  environment.set("XMODIFIERS", nullptr);
  ASSERT_TRUE(session->set_layout("us"));
  launch();
  sign_up("Ann");
  struct Case {
    const char* layout;  // setxkbmap's arguments
    std::vector<unsigned long> keysyms;
    const char* shows;                  // UTF-8, after the prompt
    std::vector<unsigned long> held{};  // modifiers held down while the keys are typed
  };
  const char* const intl = "us -variant intl";
  // clang-format off
  const Case cases[] = {
    {"de", {XK_adiaeresis, XK_odiaeresis, XK_udiaeresis, XK_ssharp, XK_Adiaeresis,
            XK_Odiaeresis, XK_Udiaeresis},                                      "äöüßÄÖÜ"},
    {"de", {XK_J, XK_udiaeresis, XK_r, XK_g, XK_e, XK_n},                      "Jürgen"},
    {"de", {XK_a, XK_at, XK_b},  /* AltGr+Q; AltGr is not Alt */                "a@b"},
    {"de", {XK_a, XK_EuroSign, XK_b},  /* the code page has no euro */          "ab"},
    {"fr", {XK_eacute, XK_egrave, XK_agrave, XK_ccedilla},                     "éèàç"},
    {"fr", {XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9, XK_0},         "1234567890"},
    {intl, {XK_dead_acute, XK_e, XK_dead_diaeresis, XK_u, XK_dead_grave, XK_a,
            XK_dead_tilde, XK_n, XK_dead_circumflex, XK_o},                     "éüàñô"},
    {intl, {XK_dead_acute, XK_space, XK_dead_diaeresis, XK_space, XK_dead_grave, XK_space,
            XK_dead_tilde, XK_space, XK_dead_circumflex, XK_space},             "'\"`~^"},
    {intl, {XK_J, XK_o, XK_s, XK_dead_acute, XK_e},                             "José"},
    {intl, {XK_O, XK_dead_acute, XK_space, XK_N, XK_e, XK_i, XK_l},             "O'Neil"},
    {intl, {XK_a, XK_dead_acute, XK_b, XK_c},  /* no result: b goes, as in X */ "ac"},
    {"us -option compose:menu",
           {XK_Multi_key, XK_s, XK_s, XK_Multi_key, XK_1, XK_2},                "ß½"},
    {"gb", {XK_sterling},                                                       "£"},
    {"es", {XK_ntilde, XK_Ntilde, XK_questiondown, XK_exclamdown},             "ñÑ¿¡"},
    {"gr", {XK_Greek_alpha, XK_Greek_pi, XK_Greek_SIGMA, XK_Greek_beta},       "απΣß"},
    // AltGr keeps its level with Ctrl held too, on a layout with no Latin letters as on
    // German: Ctrl+AltGr+Q is no Ctrl+Q there.
    {"gr", {XK_periodcentered},  /* AltGr+Q */                                  "·",
           {XK_Control_L}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.shows);
    ASSERT_TRUE(session->set_layout(c.layout));
    const int row = wait_for_prompt(">  ");
    for (const unsigned long modifier : c.held)
      session->press_keysym(modifier, true);
    const bool typed = session->type_keysyms(c.keysyms);
    for (const unsigned long modifier : c.held)
      session->press_keysym(modifier, false);
    ASSERT_TRUE(typed) << "a key is missing from the layout";
    const std::string expected = std::string(">  ") + c.shows;
    const bool seen = wait_until([&] { return row_text(row) == expected; }, screen_timeout);
    EXPECT_TRUE(seen) << "row " << row << " shows \"" << cp437_to_utf8(last.row(row)) << "\"";
    for (size_t i = 0; i < characters_in(c.shows); ++i)
      session->tap_keysym(XK_BackSpace);
    ASSERT_TRUE(wait_until([&] { return screen().prompt_row(">  ") == row; }, screen_timeout))
        << last.text();
  }

  // AZERTY's digits are shifted: Shift+é, comma, Shift+" is 2,3.
  ASSERT_TRUE(session->set_layout("fr"));
  wait_for_prompt(">  ");
  ASSERT_TRUE(session->type_keysyms({XK_A, XK_d, XK_d, XK_Return}));
  wait_for_prompt("<Pilo-Bot> Enter 2 numbers = ");
  ASSERT_TRUE(session->type_keysyms({XK_2, XK_comma, XK_3, XK_Return}));
  expect_text("<Pilo-Bot> The sum is =  5 ");
}

INSTANTIATE_TEST_SUITE_P(Servers, Layouts, ::testing::Values(false, true), server_name);

}  // namespace
