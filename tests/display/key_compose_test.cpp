// Composition by the desktop's rules, with no X server: key symbols in, characters out.
#include "display/key_compose.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/scoped_environment.h"

namespace {

// Feeds rows of key symbols to a KeyComposer and compares the text that comes out. The helper
// typed() turns each step into UTF-8, and the table of sequences is run through it once per
// locale. Another test gives the composer a Compose file of its own, and the last one checks the
// direct mapping from key symbol to character that typed() uses outside a sequence.
constexpr uint32_t focus_lost = 0;  // in a key list: the window loses the keyboard here

// What a row of key presses types, as the window does with the composer's steps.
std::string typed(KeyComposer& composer, const std::vector<uint32_t>& keys) {
  std::string text;
  for (const uint32_t key : keys) {
    // Zero is XKB_KEY_NoSymbol, so the marker can't be mistaken for a real key in a row.
    if (key == focus_lost) {
      composer.reset();
      continue;
    }
    const KeyComposer::Step step = composer.feed(key);
    // Stays 0 for a step that neither composes nor passes the key through, so such a key adds
    // nothing. In the row dead acute, b, c the b ends the sequence without a character and only
    // the c is typed.
    char32_t character = 0;
    if (step.result == KeyComposer::Result::not_composing) character = keysym_character(key);
    if (step.result == KeyComposer::Result::composed) character = step.character;
    if (character != 0) append_utf8(text, character);
  }
  return text;
}

// One row of the table: the keys in the order pressed, and the whole text they must give, which
// can be shorter than the row.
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
    // An assertion, because without rules each dead-key row below would fail and hide the real
    // cause.
    ASSERT_TRUE(composer.has_rules()) << locale;
    for (const Sequence& s : sequences) {
      // One composer serves the whole table, so a sequence left unfinished by a failing row must
      // not swallow the first key of the next.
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
  // The doubled backslashes put the octal escapes themselves into the file; \302\243 are the two
  // UTF-8 bytes of the pound sign.
  std::fputs("<Multi_key> <x> <y> : \"\\302\\243\" sterling\n", file);  // £
  std::fclose(file);
  // Declared outside the block so that it outlives the environment object. The file is removed
  // before the first key is fed, so the rules must have been read during construction.
  std::optional<KeyComposer> composer;
  {
    ScopedEnvironment environment;
    environment.set("XCOMPOSEFILE", path.c_str());
    composer.emplace("C");
  }
  std::remove(path.c_str());
  EXPECT_EQ(typed(*composer, {XKB_KEY_Multi_key, XKB_KEY_x, XKB_KEY_y}), "£");
}

// A symbol that types nothing must give 0, which typed() relies on to skip Shift. Unicode key
// symbols are 0x1000000 plus the code point, so 0x1000000 + 0x1E9E must give U+1E9E.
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

}  // namespace
