// The keystroke trace follows one press at a time through its stages and prints one line
// per press that reached the screen, with the stages in the order they happen.
#include "platform/key_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/scoped_environment.h"

namespace {

// Numbers of each "key trace us:" line printed while `marks` runs.
template <typename Marks>
std::vector<std::vector<long long>> traced_lines(Marks marks) {
  testing::internal::CaptureStderr();
  marks();
  std::istringstream output(testing::internal::GetCapturedStderr());
  std::vector<std::vector<long long>> lines;
  std::string line;
  const std::string prefix = "key trace us:";
  while (std::getline(output, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    std::vector<long long> stages;
    long long us = 0;
    while (fields >> us)
      stages.push_back(us);
    lines.push_back(stages);
  }
  return lines;
}

class KeyTrace : public ::testing::Test {
 protected:
  // Read once per process: set before the first look.
  static void SetUpTestSuite() {
    static ScopedEnvironment environment;
    environment.set("PILO_KEY_TRACE", "1");
    ASSERT_TRUE(key_trace_enabled());
  }

  // One press from its X event to its echo in the cells.
  static void typed_and_echoed() {
    key_trace_mark(KeyStage::x_event_read);
    key_trace_mark(KeyStage::key_down);
    key_trace_mark(KeyStage::read_key);
    key_trace_mark(KeyStage::echo_printed);
  }
  // The echo's way to the screen: built into frame `order`, taken over, swapped.
  static void shown(int64_t order) {
    key_trace_frame_published(order);
    key_trace_frame_taken(order);
    key_trace_mark(KeyStage::swapped);
  }
  int64_t next_order() { return ++order_; }

 private:
  int64_t order_ = 1000;
};

TEST_F(KeyTrace, APressThatReachesTheScreenPrintsItsStagesInOrder) {
  const auto lines = traced_lines([&] {
    typed_and_echoed();
    ASSERT_TRUE(key_trace_echo_pending()) << "a build starting now shows the echo";
    shown(next_order());
    EXPECT_FALSE(key_trace_echo_pending());
  });
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 6u);
  for (size_t i = 1; i < lines[0].size(); ++i)
    EXPECT_LE(lines[0][i - 1], lines[0][i]) << "stage " << i;
}

TEST_F(KeyTrace, StagesReachedOutOfTurnAreNotStamped) {
  const auto lines = traced_lines([&] {
    // A key read and frames shown with no press followed: nothing to stamp.
    key_trace_mark(KeyStage::read_key);
    shown(next_order());
    // Followed, but the redraw takes an older frame than the one that showed the echo.
    typed_and_echoed();
    const int64_t echo_frame = next_order();
    key_trace_frame_published(echo_frame);
    key_trace_frame_taken(echo_frame - 1);
    key_trace_mark(KeyStage::swapped);
  });
  EXPECT_TRUE(lines.empty());
  // The newer frame reaches the screen later: that is the press's line.
  EXPECT_EQ(traced_lines([] {
              key_trace_frame_taken(2000);
              key_trace_mark(KeyStage::swapped);
            }).size(),
            1u);
}

TEST_F(KeyTrace, OnePressIsFollowedAtATime) {
  // A press that types nothing (a modifier) is overtaken by the next one.
  auto lines = traced_lines([&] {
    key_trace_mark(KeyStage::x_event_read);
    key_trace_mark(KeyStage::key_down);
    typed_and_echoed();
    shown(next_order());
  });
  EXPECT_EQ(lines.size(), 1u);

  // A press that comes while another's echo is on its way is not followed: one line, for the
  // first, and nothing when the second's stages come.
  lines = traced_lines([&] {
    typed_and_echoed();
    key_trace_mark(KeyStage::x_event_read);
    EXPECT_TRUE(key_trace_echo_pending()) << "the first press is still the one followed";
    shown(next_order());
    key_trace_mark(KeyStage::key_down);
    key_trace_mark(KeyStage::read_key);
    key_trace_mark(KeyStage::echo_printed);
    shown(next_order());
  });
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
