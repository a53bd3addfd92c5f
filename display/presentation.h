// Window presentation: the newest frame in the window, drawn only when it changed.
//
// display_timer_callback comes round about every 16 ms and asks for a redraw only when one
// would put new pixels in the window: a newer finished display_frame, a full-screen request,
// a size report or smoothing change, or a selection changed. display_callback takes over the
// newest finished frame, makes a texture of it when it is new (or puts only its changed cells
// into the texture), draws it scaled into the window (with black bars in the square-pixel
// full-screen mode) and presents it: only the changed cells where the back buffer still holds
// the last picture. reshape_callback records the client size. At the prompt that is about 4
// redraws a second, one per blink phase, and about 31 while the screen changes on every build.
//
// The X server may throw the window's pixels away: when it is exposed, uncovered, mapped,
// moved or given another size. The window's own events say so (not who asked for the redraw:
// the window library merges its requests with the timer's), and the next picture after any of
// them is drawn and presented whole. Only while the window is known to hold the last picture
// presented does a redraw put just the changed cells on the screen.
//
// While the user has paused the program the window keeps the picture from before the pause:
// no newer frame is taken over and no selection change drawn, so the frame on display and its
// texture stay the ones last presented. Should the window's pixels go meanwhile (uncovered,
// restored, back from another workspace), that same picture is drawn and presented again.
//
// All of this runs on the main thread inside the window library's loop. The frame records
// are the one thing shared with another thread (the builder); the take-over holds
// FrameRing::claim_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "desktop/copy_paste/window_clipboard.h"
#include "display/view_rect.h"

struct FrameCells;
struct display_frame;

struct DisplayState {
  double display_rate = 60;    // redraw requests per second
  int32_t window_width = 640;  // client size last reported
  int32_t window_height = 400;
  int32_t last_frame_width = 640;  // size of the frame drawn by the last redraw
  int32_t last_frame_height = 400;
  bool keep_window_at_frame_size = true;  // put the window back to the frame size (times the scale)
  int32_t window_scale = 1;      // the window is the frame's size times this (never in full screen)
  bool reshape_pending = true;   // a size was requested and not yet reported
  bool window_changed = false;   // a size report arrived since the last redraw
  int32_t full_screen_mode = 0;  // 0 windowed, 1 stretched, 2 square pixels
  int32_t full_screen_request = -1;  // mode to switch to at the next redraw, -1 none
  bool full_screen_smooth = false;   // linear filtering while in full screen
  ViewResult view;                   // view_rect, view size, scale, smooth, letterbox_mode
  int32_t software_screen_hardware_frame = 0;  // hardware_img of the shown frame
  int32_t bar_image = 0;                       // 1 x 1 black hardware_img, made on first use
  int32_t selection_image = 0;  // 1 x 1 white hardware_img that inverts the selected cells
  bool in_redraw = false;       // guards display_callback against re-entry
  bool pixels_lost = true;      // the window's pixels may be gone since the last whole picture
  // The window's size when the frame's size was last asked for: a window manager that holds
  // the window at another size (a tiling one) is not asked again until that size changes.
  int32_t size_asked_width = 0;
  int32_t size_asked_height = 0;
  uint64_t size_request_serial = 0;  // the window's next request serial when a size was asked
  int64_t timer_rounds = 0;          // display timer callbacks so far (tests)
  std::atomic<int64_t> swaps = 0;  // pictures presented so far (tests; the figures read it at exit)
  int64_t textures_made = 0;       // frames turned into textures so far (tests)
  int64_t texture_frame_order = 0;    // the frame whose pixels software_screen_hardware_frame holds
  int64_t textures_updated = 0;       // new frames put into that texture by their change (tests)
  int64_t presented_frame_order = 0;  // the frame of the picture last put on the screen
  int64_t presented_in_round = 0;     // timer_rounds when it was put there (tests)
  std::optional<ShownSelection> presented_selection;  // the selection drawn in it
  int64_t partial_redraws = 0;                        // redraws that drew only what changed (tests)
};

DisplayState& display_state();
// Fresh presentation state (a new window, tests).
void reset_display_state();

void display_timer_callback(int value);
// Whether a redraw would change what the window shows (the timer's test).
bool redraw_due();
void display_callback();
// A frame's cells and where its rows are among the history's lines, as copy and paste read them.
FrameCells frame_cells(const display_frame& frame);
void reshape_callback(int width, int height);
// Alt+Enter: the next of windowed, stretched, stretched smooth, square, square smooth.
void cycle_full_screen();
