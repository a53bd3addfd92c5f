#include "tests/bot/soak_driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "bot/bot.h"
#include "console/console.h"
#include "console/line_input.h"
#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "startup/startup.h"
#include "strings/string_system.h"
#include "tests/console/screen_text.h"

namespace {

// One answer of the script. A command is one or more of them; `error` raises a runtime
// error at the prompt instead of typing.
struct Answer {
  std::string keys;  // without the Enter, which is added
  bool command_start = false;
  bool error = false;
};

constexpr uint32_t key_poll_ms = 10;  // line input's poll: the hook's cue to type
constexpr size_t burst_keys = 14;     // the buffer holds 15

std::string number(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0:
      return std::to_string(static_cast<int>(random() % 2000) - 1000);
    case 1:
      return std::to_string(random() % 100000) + "." + std::to_string(random() % 1000);
    case 2:
      return "-." + std::to_string(random() % 100000);
    case 3:
      return std::to_string(1 + random() % 9) + "E" + std::to_string(random() % 30);
    case 4:
      return "12x3.5q";  // letters are taken back: stores 123.5
    case 5:
      return "3.402823E38";
    case 6:
      return "1.5E-3";
    default:
      return std::to_string(random() % 9999999);
  }
}

// A divisor that never rounds to 0, so Divide never reaches its critical error.
std::string divisor(std::mt19937_64& random) {
  const std::string magnitude =
      std::to_string(1 + random() % 500) + "." + std::to_string(random() % 10);
  return random() % 2 == 0 ? magnitude : "-" + magnitude;
}

std::vector<Answer> script(uint32_t commands, uint64_t seed, std::vector<std::string>& names) {
  std::mt19937_64 random(seed);
  std::vector<Answer> answers = {{"Soak", false}, {"secret", false}, {"", false}};
  const auto command = [&](std::vector<std::string> lines, bool error = false) {
    names.push_back(error ? "(error)" : lines.front());
    answers.push_back({lines.front(), true, error});
    for (size_t i = 1; i < lines.size(); ++i)
      answers.push_back({lines[i], false});
  };
  for (uint32_t i = 0; i < commands; ++i) {
    switch (random() % 16) {
      case 0:
        command({"Hi"});
        break;
      case 1:
        command({"Hello"});
        break;
      case 2:
        command({"Help"});
        break;
      case 3:
        command({"Add", number(random) + "," + number(random)});
        break;
      case 4:
        command({"Subtract", number(random) + "," + number(random)});
        break;
      case 5:
        command({"Multiply", number(random) + "," + number(random)});
        break;
      case 6: {
        static const char* const choices[] = {"D", "ND", "d", "x"};
        command({"Divide", number(random) + "," + divisor(random), choices[random() % 4]});
        break;
      }
      case 7:
        command({"Clear"});
        break;
      case 8:
        command({"Alph"});
        break;
      case 9:
        command({"Morse"});
        break;
      case 10:
        command({"Update Log"});
        break;
      case 11: {
        static const char* const settings[] = {"TerON", "TerOFF", "teron", ""};
        command({"Ter", settings[random() % 4]});
        break;
      }
      case 12:
        // A long answer that matches nothing: 40 to 254 characters, tabs included.
        command(
            {std::string(40 + random() % 200, static_cast<char>('a' + random() % 26)) + "\tend"});
        break;
      case 13:
        command({"hi"});  // commands are case-sensitive
        break;
      case 14:
        command({""}, true);
        break;
      default:
        command({"Help "});
        break;
    }
  }
  return answers;
}

// Everything the hook works with; touched only on the program thread while the run goes.
struct Feeder {
  std::vector<Answer> answers;
  size_t next_answer = 0;
  std::string pending;  // keys of the current answer not fed yet
  uint32_t keys_fed = 0;
  uint32_t handled_at_start = 0;
  SoakRun* run = nullptr;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> progress{0};  // keys fed, for the watchdog
};

// Static: a program thread that is just leaving the hook when the run ends may still look
// at `done`, so the feeder outlives every run.
Feeder feeder;

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

SoakSample sample() {
  const StringSystem& s = string_system();
  SoakSample figures;
  figures.at_ns = now_ns();
  figures.heap_size = s.heap_size;
  figures.heap_top = s.heap_top;
  figures.heap_list_next = s.heap_list_next;
  figures.heap_list_last = s.heap_list_last;
  for (const DescriptorBlock* block = s.descriptor_block; block != nullptr; block = block->previous)
    ++figures.descriptor_blocks;
  figures.descriptors_in_use =
      (figures.descriptor_blocks - 1) * descriptors_per_block + s.descriptor_next - s.release_count;
  figures.temp_next = s.temp_next;
  figures.temp_last = s.temp_last;
  figures.images = images_handed_out();
  return figures;
}

bool buffer_empty() {
  return load_relaxed(conventional_memory[0x041A]) == load_relaxed(conventional_memory[0x041C]);
}

void type_key(char key) {
  const int32_t code = static_cast<uint8_t>(key);
  key_down(code);
  key_up(code);
}

// Runs on the program thread, in place of every sleep.
void feeding_sleep(uint32_t milliseconds) {
  Feeder& f = feeder;
  if (f.done) {
    // The script is over: the program thread waits as it would, parked or at a prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  // Nothing else runs that the program thread would wait for, so it never gives its time
  // away: on a busy machine every yield would cost it a whole time slice.
  if (milliseconds != key_poll_ms || !buffer_empty() ||
      input_keys_handled() - f.handled_at_start != f.keys_fed) {
    return;
  }
  // Line input is waiting and has finished with every key: type on.
  if (f.pending.empty()) {
    if (f.next_answer == f.answers.size()) {
      f.done = true;
      return;
    }
    const Answer& answer = f.answers[f.next_answer++];
    if (answer.command_start) f.run->samples.push_back(sample());
    if (answer.error) {
      // Raised as another thread would; line input leaves and the dialog reports it.
      raise_error(57);
      ++f.run->error_dialogs;
      f.progress.fetch_add(1);
      return;
    }
    f.pending = answer.keys + "\r";
  }
  const size_t count = std::min(f.pending.size(), burst_keys);
  for (size_t i = 0; i < count; ++i)
    type_key(f.pending[i]);
  f.pending.erase(0, count);
  f.keys_fed += static_cast<uint32_t>(count);
  f.progress.fetch_add(count);
}

}  // namespace

SoakRun run_soak(uint32_t commands, uint64_t seed, uint32_t timeout_ms) {
  SoakRun run;
  Feeder& state = feeder;
  state.answers = script(commands, seed, run.commands);
  state.next_answer = 0;
  state.pending.clear();
  state.keys_fed = 0;
  state.handled_at_start = input_keys_handled();
  state.run = &run;
  state.done = false;
  state.progress = 0;

  reset_runtime_tables();
  create_first_screen();
  std::atomic<uint32_t> dialogs_answered{0};
  set_message_box_handler([&dialogs_answered](const BoxRequest&) {
    dialogs_answered.fetch_add(1);
    return BoxAnswer::yes;
  });
  // No main-loop thread hands autodisplay back from -1; at 1 there is nothing to hand back.
  flags().autodisplay = 1;
  set_sleep_hook(feeding_sleep);
  std::thread([] { bot_main(); }).detach();

  // Watchdog: the run ends when the script is done, or when nothing moves for a long time.
  uint64_t last_progress = 0;
  auto last_change = std::chrono::steady_clock::now();
  while (!state.done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t progress = state.progress.load();
    if (progress != last_progress) {
      last_progress = progress;
      last_change = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_change >
               std::chrono::milliseconds(timeout_ms)) {
      break;
    }
  }
  run.finished = state.done;
  // Park the program thread the way the main-loop thread does, then give sleeping back.
  ProgramFlags& f = flags();
  f.stop_requested = 1;
  f.event_pending = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((f.threads_finished.load() & 1) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  set_sleep_hook(nullptr);
  set_message_box_handler(nullptr);
  state.run = nullptr;
  if (dialogs_answered.load() != run.error_dialogs) run.finished = false;
  run.screen = screen_text();
  return run;
}
