#include "bot/statement.h"

#include "console/console.h"
#include "console/line_input.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "platform/process.h"
#include "strings/rt_string.h"

StatementState& statement_state() {
  static StatementState state;
  return state;
}

void begin_program() {
  statement_state() = StatementState{.mark = temp_next()};
}

void event_check(uint32_t line) {
  if (flags().event_pending != 0) line_check(line, 0, nullptr);
}

namespace {

void cleanup_to_mark() {
  string_cleanup(statement_state().mark, 0);
}

}  // namespace

// ---- say items --------------------------------------------------------------------------

SayItem::SayItem(const char* literal) : build_([literal] { return string_new_text(literal); }) {}

SayItem::SayItem(rt_string* variable) : build_([variable] { return variable; }) {}

SayItem SayItem::zone() {
  SayItem item;
  item.is_zone_ = true;
  return item;
}

// ---- statements ---------------------------------------------------------------------------

void set_statement(uint32_t line, rt_string* variable, const char* literal) {
  string_set(variable, string_new_text(literal));
  cleanup_to_mark();
  event_check(line);
}

void say_statement(uint32_t line, std::initializer_list<SayItem> items) {
  // Each item passes through one permanent scratch string, so a variable is printed from a
  // copy and a temporary is taken over without copying.
  rt_string* scratch = string_new(0, false);
  bool stopped = false;
  for (const SayItem& item : items) {
    if (item.is_zone()) {
      next_print_zone();
      continue;
    }
    string_set(scratch, item.text());
    // A fault while making the item leaves the rest of the statement unprinted; the check
    // below reports it with this statement's line.
    if (flags().error_code != 0) {
      stopped = true;
      break;
    }
    fit_to_line(scratch);
    print_string(scratch, 0);
  }
  if (!stopped) print_string(empty_string(), 1);
  string_free(scratch);
  cleanup_to_mark();
  event_check(line);
}

void ask_statement(uint32_t line, const char* prompt, std::initializer_list<AskTarget> targets,
                   InputEcho echo) {
  print_string(string_new_text(prompt), 0);
  LineInputTables& tables = line_input_tables();
  int32_t count = 0;
  for (const AskTarget& target : targets) {
    ++count;
    tables.input_types[count] = target.type;
    tables.input_targets[count] = target.target;
  }
  input_values(count, true, echo);
  // Line input returns early when the process is ending; no further statement may run.
  if (flags().stop_requested != 0) finish_program_thread();
  cleanup_to_mark();
  event_check(line);
}

void clear_statement(uint32_t line) {
  clear_screen(0, 0, 0);
  event_check(line);
}

bool test_statement(uint32_t line, int32_t comparison) {
  const int32_t value = string_cleanup(statement_state().mark, comparison);
  // A test that does not hold runs no check for its line, even with event_pending set; the
  // next statement that runs does it.
  if (value == 0 && flags().error_code == 0) return false;
  event_check(line);
  return true;
}

bool else_if_statement(uint32_t line, int32_t comparison) {
  const int32_t value = string_cleanup(statement_state().mark, comparison);
  if (value == 0) return false;
  event_check(line);
  return true;
}

int32_t equals(rt_string* variable, const char* literal) {
  return string_equal(variable, string_new_text(literal));
}

void end_statement(uint32_t) {
  end_of_program();
}

void end_of_program() {
  ProgramFlags& f = flags();
  // No files are ever opened, so there are none to close.
  set_destination(get_display());
  const int32_t rows = destination_image()->height;
  // A one-row print area on the bottom row: the line end blanks that row alone and the
  // prompt stands there, below whatever the bot printed.
  set_print_area(rows, rows, 1);
  print_string(empty_string(), 1);
  const uint32_t mark = temp_next();
  print_string(string_new_text("Press any key to continue"), 0);
  string_cleanup(mark, 0);

  // Keys typed before the prompt appeared do not count.
  for (;;) {
    const bool had_key = read_key()->length != 0;
    string_cleanup(mark, 0);
    if (!had_key) break;
    sleep_ms(0);
  }
  f.autodisplay = 1;
  for (;;) {
    sleep_ms(100);
    if (f.stop_requested != 0) finish_program_thread();
    const bool had_key = read_key()->length != 0;
    string_cleanup(mark, 0);
    if (had_key) break;
  }
  f.program_finished = 1;
  finish_program_thread();
}
