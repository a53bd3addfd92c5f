// A small program that is not the bot: it shows the known page through the real frame
// builder, texture and window path, and ends with exit code 0 when the window is closed,
// Ctrl+Break or Alt+F4 is pressed. The window tests drive it from outside.
#include <thread>

#include "display/frame_builder.h"
#include "display/window.h"
#include "frame/program_flags.h"
#include "platform/process.h"
#include "tests/display/known_page.h"

int main(int argc, char** argv) {
  make_first_screen();
  fill_known_page(*display_image());
  install_window_key_sources();

  // The main-loop thread in miniature: a build every 32 ms, and the end of the process once
  // something asked for it. The wait before the end lets the tests see the window stay.
  std::thread([] {
    for (;;) {
      if (flags().exit_requested.load() != 0 || flags().program_finished.load() != 0) {
        sleep_ms(300);
        exit_process(0);
      }
      build_software_frame();
      sleep_ms(32);
    }
  }).detach();

  run_window(argc, argv);
}
