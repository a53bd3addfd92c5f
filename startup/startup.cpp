// Start-up: from the process entry to the window's event loop.
//
// Everything before the threads runs on the main thread alone, so the tables are built
// without any care for sharing. The program thread starts before the window exists: what
// it prints lands in the screen page and shows once the first frames are presented.
#include "startup/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bot/bot.h"
#include "console/console.h"
#include "desktop/scrollback/window_scrollback.h"
#include "display/frame_builder.h"
#include "display/window.h"
#include "frame/conventional_memory.h"
#include "frame/program_flags.h"
#include "input/keyboard.h"
#include "platform/process.h"
#include "startup/threads.h"
#include "strings/rt_string.h"

namespace {

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// The program thread's body: the bot, then nothing (bot_main parks the thread itself).
void program_thread() {
  bot_main();
}

}  // namespace

StartupRecord& startup_record() {
  static StartupRecord record;
  return record;
}

void reset_runtime_tables() {
  reset_flags();
  // The data block of the string system lives in conventional memory: clear it first.
  clear_conventional_memory();
  reset_string_system();
  reset_console();
  reset_keyboard();
  reset_frame_builder();
}

std::string executable_folder(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return {};
  // A drive colon stays with the folder ("C:"); a slash goes.
  return path[cut] == ':' ? path.substr(0, cut + 1) : path.substr(0, cut);
}

void enter_executable_folder() {
  StartupRecord& record = startup_record();
  record.start_directory = working_directory();
  const std::string path = executable_path();
  const std::string folder = executable_folder(path);
  // An executable in the root folder cuts to the empty text; the root is meant.
  const std::string target = folder.empty() && path.starts_with('/') ? "/" : folder;
  if (!target.empty() && chdir(target.c_str()) != 0) {
    // Staying where we were is harmless: the bot opens no files.
  }
  record.current_directory = working_directory();
}

std::string join_arguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

void create_first_screen() {
  // Mode 0 given: the 80 x 25 text screen with the default palette and the 8 x 16 font.
  set_screen_mode(0, 0, 0, 1);
}

int start_runtime(int argc, char** argv, int32_t history_rows, std::optional<int32_t> asked_scale) {
  restore_default_child_signal();
  use_one_display(argc, argv);
  end_on_lost_display();
  reset_runtime_tables();
  enter_executable_folder();

  const std::string arguments = join_arguments(argc, argv);
  rt_string* command_line_text = string_new(static_cast<uint32_t>(arguments.size()), false);
  if (!arguments.empty()) std::memcpy(command_line_text->bytes, arguments.data(), arguments.size());
  startup_record().command_line_text = command_line_text;

  align_clock();
  // The lock and modifier states come from the window system, which needs no window yet.
  install_window_key_sources();
  enter_start_key_states();
  create_first_screen();
  // Before the program prints: no row may scroll off unkept. Without the memory for it the
  // program runs without a history, its keys going to the program as they would with 0.
  start_history(history_rows);

  start_runtime_threads(program_thread);
  // Layout changes of the shown page take the builder's display_lock from now on.
  display_running() = 1;

  // Ends the process with 1 when the display mode is not possible; otherwise the event loop
  // keeps the main thread and the main-loop thread ends the process.
  run_window(argc, argv, asked_scale);
}
