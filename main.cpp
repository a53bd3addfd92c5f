#include <cstdio>

#include "startup/options.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  // --help and --version need no display, and start nothing.
  if (const auto exit_code = answer_information_option(argc, argv, stdout)) return *exit_code;
  // A history size that makes no sense stops the program before any window opens.
  const HistoryOption history = history_option(argc, argv);
  if (!history.error.empty()) {
    std::fprintf(stderr, "%s\n", history.error.c_str());
    return 2;
  }
  return start_runtime(argc, argv, history.rows);
}
