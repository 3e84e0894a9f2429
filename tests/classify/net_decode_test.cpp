// Decoding the nets' outputs, on tensors made by hand: NanoDet's levels, YOLO v5 and v8
// outputs, and the merging of overlapping boxes.

#include "classify/net_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "classify/found_object.h"

namespace movarix {
namespace {

// One NanoDet level of grid x grid cells, every score 0 and every side's distribution peaked
// on bin 0, but for cell `cell`: class `classId` scores `score` and the sides' distributions
// peak sharply on the given bins.
struct Level {
  std::vector<float> scores, distances;
  Level(int grid, int cell, int classId, float score, const int bins[4])
      : scores(size_t(grid * grid * kCocoClasses), 0.0f),
        distances(size_t(grid * grid * 4 * kNanoDetBins), 0.0f) {
    for (int c = 0; c < grid * grid; ++c) {
      for (int s = 0; s < 4; ++s) {
        const int peak = c == cell ? bins[s] : 0;
        distances[size_t((c * 4 + s) * kNanoDetBins + peak)] = 30.0f;
      }
    }
    scores[size_t(cell * kCocoClasses + classId)] = score;
  }
};

TEST(NetDecodeTest, NanoDetBoxesLieAtTheSidesExpectedDistances) {
  // Cell (row 3, column 5) of the stride-16 level: centre (88, 56); sides 2, 1, 3, 4 strides.
  const int bins[4] = {2, 1, 3, 4};
  Level level(26, 3 * 26 + 5, kCocoPerson, 0.8f, bins);
  const int none[4] = {0, 0, 0, 0};
  Level quiet(13, 0, 0, 0.0f, none);
  const std::vector<NetBox> boxes =
      decodeNanoDet({{26, 16, level.scores.data(), level.distances.data()},
                     {13, 32, quiet.scores.data(), quiet.distances.data()}},
                    0.5f);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].classId, kCocoPerson);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.8f);
  EXPECT_NEAR(boxes[0].x0, 88 - 32, 1e-3);
  EXPECT_NEAR(boxes[0].y0, 56 - 16, 1e-3);
  EXPECT_NEAR(boxes[0].x1, 88 + 48, 1e-3);
  EXPECT_NEAR(boxes[0].y1, 56 + 64, 1e-3);
  // Below the minimum: nothing.
  EXPECT_TRUE(
      decodeNanoDet({{26, 16, level.scores.data(), level.distances.data()}}, 0.81f).empty());
}

TEST(NetDecodeTest, YoloLayoutsAreToldByTheirShape) {
  struct Case {
    std::vector<int> dims;
    bool known;
    YoloLayout layout;
    int candidates;
  } cases[] = {
      {{1, 25200, 85}, true, YoloLayout::V5, 25200},
      {{1, 84, 8400}, true, YoloLayout::V8, 8400},
      {{1, 84, 85}, true, YoloLayout::V5, 84},  // 85 values a row wins
      {{1, 8400, 84}, false, {}, 0},
      {{2, 25200, 85}, false, {}, 0},
      {{25200, 85}, false, {}, 0},
      {{1, 0, 85}, false, {}, 0},
  };
  for (const Case& c : cases) {
    YoloLayout layout{};
    int candidates = 0;
    EXPECT_EQ(yoloLayoutOf(c.dims, &layout, &candidates), c.known) << c.dims[1];
    if (!c.known) continue;
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(candidates, c.candidates);
  }
}

TEST(NetDecodeTest, YoloCandidatesBecomeBoxesInBothLayouts) {
  // Two candidates: a person at centre (100, 80), 40 x 60, and a weak cat.
  const int n = 2;
  std::vector<float> v5(size_t(n * 85), 0.0f);
  v5[0] = 100, v5[1] = 80, v5[2] = 40, v5[3] = 60, v5[4] = 0.9f, v5[5 + kCocoPerson] = 0.8f;
  v5[85 + 0] = 10, v5[85 + 1] = 10, v5[85 + 2] = 4, v5[85 + 3] = 4, v5[85 + 4] = 0.3f;
  v5[85 + 5 + cocoClass("cat")] = 0.9f;
  // v8 holds the same numbers a column a candidate, without objectness.
  std::vector<float> v8(size_t(84 * n), 0.0f);
  const float person[4] = {100, 80, 40, 60};
  for (int k = 0; k < 4; ++k) v8[size_t(k * n)] = person[k];
  v8[size_t((4 + kCocoPerson) * n)] = 0.72f;
  v8[size_t((4 + cocoClass("cat")) * n + 1)] = 0.27f;
  for (const auto& [data, layout] :
       {std::pair{v5.data(), YoloLayout::V5}, std::pair{v8.data(), YoloLayout::V8}}) {
    const std::vector<NetBox> boxes = decodeYolo(data, n, layout, 0.5f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].classId, kCocoPerson);
    EXPECT_NEAR(boxes[0].score, 0.72f, 1e-5);
    EXPECT_FLOAT_EQ(boxes[0].x0, 80);
    EXPECT_FLOAT_EQ(boxes[0].y0, 50);
    EXPECT_FLOAT_EQ(boxes[0].x1, 120);
    EXPECT_FLOAT_EQ(boxes[0].y1, 110);
    EXPECT_EQ(decodeYolo(data, n, layout, 0.25f).size(), 2u);
  }
}

TEST(NetDecodeTest, OverlapsMergeWithinAClassOnly) {
  const std::vector<NetBox> boxes = {
      {kCocoPerson, 0.6f, 0, 0, 10, 10},
      {kCocoPerson, 0.9f, 1, 1, 11, 11},
      {kCocoPerson, 0.7f, 20, 20, 30, 30},
      {cocoClass("dog"), 0.5f, 1, 1, 11, 11},
      {kCocoPerson, 0.8f, 5, 5, 15, 15}};  // overlaps the best by 0.22: kept
  const std::vector<NetBox> kept = suppressOverlaps(boxes, 0.5f);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_FLOAT_EQ(kept[0].score, 0.9f);
  EXPECT_FLOAT_EQ(kept[1].score, 0.8f);
  EXPECT_FLOAT_EQ(kept[2].score, 0.7f);
  EXPECT_EQ(kept[3].classId, cocoClass("dog"));
}

TEST(NetDecodeTest, KeptObjectsAreThoseAHomeCaresAbout) {
  const std::vector<FoundObject> found = {{cocoClass("cat"), 0.6f, {}},
                                          {cocoClass("chair"), 0.9f, {}},
                                          {kCocoPerson, 0.4f, {}},
                                          {cocoClass("car"), 0.5f, {}},
                                          {kCocoPerson, 0.95f, {}}};
  const std::vector<FoundObject> kept = keptObjects(found, 0.5f);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(cocoLabel(kept[0].classId), "person");
  EXPECT_EQ(cocoLabel(kept[1].classId), "cat");
  EXPECT_EQ(cocoLabel(kept[2].classId), "car");
  EXPECT_EQ(cocoLabel(80), QString());
  EXPECT_EQ(cocoClass("toothbrush"), 79);
}

}  // namespace
}  // namespace movarix
