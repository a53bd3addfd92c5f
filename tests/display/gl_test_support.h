// Helpers for tests that draw with OpenGL into a real window under the private Xvfb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

// One plain 640 x 400 double-buffered window for the whole test process, its context
// current and GLEW ready. Every call also gives the hardware-image layer a fresh state.
void open_plain_test_window();

// Lets the window library handle what the X server sent for about `ms` milliseconds.
void pump_events(int ms);

// Pixels of the back buffer as 0xRRGGBB, top row first (glReadPixels; no swap needed).
std::vector<uint32_t> read_back_buffer(int x, int y, int width, int height, int window_height);

// An image read from the X server as 0xRRGGBB pixels, top row first. The usual 32-bit format
// is copied row by row: tests poll windows many times a second, and XGetPixel per pixel would
// take more of the machine than the program under test does.
std::vector<uint32_t> image_pixels(struct _XImage* image, int width, int height);

// Pixels of a window as the X server shows them, 0xRRGGBB, top row first (XGetImage).
std::vector<uint32_t> read_window_pixels(_XDisplay* display, unsigned long window, int width,
                                         int height);

// Asks a window to close as a window manager does: WM_PROTOCOLS / WM_DELETE_WINDOW, sent to
// the client that made the window.
void send_close_request(_XDisplay* display, unsigned long window);

// A width x height frame magnified n times, each pixel an n x n block: what the window shows
// at scale n.
std::vector<uint32_t> magnified(const std::vector<uint32_t>& frame, int width, int height, int n);

// Where two pictures of the same size first differ, or "" when they are equal. Alpha is
// ignored: the window has none.
std::string first_difference(const std::vector<uint32_t>& actual, const uint32_t* expected,
                             int width, int height);
