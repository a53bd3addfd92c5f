// Line input: the statement that reads a typed answer into one or more variables.
//
// The caller prints the prompt, fills slots 1..count of the input tables and calls
// input_values. The user types after the prompt; every keystroke is echoed, the whole line
// is read again (split_line + check_value, console/value_check.h) and a keystroke that would
// make it malformed is taken back at once. Each value is stored into its variable as soon as
// it passes; Enter only ends the statement.
//
// Runs on the program thread. Keys come from read_key (the main thread fills the key buffer);
// while the user types, autodisplay is 1 so the frame builder keeps showing the echo.
#pragma once

#include <cstdint>

#include "console/value_check.h"

struct image_record;

// How the typed characters appear on the screen.
enum class InputEcho {
  plain,   // as typed
  masked,  // one input_mask_character per character; the text itself never reaches a cell
};

inline constexpr char input_mask_character = '*';

// Filled by the caller before each call; slot 0 is not used.
struct LineInputTables {
  int32_t input_types[max_input_values + 1] = {};  // type code of variable k (input_type_*)
  void* input_targets[max_input_values + 1] = {};  // rt_string* for a string, else storage
};

LineInputTables& line_input_tables();

// Reads one answer for variables 1..count (1 to 256; anything else is error 5). With
// line_end the cursor goes to the start of the next line once Enter is pressed. Does nothing
// while an error is pending. Returns early, leaving its page copies behind, when
// stop_requested is set while it waits for a key: the caller must check stop_requested.
// An error raised on another thread while it waits ends the statement too (page copies
// freed, no line end): the caller's per-line check reports it.
void input_values(int32_t count, bool line_end, InputEcho echo = InputEcho::plain);

// How many keys line input has taken from the key buffer and finished with (echo, take-back
// and redraw done; an ignored extended key counts once it is read), over the whole run. Read
// with acquire: once it equals the keys pressed, the screen and the variables show them all
// and the statement is back to waiting. Tests wait on it instead of sleeping.
uint32_t input_keys_handled();

// The cursor of a page that is not a text page, drawn by inverting the cell at the cursor
// with the page's foreground. Drawing it twice restores the pixels.
void toggle_pixel_cursor(image_record& page, bool bar);

// Whether the pixel cursor of `page` is a one-pixel bar (loaded fonts, modes 256 and 32)
// rather than a block, and whether a bar is in its shown phase at clock time `now_ms`.
bool pixel_cursor_is_bar(const image_record& page);
inline bool bar_cursor_shown(uint32_t now_ms) {
  return (now_ms & 512) == 0;
}
