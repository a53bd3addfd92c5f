// The history in the window: it takes the rows that leave the console, and the keys and the
// wheel move the view through it. The frame builder draws the view (history.h).
//
//   Shift+PgUp, Shift+PgDn        a page (24 rows: one row of the last view stays in sight)
//   Ctrl+Shift+Up, Ctrl+Shift+Down  a row
//   Shift+Home, Shift+End         the oldest row, the bottom
//   the wheel (buttons 4 and 5)   3 rows a notch
//
// Any key the user presses that goes on to the program brings the view back to the bottom
// first; Pause and Break leave it, and so do the keys a paste types. While the
// program is paused the window keeps its picture from before the pause, so these keys and
// the wheel move nothing (nor do they end the pause); while a message box is open the keys
// are the box's and the wheel moves nothing either. With a history of 0 rows the keys are
// the program's, as they always were.
//
// Main thread, inside the window library's loop, except start_history.
#pragma once

#include <cstdint>

#include "desktop/scrollback/history.h"

typedef union _XEvent XEvent;  // as Xlib declares it

// Keeps up to `rows` rows that leave the console from now on for the user to scroll back
// through (0: none), and at least `reader_rows` for the screen reader. At start-up, before
// the program thread prints anything; false when the memory is not there (no history then).
bool start_history(int32_t rows, int32_t reader_rows = reader_history_rows);

// A key pressed in the window, as its X key symbol with Shift 1, Ctrl 2, Alt 4 held: true
// when it is the history's, and then the program does not see it.
bool on_history_key(unsigned long keysym, int32_t modifiers);

// The wheel: true when the event was the history's.
bool on_history_event(const XEvent& event);

// A key pressed goes on to the program: the view comes back to the bottom.
void on_key_to_program();
