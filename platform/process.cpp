#include "platform/process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
const auto process_start = std::chrono::steady_clock::now();
}  // namespace

uint32_t clock_ms() {
  const auto elapsed = std::chrono::steady_clock::now() - process_start;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void sleep_ms(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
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
