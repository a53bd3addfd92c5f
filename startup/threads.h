// The runtime's threads and the end of the process (named as in /proc/PID/task/*/comm).
//
//   main thread       start-up, then the window's event loop and every window callback
//   program thread    "pilo-program": bot_main and everything it calls
//   timer thread      "pilo-timer": polls registered timers every millisecond; with none
//                     registered (as here) it only watches for the stop request, every 10 ms
//   main-loop thread  "pilo-main-loop": a 16 ms tick: the BIOS tick count, a frame build on
//                     every second tick, the lock keys on the others, and the ending sequence
//
// They meet only through the flags of frame/program_flags.h, the key buffer and the screen
// pages. Only the main-loop thread ends the process in normal operation, and only after the
// program thread (bit 0) and the timer thread (bit 1) have reported in threads_finished.
#pragma once

#include <atomic>
#include <cstdint>

// Clock alignment of start-up, read by the main-loop thread for the BIOS tick count.
struct RuntimeClock {
  std::atomic<uint32_t> clock_origin_ms{0};     // clock_ms() at the aligned start second
  std::atomic<uint32_t> midnight_offset_ms{0};  // local midnight to that second
};

RuntimeClock& runtime_clock();

// Waits for the wall clock's next second, then pairs it with the millisecond clock.
void align_clock();

// The timer thread's sleep between two looks: 1 ms while any timer is registered, so a
// timer is checked every millisecond; longer with none, when only a stop request can come.
uint32_t timer_poll_ms(int32_t registered_timers);

// Ticks since local midnight at 18.2 per second, for a millisecond clock reading: the
// elapsed milliseconds wrap at 86,400,000 (midnight) in unsigned 32-bit arithmetic.
uint32_t bios_ticks(uint32_t now_ms, uint32_t origin_ms, uint32_t midnight_offset_ms);

// Stores the three low bytes of the tick count at 0x046C, least significant first.
void store_bios_tick_count(uint32_t ticks);

// Thread bodies; each is started detached by start_runtime_threads.
void timer_thread();
[[noreturn]] void main_loop_thread();

// Starts the program thread (running program), the timer thread and the main-loop thread,
// in that order, detached.
void start_runtime_threads(void (*program)());

// stop_requested and event_pending up; wait in 16 ms steps for both threads to finish;
// exit with exit_code.
[[noreturn]] void ending_sequence();
