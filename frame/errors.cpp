/*
 * Records runtime errors, reports them in dialogs, and ends the process or parks the program
 * thread. For an ordinary error, raise_error stores the number in the shared flags and sets
 * event_pending; line_check later adds the line and calls report_error, which clears the number
 * once the user continues. Numbers in the immediate table and 502-518 bypass the flags and end the
 * process inside raise_error. Apart from the constant tables, the state lives in flags().
 */
#include "frame/errors.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>

#include "frame/program_flags.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

struct CriticalError {
  int32_t number;
  const char* text;
  const char* title;
};

// clang-format off
// Errors that end the process at once, without waiting for the per-line check.
// 502-518 are the runtime's allocation sites; their titles are built from the number.
constexpr CriticalError immediate_critical_errors[] = {
  {11,  "Division by zero",                                 "Critical Error"},
  {256, "Out of stack space",                               "Critical Error"},
  {257, "Out of memory",                                    "Critical Error #1"},
  {259, "Cannot find dynamic library file",                 "Critical Error"},
  {260, "Sub/Function does not exist in dynamic library",   "Critical Error"},
  {261, "Sub/Function does not exist in dynamic library",   "Critical Error"},
  {262, "Function unavailable in VAPOR",                    "Critical Error"},
  {263, "Paths/Filename illegal in VAPOR",                  "Critical Error"},
  {270, "_GL command called outside of SUB _GL's scope",    "Critical Error"},
  {271, "END/SYSTEM called within SUB _GL's scope",         "Critical Error"},
};
static_assert(std::size(immediate_critical_errors) == 10);

struct ErrorMessage {
  int32_t number;
  const char* text;
};

// Numbers such as 11 and 257 are absent because raise_error ends the process before storing them.
// 300-313 are here because they wait for the line check, although report_error then treats them as
// critical.
constexpr ErrorMessage error_messages[] = {
  {1, "NEXT without FOR"},                {2, "Syntax error"},
  {3, "RETURN without GOSUB"},            {4, "Out of DATA"},
  {5, "Illegal function call"},           {6, "Overflow"},
  {7, "Out of memory"},                   {8, "Label not defined"},
  {9, "Subscript out of range"},          {10, "Duplicate definition"},
  {12, "Illegal in direct mode"},         {13, "Type mismatch"},
  {14, "Out of string space"},            {16, "String formula too complex"},
  {17, "Cannot continue"},                {18, "Function not defined"},
  {19, "No RESUME"},                      {20, "RESUME without error"},
  {24, "Device timeout"},                 {25, "Device fault"},
  {26, "FOR without NEXT"},               {27, "Out of paper"},
  {29, "WHILE without WEND"},             {30, "WEND without WHILE"},
  {33, "Duplicate label"},                {35, "Subprogram not defined"},
  {37, "Argument-count mismatch"},        {38, "Array not defined"},
  {40, "Variable required"},              {50, "FIELD overflow"},
  {51, "Internal error"},                 {52, "Bad file name or number"},
  {53, "File not found"},                 {54, "Bad file mode"},
  {55, "File already open"},              {56, "FIELD statement active"},
  {57, "Device I/O error"},               {58, "File already exists"},
  {59, "Bad record length"},              {61, "Disk full"},
  {62, "Input past end of file"},         {63, "Bad record number"},
  {64, "Bad file name"},                  {67, "Too many files"},
  {68, "Device unavailable"},             {69, "Communication-buffer overflow"},
  {70, "Permission denied"},              {71, "Disk not ready"},
  {72, "Disk-media error"},               {73, "Feature unavailable"},
  {74, "Rename across disks"},            {75, "Path/File access error"},
  {76, "Path not found"},                 {258, "Invalid handle"},
  {300, "Memory region out of range"},    {301, "Invalid size"},
  {302, "Source memory region out of range"},
  {303, "Destination memory region out of range"},
  {304, "Source and destination memory regions out of range"},
  {305, "Source memory has been freed"},  {306, "Destination memory has been freed"},
  {307, "Memory already freed"},          {308, "Memory has been freed"},
  {309, "Memory not initialized"},        {310, "Source memory not initialized"},
  {311, "Destination memory not initialized"},
  {312, "Source and destination memory not initialized"},
  {313, "Source and destination memory have been freed"},
};
// clang-format on
static_assert(std::size(error_messages) == 68);

// Formats with snprintf into a string of exactly the needed length. An allocation failure
// while building the dialog ends the process quietly: there is nothing left to show it with.
template <typename... Args>
std::string format_exact(const char* format, Args... args) {
  // With a null buffer and size 0, snprintf writes nothing and returns the length needed, not
  // counting the terminator.
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length < 0) exit_process(0);
  std::string text;
  try {
    text.resize(static_cast<size_t>(length));
  } catch (...) {
    exit_process(0);
  }
  // The extra byte is the terminator that std::string already keeps behind its last character;
  // passing size() alone would cut off the final character.
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

[[noreturn]] void show_critical_and_exit(const char* text, const std::string& title) {
  show_message_box(text, title, BoxButtons::ok, /*system_modal=*/true);
  exit_process(0);
}

}  // namespace

void raise_error(int32_t number) {
  for (const CriticalError& critical : immediate_critical_errors) {
    // Does not return, and comes before error_code is looked at, so a critical error ends the
    // process even while an ordinary one is pending.
    if (critical.number == number) show_critical_and_exit(critical.text, critical.title);
  }
  // 502 gives the title "Critical Error #2" and 518 gives "Critical Error #18"; #1 belongs to 257
  // in the table.
  if (number >= 502 && number <= 518) {
    show_critical_and_exit("Out of memory", format_exact("Critical Error #%d", number - 500));
  }
  ProgramFlags& f = flags();
  // Zero in error_code means that nothing is pending, so a zero or negative number is recorded as
  // 5, "Illegal function call", rather than being lost.
  if (number <= 0) number = 5;
  int32_t none = 0;
  // First error wins, also when two threads raise at the same moment.
  if (!f.error_code.compare_exchange_strong(none, number)) return;
  // Set after error_code, so a line check prompted by this store finds the number already in
  // place.
  f.event_pending = 1;
}

const char* error_message(int32_t number) {
  for (const ErrorMessage& message : error_messages) {
    if (message.number == number) return message.text;
  }
  return "Unprintable error";
}

void report_error() {
  ProgramFlags& f = flags();
  const int32_t code = f.error_code;
  const bool critical = code >= 300 && code <= 313;

  uint32_t line = f.error_line;
  const char* place = "main module";
  if (f.error_include_line != 0) {
    line = f.error_include_line;
    if (const char* file = f.error_include_file) place = file;
  }
  const std::string text = format_exact("Line: %u (in %s)\n%s%s", line, place, error_message(code),
                                        critical ? "" : "\nContinue?");
  const std::string title = format_exact(
      "%s%u", critical ? "Critical Error #" : "Unhandled Error #", static_cast<uint32_t>(code));
  if (critical) {
    show_message_box(text, title, BoxButtons::ok, /*system_modal=*/false);
    exit_process(0);
  }
  if (show_message_box(text, title, BoxButtons::yes_no, /*system_modal=*/true) == BoxAnswer::no) {
    // Must be set before the call below, which does not return.
    f.program_finished = 1;
    finish_program_thread();
  }
  // Until this store the old number stays pending, so ordinary errors raised while the dialog is
  // open are dropped by raise_error.
  f.error_code = 0;
}

void dispatch_events() {
  // Controller-button traps, key traps and timers would run here; this program arms none.
}

void line_check(uint32_t line, uint32_t include_line, const char* include_file) {
  ProgramFlags& f = flags();
  // Cleared before error_code is read: an error raised from here on sets the flag again, whereas
  // clearing it after the test could wipe out an error the test had missed.
  f.event_pending = 0;
  while (f.pause_state != 0 || f.stop_requested != 0) {
    // Tested inside the wait, so a paused program can still be ended.
    if (f.stop_requested != 0) finish_program_thread();
    sleep_ms(10);
  }
  if (f.error_code != 0) {
    // report_error takes the place from these fields, so they are filled in before the call.
    f.error_line = line;
    f.error_include_line = include_line;
    f.error_include_file = include_file;
    report_error();
    return;
  }
  dispatch_events();
}

void finish_program_thread() {
  ProgramFlags& f = flags();
  // fetch_or sets bit 0 and leaves the timer thread's bit 1 as it is; a plain store could erase
  // it.
  f.threads_finished.fetch_or(1);
  while (f.stop_requested == 0)
    sleep_ms(16);
  // The process exit ends this thread.
  for (;;)
    sleep_ms(16);
}

void on_arithmetic_fault(int) {
  // Last resort only: the bot checks every integer divisor and raises error 11 before
  // dividing. A dialog cannot be shown safely from inside a signal handler, so this says
  // what happened with async-signal-safe calls and ends the process as error 11 would.
  static constexpr char message[] = "Critical Error: Division by zero\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof(message) - 1);
  // _exit skips exit handlers and stdio flushing, which are not safe in a signal handler.
  // Returning instead would be undefined behaviour after a real arithmetic fault.
  _exit(0);
}

void install_arithmetic_fault_handler() {
  // A signal's handler is set for the whole process, so one call covers every thread.
  std::signal(SIGFPE, on_arithmetic_fault);
}
