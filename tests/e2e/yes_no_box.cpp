// A Yes/No box as the program shows one, for tests that answer it from outside. Started as
// the program starts (SIGCHLD back to its default first), it shows the box, prints the answer
// ("yes", "no" or "ok") and ends with 0.
//
//   yes_no_box [OWNER_WINDOW]
#include <cstdio>
#include <cstdlib>

#include "platform/message_box.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  restore_default_child_signal();
  if (argc > 1) set_message_box_owner(std::strtoul(argv[1], nullptr, 0));
  const BoxAnswer answer =
      show_message_box("Line: 22 (in main module)\nIllegal function call\nContinue?",
                       "Unhandled Error #5", BoxButtons::yes_no, /*system_modal=*/true);
  std::puts(answer == BoxAnswer::yes ? "yes" : answer == BoxAnswer::no ? "no" : "ok");
  return 0;
}
