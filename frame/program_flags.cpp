/*
 * Holds the emulated memory block and the single set of flags, and puts both back to their start
 * values.
 */
#include "frame/program_flags.h"

#include "frame/conventional_memory.h"

alignas(4096) uint8_t conventional_memory[conventional_memory_size];

void clear_conventional_memory() {
  for (uint8_t& byte : conventional_memory)
    store_relaxed<uint8_t>(byte, 0);
}

ProgramFlags& flags() {
  static ProgramFlags instance;
  return instance;
}

// The stores are separate, so a thread running meanwhile can see some flags reset and others not.
void reset_flags() {
  ProgramFlags& f = flags();
  f.event_pending = 0;
  f.error_code = 0;
  f.stop_requested = 0;
  f.pause_state = 0;
  f.error_line = 0;
  f.error_include_line = 0;
  f.error_include_file = nullptr;
  f.program_finished = 0;
  f.exit_requested = 0;
  f.exit_handling = 0;
  f.threads_finished = 0;
  f.exit_code = 0;
  f.autodisplay = 1;
  f.key_event_flag = 0;
}
