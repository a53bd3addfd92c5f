#include "frame/startup.h"

int main(int argc, char** argv) {
  return start_runtime(argc, argv);
}
