// Process-wide flags through which the four threads meet.
//
// Each flag is one word, read and written whole through std::atomic; no lock guards them.
// Threads wait for one another by polling these flags with short sleeps.
//
//   writer(s)                          flag                 reader(s)
//   raise_error, Pause, main-loop  ->  event_pending   ->  statement frame (line_check)
//   raise_error / report_error     ->  error_code      ->  every runtime operation
//   main-loop thread               ->  stop_requested  ->  program and timer threads
//   key path                       ->  pause_state     ->  line_check
//   end_of_program, No, key path   ->  program_finished ->  main-loop thread
//   window close hook              ->  exit_requested  ->  main-loop thread
//   program and timer threads      ->  threads_finished ->  main-loop thread
#pragma once

#include <atomic>
#include <cstdint>

struct ProgramFlags {
  std::atomic<int32_t> event_pending{0};        // 1: the per-line check has something to do
  std::atomic<int32_t> error_code{0};           // pending runtime error number, 0 when none
  std::atomic<uint8_t> stop_requested{0};       // 1: the process is ending; threads must stop
  std::atomic<uint8_t> pause_state{0};          // bit 0: the user paused the program
  std::atomic<uint32_t> error_line{0};          // line handed to the error dialog
  std::atomic<uint32_t> error_include_line{0};  // always 0: no included files
  std::atomic<const char*> error_include_file{nullptr};  // always none
  std::atomic<uint8_t> program_finished{0};              // 1: the program asked to end
  std::atomic<int32_t> exit_requested{0};    // bit 0: window closed; bit 1: Break (unused)
  std::atomic<uint8_t> exit_handling{0};     // the program handles closing itself (never)
  std::atomic<int32_t> threads_finished{0};  // bit 0: program thread; bit 1: timer thread
  std::atomic<int32_t> exit_code{0};         // exit code of a normal end
  std::atomic<int32_t> autodisplay{1};       // 1 build frames, 0 off, -1 one more then off
  std::atomic<uint8_t> key_event_flag{0};    // set by every key press

  bool paused() const { return (pause_state.load() & 1) != 0; }
};

// The one instance of the running program.
ProgramFlags& flags();

// Puts every flag back to its start value (tests and start-up).
void reset_flags();
