// The hardware-image handle table and the power-of-two padding: no OpenGL needed.
#include <gtest/gtest.h>

#include <vector>

#include "display/hardware_img.h"

namespace {

// Checks the handle table and the padding of pixels to power-of-two sizes by plain calls, with no
// window or graphics context. The fixture resets the table before and after its tests, so
// numbering starts at 1 in each of them and no handle leaks into the next. The padding tests need
// no such state: they pass in small pixel arrays and compare the returned pointer, the two sizes
// and the padded values.
class HandleTable : public ::testing::Test {
 protected:
  void SetUp() override { reset_hardware_images(); }
  void TearDown() override { reset_hardware_images(); }
};

TEST_F(HandleTable, ReleasedHandlesComeBackNewestFirst) {
  EXPECT_EQ(list_add(), 1);
  EXPECT_EQ(list_add(), 2);
  EXPECT_EQ(list_add(), 3);
  find_hardware_img(2)->width = 99;
  // The release order decides what follows: 2 then 3 go back, so 3 comes out first, then 2, and
  // only then the new number 4.
  list_release(2);
  list_release(3);
  EXPECT_EQ(list_add(), 3);
  EXPECT_EQ(list_add(), 2);
  EXPECT_EQ(find_hardware_img(2)->width, 0) << "a handle given out again has a zeroed record";
  EXPECT_EQ(list_add(), 4);
}

TEST_F(HandleTable, LookupsFindOnlyHandlesGivenOut) {
  list_add();
  list_add();
  list_release(2);
  struct Case {
    int32_t handle;
    bool found;
  };
  // Handle 2 was given out and released, 3 was never reached, and 1 << 30 lies far beyond the two
  // handles made.
  const Case cases[] = {{-1, false}, {0, false}, {1, true},
                        {2, false},  {3, false}, {1 << 30, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(find_hardware_img(c.handle) != nullptr, c.found) << "handle " << c.handle;
  }
}

TEST_F(HandleTable, ManyHandlesKeepTheirRecordsInPlace) {
  hardware_img* first = find_hardware_img(list_add());
  // The loop hands out 2 to 1001. The pointer taken before it must still be the record of handle
  // 1, so growth may not move records.
  for (int i = 0; i < 1000; ++i)
    list_add();
  EXPECT_EQ(find_hardware_img(1), first);
  EXPECT_NE(find_hardware_img(1001), nullptr);
}

TEST(PowerOfTwoPadding, RepeatsTheLastColumnAndRow) {
  // 3 x 2 pixels: columns a b c.
  const std::vector<uint32_t> pixels = {1, 2, 3,  //
                                        4, 5, 6};
  struct Case {
    const char* what;
    int32_t width, height;
    int32_t padded_width, padded_height;
    std::vector<uint32_t> top_left;  // the first rows, padded_width wide
  };
  // Each case reads the same six values with its own row length. "Taller only" sees rows 1 2, 3 4
  // and 5 6, so the added fourth row is 5 6 again.
  const Case cases[] = {
      {"wider only", 3, 2, 4, 2, {1, 2, 3, 3, 4, 5, 6, 6}},
      {"taller only", 2, 3, 2, 4, {1, 2, 3, 4, 5, 6, 5, 6}},
      {"a single row", 3, 1, 4, 1, {1, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> scratch;
    int32_t width = 0, height = 0;
    const uint32_t* padded =
        pad_to_power_of_two(pixels.data(), c.width, c.height, scratch, width, height);
    EXPECT_EQ(width, c.padded_width);
    EXPECT_EQ(height, c.padded_height);
    EXPECT_EQ(std::vector<uint32_t>(padded, padded + c.top_left.size()), c.top_left);
  }
}

TEST(PowerOfTwoPadding, ExtraRowIncludesTheExtraColumn) {
  const std::vector<uint32_t> pixels = {1, 2, 3,  //
                                        4, 5, 6,  //
                                        7, 8, 9};
  std::vector<uint32_t> scratch;
  int32_t width = 0, height = 0;
  const uint32_t* padded = pad_to_power_of_two(pixels.data(), 3, 3, scratch, width, height);
  ASSERT_EQ(width, 4);
  ASSERT_EQ(height, 4);
  // Rows are 4 wide after padding, so offset 8 is the start of the third row. The fourth must
  // repeat it with its added 9, which also fills the corner.
  EXPECT_EQ(std::vector<uint32_t>(padded + 8, padded + 16),
            (std::vector<uint32_t>{7, 8, 9, 9, 7, 8, 9, 9}));
}

TEST(PowerOfTwoPadding, FrameSizeAndPowersOfTwo) {
  std::vector<uint32_t> frame(640 * 400, 0xFF000000u);
  std::vector<uint32_t> scratch;
  int32_t width = 0, height = 0;
  // Each side grows on its own to the next power of two: 512 is too small for 640, but enough for
  // 400.
  pad_to_power_of_two(frame.data(), 640, 400, scratch, width, height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 512);
  // Already powers of two: the pixels go up as they are, the scratch stays untouched.
  std::vector<uint32_t> square(64 * 32, 1);
  std::vector<uint32_t> unused;
  EXPECT_EQ(pad_to_power_of_two(square.data(), 64, 32, unused, width, height), square.data());
  EXPECT_TRUE(unused.empty());
  // An empty image has nothing to pad and must not be read.
  EXPECT_EQ(pad_to_power_of_two(square.data(), 0, 3, unused, width, height), nullptr);
  EXPECT_EQ(pad_to_power_of_two(nullptr, 3, 3, unused, width, height), nullptr);
}

}  // namespace
