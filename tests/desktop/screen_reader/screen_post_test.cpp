// The mailbox through which the frame builder hands the screen to the accessibility thread.
#include "desktop/screen_reader/screen_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> wakes{0};
void count_wake() {
  ++wakes;
}

// A page of `columns` x 1 cells, every character `c`, attributes `attribute`.
std::vector<uint8_t> row_of(uint8_t c, uint8_t attribute, int32_t columns = 4) {
  std::vector<uint8_t> cells;
  for (int32_t i = 0; i < columns; ++i) {
    cells.push_back(c);
    cells.push_back(attribute);
  }
  return cells;
}

// One test, in order: the mailbox is the process's own and starts only once.
TEST(ScreenPosts, OnlyChangedScreensArePostedAndOnlyTheNewestIsTaken) {
  const std::vector<uint8_t> a = row_of('a', 7);
  post_screen(a.data(), 4, 1, 0, 0);
  EXPECT_EQ(take_screen(), nullptr) << "nothing is copied before the reader starts";

  start_screen_posts(count_wake);
  post_screen(a.data(), 4, 1, 2, 0);
  EXPECT_EQ(wakes.load(), 1);
  std::unique_ptr<ScreenSnapshot> taken = take_screen();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->characters, std::vector<uint8_t>(4, 'a')) << "characters only, no attributes";
  EXPECT_EQ(taken->cursor_column, 2);
  give_back_screen(std::move(taken));

  const std::vector<uint8_t> a_in_blue = row_of('a', 0x17);
  post_screen(a_in_blue.data(), 4, 1, 2, 0);
  EXPECT_EQ(take_screen(), nullptr) << "a colour change reads the same";
  EXPECT_EQ(wakes.load(), 1);

  post_screen(a.data(), 4, 1, 3, 0);
  EXPECT_NE(take_screen(), nullptr) << "the cursor moved";

  const std::vector<uint8_t> b = row_of('b', 7);
  const std::vector<uint8_t> c = row_of('c', 7);
  post_screen(b.data(), 4, 1, 3, 0);
  post_screen(c.data(), 4, 1, 3, 0);
  taken = take_screen();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->characters[0], 'c') << "a post not yet taken is replaced";
  EXPECT_EQ(take_screen(), nullptr);

  start_screen_posts(count_wake);
  post_screen(c.data(), 4, 1, 3, 0);
  EXPECT_NE(take_screen(), nullptr) << "a fresh start posts the unchanged screen once";
  post_screen(c.data(), 4, 1, 3, 0);
  EXPECT_EQ(take_screen(), nullptr);
}

// A builder posting while the reader takes: every snapshot taken is one whole post, its place
// in the history's lines that of its cells.
TEST(ScreenPosts, EachSnapshotTakenIsOneWholePost) {
  start_screen_posts(count_wake);
  constexpr int32_t columns = 80 * 25;
  std::atomic<bool> done{false};
  std::thread builder([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::vector<uint8_t> page = row_of(static_cast<uint8_t>(i % 251), 7, columns);
      post_screen(page.data(), columns, 1, i % 80, 0, {i, i % 3 == 0 ? 0 : 2, i});
    }
    done = true;
  });
  int taken_count = 0;
  while (!done.load() || taken_count == 0) {
    std::unique_ptr<ScreenSnapshot> snapshot = take_screen();
    if (!snapshot) continue;
    ++taken_count;
    ASSERT_EQ(snapshot->characters.size(), static_cast<size_t>(columns));
    const uint8_t first = snapshot->characters[0];
    for (const uint8_t c : snapshot->characters)
      ASSERT_EQ(c, first);
    ASSERT_EQ(snapshot->place.kept % 251, first);
    ASSERT_EQ(snapshot->place.held, snapshot->place.kept);
    ASSERT_EQ(snapshot->cursor_column, snapshot->place.kept % 80);
    give_back_screen(std::move(snapshot));
  }
  builder.join();
}

// At the bottom a row that left posts the page even when its characters read the same (the
// reader reads that row from the history); scrolled back, rows coming in behind a view that
// stays on its text post nothing, a move of the view does.
TEST(ScreenPosts, RowsThatLeftPostAndAViewStillOnItsTextDoesNot) {
  start_screen_posts(count_wake);
  const std::vector<uint8_t> a = row_of('a', 7);
  struct Step {
    const char* what;
    ScreenPlace place;
    bool posted;
  };
  const Step steps[] = {
      {"a fresh start posts", {5, 0, 5}, true},
      {"nothing new", {5, 0, 5}, false},
      {"a row left behind the same characters", {6, 0, 6}, true},
      {"the view moved up", {6, 3, 6}, true},
      {"a row came in behind the view, which stays on its text", {7, 4, 7}, false},
      {"the view moved down a row", {7, 3, 7}, true},
      {"back at the bottom", {7, 0, 7}, true},
  };
  for (const Step& step : steps) {
    post_screen(a.data(), 4, 1, 0, 0, step.place);
    std::unique_ptr<ScreenSnapshot> taken = take_screen();
    EXPECT_EQ(taken != nullptr, step.posted) << step.what;
    if (taken) {
      EXPECT_EQ(taken->place, step.place) << step.what;
    }
  }
}

}  // namespace
