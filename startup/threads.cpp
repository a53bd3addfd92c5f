#include "startup/threads.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "display/frame_builder.h"
#include "display/presentation.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "platform/process.h"

namespace {

constexpr size_t bios_tick_count_offset = 0x046C;
constexpr uint32_t milliseconds_per_day = 86'400'000;

// Timers armed by the program. The registry belongs to runtime services the bot never uses,
// so there are none and the timer thread only watches for the stop request.
constexpr int32_t registered_timers = 0;

// Names show in /proc/PID/task/*/comm, in top -H and in debuggers, so a figure or a stack
// names the thread it belongs to (15 characters at most).
void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

RuntimeClock& runtime_clock() {
  static RuntimeClock clock;
  return clock;
}

void align_clock() {
  RuntimeClock& clock = runtime_clock();
  time_t second = std::time(nullptr);
  if (second != static_cast<time_t>(-1)) {
    // Pairs the millisecond clock with the start of a wall-clock second, so the tick count
    // agrees with the time of day from the first tick on. Yielding keeps the look-ups
    // tight without handing the core to a sleep's coarser wake-up.
    const time_t first = second;
    while (second == first) {
      sleep_ms(0);
      second = std::time(nullptr);
    }
  }
  clock.clock_origin_ms = clock_ms();
  uint32_t offset_ms = 0;
  std::tm local{};
  if (second != static_cast<time_t>(-1) && localtime_r(&second, &local) != nullptr) {
    offset_ms =
        static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000u;
  }
  clock.midnight_offset_ms = offset_ms;
}

uint32_t timer_poll_ms(int32_t registered) {
  // A 1 ms sleep loop costs 1.5-3 % of a core on a small machine, more than the whole
  // program may spend at idle, and with no timer armed it would look at nothing. 10 ms, the
  // step of the other polled waits, still reports a stop before the ending sequence looks
  // again 16 ms after raising it, so the process ends as soon as it did.
  return registered > 0 ? 1 : 10;
}

uint32_t bios_ticks(uint32_t now_ms, uint32_t origin_ms, uint32_t midnight_offset_ms) {
  const uint32_t since_midnight_ms =
      (now_ms - origin_ms + midnight_offset_ms) % milliseconds_per_day;
  return static_cast<uint32_t>(since_midnight_ms * 0.0182);
}

void store_bios_tick_count(uint32_t ticks) {
  for (size_t i = 0; i < 3; ++i) {
    store_relaxed<uint8_t>(conventional_memory[bios_tick_count_offset + i],
                           static_cast<uint8_t>(ticks >> (8 * i)));
  }
}

void timer_thread() {
  name_this_thread("pilo-timer");
  ProgramFlags& f = flags();
  for (;;) {
    // Due timers would be marked pending here and raise event_pending; none are registered.
    sleep_ms(timer_poll_ms(registered_timers));
    if (f.stop_requested != 0) {
      f.threads_finished.fetch_or(2);
      return;
    }
  }
}

void main_loop_thread() {
  name_this_thread("pilo-main-loop");
  ProgramFlags& f = flags();
  const RuntimeClock& clock = runtime_clock();
  int32_t tick_parity = 0;
  for (;;) {
    if (f.exit_requested != 0) ending_sequence();
    store_bios_tick_count(bios_ticks(clock_ms(), clock.clock_origin_ms, clock.midnight_offset_ms));
    // The emulated vertical retrace would open between these two sleeps; nothing here
    // reads the display-status port.
    sleep_ms(15);
    sleep_ms(1);
    if (f.program_finished != 0) ending_sequence();
    tick_parity ^= 1;
    if (tick_parity == 1) {
      if (f.autodisplay != 0) build_software_frame();
      frame_counter().fetch_add(1);
    } else {
      reconcile_lock_keys();
    }
  }
}

void start_runtime_threads(void (*program)()) {
  std::thread([program] {
    name_this_thread("pilo-program");
    program();
  }).detach();
  std::thread(timer_thread).detach();
  std::thread(main_loop_thread).detach();
}

void ending_sequence() {
  ProgramFlags& f = flags();
  f.stop_requested = 1;
  f.event_pending = 1;
  while (f.threads_finished != 3)
    sleep_ms(16);
  // tools/measure_figures.sh compares the program's own count of presented pictures with
  // what the X server saw.
  if (std::getenv("PILO_COUNT_SWAPS") != nullptr) {
    std::fprintf(stderr, "buffer swaps: %lld\n",
                 static_cast<long long>(display_state().swaps.load()));
  }
  // No files are ever opened, so there are none to close. exit() from this thread would
  // run the window library's exit handlers under its own loop on the main thread; the
  // process ends without them.
  exit_process(f.exit_code);
}
