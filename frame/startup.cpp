/*
 * Zeroes the emulated memory, resets the flags, prints a notice and returns exit code 0.
 */
#include "frame/startup.h"

#include <cstdio>

#include "frame/conventional_memory.h"
#include "frame/program_flags.h"

int start_runtime(int, char**) {
  clear_conventional_memory();
  reset_flags();
  std::puts("Pilo-Bot runtime: the console window is not built yet.");
  return flags().exit_code;
}
