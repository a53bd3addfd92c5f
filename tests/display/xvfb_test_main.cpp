// main() of the test binaries that need an X server: each process gets a private Xvfb.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/display/test_watchdog.h"
#include "tests/display/xvfb_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new XvfbReportOnFailure);
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new TestWatchdog(std::chrono::seconds(PILO_TEST_TIMEOUT_S)));
  const int result = RUN_ALL_TESTS();
  // The server is gone by now; the OpenGL driver's exit handlers must not go looking for it.
  std::fflush(nullptr);
  _exit(result);
}
