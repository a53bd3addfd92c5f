/*
 * Chooses which program the tests start, reading the environment on each call.
 */
#include "tests/e2e/program_test.h"

#include <cstdlib>

std::string program_under_test() {
  if (const char* path = std::getenv("PILO_BOT")) return path;
  return PILO_BOT_PATH;
}
