// Keystroke trace: where the time goes between a key press and its pixels.
//
// With PILO_KEY_TRACE set in the environment, one key press at a time is followed through the
// program and each stage it passes is stamped with a monotonic clock, from whichever thread
// reaches it. When its picture has been swapped to the screen, one line goes to stderr:
//
//   key trace us: <key_down> <read_key> <echo_printed> <frame_published> <redraw_taken> <swapped>
//
// microseconds since the X event was read. tools/measure_figures.sh gathers these lines.
// Unset, every call is one test of a constant.
//
// One press is followed at a time. A press that never types (a modifier, a key pressed while
// a box is open) is overtaken by the next press before its echo is printed; a press that
// comes while another's echo is on its way to the screen is not followed.
#pragma once

#include <cstdint>

enum class KeyStage : int32_t {
  x_event_read,     // the window's X connection turned the wire event into a KeyPress
  key_down,         // the key path saw the press
  read_key,         // the program thread took the key out of the key buffer
  echo_printed,     // line input's echo is in the page's cells
  frame_published,  // the first frame built from those cells is ready
  redraw_taken,     // the window's redraw took that frame over
  swapped,          // and swapped it to the screen
};
inline constexpr int32_t key_stage_count = 7;

bool key_trace_enabled();

// Stamps the stage when the followed press has reached the one before it and not this one.
// x_event_read starts following a new press (see above).
void key_trace_mark(KeyStage stage);

// The frame builder's side: a build that starts after the echo was printed covers it, and
// the first such build that publishes a frame stamps frame_published with that frame's order.
bool key_trace_echo_pending();
void key_trace_frame_published(int64_t order);

// The redraw's side: a frame of that order or newer taken over stamps redraw_taken.
void key_trace_frame_taken(int64_t order);
