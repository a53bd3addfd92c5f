// Soak: 20,000 commands through the window-free bot (soak_driver.h): every command, numbers
// of every shape, taken-back keys, long answers and runtime errors answered in the dialog.
// After a warm-up the stores must stop growing: the string heap, the descriptor blocks, the
// lists and the image table stay as they were, and the temporaries are back at the
// program's mark before every command. How the figures and the time per command move over
// the run is measured by bench/bot/soak_bench.cpp, not asserted here.
#include "tests/bot/soak_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint32_t commands = 20000;
constexpr size_t warm_up = 1000;

TEST(BotSoak, TwentyThousandCommandsLeaveTheStoresAsWarmUpLeftThem) {
  const SoakRun run = run_soak(commands, 2026);
  ASSERT_TRUE(run.finished) << "the run stalled; the screen:\n" << run.screen;
  ASSERT_EQ(run.samples.size(), commands);
  EXPECT_GT(run.error_dialogs, 0u) << "the script raised no runtime error";

  const SoakSample& settled = run.samples[warm_up];
  uint32_t highest_heap_top = 0;
  for (size_t i = warm_up; i < run.samples.size(); ++i) {
    const SoakSample& s = run.samples[i];
    SCOPED_TRACE(::testing::Message() << "before command " << i << " (" << run.commands[i] << ")");
    ASSERT_EQ(s.heap_size, settled.heap_size) << "the string heap grew";
    ASSERT_EQ(s.descriptor_blocks, settled.descriptor_blocks) << "a descriptor block was added";
    ASSERT_EQ(s.descriptors_in_use, settled.descriptors_in_use) << "descriptors leak";
    ASSERT_EQ(s.heap_list_last, settled.heap_list_last) << "the heap list grew";
    ASSERT_EQ(s.temp_last, settled.temp_last) << "temp_list grew";
    ASSERT_EQ(s.temp_next, settled.temp_next) << "temporaries outlived their statement";
    ASSERT_EQ(s.images, settled.images) << "page copies leak";
    highest_heap_top = std::max(highest_heap_top, s.heap_top);
  }
  EXPECT_LE(highest_heap_top, settled.heap_size);
}

}  // namespace
