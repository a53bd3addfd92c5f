// Start-up pieces, the integer division of Divide, the tick count and the end of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>

#include "bot/arithmetic.h"
#include "bot/bot.h"
#include "frame/conventional_memory.h"
#include "frame/errors.h"
#include "frame/program_flags.h"
#include "platform/process.h"
#include "startup/startup.h"
#include "startup/threads.h"
#include "tests/bot/bot_harness.h"

namespace {

struct DivisionCase {
  int64_t dividend, divisor, quotient, remainder;
};

// clang-format off
const DivisionCase division_cases[] = {
  { 7,  2,  3,  1},
  {-7,  2, -3, -1},
  { 7, -2, -3,  1},
  {-7, -2,  3, -1},
  { 0,  5,  0,  0},
  {INT64_MAX, -1, -INT64_MAX, 0},
  {INT64_MIN,  1, INT64_MIN,  0},
  {INT64_MIN,  2, INT64_MIN / 2, 0},
  {INT64_MIN, -1, INT64_MIN,  0},  // no 64-bit quotient: wraps to itself, nothing faults
  {INT64_MIN + 1, -1, INT64_MAX, 0},
};
// clang-format on

TEST(DivideTruncating, QuotientTowardZeroRemainderWithTheDividendsSign) {
  for (const DivisionCase& c : division_cases) {
    const IntegerQuotient result = divide_truncating(c.dividend, c.divisor);
    EXPECT_EQ(result.quotient, c.quotient) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(result.remainder, c.remainder) << c.dividend << " / " << c.divisor;
  }
}

struct FolderCase {
  const char* path;
  const char* folder;
};

// clang-format off
const FolderCase folder_cases[] = {
  {"/work/main/build/pilo_bot", "/work/main/build"},
  {"C:\\Games\\Pilo\\pilo.exe", "C:\\Games\\Pilo"},
  {"C:pilo.exe",                "C:"},
  {"/pilo_bot",                 ""},
  {"pilo_bot",                  ""},
  {"",                          ""},
};
// clang-format on

TEST(RuntimeStartup, ExecutableFolderCutsAtTheLastSeparator) {
  for (const FolderCase& c : folder_cases) {
    EXPECT_EQ(executable_folder(c.path), c.folder) << c.path;
  }
}

TEST(RuntimeStartup, WorkingDirectoryBecomesTheExecutablesFolder) {
  const std::string start = startup_record().start_directory;
  char launch[4096];
  ASSERT_NE(getcwd(launch, sizeof launch), nullptr);
  ASSERT_EQ(chdir("/"), 0);

  enter_executable_folder();
  const std::string folder = executable_folder(executable_path());
  EXPECT_EQ(startup_record().start_directory, "/");
  EXPECT_EQ(startup_record().current_directory, folder);
  char now[4096];
  EXPECT_EQ(std::string(getcwd(now, sizeof now)), folder);

  // Death tests start this binary again by the path it was given.
  ASSERT_EQ(chdir(launch), 0);
}

TEST(RuntimeStartup, ArgumentsAreJoinedWithOneSpace) {
  char program[] = "pilo_bot", a[] = "one", b[] = "two words", empty[] = "";
  char* none[] = {program};
  char* some[] = {program, a, b};
  char* blank[] = {program, empty, a};
  EXPECT_EQ(join_arguments(1, none), "");
  EXPECT_EQ(join_arguments(3, some), "one two words");
  EXPECT_EQ(join_arguments(3, blank), " one");
}

struct TickCase {
  uint32_t now_ms, origin_ms, midnight_offset_ms, ticks;
};

// clang-format off
const TickCase tick_cases[] = {
  {1000,        1000, 0,          0},
  {2000,        1000, 0,          18},       // 18.2 ticks a second, truncated
  {1000 + 3600000, 1000, 0,       65520},    // an hour
  {1000 + 999,  1000, 86399000,   1572479},  // the last tick before midnight
  {1000 + 1000, 1000, 86399000,   0},        // midnight: back to 0
  {5,           UINT32_MAX - 4, 0, 0},       // the millisecond clock wrapped: 10 ms
};
// clang-format on

TEST(RuntimeMainLoop, BiosTicksCountFromMidnightAndWrapThere) {
  for (const TickCase& c : tick_cases) {
    EXPECT_EQ(bios_ticks(c.now_ms, c.origin_ms, c.midnight_offset_ms), c.ticks)
        << c.now_ms << " " << c.origin_ms << " " << c.midnight_offset_ms;
  }
}

TEST(RuntimeMainLoop, TickCountIsStoredInThreeBytesLeastSignificantFirst) {
  clear_conventional_memory();
  store_bios_tick_count(0x01ABCDEF);
  EXPECT_EQ(conventional_memory[0x46C], 0xEF);
  EXPECT_EQ(conventional_memory[0x46D], 0xCD);
  EXPECT_EQ(conventional_memory[0x46E], 0xAB);
  EXPECT_EQ(conventional_memory[0x46F], 0x00);
}

TEST(RuntimeTimerThread, ChecksTimersEveryMillisecondAndSeesAStopBeforeTheEndingLooksAgain) {
  EXPECT_EQ(timer_poll_ms(1), 1u);
  EXPECT_EQ(timer_poll_ms(31), 1u);
  // With no timer only a stop request can come; the ending sequence looks again 16 ms after
  // raising it, and the timer thread must have reported by then.
  EXPECT_LT(timer_poll_ms(0), 16u);
}

TEST(RuntimeTimerThread, EndsOnAStopRequestAndReportsItsBit) {
  reset_flags();
  std::thread timer(timer_thread);
  flags().stop_requested = 1;
  timer.join();
  EXPECT_EQ(flags().threads_finished, 2);
  reset_flags();
}

// A program that ends at once, the way end_of_program does after its key.
void finished_program() {
  flags().program_finished = 1;
  finish_program_thread();
}

class RuntimeEndingTest : public BotTest {};

TEST_F(RuntimeEndingTest, MainLoopEndsTheProcessWithZeroAfterTheProgramFinished) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_runtime_threads(finished_program);
        wait_until([] { return false; }, 60000);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeEndingTest, ClosingTheWindowAtThePromptEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_runtime_threads(bot_main);
        sign_up("Pilo", "Zebra");
        // The window-event hook's close request, while line input waits at ">  ".
        flags().exit_requested = 1;
        wait_until([] { return false; }, 60000);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
