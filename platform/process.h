// Thin layer over the operating system: time, sleeping, the process's end and its path.
#pragma once

#include <cstdint>
#include <string>

// Gives SIGCHLD back its default action. A program started with it ignored (some launchers
// do that, as does `trap '' CHLD` in bash) keeps that through exec, and then the kernel reaps
// a box's process before its answer can be read. Called at start-up, before any thread
// exists, since the action is the whole process's.
void restore_default_child_signal();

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

// Ends the process with 1 after one line on stderr, "pilo-bot: " and the reason. A dying
// display reaches several threads at once (the window library failing to open it, another
// connection losing it): however many get here, only the first one's line is written.
[[noreturn]] void exit_for_fatal_error(const char* reason);

// exit_for_fatal_error naming the display: 1 is the code of any X client whose server went
// away.
[[noreturn]] void exit_for_lost_display(const char* display_name);

// Full path of the running executable, empty when the system cannot tell.
std::string executable_path();
