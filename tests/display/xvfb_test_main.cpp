// main() of the test binaries that need an X server: each process gets a private Xvfb.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/display/xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new XvfbReportOnFailure);
  const int result = RUN_ALL_TESTS();
  // The server is gone by now; the OpenGL driver's exit handlers must not go looking for it.
  std::fflush(nullptr);
  _exit(result);
}
