// fontgen: writes the console's built-in glyph tables from the PSF fonts of Debian's
// console-data package.
//
//   fontgen <console font folder> <output folder>
//   e.g. fontgen /usr/share/consolefonts console
//
// Output: glyphs_8x16.inc and glyphs_8x8.inc, 256 glyphs each in code page 437 order, one
// byte per glyph row, leftmost pixel in the most significant bit. console/fonts.cpp
// includes them inside constant arrays, so the program needs no font file at run time.
//
// The 8 x 16 set is default8x16.psf.gz as it stands: its glyphs already sit in CP437 order,
// which the generator confirms against the font's own Unicode table.
//
// No single 8 x 8 file of the package is CP437 with the PC ROM shapes, so the 8 x 8 set is
// put together:
//   1. alt-8x8.psf.gz has the ROM shapes but the Cyrillic code page 866, which agrees with
//      437 on codes 0-127, the box drawing at 176-223 and 248-251, 254, 255. Those codes
//      come from it.
//   2. The other codes are looked up by their Unicode value in lat1u-08.psf.gz (same
//      drawing style, Latin letters with accents).
//   3. What neither has (a few Greek letters and maths signs) is scaled down from the
//      8 x 16 glyph by merging each pair of rows.
// The generator stops with a message when a check fails (the "A" rows, the box drawing
// compared with the 8 x 16 set), so a changed font package cannot slip in unnoticed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace {

struct PsfFont {
  int height = 0;
  std::vector<std::vector<uint8_t>> glyphs;  // one byte per row
  std::map<uint32_t, int> glyph_of_unicode;  // first glyph that draws the value
  std::vector<std::vector<uint32_t>> unicode_of_glyph;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "fontgen: %s\n", message.c_str());
  std::exit(1);
}

std::vector<uint8_t> read_gzip(const std::string& path) {
  // The package ships the fonts gzipped; gzip itself spares us a zlib dependency.
  const std::string command = "gzip -dc '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run " + command);
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 4096> chunk{};
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  if (pclose(pipe) != 0 || bytes.empty()) fail("cannot read " + path);
  return bytes;
}

// PSF version 1: magic 36 04, mode byte (bit 0: 512 glyphs, bit 1: Unicode table), height.
PsfFont read_psf1(const std::string& path) {
  const std::vector<uint8_t> bytes = read_gzip(path);
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) fail(path + " is not PSF1");
  PsfFont font;
  const int mode = bytes[2];
  font.height = bytes[3];
  const size_t count = (mode & 1) ? 512 : 256;
  size_t position = 4;
  if (bytes.size() < position + count * static_cast<size_t>(font.height)) fail(path + " is cut");
  for (size_t glyph = 0; glyph < count; ++glyph) {
    font.glyphs.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                             bytes.begin() + static_cast<std::ptrdiff_t>(position + font.height));
    position += static_cast<size_t>(font.height);
  }
  font.unicode_of_glyph.resize(count);
  if ((mode & 2) == 0) return font;
  // Unicode table: per glyph a list of 16-bit values ended by FFFF; FFFE opens sequences
  // of combining characters, which we skip.
  size_t glyph = 0;
  bool in_sequence = false;
  while (position + 1 < bytes.size() && glyph < count) {
    const uint32_t value = bytes[position] | (bytes[position + 1] << 8);
    position += 2;
    if (value == 0xFFFF) {
      ++glyph;
      in_sequence = false;
    } else if (value == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence) {
      font.glyph_of_unicode.emplace(value, static_cast<int>(glyph));
      font.unicode_of_glyph[glyph].push_back(value);
    }
  }
  return font;
}

uint32_t cp437_unicode(int code) {
  return code_page_437_to_unicode(static_cast<uint8_t>(code));
}

bool rows_equal(const std::vector<uint8_t>& rows, std::initializer_list<uint8_t> expected) {
  return std::equal(rows.begin(), rows.end(), expected.begin(), expected.end());
}

// OR of all rows: which pixel columns a glyph uses. Box-drawing glyphs must agree on it
// between the two sizes (a line at the same column, a block of the same width).
uint8_t column_profile(const std::vector<uint8_t>& rows) {
  uint8_t profile = 0;
  for (uint8_t row : rows)
    profile |= row;
  return profile;
}

std::vector<std::vector<uint8_t>> make_8x16(const PsfFont& font) {
  if (font.height != 16) fail("default8x16 is not 16 rows high");
  std::vector<std::vector<uint8_t>> glyphs(font.glyphs.begin(), font.glyphs.begin() + 256);
  // Where the font names its glyphs, each code must draw its CP437 character.
  for (int code = 128; code < 256; ++code) {
    const auto& names = font.unicode_of_glyph[static_cast<size_t>(code)];
    if (names.empty()) continue;
    if (std::find(names.begin(), names.end(), cp437_unicode(code)) == names.end())
      fail("default8x16 glyph " + std::to_string(code) + " is not CP437");
  }
  if (!rows_equal(glyphs[65], {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6,
                               0xC6, 0x00, 0x00, 0x00, 0x00}))
    fail("default8x16 glyph 65 has unexpected rows");
  if (!rows_equal(glyphs[1], {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81,
                              0x7E, 0x00, 0x00, 0x00, 0x00}))
    fail("default8x16 glyph 1 has unexpected rows");
  return glyphs;
}

std::vector<std::vector<uint8_t>> make_8x8(const PsfFont& rom_866, const PsfFont& latin,
                                           const std::vector<std::vector<uint8_t>>& tall,
                                           std::array<char, 256>& origin) {
  if (rom_866.height != 8 || latin.height != 8) fail("8 x 8 sources are not 8 rows high");
  std::vector<std::vector<uint8_t>> glyphs(256);
  for (int code = 0; code < 256; ++code) {
    const bool same_in_866 = code < 128 || (code >= 176 && code <= 223) ||
                             (code >= 248 && code <= 251) || code == 254 || code == 255;
    if (same_in_866) {
      glyphs[static_cast<size_t>(code)] = rom_866.glyphs[static_cast<size_t>(code)];
      origin[static_cast<size_t>(code)] = 'r';
      continue;
    }
    const auto found = latin.glyph_of_unicode.find(cp437_unicode(code));
    if (found != latin.glyph_of_unicode.end()) {
      glyphs[static_cast<size_t>(code)] = latin.glyphs[static_cast<size_t>(found->second)];
      origin[static_cast<size_t>(code)] = 'l';
      continue;
    }
    std::vector<uint8_t> rows(8);
    for (size_t row = 0; row < 8; ++row)
      rows[row] =
          tall[static_cast<size_t>(code)][row * 2] | tall[static_cast<size_t>(code)][row * 2 + 1];
    glyphs[static_cast<size_t>(code)] = rows;
    origin[static_cast<size_t>(code)] = 's';
  }
  if (!rows_equal(glyphs[65], {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}))
    fail("8 x 8 glyph 65 has unexpected rows");
  for (size_t code = 176; code <= 223; ++code)
    if (column_profile(glyphs[code]) != column_profile(tall[code]))
      fail("8 x 8 box-drawing glyph " + std::to_string(code) + " differs from the 8 x 16 one");
  return glyphs;
}

void write_table(const std::string& path, const std::string& header,
                 const std::vector<std::vector<uint8_t>>& glyphs,
                 const std::array<char, 256>* origin) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) fail("cannot write " + path);
  std::fprintf(out, "%s", header.c_str());
  for (size_t code = 0; code < glyphs.size(); ++code) {
    std::fprintf(out, "/* %3zu", code);
    if (origin != nullptr) std::fprintf(out, " %c", (*origin)[code]);
    std::fprintf(out, " */");
    for (uint8_t row : glyphs[code])
      std::fprintf(out, " 0x%02X,", row);
    std::fprintf(out, "\n");
  }
  if (std::fclose(out) != 0) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontgen <console font folder> <output folder>\n");
    return 2;
  }
  const std::string fonts = argv[1];
  const std::string output = argv[2];

  const PsfFont vga16 = read_psf1(fonts + "/default8x16.psf.gz");
  const PsfFont rom_866 = read_psf1(fonts + "/alt-8x8.psf.gz");
  const PsfFont latin = read_psf1(fonts + "/lat1u-08.psf.gz");

  const auto tall = make_8x16(vga16);
  std::array<char, 256> origin{};
  const auto small = make_8x8(rom_866, latin, tall, origin);

  write_table(output + "/glyphs_8x16.inc",
              "// Generated by tools/fontgen from default8x16.psf.gz (console-data). Do not edit.\n"
              "// 256 glyphs in CP437 order, 16 rows each, leftmost pixel in the top bit.\n",
              tall, nullptr);
  write_table(
      output + "/glyphs_8x8.inc",
      "// Generated by tools/fontgen from alt-8x8.psf.gz and lat1u-08.psf.gz (console-data).\n"
      "// Do not edit. 256 glyphs in CP437 order, 8 rows each, leftmost pixel in the top\n"
      "// bit. Source per glyph: r = alt-8x8 (codes CP866 shares with CP437), l = lat1u-08\n"
      "// by Unicode value, s = merged row pairs of the 8 x 16 glyph.\n",
      small, &origin);
  return 0;
}
