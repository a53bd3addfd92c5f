// A long scripted run of the bot, window-free, for the soak test and the soak benchmark.
//
// The bot runs on its own program thread against the real statements, line input, key
// buffer, strings and console, as in bot_harness.h. The script is fed from inside the bot's
// own key wait: while the driver runs, sleep_ms goes to a hook that, whenever line input
// polls for a key with an empty buffer and every key fed so far handled, types the next
// piece of the script (at most 14 keys, so the buffer never drops one). Nothing waits on a
// clock, and the figures are read on the program thread while it waits at the prompt.
//
// The script: sign-up, then commands drawn from a seed: every command of the bot, numbers
// of every shape (with keys that are taken back), unknown commands and long answers, Ter
// with valid and invalid settings, and runtime errors raised at the prompt and answered
// with Yes in the error dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the stores look like when the bot stands at its prompt before a command.
struct SoakSample {
  uint64_t at_ns = 0;               // steady clock when the command's first key was fed
  uint32_t heap_size = 0;           // bytes in the string heap
  uint32_t heap_top = 0;            // its first free byte
  uint32_t heap_list_next = 0;      // heap list slots in use
  uint32_t heap_list_last = 0;      // heap list capacity
  uint32_t descriptor_blocks = 0;   // blocks of 65,536 descriptors obtained
  uint32_t descriptors_in_use = 0;  // handed out and not on the release stack
  uint32_t temp_next = 0;           // next temporary slot
  uint32_t temp_last = 0;           // temporary list capacity
  int32_t images = 0;               // image indices handed out
};

struct SoakRun {
  bool finished = false;            // every command ran
  std::vector<SoakSample> samples;  // one per command, in order
  std::vector<std::string> commands;
  uint32_t error_dialogs = 0;  // runtime errors the dialog reported
  std::string screen;          // the screen at the end
};

// Runs sign-up and `commands` commands drawn from `seed`; returns when the last command has
// finished (or after `timeout_ms` without progress). Leaves the program thread parked.
SoakRun run_soak(uint32_t commands, uint64_t seed, uint32_t timeout_ms = 60000);
