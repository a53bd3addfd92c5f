// Line input: typing an answer after a prompt, with every keystroke checked at once.
//
// One call goes through these states:
//   starting   autodisplay on, the destination made the source, two copies of the page
//              (the snapshot as it was before typing, and a scratch page), variables cleared
//   reading    the line is split and its last value checked and stored; a line that fails
//              loses its last character and is redrawn, so the line is valid at all times
//   waiting    keys are polled every 10 ms; pending Tab spaces are fed first
//   redrawing  snapshot -> scratch page, the line reprinted there from the start cursor,
//              scratch page -> the real page: the taken-back character is gone, and any wrap
//              or scroll it caused is undone with it
//   ending     line end, page copies freed, autodisplay handed back to the frame builder
//
// The line itself is kept in a std::string outside the string heap: the values are views
// into it, and nothing the string system does (packing, moving the heap) can invalidate them.
// Only the one-character string used to print the echo is a runtime string.
#include "console/line_input.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_state.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "frame/shared_access.h"
#include "input/keyboard.h"
#include "platform/key_trace.h"
#include "platform/process.h"
#include "strings/rt_string.h"

namespace {

constexpr int32_t error_illegal_function_call = 5;
constexpr int32_t error_no_snapshot = 516;      // "Critical Error #16", "Out of memory"
constexpr int32_t error_no_scratch_page = 517;  // "Critical Error #17", "Out of memory"

constexpr size_t longest_line = 255;
constexpr uint32_t key_poll_ms = 10;

constexpr uint8_t key_bell = 7;
constexpr uint8_t key_backspace = 8;
constexpr uint8_t key_tab = 9;
constexpr uint8_t key_enter = 13;

// Everything one call works with.
struct InputCall {
  int32_t count = 0;
  bool line_end = false;
  InputEcho echo = InputEcho::plain;
  bool whole_line = false;         // slot 1 is a string with the whole-line bit
  int32_t saved_autodisplay = 1;   // handed back at the end
  int32_t saved_source = 0;        // handle of the source before the call
  int32_t saved_source_index = 0;  // and its image index
  int32_t snapshot = 0;            // handle: the page before anything was typed
  int32_t scratch_page = 0;        // handle: where redraws are composed
  int16_t start_column = 1;        // destination cursor before anything was typed
  int16_t start_row = 1;
  uint8_t start_pending_wrap = 0;
  std::vector<uint8_t> start_wrap_marks;  // the shown page's, before typing; empty if hidden
  int64_t start_rows_handed_over = 0;     // rows the shown page had handed over before typing
  uint8_t saved_cursor_visible = 0;
  uint32_t temp_mark = 0;              // temporaries above it are released while waiting
  int32_t pending_spaces = 0;          // left over from a Tab, fed as typed spaces
  rt_string* one_character = nullptr;  // permanent 1-byte string for printing a character
  std::string line;                    // the line as typed; valid after every reading
};

LineInputTables& tables() {
  return line_input_tables();
}

// Keys taken from the buffer and finished with; released after the work on each key, so an
// observer that acquires it sees that work (input_keys_handled).
std::atomic<uint32_t> keys_handled{0};

void count_handled_key() {
  keys_handled.fetch_add(1, std::memory_order_release);
}

// ---- Variables --------------------------------------------------------------------------

rt_string* string_target(int32_t k) {
  return static_cast<rt_string*>(tables().input_targets[k]);
}

// Empty for a string (spaces for a fixed-length one), zero bytes for anything else; a
// bit-field reference keeps its value.
void clear_variable(int32_t k) {
  const int32_t type = tables().input_types[k];
  void* target = tables().input_targets[k];
  if (target == nullptr || (type & input_type_bit_field)) return;
  if (type & input_type_string) {
    string_set(string_target(k), string_new_text_len("", 0));
    return;
  }
  std::memset(target, 0, static_cast<size_t>(input_type_byte_count(type)));
}

void store_value(int32_t k, const CheckedValue& value) {
  void* target = tables().input_targets[k];
  if (target == nullptr) return;
  switch (value.stored) {
    case StoredKind::nothing:
      break;
    case StoredKind::text:
      // The temporary views bytes of the line, which live outside the string heap.
      string_set(string_target(k),
                 string_new_text_len(value.text.data(), static_cast<int32_t>(value.text.size())));
      break;
    case StoredKind::single_precision: {
      const float single = static_cast<float>(value.number);
      std::memcpy(target, &single, sizeof single);
      break;
    }
    case StoredKind::double_precision:
      std::memcpy(target, &value.number, sizeof value.number);
      break;
    case StoredKind::extended:
      // The 80-bit value fills the first 10 bytes of the 32-byte slot.
      static_assert(sizeof(long double) >= 10);
      std::memcpy(target, &value.extended, 10);
      break;
    case StoredKind::integer: {
      auto* bytes = static_cast<uint8_t*>(target);
      for (int32_t b = 0; b < value.byte_count && b < 8; ++b)
        bytes[b] = static_cast<uint8_t>(value.bits >> (8 * b));
      break;
    }
  }
}

// Splits the line, checks its last value and stores it. False when the line is malformed.
bool read_line(const InputCall& call) {
  const LineSplit split = split_line(call.line, call.count, call.whole_line);
  if (!split.accepted) return false;
  const int32_t k = split.value_count;
  const int32_t type = tables().input_types[k];
  int32_t fixed_length = -1;
  if ((type & input_type_string) && string_target(k) != nullptr && string_target(k)->is_fixed)
    fixed_length = string_target(k)->length;
  const CheckedValue value =
      check_value(split.values[static_cast<size_t>(k - 1)], type, fixed_length);
  if (!value.accepted) return false;
  store_value(k, value);
  return true;
}

// ---- Screen -----------------------------------------------------------------------------

void print_character(InputCall& call, uint8_t code) {
  call.one_character->bytes[0] = code;  // read again every time: the heap may have moved
  print_string(call.one_character, 0);
}

void echo_character(InputCall& call, uint8_t code) {
  print_character(
      call, call.echo == InputEcho::masked ? static_cast<uint8_t>(input_mask_character) : code);
  key_trace_mark(KeyStage::echo_printed);
}

// Rebuilds the typed line on the real page from the snapshot, through the scratch page.
void redraw(InputCall& call) {
  const int32_t noted = get_destination();
  copy_page(call.snapshot, call.scratch_page);
  set_destination(call.scratch_page);
  image_record& scratch = *destination_image();
  store_relaxed(scratch.cursor_column, call.start_column);
  store_relaxed(scratch.cursor_row, call.start_row);
  scratch.pending_wrap = call.start_pending_wrap;
  // The marks of rows that ran on go back with the cells: the longer line's scrolls moved
  // them, and the reprint moves them again only as far as the shorter line does.
  if (!call.start_wrap_marks.empty()) print_for_shown_page(&scratch, call.start_wrap_marks);
  const int64_t scrolls_before = console_state().print_area_scrolls;
  for (const char c : call.line)
    echo_character(call, static_cast<uint8_t>(c));
  const int64_t reprint_scrolls = console_state().print_area_scrolls - scrolls_before;
  print_for_shown_page(nullptr, {});
  set_destination(noted);
  {
    // The page is now the snapshot scrolled only as far as the shorter line scrolls it: rows
    // that the longer one pushed off are back on it, and no longer left the screen. Until
    // the history has given them back too, they stand in both.
    const ShownPageMove moving(*destination_image());
    copy_page(call.scratch_page, noted);
    return_rows_handed_over_since(call.start_rows_handed_over + reprint_scrolls);
  }
  image_record& page = *destination_image();
  store_relaxed(page.cursor_column, load_relaxed(scratch.cursor_column));
  store_relaxed(page.cursor_row, load_relaxed(scratch.cursor_row));
  // The pending wrap goes along with the cursor: a line that ends in the last column after
  // the redraw must wrap before its next character, not overwrite its last one.
  page.pending_wrap = scratch.pending_wrap;
}

// Reads the line after a change; a malformed one loses its last character and is redrawn
// until it passes (the shortened line is an earlier state, which passed before).
void read_line_taking_back(InputCall& call) {
  while (!read_line(call) && !call.line.empty()) {
    call.line.pop_back();
    redraw(call);
  }
}

// ---- Keys -------------------------------------------------------------------------------

// How a wait for a key ended.
enum class WaitEnd {
  key,       // `key` holds a one-character key
  stopping,  // stop_requested: the process is ending
  error,     // a runtime error is pending: read_key yields nothing until it is reported
};

// Waits for a one-character key; `from_buffer` is false for a space fed from a Tab.
WaitEnd wait_for_key(InputCall& call, uint8_t& key, bool& from_buffer) {
  image_record& page = *destination_image();
  const bool pixel_page = !page.is_text;
  const bool bar = pixel_page && pixel_cursor_is_bar(page);
  bool drawn = false;
  for (;;) {
    // A text page shows the console's own cursor (cursor_visible); a pixel page gets ours.
    if (pixel_page) {
      const bool shown = !bar || bar_cursor_shown(clock_ms());
      if (shown != drawn) {
        toggle_pixel_cursor(page, bar);
        drawn = shown;
      }
    }
    int32_t length = 1;
    uint8_t code = ' ';
    from_buffer = call.pending_spaces == 0;
    if (call.pending_spaces > 0) {
      --call.pending_spaces;
    } else {
      sleep_ms(key_poll_ms);
      const rt_string* typed = read_key();
      length = typed != nullptr ? typed->length : 0;
      code = length > 0 ? typed->bytes[0] : 0;
      string_cleanup(call.temp_mark, 0);
    }
    if (flags().stop_requested.load() != 0) return WaitEnd::stopping;
    // No key, and extended keys (arrows, Home, End, Delete, function keys), do nothing.
    if (length == 1) {
      key = code;
      break;
    }
    if (length > 1) count_handled_key();
    // An error raised on another thread while we wait makes read_key return nothing for as
    // long as it is pending, and only the statement frame's check reports it: leave now.
    if (flags().error_code.load() != 0) {
      if (drawn) toggle_pixel_cursor(page, bar);
      return WaitEnd::error;
    }
  }
  if (drawn) toggle_pixel_cursor(page, bar);
  return WaitEnd::key;
}

// Acts on one key; false when it was Enter.
bool act_on_key(InputCall& call, uint8_t key) {
  switch (key) {
    case key_enter:
      return false;
    case key_backspace:
      if (call.line.empty()) return true;  // nothing to remove, nothing to read again
      call.line.pop_back();
      redraw(call);
      break;
    case key_tab:
      call.pending_spaces = 8 - static_cast<int32_t>(call.line.size() % 8);
      break;
    case key_bell:
      print_character(call, key_bell);  // a short pause; nothing is printed
      break;
    case 10:
    case 11:
    case 12:
    case 28:
    case 29:
    case 30:
    case 31:
      break;  // line feed, home, clear and the cursor moves would disturb the echo
    default:
      if (call.line.size() >= longest_line) break;
      call.line.push_back(static_cast<char>(key));
      echo_character(call, key);
      break;
  }
  read_line_taking_back(call);
  return true;
}

// ---- Start and end ----------------------------------------------------------------------

// False when the page copies could not be made (the process is then ending anyway).
bool start(InputCall& call) {
  ProgramFlags& f = flags();
  call.saved_autodisplay = f.autodisplay.load();
  f.autodisplay.store(1);
  call.saved_source = get_source();
  call.saved_source_index = console_state().source_index.load();
  set_source(get_destination());
  call.snapshot = copy_image(get_destination(), 0, 0);
  if (call.snapshot == -1) raise_error(error_no_snapshot);
  call.scratch_page = copy_image(get_destination(), 0, 0);
  if (call.scratch_page == -1) raise_error(error_no_scratch_page);
  if (call.snapshot >= -1 || call.scratch_page >= -1) return false;
  image_record& page = *destination_image();
  call.start_column = load_relaxed(page.cursor_column);
  call.start_row = load_relaxed(page.cursor_row);
  call.start_pending_wrap = page.pending_wrap;
  call.start_wrap_marks = wrap_marks_of(page);
  call.start_rows_handed_over = console_state().rows_handed_over;
  call.temp_mark = temp_next();
  const int32_t first_type = tables().input_types[1];
  call.whole_line =
      (first_type & input_type_string) != 0 && (first_type & input_type_whole_line) != 0;
  call.saved_cursor_visible = load_relaxed(page.cursor_visible);
  store_relaxed<uint8_t>(page.cursor_visible, 1);
  call.one_character = string_new(1, false);
  for (int32_t k = 1; k <= call.count; ++k)
    clear_variable(k);
  return true;
}

// The autodisplay hand-back at the end of a statement.
void hand_back_autodisplay(const InputCall& call) {
  ProgramFlags& f = flags();
  if (call.saved_autodisplay == 0) {
    // The frame builder draws one more frame, showing the answer, and then turns automatic
    // display off again by setting 0. A stop request ends the wait: the builder may be gone.
    f.autodisplay.store(-1);
    while (f.autodisplay.load() != 0 && f.stop_requested.load() == 0)
      sleep_ms(1);
  }
}

void finish(InputCall& call) {
  if (call.line_end) print_string(empty_string(), 1);
  string_free(call.one_character);
  store_relaxed(destination_image()->cursor_visible, call.saved_cursor_visible);
  free_image(call.snapshot, 1);
  free_image(call.scratch_page, 1);
  hand_back_autodisplay(call);
  set_source(call.saved_source);
}

// The end of a statement that an error raised elsewhere cut short. The image operations
// refuse to work while the error is pending, so the two page copies (ours alone, never
// the source or destination by now) and the source are put back through the console's own
// records; nothing is printed.
void finish_on_error(InputCall& call) {
  string_free(call.one_character);
  store_relaxed(destination_image()->cursor_visible, call.saved_cursor_visible);
  for (const int32_t copy : {call.snapshot, call.scratch_page}) {
    if (image_record* record = image_at(-copy)) free_image_storage(*record);
    release_image_slot(-copy);
  }
  hand_back_autodisplay(call);
  const ConsoleState& state = console_state();
  set_active_images(state.destination_index.load(), call.saved_source_index,
                    state.display_index.load());
}

}  // namespace

LineInputTables& line_input_tables() {
  static LineInputTables instance;
  return instance;
}

void input_values(int32_t count, bool line_end, InputEcho echo) {
  if (flags().error_code.load() != 0) return;
  if (count < 1 || count > max_input_values) {
    raise_error(error_illegal_function_call);  // the tables hold 256 variables
    return;
  }
  InputCall call;
  call.count = count;
  call.line_end = line_end;
  call.echo = echo;
  if (!start(call)) {
    flags().autodisplay.store(call.saved_autodisplay);
    return;
  }
  read_line_taking_back(call);
  for (;;) {
    uint8_t key = 0;
    bool from_buffer = true;
    const WaitEnd end = wait_for_key(call, key, from_buffer);
    // On a stop the process is ending: nothing more is stored, printed or handed back.
    if (end == WaitEnd::stopping) return;
    if (end == WaitEnd::error) {
      // The statement ends, keeping what was stored so far; the caller's per-line check
      // then shows the error.
      finish_on_error(call);
      return;
    }
    const bool more = act_on_key(call, key);
    if (!more) finish(call);
    if (from_buffer) count_handled_key();
    if (!more) return;
  }
}

uint32_t input_keys_handled() {
  return keys_handled.load(std::memory_order_acquire);
}

// ---- The cursor of a pixel page ---------------------------------------------------------

bool pixel_cursor_is_bar(const image_record& page) {
  return page.font >= 32 || page.mode == 256 || page.mode == 32;
}

void toggle_pixel_cursor(image_record& page, bool bar) {
  if (page.pixels == nullptr || page.bytes_per_pixel == 0) return;
  int32_t cell_width = font_cell_width(page.font);
  if (cell_width <= 0) cell_width = 1;
  const int32_t cell_height = font_cell_height(page.font);
  const int32_t left = (load_relaxed(page.cursor_column) - 1) * cell_width;
  const int32_t top = (load_relaxed(page.cursor_row) - 1) * cell_height;
  const int32_t width = bar ? 1 : cell_width;
  const uint8_t saved_blend_off = page.blend_off;
  page.blend_off = 1;
  // XOR with the foreground, byte by byte in memory order, is XOR of the whole pixel.
  const size_t pixel_bytes = page.bytes_per_pixel;
  for (int32_t y = top; y < top + cell_height; ++y) {
    if (y < 0 || y >= page.height) continue;  // a cursor off the page draws nothing there
    for (int32_t x = left; x < left + width; ++x) {
      if (x < 0 || x >= page.width) continue;
      uint8_t* pixel = page.pixels + (static_cast<size_t>(y) * page.width + x) * pixel_bytes;
      for (size_t b = 0; b < pixel_bytes && b < 4; ++b) {
        const auto mask = static_cast<uint8_t>(page.foreground >> (8 * b));
        store_relaxed<uint8_t>(pixel[b], load_relaxed(pixel[b]) ^ mask);
      }
    }
  }
  page.blend_off = saved_blend_off;
}
