// The console's character set, code page 437, beside the desktop's Unicode. Every place where
// text crosses between the two uses these: the message boxes, the keyboard, the font
// generator, and anything else that turns cells into text or text into cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The character a code page byte draws. Bytes below 128 are ASCII and map to themselves
// (as text, 1-31 are control characters, not the glyphs the console draws for them).
char32_t code_page_437_to_unicode(uint8_t byte);

// The character a cell with this byte shows, for text taken off the screen: the control
// bytes 1-31 and 127 draw glyphs (a smiling face, arrows, a house), and 0 draws nothing, which
// reads as a space.
char32_t code_page_437_glyph(uint8_t byte);

// The code page byte for a character, or -1 when the code page has none: such a character
// must turn into nothing, never into another glyph.
int32_t unicode_to_code_page_437(char32_t character);

// Appends the UTF-8 form of a character (up to U+10FFFF).
void append_utf8(std::string& out, char32_t character);

// The character of a text that is exactly one UTF-8 character; 0 when it is empty, longer
// or malformed.
char32_t utf8_single_character(std::string_view text);

// The character that starts at byte `at` of a UTF-8 text, and how many bytes it takes. A
// malformed or cut-short sequence reads as character 0 taking one byte, so that a reader
// loses only the broken bytes; so does a NUL byte.
struct Utf8Character {
  char32_t character = 0;
  size_t length = 1;
};
Utf8Character utf8_character_at(std::string_view text, size_t at);

// The console's bytes as UTF-8.
std::string cp437_to_utf8(std::string_view text);
