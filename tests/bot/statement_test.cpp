// The frames that follow every statement: cleanup to the mark, and the per-line check only
// when something is pending.
#include "bot/statement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/errors.h"
#include "frame/program_flags.h"
#include "platform/process.h"
#include "strings/rt_string.h"
#include "tests/bot/bot_harness.h"

namespace {

class StatementTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    begin_program();
  }
  uint32_t mark() const { return statement_state().mark; }
};

TEST_F(StatementTest, SayPrintsItemsInOrderWithPrintZonesAndReleasesItsTemporaries) {
  rt_string* name = string_new(0, false);
  string_set(name, string_new_text("Pilo"));
  string_cleanup(mark(), 0);

  say_statement(10, {"<", name, ">", print_zone, "zone"});
  say_statement(11, {"next line"});

  EXPECT_EQ(screen_text(), "<Pilo>        zone\nnext line\n");
  EXPECT_EQ(temp_next(), mark());
}

TEST_F(StatementTest, NothingPendingMeansNoPerLineCheck) {
  // An error recorded without the event flag would be reported by any per-line check that
  // ran; with the flag down no frame may look.
  flags().error_code = 5;
  set_statement(3, string_new(0, false), "text");
  say_statement(10, {"hidden"});
  clear_statement(14);
  EXPECT_TRUE(test_statement(24, 0));  // a pending error runs the block...
  EXPECT_TRUE(boxes().empty());        // ...but the check still needs the flag
  EXPECT_EQ(temp_next(), mark());
}

TEST_F(StatementTest, ClearMakesNoCleanupButTheNextStatementDoes) {
  string_new_text("made by an earlier expression");
  const uint32_t with_temporary = temp_next();
  ASSERT_GT(with_temporary, mark());

  clear_statement(14);
  EXPECT_EQ(temp_next(), with_temporary);

  set_statement(15, string_new(0, false), "x");
  EXPECT_EQ(temp_next(), mark());
}

TEST_F(StatementTest, PendingErrorIsReportedWithTheStatementsLine) {
  raise_error(13);
  say_statement(46, {"after the error"});

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Unhandled Error #13");
  EXPECT_EQ(boxes()[0].text, "Line: 46 (in main module)\nType mismatch\nContinue?");
  // Printing does nothing while the error is pending; Yes clears it for the next statement.
  EXPECT_EQ(screen_text(), "");
  EXPECT_EQ(flags().error_code, 0);
  say_statement(47, {"goes on"});
  EXPECT_EQ(screen_text(), "goes on\n");
}

TEST_F(StatementTest, FaultWhileBuildingAnItemLeavesTheLabelAndStopsTheStatement) {
  say_statement(64, {"label = ",
                     [] {
                       raise_error(6);
                       return string_new_text("never printed");
                     },
                     "nor this"});

  // The label is on the screen, the line was not ended, and the check ran for line 64.
  EXPECT_EQ(screen_text(), "label =\n");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "Line: 64 (in main module)\nOverflow\nContinue?");
  EXPECT_EQ(temp_next(), mark());
}

struct TestCase {
  const char* name;
  bool else_if;
  int32_t comparison;
  int32_t error_code;
  int32_t event_pending;
  bool runs_block;
  bool checks_line;  // the per-line check ran (it lowers event_pending)
};

// clang-format off
const TestCase test_cases[] = {
  {"holds, nothing pending",         false, -1, 0, 0, true,  false},
  {"holds, event pending",           false, -1, 0, 1, true,  true},
  {"fails, event pending",           false,  0, 0, 1, false, false},
  {"fails, error pending",           false,  0, 5, 1, true,  true},
  {"else-if holds, event pending",   true,  -1, 0, 1, true,  true},
  {"else-if fails, error pending",   true,   0, 5, 1, false, false},
};
// clang-format on

TEST_F(StatementTest, TestsRunTheCheckOnlyWhenTheyHoldOrAnErrorIsPending) {
  for (const TestCase& c : test_cases) {
    SCOPED_TRACE(c.name);
    reset_flags();
    flags().error_code = c.error_code;
    flags().event_pending = c.event_pending;
    string_new_text("Hi");  // the literal of the comparison, released by the frame
    const bool runs =
        c.else_if ? else_if_statement(24, c.comparison) : test_statement(24, c.comparison);
    EXPECT_EQ(runs, c.runs_block);
    EXPECT_EQ(flags().event_pending == 0, c.checks_line || c.event_pending == 0);
    EXPECT_EQ(temp_next(), mark());
  }
}

TEST_F(StatementTest, FailedTestLeavesTheEventForTheNextStatement) {
  flags().event_pending = 1;
  EXPECT_FALSE(test_statement(24, 0));
  EXPECT_EQ(flags().event_pending, 1);
  say_statement(25, {"next"});
  EXPECT_EQ(flags().event_pending, 0);
}

TEST_F(StatementTest, PauseHoldsTheNextStatementUntilItIsLifted) {
  flags().pause_state = 1;
  flags().event_pending = 1;
  std::atomic<bool> done{false};
  std::thread program([&done] {
    say_statement(84, {"A = .-"});
    say_statement(85, {"B = -..."});
    done = true;
  });

  // The first statement finishes and its check waits.
  ASSERT_TRUE(wait_until([] { return screen_line(1) == "A = .-" && flags().event_pending == 0; }));
  EXPECT_FALSE(wait_until([] { return !screen_line(2).empty(); }, 150));

  flags().pause_state = 0;
  ASSERT_TRUE(wait_until([&done] { return done.load(); }));
  program.join();
  EXPECT_EQ(screen_text(), "A = .-\nB = -...\n");
}

TEST_F(StatementTest, StopDuringAnAnswerEndsTheProgramThread) {
  std::atomic<bool> went_on{false};
  std::thread([&went_on] {
    ask_statement(22, ">  ", {string_target(string_new(0, false))});
    went_on = true;
  }).detach();
  wait_for_text(">");

  flags().stop_requested = 1;
  ASSERT_TRUE(wait_until([] { return (flags().threads_finished & 1) != 0; }));
  EXPECT_FALSE(went_on);
}

}  // namespace
