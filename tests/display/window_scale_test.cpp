// Where the window's scale comes from, and the largest one that fits the screen.
#include "display/window_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The whole text must be a plain number from 1 to 8: a sign, a blank, a fraction or trailing
// letters give no scale, though a leading zero passes. 4294967298 is 2^32 + 2, so a parser that
// wrapped to 32 bits would wrongly return 2.
TEST(WindowScale, AWholeNumberFromOneToEight) {
  struct Case {
    std::string text;
    std::optional<int32_t> scale;
  };
  const Case cases[] = {
      {"1", 1},
      {"2", 2},
      {"8", 8},
      {"02", 2},
      {"0", std::nullopt},
      {"9", std::nullopt},
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {"2.5", std::nullopt},
      {"2.0", std::nullopt},
      {"", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"two", std::nullopt},
      {"2x", std::nullopt},
      {"4294967298", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make an empty text or a blank at either end visible when a case fails.
    EXPECT_EQ(parse_window_scale(c.text), c.scale) << "'" << c.text << "'";
  }
}

// One step is 96 dpi and halves round up: 143 / 96 is 1.49 and gives 1, 144 / 96 is 1.5 and gives
// 2, 240 / 96 is 2.5 and gives 3. A positive result is then held to 1 to 8, so 47 gives 1, not 0,
// and 9000 gives 8.
TEST(WindowScale, XftDpiRoundedToWholeSteps) {
  struct Case {
    std::string dpi;
    std::optional<int32_t> scale;
  };
  const Case cases[] = {
      {"96", 1},
      {"120", 1},
      {"143", 1},
      {"144", 2},
      {"192", 2},
      {"192.0", 2},
      {"239", 2},
      {"240", 3},
      {"288", 3},
      {"47", 1},
      {"1", 1},
      {"9000", 8},
      {"1e300", 8},
      {" 192 ", 2},
      {"0", std::nullopt},
      {"-96", std::nullopt},
      {"", std::nullopt},
      {"high", std::nullopt},
      {"192dpi", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_from_dpi(c.dpi), c.scale) << "'" << c.dpi << "'";
  }
}

// A source that can't be used is passed over, not clamped: GDK_SCALE 12 doesn't become 8 but
// leaves the choice to Xft.dpi, and with none set the scale is 1.
TEST(WindowScale, TheFirstSourceThatGivesOneCounts) {
  struct Case {
    const char* what;
    ScaleSources sources;
    int32_t scale;
  };
  const Case cases[] = {
      {"nothing said", {}, 1},
      {"--scale", {3, "2", "192"}, 3},
      {"--scale 1 over a desktop at 2", {1, "2", "192"}, 1},
      {"GDK_SCALE over Xft.dpi", {std::nullopt, "3", "192"}, 3},
      {"a GDK_SCALE that is no whole number is ignored", {std::nullopt, "1.5", "192"}, 2},
      {"an empty GDK_SCALE is ignored", {std::nullopt, "", "288"}, 3},
      {"a GDK_SCALE too large is ignored", {std::nullopt, "12", std::nullopt}, 1},
      {"Xft.dpi alone", {std::nullopt, std::nullopt, "192"}, 2},
      {"an Xft.dpi that is no number", {std::nullopt, std::nullopt, "big"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wanted_window_scale(c.sources), c.scale) << c.what;
  }
}

// The smaller whole quotient of screen by frame decides, up to the wanted scale and never below 1.
// For 3840 x 2160, 3840 / 640 is 6 but 2160 / 400 is 5.4, so 8 drops to 5.
TEST(WindowScale, LoweredToTheLargestThatFits) {
  struct Case {
    const char* what;
    int32_t wanted;
    ScaleRoom room;
    int32_t scale;
  };
  // The last two numbers of a room are width and height lost to the window's border: 3 * 640 fills
  // 1920 exactly, so 16 more pushes the scale down to 2.
  const Case cases[] = {
      {"room for 2", 2, {640, 400, 1920, 1080, 0, 0}, 2},
      {"4 on 1600 x 1000", 4, {640, 400, 1600, 1000, 0, 0}, 2},
      {"3 exactly fits", 3, {640, 400, 1920, 1200, 0, 0}, 3},
      {"3 exactly, but with a title bar", 3, {640, 400, 1920, 1200, 16, 64}, 2},
      {"height decides", 3, {640, 400, 4000, 1199, 0, 0}, 2},
      {"width decides", 3, {640, 400, 1919, 4000, 0, 0}, 2},
      {"1 on a screen smaller than the frame", 1, {640, 400, 320, 200, 0, 0}, 1},
      {"2 on a screen smaller than the frame", 2, {640, 400, 320, 200, 0, 0}, 1},
      {"8 on a 3840 x 2160 screen", 8, {640, 400, 3840, 2160, 0, 0}, 5},
      {"8 on a 7680 x 4320 screen", 8, {640, 400, 7680, 4320, 0, 0}, 8},
      {"nothing known of the room", 2, {640, 400, 0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitting_window_scale(c.wanted, c.room), c.scale) << c.what;
  }
}

}  // namespace
