// windowshot: saves what a window on an X display shows as an RGB PNG (the README's picture,
// taken by tools/screenshot.sh).
//
//   windowshot <window id> <output.png> [timeout seconds]
//   e.g. DISPLAY=:90 windowshot "$(xdotool search --name '^Untitled$')" out.png 10
//
// Finding the window by its name is xdotool's job; this waits up to the timeout (5 s by
// default) for the window on $DISPLAY to be mapped and lie wholly on the screen. Its pixels are
// read with XGetImage and turned into RGB through the visual's channel masks, whatever the server's
// depth and byte order. Errors are one line on stderr and exit status 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double default_timeout_s = 5.0;
constexpr auto poll_interval = std::chrono::milliseconds(100);

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "windowshot: %s\n", message.c_str());
  std::exit(1);
}

// A window may vanish while it is looked at, and XGetImage reports a window that is not
// (wholly) on screen as an error; both are answered by return values, not by Xlib's default
// handler, which would end the program without saying which window it was looking at.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// One colour channel of a TrueColor visual: where its bits sit in a pixel value and how
// many there are, so 5-, 6-, 8- and 10-bit channels all come out as 0..255.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long maximum = 0;  // the channel's largest value, all its bits set

  explicit Channel(unsigned long channel_mask) : mask(channel_mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    maximum = mask >> shift;
  }

  uint8_t to_8_bits(unsigned long pixel) const {
    if (maximum == 0) return 0;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
  }
};

struct Capture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// Why the window cannot be read yet, or "" once it can: XGetImage of a window needs it mapped
// and all of it inside the screen (a window without a window manager may sit at -1,-1 until
// someone moves it).
std::string not_readable(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return "it vanished";
  if (attributes.map_state != IsViewable) return "it is not mapped";
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  XWindowAttributes root{};
  XGetWindowAttributes(display, attributes.root, &root);
  if (x < 0 || y < 0 || x + attributes.width > root.width || y + attributes.height > root.height)
    return "it is not wholly on the screen (" + std::to_string(attributes.width) + "x" +
           std::to_string(attributes.height) + " at " + std::to_string(x) + "," +
           std::to_string(y) + ", screen " + std::to_string(root.width) + "x" +
           std::to_string(root.height) + ")";
  return {};
}

Capture capture(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0)
    fail("the window vanished before it could be read");
  if (attributes.visual->c_class != TrueColor)
    fail("the window's visual is not TrueColor (class " +
         std::to_string(attributes.visual->c_class) + "); only TrueColor is read");

  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) fail("XGetImage failed on the window");

  const Channel red(attributes.visual->red_mask);
  const Channel green(attributes.visual->green_mask);
  const Channel blue(attributes.visual->blue_mask);
  Capture result;
  result.width = attributes.width;
  result.height = attributes.height;
  result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
  uint8_t* out = result.rgb.data();
  // XGetPixel decodes the image's own byte and bit order and bits per pixel.
  for (int row = 0; row < result.height; ++row) {
    for (int column = 0; column < result.width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      *out++ = red.to_8_bits(pixel);
      *out++ = green.to_8_bits(pixel);
      *out++ = blue.to_8_bits(pixel);
    }
  }
  XDestroyImage(image);
  return result;
}

void write_png(const Capture& capture, const std::string& path) {
  // libpng's simplified writer stores no time stamp: the same picture gives the same file.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(capture.width);
  image.height = static_cast<png_uint_32>(capture.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, capture.rgb.data(), capture.width * 3,
                               nullptr))
    fail("cannot write " + path + ": " + image.message);
}

Window parse_window(const char* text) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(text, &end, 0);  // decimal, or hexadecimal with 0x
  if (end == text || *end != '\0' || id == 0) fail(std::string("not a window id: ") + text);
  return id;
}

double parse_timeout(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0) || seconds > 3600)
    fail(std::string("not a timeout in seconds: ") + text);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) fail("usage: windowshot <window id> <output.png> [timeout seconds]");
  const Window window = parse_window(argv[1]);
  const std::string path = argv[2];
  const double timeout_s = argc == 4 ? parse_timeout(argv[3]) : default_timeout_s;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* display_name = std::getenv("DISPLAY");
    fail(std::string("cannot open display ") +
         (display_name != nullptr ? display_name : "(DISPLAY is not set)"));
  }
  XSetErrorHandler(ignore_x_errors);

  // A freshly created window is not drawn into before it is mapped; wait for it to be
  // readable, and say why it never was.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  for (;;) {
    const std::string reason = not_readable(display, window);
    if (reason.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline)
      fail("cannot read the window " + std::string(argv[1]) + ": " + reason);
    std::this_thread::sleep_for(poll_interval);
  }

  write_png(capture(display, window), path);
  XCloseDisplay(display);
  return 0;
}
