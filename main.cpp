#include "frame/options.h"
#include "frame/startup.h"

int main(int argc, char** argv) {
  // --help and --version need no display, and start nothing.
  if (const auto exit_code = answer_information_option(argc, argv, stdout)) return *exit_code;
  return start_runtime(argc, argv);
}
