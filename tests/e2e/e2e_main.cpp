// main() of the end-to-end tests: each case starts its own servers, so this only adds the
// watchdog that makes a case stuck past its time tell where it stands.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/display/test_watchdog.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  auto* watchdog = new TestWatchdog(std::chrono::seconds(PILO_TEST_TIMEOUT_S));
  listeners.Append(watchdog);
  const int result = RUN_ALL_TESTS();
  delete listeners.Release(watchdog);
  return result;
}
