// Printing the bot's Morse table into the text page, beside a plain memmove of 3,840 bytes
// (24 rows of 160 bytes: about what one scroll of the print area moves) measured in the
// same run. Each Morse line is printed the way a print statement does it: fit_to_line,
// print_string without line end, then the line end; once the page is full every line
// scrolls rows 1-24.
//
// The scrolling ones run with each history size the program may have, side by side: 0 (no
// history: start_history(0, 0) leaves rows to leave unseen), the default 2000 and the largest,
// 100000. The ring is filled before the timed loop, so each row kept also overwrites the
// oldest, as after a long conversation; rows_kept shows that the hook ran.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "console/console.h"
#include "desktop/scrollback/history.h"
#include "desktop/scrollback/window_scrollback.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "strings/rt_string.h"

namespace {

// clang-format off
constexpr const char* morse_lines[] = {
  /*  0 */ "A = .-      0 = -----",
  /*  1 */ "B = -...    1 = .----",
  /*  2 */ "C = -.-.    2 = ..---",
  /*  3 */ "D = -..     3 = ...--",
  /*  4 */ "E = .       4 = ....-",
  /*  5 */ "F = ..-.    5 = .....",
  /*  6 */ "G = --.     6 = -....",
  /*  7 */ "H = ....    7 = --...",
  /*  8 */ "I = ..      8 = ---..",
  /*  9 */ "J = .---    9 = ----.",
  /* 10 */ "K = -.-     / = Word Separator",
  /* 11 */ "L = .-..    Single Space = Letter Separator",
  /* 12 */ "M = --",
  /* 13 */ "N = -.",
  /* 14 */ "O = ---",
  /* 15 */ "P = .--.",
  /* 16 */ "Q = --.-",
  /* 17 */ "R = .-.",
  /* 18 */ "S = ...",
  /* 19 */ "T = -",
  /* 20 */ "U = ..-",
  /* 21 */ "V = ...-",
  /* 22 */ "W = .--",
  /* 23 */ "X = -..-",
  /* 24 */ "Y = -.--",
  /* 25 */ "Z = --..",
};
// clang-format on
static_assert(std::size(morse_lines) == 26);

rt_string descriptor_of(const char* text) {
  rt_string s;
  s.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  s.length = static_cast<int32_t>(std::strlen(text));
  s.is_readonly = 1;
  return s;
}

// A fresh text page with the cursor on its last row, so that every line printed scrolls, and
// a history of `rows` rows, full already: each variant starts from the same page.
void start_page_with_history(benchmark::State& state, int64_t rows) {
  reset_flags();
  clear_conventional_memory();
  reset_console();
  set_screen_mode(0, 0, 0, 1);
  // No ring at all for 0, not even the screen reader's: the case without a history.
  if (!start_history(static_cast<int32_t>(rows), rows == 0 ? 0 : reader_history_rows)) {
    state.SkipWithError("no memory for the history");
    return;
  }
  image_record& page = *destination_image();
  for (int64_t i = 0; i < rows + page.print_bottom; ++i) {
    page.cursor_row = page.print_bottom;
    new_line();
  }
}

// Rows the history took per iteration: 0 without one, else a row per scroll.
void count_rows_kept(benchmark::State& state, int64_t kept_before) {
  state.counters["rows_kept"] = benchmark::Counter(
      static_cast<double>(history().kept() - kept_before), benchmark::Counter::kAvgIterations);
}

void BM_print_morse_lines(benchmark::State& state) {
  start_page_with_history(state, state.range(0));
  const int64_t kept_before = history().kept();
  std::vector<rt_string> lines;
  for (const char* text : morse_lines)
    lines.push_back(descriptor_of(text));
  rt_string empty{};
  for (auto _ : state) {
    for (rt_string& line : lines) {
      fit_to_line(&line);
      print_string(&line, 0);
      print_string(&empty, 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
  state.counters["ns_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  count_rows_kept(state, kept_before);
}
BENCHMARK(BM_print_morse_lines)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(default_history_rows)
    ->Arg(max_history_rows);

// One scroll of rows 1-24 alone: a new line with the cursor on the last row of the area.
void BM_scroll_print_area(benchmark::State& state) {
  start_page_with_history(state, state.range(0));
  const int64_t kept_before = history().kept();
  image_record& page = *destination_image();
  for (auto _ : state) {
    page.cursor_row = page.print_bottom;
    new_line();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 3840);
  count_rows_kept(state, kept_before);
}
BENCHMARK(BM_scroll_print_area)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(default_history_rows)
    ->Arg(max_history_rows);

void BM_memmove_3840_bytes(benchmark::State& state) {
  std::vector<uint8_t> buffer(4000, 7);
  for (auto _ : state) {
    std::memmove(buffer.data(), buffer.data() + 160, 3840);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 3840);
}
BENCHMARK(BM_memmove_3840_bytes);

}  // namespace
