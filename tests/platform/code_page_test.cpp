/*
 * Pins down the conversions between code page 437, Unicode and UTF-8 by comparing their results
 * with fixed tables of expected values. Bytes go out through one table and come back through a
 * wider one that also accepts look-alike characters, so a byte survives the round trip while a
 * typed character may not. The UTF-8 readers are checked on whole and on broken sequences, where
 * character 0 stands for failure. The cases share no state and can run in any order.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CodePage, EveryByteRoundTripsThroughUnicode) {
  std::set<char32_t> characters;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t character = code_page_437_to_unicode(static_cast<uint8_t>(byte));
    characters.insert(character);
    EXPECT_EQ(unicode_to_code_page_437(character), byte) << "byte " << byte;
  }
  // A shared character would already fail the round trip for one of its two bytes, because the way
  // back gives a single byte. The set's size states that cause directly.
  EXPECT_EQ(characters.size(), 256u) << "two bytes share a character";
}

TEST(CodePage, CharactersTypedOnDesktopKeyboards) {
  struct Case {
    const char* name;
    char32_t character;
    // Wider than a byte because 0 to 255 are all valid answers, which leaves no room in eight bits
    // for "none".
    int32_t byte;  // -1: the code page has no such character
  };
  // The way in is many to one: sharp s, its capital and Greek beta all give 0xE1, and both mu and
  // the micro sign give 0xE6. Latin-1 values must not pass through unchanged: the currency sign is
  // 0xA4 there, but that byte is n tilde here.
  const Case cases[] = {
      {"ASCII letter", U'J', 'J'},
      {"German u umlaut (Latin-1 0xFC is n superscript here)", U'ü', 0x81},
      {"German sharp s", U'ß', 0xE1},
      {"capital sharp s, Caps Lock on a German keyboard", U'ẞ', 0xE1},
      {"French e acute", U'é', 0x82},
      {"French c cedilla", U'ç', 0x87},
      {"pound", U'£', 0x9C},
      {"yen", U'¥', 0x9D},
      {"Spanish n tilde", U'ñ', 0xA4},
      {"inverted question mark", U'¿', 0xA8},
      {"one half", U'½', 0xAB},
      {"Greek small alpha", U'α', 0xE0},
      {"Greek capital sigma", U'Σ', 0xE4},
      {"Greek beta shares the sharp s glyph", U'β', 0xE1},
      {"Greek mu as a Greek keyboard types it", U'μ', 0xE6},
      {"micro sign", U'µ', 0xE6},
      {"euro: not in the code page", U'€', -1},
      {"currency sign: Latin-1 0xA4, not in the code page", U'¤', -1},
      {"spacing acute: Latin-1 0xB4, not in the code page", U'´', -1},
      {"Cyrillic letter", U'ж', -1},
      {"outside the basic plane", U'\U0001F600', -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unicode_to_code_page_437(c.character), c.byte) << c.name;
}

TEST(CodePage, BytesBecomeUtf8) {
  EXPECT_EQ(cp437_to_utf8("Plain"), "Plain");
  // The hex escape ends at "r", which is no hex digit, so the byte is 0x81 and the rest is plain
  // text.
  EXPECT_EQ(cp437_to_utf8("J\x81rgen"), "Jürgen");
  EXPECT_EQ(cp437_to_utf8("\x82"), "é");
  EXPECT_EQ(cp437_to_utf8("\xDB"), "█");
  EXPECT_EQ(cp437_to_utf8("\xFF"), "\u00A0");  // no-break space
  EXPECT_EQ(cp437_to_utf8("\xE3"), "π");
  // The way out keeps the table's character, not the keyboard's alias.
  EXPECT_EQ(cp437_to_utf8("\xE1\xE6"), "ßµ");
  std::string out;
  append_utf8(out, U'\U0001F600');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

TEST(CodePage, CellsReadAsTheGlyphsTheyShow) {
  struct Case {
    uint8_t byte;
    char32_t character;
  };
  const Case cases[] = {
      {0x00, U' '},  // draws nothing
      {0x01, U'☺'},  // the control bytes draw glyphs, not control characters
      {0x03, U'♥'},  //
      {0x0A, U'◙'},  // line feed
      {0x1F, U'▼'},  //
      {0x7F, U'⌂'},  // the house
      {'A', U'A'},   //
      {0x82, U'é'},  // from here up the table as everywhere else
      {0xDB, U'█'},  //
  };
  // The byte is widened to int for the message, since a uint8_t would be streamed as a raw
  // character.
  for (const Case& c : cases)
    EXPECT_EQ(code_page_437_glyph(c.byte), c.character) << "byte " << int{c.byte};
}

TEST(CodePage, OneUtf8CharacterReadsBack) {
  // One character for each UTF-8 length, from one byte to four.
  for (const char32_t character : {U'a', U'é', U'€', U'\U0001F600'}) {
    std::string text;
    append_utf8(text, character);
    EXPECT_EQ(utf8_single_character(text), character) << text;
  }
  EXPECT_EQ(utf8_single_character(""), 0u);
  EXPECT_EQ(utf8_single_character("ab"), 0u) << "two characters";
  EXPECT_EQ(utf8_single_character("\xC3"), 0u) << "cut short";
  EXPECT_EQ(utf8_single_character("\xC3("), 0u) << "not a continuation byte";
  EXPECT_EQ(utf8_single_character("\x80"), 0u) << "a continuation byte first";
}

TEST(CodePage, Utf8ReadsOneCharacterAtATime) {
  struct Case {
    const char* what;
    std::string text;
    size_t at;
    char32_t character;
    size_t length;
  };
  // A failed read still has length 1, so a caller that advances by the length moves on and can
  // pick up again at the next good byte. In the first broken case, the split literal keeps "a"
  // from being read as another digit of the escape.
  const Case cases[] = {
      {"ASCII", "ab", 1, U'b', 1},
      {"two bytes", "J\xC3\xBCrgen", 1, U'ü', 2},
      {"three bytes", "\xE2\x82\xAC", 0, U'€', 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
      {"a continuation byte first: one byte lost",
       "\x80"
       "a",
       0, 0, 1},
      {"not a continuation byte next: one byte lost", "\xC3(", 0, 0, 1},
      {"cut short at the end: one byte lost", "a\xE2\x82", 1, 0, 1},
      {"a NUL", std::string("\0", 1), 0, 0, 1},
  };
  for (const Case& c : cases) {
    const Utf8Character read = utf8_character_at(c.text, c.at);
    EXPECT_EQ(read.character, c.character) << c.what;
    EXPECT_EQ(read.length, c.length) << c.what;
  }
}

}  // namespace
