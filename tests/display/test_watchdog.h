// A test that runs past its time tells where it stands before the test runner kills it, which
// would leave nothing after its "[ RUN ]" line: the stack of the test's thread, the state of
// each of its threads and of each process it started. It then kills those processes and ends
// the test binary with 1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  // runner_timeout: the runner's own for one test; the watchdog speaks 30 s before it.
  explicit TestWatchdog(std::chrono::seconds runner_timeout);
  ~TestWatchdog() override;

  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  void watch();

  const std::chrono::seconds limit_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string test_;  // empty between tests
  std::chrono::steady_clock::time_point deadline_;
  bool quit_ = false;
  std::thread thread_;
};
