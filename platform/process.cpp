/*
 * Gives the process a millisecond clock, a sleep that a hook can replace, and its ways to end. The
 * fatal exits are layered: the display one builds a reason, the general one prints it once, and
 * both finish through the same flush and _exit.
 */
#include "platform/process.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {
const auto process_start = std::chrono::steady_clock::now();
std::atomic<SleepHook> sleep_hook{nullptr};
}  // namespace

void restore_default_child_signal() {
  std::signal(SIGCHLD, SIG_DFL);
}

uint32_t clock_ms() {
  const auto elapsed = std::chrono::steady_clock::now() - process_start;
  // The cast keeps the low 32 bits, so the count starts over after about 49.7 days; unsigned
  // subtraction of two readings still gives a shorter interval correctly across that point.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void sleep_ms(uint32_t milliseconds) {
  if (const SleepHook hook = sleep_hook.load(std::memory_order_acquire)) {
    hook(milliseconds);
    return;
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void set_sleep_hook(SleepHook hook) {
  sleep_hook.store(hook, std::memory_order_release);
}

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void exit_for_fatal_error(const char* reason) {
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  // A second thread waits for the first to end the process, so the line is never cut off.
  if (said.test_and_set()) {
    for (;;)
      pause();
  }
  std::fprintf(stderr, "pilo-bot: %s\n", reason);
  exit_process(1);
}

void exit_for_lost_display(const char* display_name) {
  char reason[256];
  // A long display name is cut to fit the buffer, terminator included.
  std::snprintf(reason, sizeof(reason), "lost the connection to display '%s'",
                display_name != nullptr ? display_name : "");
  exit_for_fatal_error(reason);
}

std::string executable_path() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  // readlink adds no terminator, so the length bounds the string.
  return std::string(buffer, static_cast<size_t>(length));
}
