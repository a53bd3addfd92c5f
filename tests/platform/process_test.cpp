// Ending the process on a fatal error: a dying display reaches several threads at once.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FatalError, ManyThreadsEndingAtOnceWriteOneWholeLineAndExitWithOne) {
  // The statement runs in a child process, whose whole stderr must match. The anchors make a
  // second thread's line, or two lines mixed together, fail the test.
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          // The number is captured by value because the loop changes it while the threads run.
          threads.emplace_back([i] {
            const std::string reason = "thread " + std::to_string(i) + " saw the end";
            exit_for_fatal_error(reason.c_str());
          });
        }
        for (std::thread& t : threads)
          t.join();
      },
      ::testing::ExitedWithCode(1), "^pilo-bot: thread [0-7] saw the end\n$");
}

TEST(FatalError, ALostDisplayIsNamed) {
  EXPECT_EXIT(exit_for_lost_display(":7"), ::testing::ExitedWithCode(1),
              "^pilo-bot: lost the connection to display ':7'\n$");
  // A null name is reported as an empty one.
  EXPECT_EXIT(exit_for_lost_display(nullptr), ::testing::ExitedWithCode(1),
              "^pilo-bot: lost the connection to display ''\n$");
}

}  // namespace
