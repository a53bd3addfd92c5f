#include <cstdio>

#include "startup/options.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  // --help and --version need no display, and start nothing.
  if (const auto exit_code = answer_information_option(argc, argv, stdout)) return *exit_code;
  // A history size or a scale that makes no sense stops the program before any window opens.
  const HistoryOption history = history_option(argc, argv);
  const ScaleOption scale = scale_option(argc, argv);
  for (const std::string* error : {&history.error, &scale.error}) {
    if (error->empty()) continue;
    std::fprintf(stderr, "%s\n", error->c_str());
    return 2;
  }
  return start_runtime(argc, argv, history.rows, scale.scale);
}
