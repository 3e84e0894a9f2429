/*
 * Tests the plain helpers behind the playback window: the progress position for a row, the row a
 * progress position seeks to, the timer period for a speed slider position, the test for a fresh
 * key press, clamped truncation to int, and where the controls go for a window size. Expected
 * values keep floating-point rounding as it falls, such as three rows of a 100-row recording
 * landing one below and a single-precision seek ratio.
 */
#include "playback/playback_arithmetic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>

namespace movarix {
namespace {

TEST(ProgressPosition, SmallCounts) {
  struct Case {
    int recordNo, recordCount, position;
  };
  // Row over count as a truncated percentage: 1 of 3 is 33, 2 of 3 is 66, 1 of 7 is 14; row 0 and
  // counts of 0 or below give 0.
  const Case cases[] = {{1, 1, 100}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {1, 7, 14},
                        {7, 7, 100}, {1, 2, 50}, {0, 5, 0},  {1, 0, 0},   {5, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(progressPosition(c.recordNo, c.recordCount), c.position)
        << c.recordNo << " of " << c.recordCount;
  }
}

TEST(ProgressPosition, HundredRowsLoseOneAtThreeRows) {
  // The quotient is rounded before the multiplication: 29 / 100 * 100 is 28.999999999999996.
  const std::set<int> lower = {29, 57, 58};
  for (int n = 1; n <= 100; ++n) {
    EXPECT_EQ(progressPosition(n, 100), lower.count(n) ? n - 1 : n) << "row " << n;
  }
}

TEST(ProgressPosition, RowsBeyondTheCountStayInRange) {
  // The result is not capped at 100: row INT_MAX of 1 gives INT_MAX, with no int overflow in the
  // multiplication.
  EXPECT_EQ(progressPosition(INT_MAX, 1), INT_MAX);
  EXPECT_EQ(progressPosition(INT_MAX, INT_MAX), 100);
}

TEST(SeekRecordNumber, SinglePrecisionRatio) {
  struct Case {
    int position, recordCount, recordNumber;
  };
  const Case cases[] = {
      {29, 100, 28},  // 0.29f is 0.28999999165…
      {1, 100, 0},    // the table database takes 0 as row 1
      {2, 100, 1},   {0, 100, 0}, {100, 100, 100}, {50, 7, 3},  {100, 7, 7},   {50, 1, 0},
      {100, 1, 1},   {0, 0, 0},   {57, 100, 56},   {5, 100, 5}, {50, 100, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seekRecordNumber(c.position, c.recordCount), c.recordNumber)
        << "position " << c.position << " of " << c.recordCount;
  }
}

TEST(SpeedPeriod, TableOfPositions) {
  // Position 1 gives 386 ms, falling by 2 per step to 8 at 190; the middle position 95 is fixed at
  // 200, so 94 and 95 share 200.
  const int positions[] = {1, 2, 50, 93, 94, 95, 96, 97, 100, 150, 189, 190};
  const int periods[] = {386, 384, 288, 202, 200, 200, 196, 194, 188, 88, 10, 8};
  for (size_t i = 0; i < std::size(positions); ++i) {
    EXPECT_EQ(speedPeriodMs(positions[i], 190), periods[i]) << "position " << positions[i];
  }
}

TEST(SpeedPeriod, LinearExceptTheMiddle) {
  for (int p = 1; p <= 190; ++p) {
    EXPECT_EQ(speedPeriodMs(p, 190), p == 95 ? 200 : 388 - 2 * p) << "position " << p;
  }
  // An odd maximum has no whole-number middle: no position takes the middle rule.
  EXPECT_EQ(speedPeriodMs(50, 101), 199);
  EXPECT_EQ(speedPeriodMs(51, 101), 197);
}

TEST(FreshKeyPress, OnlyDownAndPressedSince) {
  // Only 0x8001 counts: both the top bit and bit 0 are needed, and an extra bit such as 0x0002 or
  // 0x4000 refuses it.
  EXPECT_TRUE(isFreshKeyPress(0x8001));
  for (const std::uint16_t state : {0x0000, 0x8000, 0x0001, 0x8003, 0xC001, 0xFFFF, 0x0002}) {
    EXPECT_FALSE(isFreshKeyPress(state)) << std::hex << state;
  }
}

TEST(TruncateToInt, TowardZeroAndWithinRange) {
  // Fractions go toward zero; values beyond int and infinity clamp to its limits, and NaN gives 0.
  EXPECT_EQ(truncateToInt(2.9), 2);
  EXPECT_EQ(truncateToInt(-2.9), -2);
  EXPECT_EQ(truncateToInt(1e300), INT_MAX);
  EXPECT_EQ(truncateToInt(-1e300), INT_MIN);
  EXPECT_EQ(truncateToInt(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(truncateToInt(std::numeric_limits<double>::infinity()), INT_MAX);
}

// A window size and the layout expected for it.
struct LayoutCase {
  int width, height;
  PlaybackLayout layout;
};

TEST(PlaybackLayoutTable, KnownSizes) {
  // Fields: progress top, progress width, check box left, top, button left, top, speed slider
  // left, top, width.
  const LayoutCase cases[] = {
      {400, 420, {345, 387, 18, 374, 187, 369, 240, 369, 137}},
      {1920, 1080, {1005, 1860, 86, 1034, 900, 1029, 1152, 1029, 660}},
      {1000, 1000, {925, 969, 45, 954, 469, 949, 600, 949, 344}},
      // Too small for the constants: negative tops, nothing clamped.
      {100, 60, {-15, 96, 4, 14, 46, 9, 60, 9, 34}},
      {50, 40, {-35, 48, 2, -6, 23, -11, 30, -11, 17}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Uses the default control heights; the next test passes its own.
    const PlaybackLayout l = playbackLayout(c.width, c.height);
    EXPECT_EQ(l.progressTop, c.layout.progressTop);
    EXPECT_EQ(l.progressWidth, c.layout.progressWidth);
    EXPECT_EQ(l.modeLeft, c.layout.modeLeft);
    EXPECT_EQ(l.modeTop, c.layout.modeTop);
    EXPECT_EQ(l.fullScreenLeft, c.layout.fullScreenLeft);
    EXPECT_EQ(l.fullScreenTop, c.layout.fullScreenTop);
    EXPECT_EQ(l.speedLeft, c.layout.speedLeft);
    EXPECT_EQ(l.speedTop, c.layout.speedTop);
    EXPECT_EQ(l.speedWidth, c.layout.speedWidth);
  }
}

TEST(PlaybackLayoutTable, SpeedSliderTopFollowsTheButtonHeight) {
  PlaybackControlHeights heights;
  heights.progress = 30;
  heights.mode = 20;
  heights.fullScreen = 40;
  const PlaybackLayout l = playbackLayout(400, 420, heights);
  // Each top is the window height minus the control's height minus a fixed margin: 55 for
  // progress, 32 for the mode box, 30 for the button.
  EXPECT_EQ(l.progressTop, 420 - 30 - 55);
  EXPECT_EQ(l.modeTop, 420 - 20 - 32);
  EXPECT_EQ(l.fullScreenTop, 420 - 40 - 30);
  // The speed slider takes the full-screen button's top rather than a height of its own.
  EXPECT_EQ(l.speedTop, l.fullScreenTop);
}

}  // namespace
}  // namespace movarix
