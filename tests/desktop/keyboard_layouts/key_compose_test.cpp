// Composition by the desktop's rules, with no X server: key symbols in, characters out.
#include "desktop/keyboard_layouts/key_compose.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/scoped_environment.h"

namespace {

constexpr uint32_t focus_lost = 0;  // in a key list: the window loses the keyboard here

// What a row of key presses types, as the window does with the composer's steps.
std::string typed(KeyComposer& composer, const std::vector<uint32_t>& keys) {
  std::string text;
  for (const uint32_t key : keys) {
    if (key == focus_lost) {
      composer.reset();
      continue;
    }
    const KeyComposer::Step step = composer.feed(key);
    char32_t character = 0;
    if (step.result == KeyComposer::Result::not_composing) character = keysym_character(key);
    if (step.result == KeyComposer::Result::composed) character = step.character;
    if (character != 0) append_utf8(text, character);
  }
  return text;
}

struct Sequence {
  const char* name;
  std::vector<uint32_t> keys;
  const char* types;  // UTF-8
};

// clang-format off
const Sequence sequences[] = {
  {"plain letter",                 {XKB_KEY_a},                                  "a"},
  {"dead acute, e",                {XKB_KEY_dead_acute, XKB_KEY_e},              "é"},
  {"dead acute, Shift, E",         {XKB_KEY_dead_acute, XKB_KEY_Shift_L, XKB_KEY_E}, "É"},
  {"dead diaeresis, u",            {XKB_KEY_dead_diaeresis, XKB_KEY_u},          "ü"},
  {"dead grave, a",                {XKB_KEY_dead_grave, XKB_KEY_a},              "à"},
  {"dead tilde, n",                {XKB_KEY_dead_tilde, XKB_KEY_n},              "ñ"},
  {"dead circumflex, o",           {XKB_KEY_dead_circumflex, XKB_KEY_o},         "ô"},
  {"dead acute, space",            {XKB_KEY_dead_acute, XKB_KEY_space},          "'"},
  {"dead diaeresis, space",        {XKB_KEY_dead_diaeresis, XKB_KEY_space},      "\""},
  {"dead grave, space",            {XKB_KEY_dead_grave, XKB_KEY_space},          "`"},
  {"dead tilde, space",            {XKB_KEY_dead_tilde, XKB_KEY_space},          "~"},
  {"dead circumflex, space",       {XKB_KEY_dead_circumflex, XKB_KEY_space},     "^"},
  {"Compose s s",                  {XKB_KEY_Multi_key, XKB_KEY_s, XKB_KEY_s},    "ß"},
  {"Compose 1 2",                  {XKB_KEY_Multi_key, XKB_KEY_1, XKB_KEY_2},    "½"},
  {"Compose L -",                  {XKB_KEY_Multi_key, XKB_KEY_L, XKB_KEY_minus}, "£"},
  {"no result: the sequence and the key go, as in X",
                                   {XKB_KEY_dead_acute, XKB_KEY_b, XKB_KEY_c},   "c"},
  {"focus lost between",           {XKB_KEY_dead_acute, focus_lost, XKB_KEY_e},  "e"},
  {"composed, then a plain key",   {XKB_KEY_dead_acute, XKB_KEY_e, XKB_KEY_e},   "ée"},
};
// clang-format on

TEST(KeyComposer, DeadKeysAndComposeInEveryLocale) {
  // The C locale of a fresh machine, UTF-8 locales, and one that has no rules of its own.
  for (const char* locale :
       {"C", "POSIX", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "xx_YY.UTF-8"}) {
    KeyComposer composer(locale);
    ASSERT_TRUE(composer.has_rules()) << locale;
    for (const Sequence& s : sequences) {
      composer.reset();
      EXPECT_EQ(typed(composer, s.keys), s.types) << locale << ": " << s.name;
    }
  }
}

// The user's own rules win, as on the desktop.
TEST(KeyComposer, ReadsTheUsersComposeFile) {
  const std::string path = ::testing::TempDir() + "pilo_compose_test";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("<Multi_key> <x> <y> : \"\\302\\243\" sterling\n", file);  // £
  std::fclose(file);
  std::optional<KeyComposer> composer;
  {
    ScopedEnvironment environment;
    environment.set("XCOMPOSEFILE", path.c_str());
    composer.emplace("C");
  }
  std::remove(path.c_str());
  EXPECT_EQ(typed(*composer, {XKB_KEY_Multi_key, XKB_KEY_x, XKB_KEY_y}), "£");
}

TEST(KeyComposer, CharacterOfEveryKindOfKeySymbol) {
  struct Case {
    const char* name;
    uint32_t keysym;
    char32_t character;
  };
  const Case cases[] = {
      {"Latin-1 letter", XKB_KEY_udiaeresis, U'ü'},
      {"Greek letter", XKB_KEY_Greek_alpha, U'α'},
      {"Unicode key symbol", 0x1000000 + 0x1E9E, U'ẞ'},
      {"euro", XKB_KEY_EuroSign, U'€'},
      {"Enter", XKB_KEY_Return, U'\r'},
      {"keypad Enter", XKB_KEY_KP_Enter, U'\r'},
      {"Backspace", XKB_KEY_BackSpace, U'\b'},
      {"keypad 5", XKB_KEY_KP_5, U'5'},
      {"F1 types nothing", XKB_KEY_F1, 0},
      {"Shift types nothing", XKB_KEY_Shift_L, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keysym_character(c.keysym), c.character) << c.name;
}

// What a key stands for with Ctrl or Alt, by the keymap's groups: the cases of a Latin layout
// keep their own symbol, a non-Latin one takes the first Latin group's letter, and one with no
// Latin group at all the letter of the key's place on a US keyboard.
TEST(ShortcutLetter, ChosenAsDesktopToolkitsChooseIt) {
  struct Case {
    const char* name;
    std::vector<uint32_t> symbols;  // the key's first level in each group
    uint32_t latin_groups;          // bit n: group n is a Latin one
    size_t active_group;
    const char* position;  // the key's XKB name; nullptr: must not be asked
    uint32_t letter;       // 0: the key keeps its own symbol
  };
  const Case cases[] = {
      {"us: a", {XKB_KEY_a}, 0b1, 0, nullptr, 0},
      {"us: semicolon", {XKB_KEY_semicolon}, 0b1, 0, nullptr, 0},
      {"fr: comma, on the US M key, stays", {XKB_KEY_comma}, 0b1, 0, nullptr, 0},
      {"fr,us on fr: comma stays", {XKB_KEY_comma, XKB_KEY_m}, 0b11, 0, nullptr, 0},
      {"us,ru on ru: ef is a", {XKB_KEY_a, XKB_KEY_Cyrillic_ef}, 0b01, 1, nullptr, XKB_KEY_a},
      {"ru,us: ef is a", {XKB_KEY_Cyrillic_ef, XKB_KEY_a}, 0b10, 0, nullptr, XKB_KEY_a},
      {"ru,fr: ef is French's q", {XKB_KEY_Cyrillic_ef, XKB_KEY_q}, 0b10, 0, nullptr, XKB_KEY_q},
      {"ru,us: a capital in the Latin group",
       {XKB_KEY_Cyrillic_ef, XKB_KEY_A},
       0b10,
       0,
       nullptr,
       XKB_KEY_a},
      {"us,ru on ru: ha, on the US [ key, stays",
       {XKB_KEY_bracketleft, XKB_KEY_Cyrillic_ha},
       0b01,
       1,
       nullptr,
       0},
      {"ru: ef by its place", {XKB_KEY_Cyrillic_ef}, 0, 0, "AC01", XKB_KEY_a},
      {"ru: ya by its place", {XKB_KEY_Cyrillic_ya}, 0, 0, "AB01", XKB_KEY_z},
      {"gr: pi by its place", {XKB_KEY_Greek_pi}, 0, 0, "AD10", XKB_KEY_p},
      {"gr: semicolon on the Q key", {XKB_KEY_semicolon}, 0, 0, "AD01", XKB_KEY_q},
      {"ru: 2 holds no letter", {XKB_KEY_2}, 0, 0, "AE02", 0},
      {"ru: a place the server cannot name", {XKB_KEY_Cyrillic_ef}, 0, 0, "", 0},
      {"ru: Enter is not asked for its place", {XKB_KEY_Return}, 0, 0, nullptr, 0},
      {"ru: F1 is not asked for its place", {XKB_KEY_F1}, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const ShortcutKey key{c.symbols, c.latin_groups, c.active_group};
    const uint32_t letter = shortcut_letter(key, [&] {
      asked = true;
      return std::string(c.position != nullptr ? c.position : "AC01");
    });
    EXPECT_EQ(letter, c.letter) << c.name;
    EXPECT_EQ(asked, c.position != nullptr) << c.name;
  }
}

TEST(ShortcutLetter, LettersOfTheUsKeyboardByPlace) {
  struct Case {
    const char* key_name;
    uint32_t letter;
  };
  const Case cases[] = {
      {"AD01", XKB_KEY_q}, {"AD10", XKB_KEY_p},
      {"AD11", 0},         {"AC01", XKB_KEY_a},
      {"AC09", XKB_KEY_l}, {"AC10", 0},
      {"AB01", XKB_KEY_z}, {"AB07", XKB_KEY_m},
      {"AB08", 0},         {"AC00", 0},
      {"AE01", 0},         {"LSGT", 0},
      {"AC1", 0},          {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(us_letter_at(c.key_name), c.letter) << c.key_name;
}

}  // namespace
