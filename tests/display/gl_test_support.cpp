// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include "tests/display/gl_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <chrono>
#include <sstream>
#include <thread>

#include "display/hardware_img.h"

// Gives display tests a window to draw into and turns what was drawn into arrays that can be
// compared. The window and its context are made on the first call and kept for the process; later
// calls only reset the layer, some OpenGL state and the buffers. read_back_buffer needs that
// context to be current, while the Xlib functions need just a display and a window. Both reading
// paths end in the same form, top row first with the upper byte zero, so first_difference can
// check either against an expected frame, enlarged by magnified if need be.
void open_plain_test_window() {
  static bool opened = false;
  if (!opened) {
    int argc = 1;
    char name[] = "gl_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(640, 400);
    glutCreateWindow("gl test");
    // freeglut stops with an error when its event loop has to redraw a window that has no display
    // callback, so an empty one is registered.
    glutDisplayFunc([] {});
    glewInit();
    opened = true;
    pump_events(100);
  }
  reset_hardware_images();
  gl_layer().framebuffer_objects = glewIsSupported("GL_EXT_framebuffer_object");
  // With the default mapping a frame pixel lands on the window pixel of the same coordinates.
  // Without this line a scaled view set by one test would carry over into the next.
  gl_layer().view = ViewMapping{};
  // The layer does not know what an earlier test left bound or enabled.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void pump_events(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    glutMainLoopEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<uint32_t> read_back_buffer(int x, int y, int width, int height, int window_height) {
  glFinish();
  std::vector<uint32_t> rows(static_cast<size_t>(width) * height);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // OpenGL counts y from the bottom edge: y = 0 with height 32 in a 400-pixel window becomes 368.
  // On a little-endian machine the BGRA bytes load as 0xAARRGGBB, and the alpha is masked off
  // below.
  glReadPixels(x, window_height - y - height, width, height, GL_BGRA, GL_UNSIGNED_BYTE,
               rows.data());
  // OpenGL gives the bottom row first.
  std::vector<uint32_t> pixels(rows.size());
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      pixels[static_cast<size_t>(row) * width + column] =
          rows[static_cast<size_t>(height - 1 - row) * width + column] & 0xFFFFFFu;
    }
  }
  return pixels;
}

std::vector<uint32_t> image_pixels(XImage* image, int width, int height) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  // Only in this layout do the four bytes of a pixel already form a native uint32_t; other formats
  // go through XGetPixel.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
      std::endian::native == std::endian::little) {
    for (int y = 0; y < height; ++y) {
      // Rows are stepped by bytes_per_line, since a row may be padded beyond its pixels.
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
      pixels.insert(pixels.end(), row, row + width);
    }
    uint32_t* pixel = pixels.data();
    for (uint32_t* const end = pixel + pixels.size(); pixel != end; ++pixel)
      *pixel &= 0xFFFFFF;
  } else {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  return pixels;
}

std::vector<uint32_t> read_window_pixels(_XDisplay* display, unsigned long window, int width,
                                         int height) {
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<uint32_t> pixels = image_pixels(image, width, height);
  // This frees the pixel data along with the XImage, so it must come after the copy.
  XDestroyImage(image);
  return pixels;
}

std::vector<uint32_t> magnified(const std::vector<uint32_t>& frame, int width, int height, int n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * n * height * n);
  for (int y = 0; y < height * n; ++y) {
    for (int x = 0; x < width * n; ++x) {
      pixels[static_cast<size_t>(y) * width * n + x] =
          frame[static_cast<size_t>(y / n) * width + x / n];
    }
  }
  return pixels;
}

std::string first_difference(const std::vector<uint32_t>& actual, const uint32_t* expected,
                             int width, int height) {
  if (actual.size() != static_cast<size_t>(width) * height) return "no picture of that size";
  int differing = 0;
  std::ostringstream first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      if ((actual[i] & 0xFFFFFFu) == (expected[i] & 0xFFFFFFu)) continue;
      // Only the first difference is described, but the loop runs on to count the rest.
      if (differing++ == 0) {
        first << "pixel (" << x << ", " << y << ") is 0x" << std::hex << actual[i]
              << ", expected 0x" << (expected[i] & 0xFFFFFFu) << std::dec;
      }
    }
  }
  if (differing == 0) return "";
  first << "; " << differing << " pixels differ";
  return first.str();
}

void send_close_request(_XDisplay* display, unsigned long window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Flushes the request and waits until the server has processed it, so the message is on its way
  // when the function returns.
  XSync(display, False);
}
