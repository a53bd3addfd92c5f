// icongen: draws the desktop icon from the console's own 8 x 16 glyphs.
//
//   icongen <output folder> <size> ...
//   e.g. icongen build/release/packaging/icons 16 32 48 256
// Output: pilo-bot.svg (the scalable icon, drawn on a 256-unit canvas) and one
// pilo-bot-<size>.png per size given.
//
//   icongen --net-wm-icon <file> <size> ...
// Output: the same pictures as the window's own icon property (_NET_WM_ICON) wants them, for
// the program to include: a C list of 32-bit numbers, per size its width, its height and its
// pixels as 0xAARRGGBB, row by row.
//
// The picture is what the console shows while it waits for a command: the prompt's ">" and
// the underline cursor, light grey (palette colour 7) on a black screen tile with rounded
// corners. The real prompt has two spaces between them; they would make the picture three
// times as wide as it is tall, a thin line at 48 pixels, so the cursor stands in the cell
// right after the ">".
//
// Glyph pixels are drawn as whole squares of an integer number of icon pixels, so every size
// stays as sharp as the console itself; only the tile's rounded corners are smoothed.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint8_t glyph_rows_8x16[] = {
#include "console/glyphs_8x16.inc"
};
static_assert(std::size(glyph_rows_8x16) == 256 * 16);

constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr int prompt_character = '>';
// The console's start-up cursor in a 16-row cell: one row, the last but one (the frame
// builder's cursor_rows keeps the cell's last row free).
constexpr int cursor_row = 14;

constexpr uint32_t text_rgb = 0xAAAAAA;  // palette colour 7, light grey
constexpr uint32_t tile_rgb = 0x000000;
constexpr double corner_radius_share = 0.125;  // of the icon's side
constexpr double content_share = 0.75;         // the lit pixels take at most this much
constexpr int svg_canvas = 256;

// The two cells, ">" then the cursor, as lit pixels.
struct Picture {
  static constexpr int width = 2 * cell_width;
  static constexpr int height = cell_height;
  bool lit[height][width] = {};
  int left = width, top = height, right = -1, bottom = -1;  // bounding box of lit pixels
};

Picture draw_prompt() {
  Picture picture;
  for (int y = 0; y < cell_height; ++y) {
    const uint8_t bits = glyph_rows_8x16[prompt_character * cell_height + y];
    for (int x = 0; x < cell_width; ++x)
      picture.lit[y][x] = (bits & (0x80 >> x)) != 0;
  }
  for (int x = cell_width; x < 2 * cell_width; ++x)
    picture.lit[cursor_row][x] = true;
  for (int y = 0; y < Picture::height; ++y) {
    for (int x = 0; x < Picture::width; ++x) {
      if (!picture.lit[y][x]) continue;
      picture.left = std::min(picture.left, x);
      picture.right = std::max(picture.right, x);
      picture.top = std::min(picture.top, y);
      picture.bottom = std::max(picture.bottom, y);
    }
  }
  return picture;
}

// Where the glyph pixels go in an icon of `size` pixels: whole-pixel squares, centred on
// the bounding box of what is lit. Where the usual share leaves the picture under half the
// icon (32 pixels: one pixel per glyph pixel), the squares grow as far as a one-pixel margin
// allows.
struct Placement {
  int scale = 1;
  int origin_x = 0, origin_y = 0;  // icon pixel of the picture's pixel (0, 0)
};

Placement place(const Picture& picture, int size) {
  const int lit_width = picture.right - picture.left + 1;
  const int lit_height = picture.bottom - picture.top + 1;
  Placement placement;
  const int lit_extent = std::max(lit_width, lit_height);
  placement.scale = std::max(1, static_cast<int>(size * content_share) / lit_extent);
  if (placement.scale * lit_extent * 2 < size)
    placement.scale = std::max(1, (size - 2) / lit_extent);
  placement.origin_x = (size - lit_width * placement.scale) / 2 - picture.left * placement.scale;
  placement.origin_y = (size - lit_height * placement.scale) / 2 - picture.top * placement.scale;
  return placement;
}

// How much of the icon pixel (x, y) the rounded tile covers, from 4 x 4 samples.
double tile_coverage(int x, int y, int size) {
  const double radius = size * corner_radius_share;
  constexpr int samples = 4;
  int inside = 0;
  for (int sy = 0; sy < samples; ++sy) {
    for (int sx = 0; sx < samples; ++sx) {
      const double px = x + (sx + 0.5) / samples;
      const double py = y + (sy + 0.5) / samples;
      // Distance into the corner squares, measured from the corner circles' centres.
      const double dx = std::max({radius - px, px - (size - radius), 0.0});
      const double dy = std::max({radius - py, py - (size - radius), 0.0});
      if (dx * dx + dy * dy <= radius * radius) ++inside;
    }
  }
  return static_cast<double>(inside) / (samples * samples);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "icongen: %s\n", message.c_str());
  std::exit(1);
}

// The icon as RGBA bytes, row by row: the glyph pixels on the rounded tile, transparent
// outside it.
std::vector<uint8_t> render(const Picture& picture, int size) {
  const Placement placement = place(picture, size);
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int dx = x - placement.origin_x, dy = y - placement.origin_y;
      const bool lit = dx >= 0 && dx < Picture::width * placement.scale && dy >= 0 &&
                       dy < Picture::height * placement.scale &&
                       picture.lit[dy / placement.scale][dx / placement.scale];
      const uint32_t rgb = lit ? text_rgb : tile_rgb;
      uint8_t* pixel = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      pixel[0] = static_cast<uint8_t>(rgb >> 16);
      pixel[1] = static_cast<uint8_t>(rgb >> 8);
      pixel[2] = static_cast<uint8_t>(rgb);
      pixel[3] = static_cast<uint8_t>(std::lround(tile_coverage(x, y, size) * 255));
    }
  }
  return rgba;
}

void write_png(const Picture& picture, int size, const std::string& path) {
  const std::vector<uint8_t> rgba = render(picture, size);
  // libpng's simplified writer: no time stamp, so the same glyphs give the same file.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), size * 4, nullptr))
    fail("cannot write " + path + ": " + image.message);
}

void write_net_wm_icon(const Picture& picture, const std::vector<int>& sizes,
                       const std::string& path) {
  std::ofstream out(path);
  out << "// Drawn by tools/icongen; do not edit.\n";
  for (const int size : sizes) {
    out << size << ", " << size << ",\n";
    const std::vector<uint8_t> rgba = render(picture, size);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      const uint32_t argb = static_cast<uint32_t>(rgba[i + 3]) << 24 |
                            static_cast<uint32_t>(rgba[i]) << 16 |
                            static_cast<uint32_t>(rgba[i + 1]) << 8 | rgba[i + 2];
      char number[16];
      std::snprintf(number, sizeof number, "0x%08X,", static_cast<unsigned>(argb));
      out << number << ((i / 4 + 1) % static_cast<size_t>(size) == 0 ? '\n' : ' ');
    }
  }
  out.close();
  if (!out) fail("cannot write " + path);
}

void write_svg(const Picture& picture, const std::string& path) {
  const Placement placement = place(picture, svg_canvas);
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(text_rgb));
  std::string runs;
  // One rectangle per horizontal run of lit pixels.
  for (int y = 0; y < Picture::height; ++y) {
    for (int x = 0; x < Picture::width;) {
      if (!picture.lit[y][x]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < Picture::width && picture.lit[y][end])
        ++end;
      const int left = placement.origin_x + x * placement.scale;
      const int top = placement.origin_y + y * placement.scale;
      const int width = (end - x) * placement.scale;
      char run[64];
      std::snprintf(run, sizeof run, "M%d %dh%dv%dh-%dz", left, top, width, placement.scale, width);
      runs += run;
      x = end;
    }
  }
  const std::string canvas = std::to_string(svg_canvas);
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << canvas << "\" height=\"" << canvas
      << "\" viewBox=\"0 0 " << canvas << " " << canvas << "\">\n"
      << "  <title>Pilo-Bot</title>\n"
      << "  <rect width=\"" << canvas << "\" height=\"" << canvas << "\" rx=\""
      << svg_canvas * corner_radius_share << "\" fill=\"#000000\"/>\n"
      << "  <path fill=\"" << colour << "\" shape-rendering=\"crispEdges\" d=\"" << runs << "\"/>\n"
      << "</svg>\n";
  out.close();
  if (!out) fail("cannot write " + path);
}

int icon_size(const char* text) {
  const int size = std::atoi(text);
  if (size < 16 || size > 1024) fail(std::string("not an icon size: ") + text);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: icongen <output folder> <size> ... | icongen --net-wm-icon <file> <size> ...";
  if (argc < 3) fail(usage);
  const Picture picture = draw_prompt();
  if (picture.right < 0) fail("the prompt glyph is empty");
  if (std::string(argv[1]) == "--net-wm-icon") {
    if (argc < 4) fail(usage);
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i)
      sizes.push_back(icon_size(argv[i]));
    write_net_wm_icon(picture, sizes, argv[2]);
    return 0;
  }
  const std::string folder = argv[1];
  write_svg(picture, folder + "/pilo-bot.svg");
  for (int i = 2; i < argc; ++i) {
    const int size = icon_size(argv[i]);
    write_png(picture, size, folder + "/pilo-bot-" + std::to_string(size) + ".png");
  }
  return 0;
}
