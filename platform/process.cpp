#include "platform/process.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {
const auto process_start = std::chrono::steady_clock::now();
std::atomic<SleepHook> sleep_hook{nullptr};
}  // namespace

uint32_t clock_ms() {
  const auto elapsed = std::chrono::steady_clock::now() - process_start;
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

std::string executable_path() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}
