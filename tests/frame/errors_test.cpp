/*
 * Checks how runtime errors are recorded and reported: raise_error stores a number in shared flags
 * or, for some numbers, ends the process at once, and line_check later turns a stored number into
 * a box. The fixture replaces the real box with a handler that records each request and returns a
 * preset answer. Paths that exit run in a child process under EXPECT_EXIT, judged by exit code and
 * stderr. The flags outlive a single test, so the fixture resets them before and after.
 */
#include "frame/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame/program_flags.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

// Records every box and answers as the test says.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_flags();
    set_message_box_handler([this](const BoxRequest& request) {
      boxes.push_back(request);
      // Death tests only see what the child writes, so say it on stderr too.
      std::fprintf(stderr, "[%s] %s\n", request.title.c_str(), request.text.c_str());
      // Read when the box is shown, so a test may set the answer after raise_error, as long as
      // line_check has not run yet.
      return answer;
    });
  }
  void TearDown() override {
    // The handler captured this fixture's address, so it must go before the fixture is destroyed.
    set_message_box_handler(nullptr);
    reset_flags();
  }

  // Filled in the process that shows the box: in a death test that is the child, and the parent's
  // vector stays empty.
  std::vector<BoxRequest> boxes;
  BoxAnswer answer = BoxAnswer::yes;
};

TEST_F(ErrorsTest, FirstErrorWinsAndRaisesTheEventFlag) {
  raise_error(13);
  raise_error(6);
  EXPECT_EQ(flags().error_code, 13);
  EXPECT_EQ(flags().event_pending, 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorsTest, ZeroAndNegativeNumbersAreIllegalFunctionCall) {
  // The last value is INT32_MIN, written as a subtraction because 2147483648 does not fit an int
  // and the list needs a single type.
  for (const int32_t number : {0, -1, -2147483647 - 1}) {
    // The first error wins, so without this the later numbers would pass on the 5 left by the
    // first.
    reset_flags();
    raise_error(number);
    EXPECT_EQ(flags().error_code, 5) << number;
  }
}

TEST_F(ErrorsTest, RaisingFromManyThreadsRecordsExactlyOneOfThem) {
  std::vector<std::thread> threads;
  for (int32_t number = 1; number <= 8; ++number) {
    threads.emplace_back([number] { raise_error(number * 10); });
  }
  for (std::thread& thread : threads)
    thread.join();
  const int32_t code = flags().error_code;
  // Any of 10, 20, ... 80 may win the race; 0 would mean that no error was recorded.
  EXPECT_TRUE(code % 10 == 0 && code >= 10 && code <= 80) << code;
}

struct CriticalCase {
  const char* name;  // the error number and its box, for the test's name
  int32_t number;
  // Goes into a regular expression unescaped, as does the text, so characters special there need
  // escaping in the table.
  const char* title_pattern;
  const char* text;
};

// GoogleTest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const CriticalCase& c, std::ostream* out) {
  *out << c.name;
}

class ImmediateCriticalTest : public ErrorsTest,
                              public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(ImmediateCriticalTest, ShowsItsBoxAndExitsWithZero) {
  const CriticalCase& c = GetParam();
  // Number 257 gives "\[Critical Error #1\] Out of memory"; the closing bracket keeps a plain
  // "Critical Error" from matching a numbered title.
  const std::string expected = std::string("\\[") + c.title_pattern + "\\] " + c.text;
  EXPECT_EXIT(raise_error(c.number), ::testing::ExitedWithCode(0), expected);
}

// clang-format off
const CriticalCase critical_cases[] = {
  {"Error11_DivisionByZero",          11,  "Critical Error",    "Division by zero"},
  {"Error256_OutOfStackSpace",        256, "Critical Error",    "Out of stack space"},
  {"Error257_OutOfMemory_Box1",       257, "Critical Error #1", "Out of memory"},
  {"Error261_SubFunctionMissing",     261, "Critical Error",    "Sub/Function does not exist"},
  {"Error271_EndWithinGlSub",         271, "Critical Error",    "END/SYSTEM called within SUB _GL"},
  {"Error502_OutOfMemory_Box2",       502, "Critical Error #2", "Out of memory"},
  {"Error504_OutOfMemory_Box4",       504, "Critical Error #4", "Out of memory"},
  {"Error514_OutOfMemory_Box14",      514, "Critical Error #14", "Out of memory"},
  {"Error518_OutOfMemory_Box18",      518, "Critical Error #18", "Out of memory"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ImmediateCriticalTest, ::testing::ValuesIn(critical_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorsTest, CriticalErrorWinsEvenWhenAnotherErrorIsPending) {
  // With 5 already pending, the exit shows that 11 is not dropped by the rule that the first error
  // wins.
  raise_error(5);
  EXPECT_EXIT(raise_error(11), ::testing::ExitedWithCode(0), "Division by zero");
}

TEST_F(ErrorsTest, NumbersNextToTheCriticalRangesAreOrdinary) {
  // 501 and 519 enclose the table's 502 to 518; 258 and 12 directly follow 257 and 11.
  for (const int32_t number : {501, 519, 258, 12}) {
    reset_flags();
    raise_error(number);
    EXPECT_EQ(flags().error_code, number);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorsTest, MessagesComeFromTheTableOrAreUnprintable) {
  EXPECT_STREQ(error_message(5), "Illegal function call");
  EXPECT_STREQ(error_message(258), "Invalid handle");
  EXPECT_STREQ(error_message(313), "Source and destination memory have been freed");
  EXPECT_STREQ(error_message(99), "Unprintable error");
  // The text "Division by zero" in the box for 11 does not come from this lookup, which gives its
  // fallback.
  EXPECT_STREQ(error_message(11), "Unprintable error");
}

TEST_F(ErrorsTest, YesReportsTheLineAndContinues) {
  raise_error(5);
  answer = BoxAnswer::yes;
  line_check(22, 0, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Unhandled Error #5");
  EXPECT_EQ(boxes[0].text, "Line: 22 (in main module)\nIllegal function call\nContinue?");
  EXPECT_EQ(boxes[0].buttons, BoxButtons::yes_no);
  EXPECT_TRUE(boxes[0].system_modal);
  // Yes clears both the error and the event, so the next check has nothing to report; the line
  // number stays.
  EXPECT_EQ(flags().error_code, 0);
  EXPECT_EQ(flags().event_pending, 0);
  EXPECT_EQ(flags().error_line, 22u);
}

TEST_F(ErrorsTest, UnlistedNumberAsksToContinue) {
  raise_error(99);
  line_check(7, 0, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Unhandled Error #99");
  EXPECT_EQ(boxes[0].text, "Line: 7 (in main module)\nUnprintable error\nContinue?");
}

TEST_F(ErrorsTest, MemoryErrorsAreCriticalAtReportTime) {
  // Unlike 11, 300 is only recorded here; the exit comes from line_check, whose box has a line
  // number but no question.
  raise_error(300);
  EXPECT_EXIT(line_check(40, 0, nullptr), ::testing::ExitedWithCode(0),
              "\\[Critical Error #300\\] Line: 40 \\(in main module\\)\nMemory region out of "
              "range\n");
}

TEST_F(ErrorsTest, NoEndsTheProgramAndParksTheThread) {
  raise_error(5);
  answer = BoxAnswer::no;
  std::thread program([] { line_check(3, 0, nullptr); });
  program.detach();  // parked for good, as the program thread would be
  // The parked thread can't be joined, so bit 0 of threads_finished is the sign that it got there.
  while ((flags().threads_finished & 1) == 0)
    sleep_ms(1);
  EXPECT_EQ(flags().program_finished, 1);
  EXPECT_EQ(flags().error_code, 5);
}

TEST_F(ErrorsTest, NothingPendingMeansNoDialog) {
  // An event without an error code: line_check consumes it silently.
  flags().event_pending = 1;
  line_check(10, 0, nullptr);
  EXPECT_EQ(flags().event_pending, 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorsTest, PauseHoldsTheCheckUntilItIsLifted) {
  // Set before the thread starts, so its check can't slip past the pause.
  flags().pause_state = 1;
  std::atomic<bool> returned{false};
  std::thread program([&] {
    line_check(5, 0, nullptr);
    returned = true;
  });
  sleep_ms(50);
  EXPECT_FALSE(returned);
  // Must come before the join, which would otherwise wait forever on the held thread.
  flags().pause_state = 0;
  program.join();
  EXPECT_TRUE(returned);
}

TEST_F(ErrorsTest, StopRequestEndsAPausedProgramThread) {
  flags().pause_state = 1;
  std::thread program([] { line_check(5, 0, nullptr); });
  program.detach();
  flags().stop_requested = 1;
  // The pause is never lifted, so this loop ends only if the stop request alone gets the thread
  // out; that is the real assertion.
  while ((flags().threads_finished & 1) == 0)
    sleep_ms(1);
  SUCCEED();
}

}  // namespace
