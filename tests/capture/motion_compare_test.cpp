/*
 * Checks the row-based frame comparison against a plain per-point reference, and checks the
 * strength and alarm-band helpers built on its counter. naiveCompare defines the expected counter
 * and difference map. randomFrame, nearbyFrame and whiteMap build the inputs. The large test
 * sweeps pairs of frames, steps, filters and map sizes and demands equal counters and byte-equal
 * maps. The smaller tests each pin one boundary: the filter equality, the column one past the
 * image, nothing sampled, a step change on a still picture, and the inclusive allowance band.
 */
#include "capture/motion_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace movarix {
namespace {

// The comparison exactly as defined, one getPixel per image and point: the reference the
// row-based comparison must match.
int naiveCompare(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                 int noiseFilter, PixelBitmap& diffMap) {
  const int fw = frame.width();
  const int fh = frame.height();
  // Rows and columns truncate the size over the step, so 265 / 2 gives 132 rows; a zero step gives
  // zero samples instead of dividing by zero.
  const int rows = stepY == 0 ? 0 : static_cast<int>(std::trunc(double(fh) / stepY));
  const int cols = stepX == 0 ? 0 : static_cast<int>(std::trunc(double(fw) / stepX));
  // A negative step returns 0 before any point is read, leaving the map as it came.
  if (stepX < 0 || stepY < 0) return 0;
  int counter = 0;
  // Indices start at 1, so column and row 0 are never sampled, and the last sample sits at cols *
  // stepX; with a step of 1 that is one past the last column.
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      const int x = j * stepX;
      const int y = i * stepY;
      // The green channel is bits 8 to 15 of the pixel value; red and blue never take part.
      const int a = static_cast<int>((frame.getPixel(x, y) >> 8) & 0xFF);
      const int b = static_cast<int>((prev.getPixel(x, y) >> 8) & 0xFF);
      // The epsilon makes a difference equal to the filter count as unchanged. With a filter of
      // -1, even equal values count as changed.
      if (std::abs(a - b) - noiseFilter > 0.0000001) {
        // Only changed points are painted black and nothing is whitened here, so callers must pass
        // a white map to get this step's changes alone.
        diffMap.setPixel(x, y, 0);
        ++counter;
      } else {
        // Each unchanged point lowers the counter. Identical 337 x 265 frames at steps 2 therefore
        // give -(168 * 132).
        --counter;
      }
    }
  }
  return counter;
}

PixelBitmap randomFrame(int width, int height, std::mt19937& random, int depth = 24) {
  PixelBitmap frame;
  frame.createBlank(width, height, depth);
  for (int y = 0; y < height; ++y) {
    // Values are masked to 24 bits, so the colour fills red, green and blue and never sets the top
    // byte.
    for (int x = 0; x < width; ++x) frame.setPixel(x, y, random() & 0xFFFFFF);
  }
  return frame;
}

// A frame close to another: most green values move by a few levels, some by a lot.
PixelBitmap nearbyFrame(const PixelBitmap& base, std::mt19937& random) {
  PixelBitmap frame;
  frame.copyFrom(base);
  for (int y = 0; y < base.height(); ++y) {
    for (int x = 0; x < base.width(); ++x) {
      const std::uint32_t c = base.getPixel(x, y);
      const int g = static_cast<int>((c >> 8) & 0xFF);
      // One pixel in ten moves by -128 to 127 and the rest by -3 to 3, so the filters 3 and 40
      // each split both kinds of move.
      const int move = random() % 10 == 0 ? static_cast<int>(random() % 256) - 128
                                          : static_cast<int>(random() % 7) - 3;
      const int moved = std::clamp(g + move, 0, 255);
      // The mask 0xFF00FF keeps red and blue as they were, and the clamped green replaces bits 8
      // to 15.
      frame.setPixel(x, y, (c & 0xFF00FF) | (static_cast<std::uint32_t>(moved) << 8));
    }
  }
  return frame;
}

PixelBitmap whiteMap(int width, int height) {
  PixelBitmap map;
  // The map starts white because the comparison only blackens changed points.
  map.createBlank(width, height, 24, 0xFFFFFF);
  return map;
}

TEST(CompareFramesTest, MatchesThePerPointDefinition) {
  // The fixed seed makes every run compare the same frames.
  std::mt19937 random(2024);
  const PixelBitmap base = randomFrame(337, 265, random);
  const PixelBitmap near = nearbyFrame(base, random);
  const PixelBitmap small = randomFrame(101, 77, random);
  const PixelBitmap wide = randomFrame(400, 50, random);
  const PixelBitmap indexed = randomFrame(60, 40, random, 8);
  const PixelBitmap sixteen = randomFrame(90, 70, random, 16);
  const PixelBitmap empty;
  struct Pair {
    const char* name;
    const PixelBitmap& frame;
    const PixelBitmap& prev;
  };
  const Pair pairs[] = {
      {"same size", near, base},      {"identical", base, base},
      {"prev smaller", base, small},  {"frame smaller", small, base},
      {"crossing sizes", wide, base}, {"prev empty", base, empty},
      {"frame empty", empty, base},   {"both empty", empty, empty},
      {"8-bit frame", indexed, base}, {"16-bit prev", base, sixteen},
  };
  // The steps include zero, negative, one, exactly the frame size and larger than any frame, so
  // each early-out path and the one-past-the-edge sample are exercised.
  const int steps[][2] = {{2, 2},     {1, 1}, {3, 2}, {5, 7},  {13, 1},  {337, 265},
                          {400, 300}, {0, 2}, {2, 0}, {-1, 2}, {-2, -2}, {1, 3}};
  const int filters[] = {-1, 0, 3, 40, 255};
  // Map sizes include an empty map and one taller than any frame, so marks that fall outside the
  // map are covered.
  const int mapSizes[][2] = {{336, 264}, {0, 0}, {50, 400}};
  for (const Pair& pair : pairs) {
    for (const auto& step : steps) {
      for (int filter : filters) {
        for (const auto& mapSize : mapSizes) {
          SCOPED_TRACE(std::string(pair.name) + " steps " + std::to_string(step[0]) + "," +
                       std::to_string(step[1]) + " filter " + std::to_string(filter) + " map " +
                       std::to_string(mapSize[0]));
          PixelBitmap fastMap = whiteMap(mapSize[0], mapSize[1]);
          PixelBitmap slowMap = whiteMap(mapSize[0], mapSize[1]);
          const int fast = compareFrames(pair.frame, pair.prev, step[0], step[1], filter, fastMap);
          const int slow = naiveCompare(pair.frame, pair.prev, step[0], step[1], filter, slowMap);
          ASSERT_EQ(fast, slow);
          // Comparing BMP bytes checks every map pixel at once, including those left white.
          ASSERT_EQ(fastMap.toBmp(), slowMap.toBmp());
        }
      }
    }
  }
}

TEST(CompareFramesTest, IdenticalFramesAtDefaultSteps) {
  std::mt19937 random(5);
  const PixelBitmap frame = randomFrame(337, 265, random);
  PixelBitmap map = whiteMap(336, 264);
  const int counter = compareFrames(frame, frame, 2, 2, 0, map);
  // 337 / 2 gives 168 columns and 265 / 2 gives 132 rows, all unchanged.
  EXPECT_EQ(counter, -(168 * 132));
  EXPECT_EQ(motionStrength(counter, -(168 * 132)), 0);
  EXPECT_FALSE(raisesAlarm(motionStrength(counter, -(168 * 132)), 1));
  EXPECT_EQ(map.toBmp(), whiteMap(336, 264).toBmp());
}

TEST(CompareFramesTest, DifferenceEqualToTheFilterIsUnchanged) {
  struct Case {
    int a, b, filter;
    bool changed;
  };
  const Case cases[] = {{100, 110, 10, false}, {100, 111, 10, true}, {111, 100, 10, true},
                        {0, 255, 254, true},   {0, 255, 255, false}, {7, 7, 0, false},
                        {7, 8, 0, true},       {7, 7, -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b) + " filter " +
                 std::to_string(c.filter));
    // 3 x 3 frames sample the single point (2, 2) with steps 2; red and blue differ wildly
    // and must not matter.
    PixelBitmap frame;
    // The two frames differ wildly in red and blue everywhere, and only green at (2, 2) is set
    // from the case.
    frame.createBlank(3, 3, 24, 0x00FF);
    frame.setPixel(2, 2, 0xFF0000u | (static_cast<std::uint32_t>(c.a) << 8));
    PixelBitmap prev;
    prev.createBlank(3, 3, 24, 0xFF0000);
    prev.setPixel(2, 2, 0x0000FFu | (static_cast<std::uint32_t>(c.b) << 8));
    PixelBitmap map = whiteMap(3, 3);
    // 3 / 2 truncates to 1, so exactly one point is sampled, and the counter is +1 or -1.
    EXPECT_EQ(compareFrames(frame, prev, 2, 2, c.filter, map), c.changed ? 1 : -1);
    EXPECT_EQ(map.getPixel(2, 2), c.changed ? 0u : 0xFFFFFFu);
    EXPECT_EQ(map.getPixel(1, 1), 0xFFFFFFu);
  }
}

TEST(CompareFramesTest, StepOfOneSamplesTheColumnJustOutside) {
  PixelBitmap frame;
  frame.createBlank(337, 265, 24, 0x808080);
  PixelBitmap map = whiteMap(336, 264);
  // Columns 1 .. 337 of rows 2, 4, .. 264: x = 337 lies outside both images and reads 0 twice.
  EXPECT_EQ(compareFrames(frame, frame, 1, 2, 0, map), -(337 * 132));

  // Against an empty previous frame every sample inside the frame changes; x = 337 and y = 264
  // reads 0 on both sides (unchanged), and changes outside the map are counted only.
  PixelBitmap empty;
  const int counter = compareFrames(frame, empty, 1, 2, 0, map);
  // Against the empty frame, the 336 columns inside the frame change in each of the 132 rows.
  // Column 337 adds one unchanged sample per row: 336 * 132 - 132.
  EXPECT_EQ(counter, 336 * 132 - 132);
  EXPECT_EQ(map.getPixel(335, 262), 0u);
  EXPECT_EQ(map.getPixel(1, 2), 0u);
  EXPECT_EQ(map.getPixel(0, 2), 0xFFFFFFu);  // column 0 is never sampled
  EXPECT_EQ(map.getPixel(1, 1), 0xFFFFFFu);  // odd rows are not sampled
}

TEST(CompareFramesTest, NothingSampledGivesZero) {
  PixelBitmap frame;
  frame.createBlank(337, 265, 24, 0x808080);
  PixelBitmap map = whiteMap(336, 264);
  const PixelBitmap empty;
  EXPECT_EQ(compareFrames(empty, frame, 2, 2, 0, map), 0);
  EXPECT_EQ(compareFrames(empty, empty, 2, 2, 0, map), 0);
  EXPECT_EQ(compareFrames(empty, empty, -1, -1, 0, map), 0);
  EXPECT_EQ(compareFrames(frame, frame, 0, 2, 0, map), 0);
  EXPECT_EQ(compareFrames(frame, frame, 2, -3, 0, map), 0);
  // 338 is wider than the 337-pixel frame, so truncation leaves zero columns.
  EXPECT_EQ(compareFrames(frame, frame, 338, 2, 0, map), 0);
  EXPECT_EQ(map.toBmp(), whiteMap(336, 264).toBmp());
}

TEST(CompareFramesTest, ChangingTheStepsOnAStillPictureRaisesTheAlarm) {
  PixelBitmap frame;
  frame.createBlank(337, 265, 24, 0x406080);
  PixelBitmap map = whiteMap(336, 264);
  const int before = compareFrames(frame, frame, 2, 2, 0, map);
  // A step of 3 samples 112 columns, so the counter rises from -(168 * 132) to -(112 * 132). The
  // strength is 56 * 132 = 7392, far above 500.
  const int after = compareFrames(frame, frame, 3, 2, 0, map);
  EXPECT_EQ(before, -(168 * 132));
  EXPECT_EQ(after, -(112 * 132));
  EXPECT_EQ(motionStrength(after, before), 56 * 132);
  EXPECT_TRUE(raisesAlarm(motionStrength(after, before), 500));
}

TEST(AlarmBandTest, BoundsBelongToTheBand) {
  struct Case {
    int strength, allowance;
    bool alarm;
  };
  // The quiet band is inclusive: a strength from -allowance to +allowance raises no alarm. INT_MIN
  // lies one below -INT_MAX and alarms.
  const Case cases[] = {{10, 10, false},
                        {-10, 10, false},
                        {11, 10, true},
                        {-11, 10, true},
                        {0, 10, false},
                        {0, 0, false},
                        {1, 0, true},
                        {-1, 0, true},
                        {1, 1, false},
                        {-1, 1, false},
                        {2, 1, true},
                        {-2, 1, true},
                        {-500, 500, false},
                        {-501, 500, true},
                        {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true},
                        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.strength) + " within " + std::to_string(c.allowance));
    EXPECT_EQ(raisesAlarm(c.strength, c.allowance), c.alarm);
  }
}

TEST(AlarmBandTest, StrengthIsTheDifferenceOfCounters) {
  // The strength is the new counter minus the previous one, so -100 after -96 gives -4.
  EXPECT_EQ(motionStrength(-100, -96), -4);
  EXPECT_EQ(motionStrength(5, -5), 10);
  EXPECT_EQ(motionStrength(0, 0), 0);
  EXPECT_EQ(motionStrength(-(168 * 132), 0), -(168 * 132));
}

}  // namespace
}  // namespace movarix
