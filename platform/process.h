// Thin layer over the operating system: time, sleeping, the process's end and its path.
#pragma once

#include <cstdint>
#include <string>

// Milliseconds of a monotonic clock that starts near 0 when the process starts.
uint32_t clock_ms();

// Sleeps; 0 only yields the processor.
void sleep_ms(uint32_t milliseconds);

// Tests and fuzz targets take the waiting out of a run: while a hook is set, every sleep_ms
// call goes to it instead of sleeping. nullptr puts real sleeping back.
using SleepHook = void (*)(uint32_t milliseconds);
void set_sleep_hook(SleepHook hook);

// Ends the process from any thread. Output is flushed first; no exit handlers run, because
// the window library's handlers must not tear down its loop under the main thread.
[[noreturn]] void exit_process(int code);

// Ends the process with 1, the code of any X client whose server went away, after one line
// on stderr naming the display. However many threads get here, the line is written once.
[[noreturn]] void exit_for_lost_display(const char* display_name);

// Full path of the running executable, empty when the system cannot tell.
std::string executable_path();
