// Statement frames: the small frame that follows every statement of the bot.
//
// The bot is a straight-line program of numbered statements. Each kind of statement here
// does its work and then its frame: the temporaries the statement made are released down
// to the program's mark, and, only when another part of the runtime raised event_pending,
// the per-line check runs with the statement's line number (pause, stop, error dialog).
//
//   set    string_set(variable, literal); cleanup; event check
//   say    items into a permanent scratch string one at a time; fit_to_line, print_string;
//          a zone item is next_print_zone; line end; free scratch; cleanup; event check
//   ask    prompt; input_values; stop -> finish_program_thread; cleanup; event check
//   clear  clear_screen with no options; event check (no temporaries, so no cleanup)
//   test   value = cleanup(mark, comparison); when it holds (or an error is pending) the
//          event check, and the caller runs the block
//   end    end_of_program, which never returns
//
// All of it runs on the program thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "console/line_input.h"

struct rt_string;

struct StatementState {
  uint32_t mark = 0;  // temp_next when the program started; every frame cleans up to it
};

StatementState& statement_state();

// Takes the temporary mark. The program calls it once, before its first statement.
void begin_program();

// The per-line check for line N when something is pending; one flag test otherwise.
void event_check(uint32_t line);

// ---- say items --------------------------------------------------------------------------

// One item of a print list. Its text is made only when its turn comes, after the item
// before it is on the screen, so a fault while building a number happens after the label
// has been printed.
class SayItem {
 public:
  // A literal of the program: a read-only temporary over the text.
  SayItem(const char* literal);  // NOLINT: items read like the statement they print
  // A string variable, printed as it stands.
  SayItem(rt_string* variable);  // NOLINT
  // Anything that builds the item's text when called (a number followed by its space).
  template <typename Build>
  requires std::invocable<Build&> && std::same_as<std::invoke_result_t<Build&>, rt_string*> SayItem(
      Build build)
      : build_(std::move(build)) {}  // NOLINT

  // The comma of a print list: advance to the next 14-column print zone.
  static SayItem zone();

  bool is_zone() const { return is_zone_; }
  rt_string* text() const { return build_(); }

 private:
  SayItem() = default;
  std::function<rt_string*()> build_;
  bool is_zone_ = false;
};

inline const SayItem print_zone = SayItem::zone();

// ---- ask targets ------------------------------------------------------------------------

struct AskTarget {
  int32_t type = 0;        // line input's type code
  void* target = nullptr;  // the rt_string of a string variable, else its storage
};

inline constexpr int32_t string_type_code = 0x40000000;
inline constexpr int32_t single_type_code = 0x20000020;

inline AskTarget string_target(rt_string* variable) {
  return {string_type_code, variable};
}
inline AskTarget single_target(float* variable) {
  return {single_type_code, variable};
}

// ---- statements ---------------------------------------------------------------------------

void set_statement(uint32_t line, rt_string* variable, const char* literal);
void say_statement(uint32_t line, std::initializer_list<SayItem> items);
void ask_statement(uint32_t line, const char* prompt, std::initializer_list<AskTarget> targets,
                   InputEcho echo = InputEcho::plain);
void clear_statement(uint32_t line);

// An if, or the head of a while loop. The comparison is already made (string_equal of a
// variable with a temporary literal, or the bitwise or of two such results); the frame
// releases the temporaries. True means: run the block. A pending error also runs the
// block, after the per-line check has reported it, as every test of the program does.
bool test_statement(uint32_t line, int32_t comparison);

// An else-if test: it looks at the comparison alone.
bool else_if_statement(uint32_t line, int32_t comparison);

// string_equal of a variable with a literal, the literal made as a temporary.
int32_t equals(rt_string* variable, const char* literal);

// The program's last statement: the "Press any key to continue" prompt. Never returns.
[[noreturn]] void end_statement(uint32_t line);

// Prints "Press any key to continue" alone on the bottom row, waits for a key pressed after
// it appeared, then sets program_finished and parks the program thread.
[[noreturn]] void end_of_program();
