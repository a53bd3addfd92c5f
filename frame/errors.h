// Runtime errors by number, the per-line check and the error dialog.
//
// A failing operation calls raise_error and returns normally; the statement frame's
// per-line check (line_check) then reports the error with the statement's line number.
// Immediate critical errors (out of memory, division by zero) show their box and end the
// process at once, from whatever thread raised them.
#pragma once

#include <cstdint>

// Records a runtime error; the first pending error wins. Callable from any thread.
void raise_error(int32_t number);

// The per-line check run by a statement frame when event_pending is set.
void line_check(uint32_t line, uint32_t include_line, const char* include_file);

// Runs event-trap handlers that became pending; this program arms none.
void dispatch_events();

// Shows the error dialog for error_code; returns only when the user continues.
void report_error();

// Parks the program thread for good once it has reported that it is done.
[[noreturn]] void finish_program_thread();

// Installs on_arithmetic_fault for the floating-point-exception signal.
void install_arithmetic_fault_handler();
void on_arithmetic_fault(int signal);

// Message of an error number for the dialog, "Unprintable error" when unlisted.
const char* error_message(int32_t number);
