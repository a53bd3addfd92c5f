// The window: created on the main thread at the end of start-up, then the main thread stays
// in the window library's event loop for good.
//
// Start-up order on the main thread:
//   use_one_display(argc, argv)    first: before any connection, thread or process
//   end_on_lost_display()          before any connection to the X server
//   install_window_key_sources()   before the lock and modifier keys are entered
//   ... threads started ...
//   run_window(argc, argv)         never returns
#pragma once

#include <cstdint>
#include <optional>

#include "display/view_rect.h"

// Every connection of the program (the window library's, the lock states', the screen
// reader's) and every process it starts (a message box) use the display the window library
// opens: the one `-display` names on the command line, else $DISPLAY. Sets DISPLAY to it.
void use_one_display(int argc, char** argv);

// A display that goes away (the X server killed, the session ended) or never comes, and
// every fatal error of the window library, end the process with 1 and one line on stderr,
// whichever thread meets it; nothing is torn down under the threads that still run. A
// protocol error ends nothing: it is reported once on stderr (x11_errors.h).
void end_on_lost_display();

// Gives the keyboard its sources of truth from the window system: the lock and modifier
// states of the operating system, the modifiers of the key being handled, and Alt+Enter.
// Needs no window; run_window calls it again.
void install_window_key_sources();

// Steps up to the event loop: display mode, the window "Untitled" at 640 x 400 times its
// scale, GLEW, the callbacks in their order. False when the display mode is not possible
// (nothing opened). The scale is `asked_scale` (--scale), else the desktop's (GDK_SCALE, else
// Xft.dpi), else 1, lowered to the largest whose window fits the monitor's work area; when
// --scale asked for more, one line on stderr names the scale used.
bool open_window(int argc, char** argv, std::optional<int32_t> asked_scale = std::nullopt);

// open_window, then the event loop. Ends the process with exit code 1 when the display mode
// is not possible; otherwise the process ends from the main-loop thread.
[[noreturn]] void run_window(int argc, char** argv,
                             std::optional<int32_t> asked_scale = std::nullopt);

// Fixes the window's size for the window manager (the user cannot resize it) or lifts that
// for full screen. Nothing before the window exists.
void fix_window_size(int32_t width, int32_t height);
void unfix_window_size();

// The 80 x 25 text frame's size: the window's client size at scale 1.
constexpr int32_t initial_window_width = 640;
constexpr int32_t initial_window_height = 400;

// What the desktop knows the window by, set before the window is mapped: its class
// ("pilo-bot", "Pilo-Bot"), which matches it to the desktop entry's StartupWMClass, its icon at
// 16, 32 and 48 pixels, and its fixed size (the frame's times the window's scale). FreeGLUT sets
// none of them. A window manager reads them as it takes the window over: a tiling one floats a
// window of fixed size instead of stretching it over a tile.
void name_window_for_desktop(struct _XDisplay* display, unsigned long window);

// Before drawing a picture for a window of width x height.
void start_window_picture(int32_t width, int32_t height);

// Puts the drawing on the screen: the part given (window pixels, inclusive), or all of it, of
// a picture drawn for a window of width x height. Where the driver can copy a rectangle of
// the back buffer to the window (GLX_MESA_copy_sub_buffer), its back buffer and the window
// have that size, and the window's size did not change since start_window_picture, only the
// part is copied, and the back buffer keeps the picture for the next redraw to build on.
// Otherwise the buffers are swapped whole.
void present_window(const std::optional<Rect>& part, int32_t width, int32_t height);
// The whole back buffer to the window, whatever its size.
void swap_window_buffers();

// Whether the window's pixels may be gone since the last call (exposed, uncovered, mapped,
// moved, resized), from the window's own events.
bool window_pixels_lost();
// The size the window's last ConfigureNotify gave, and its serial: a window manager answers a
// size it refuses with the size the window keeps, which the window library does not pass on
// to the reshape callback. Only an event whose serial is at least window_next_request() taken
// before the size was asked for can be that answer; one about a move, a restack or anything
// earlier carries the size as well.
struct WindowConfigure {
  uint64_t serial = 0;  // 0: none came yet
  int32_t width = 0, height = 0;
};
WindowConfigure window_configured();
// The serial of the next request on the window library's connection (0 without a window).
uint64_t window_next_request();

// Whether the back buffer holds the picture presented last, so that a redraw need draw only
// what changed since: while presenting by copy. After a swap its contents are unknown. A
// driver that would say how old they are (GLX_EXT_buffer_age) is not asked: no X server the
// tests run on offers it, so that path could never be held against the whole picture, and a
// whole picture costs a GPU nothing.
bool window_back_buffer_holds_last_picture();

// Set once open_window created the window; cleared if the window library ever destroyed it,
// after which nothing may call the window library again.
bool window_exists();

struct WindowSize {
  int32_t width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The window as the X server knows it (main thread only).
struct WindowHandle {
  bool exists = false;                    // created and not destroyed
  struct _XDisplay* x_display = nullptr;  // the window library's connection
  unsigned long x_window = 0;             // the window's id
  // The size the driver's back buffer took, which the copies since kept; 0 x 0 when the last
  // present was a swap (the next drawing takes the window's size, whatever that is then).
  WindowSize buffer;
  // The window's size as the server had it when the picture to present began after a swap;
  // 0 x 0 when no such picture was begun since the last present.
  WindowSize size_at_drawing;
  // The window's ConfigureNotify events so far as the picture to present began; none when no
  // picture was begun since the last present. A size changed and changed back in between
  // leaves both looks at the size alike, and the driver may have drawn at the other one.
  std::optional<uint64_t> configures_at_begin;
  // Until the first swap the driver's back buffer has the size it took when the context was
  // made current, which a window manager may have changed since (i3 tiles a window as it
  // maps it), and no drawing takes it again: the first present always swaps.
  bool swapped = false;
  int64_t copies = 0;  // presents made by a copy so far (tests)
};
WindowHandle& window_handle();
