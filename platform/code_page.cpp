#include "platform/code_page.h"

#include <iterator>

namespace {

// clang-format off
// The character of each byte from 128 up.
constexpr char16_t code_page_437_high[128] = {
  /* 128 */ 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
  /* 136 */ 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
  /* 144 */ 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
  /* 152 */ 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
  /* 160 */ 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
  /* 168 */ 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
  /* 176 */ 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
  /* 184 */ 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
  /* 192 */ 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
  /* 200 */ 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
  /* 208 */ 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
  /* 216 */ 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
  /* 224 */ 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  /* 232 */ 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
  /* 240 */ 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
  /* 248 */ 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// The glyphs the console draws for the control bytes 1-31 (0 draws nothing).
constexpr char16_t code_page_437_control_glyphs[32] = {
  /*   0 */ 0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
  /*   8 */ 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
  /*  16 */ 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
  /*  24 */ 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on
static_assert(std::size(code_page_437_high) == 128);
static_assert(std::size(code_page_437_control_glyphs) == 32);

// Characters a keyboard types for a glyph that the table above files under another
// character: the code page's one glyph serves both. Only the way in; the way out keeps
// the table's character.
struct Alias {
  char32_t character;
  uint8_t byte;
};
constexpr Alias aliases[] = {
    {0x03B2, 0xE1},  // Greek beta: the code page's sharp s glyph is also its beta
    {0x1E9E, 0xE1},  // capital sharp s, which Caps Lock gives on German keyboards
    {0x03BC, 0xE6},  // Greek mu, as Greek keyboards type it; the table has the micro sign
};

}  // namespace

char32_t code_page_437_to_unicode(uint8_t byte) {
  return byte < 128 ? char32_t{byte} : char32_t{code_page_437_high[byte - 128]};
}

char32_t code_page_437_glyph(uint8_t byte) {
  if (byte < 32) return code_page_437_control_glyphs[byte];
  if (byte == 127) return 0x2302;  // the house
  return code_page_437_to_unicode(byte);
}

int32_t unicode_to_code_page_437(char32_t character) {
  if (character < 128) return static_cast<int32_t>(character);
  for (int32_t i = 0; i < 128; ++i) {
    if (code_page_437_high[i] == character) return 128 + i;
  }
  for (const Alias& alias : aliases) {
    if (alias.character == character) return alias.byte;
  }
  return -1;
}

void append_utf8(std::string& out, char32_t character) {
  const auto put = [&out](uint32_t bits) { out.push_back(static_cast<char>(bits)); };
  const auto c = static_cast<uint32_t>(character);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

char32_t utf8_single_character(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  if (length == 0 || text.size() != length) return 0;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

Utf8Character utf8_character_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 1;
  if (at + length > text.size()) return {};
  const char32_t character = utf8_single_character(text.substr(at, length));
  if (character == 0) return {};
  return {character, length};
}

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    append_utf8(out, code_page_437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}
