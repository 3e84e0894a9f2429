/*
 * Turns raw detector outputs into NetBox values in net input pixels and thins them. decodeNanoDet
 * and decodeYolo each produce unsorted candidate boxes at or above a score threshold.
 * suppressOverlaps then sorts them best first and drops any box overlapping a kept box of the same
 * class. expectedDistance serves the NanoDet decoding and overlap the suppression.
 */
#include "classify/net_decode.h"

#include <algorithm>
#include <cmath>

#include "classify/found_object.h"

namespace movarix {

namespace {

// The expected value of the softmax of bins logits.
float expectedDistance(const float* logits, int bins) {
  // Subtracting the largest logit before exp keeps exp from overflowing without changing the
  // softmax. Example: logits {0, 0} weigh bins 0 and 1 equally, giving 0.5.
  float top = logits[0];
  for (int i = 1; i < bins; ++i) top = std::max(top, logits[i]);
  float sum = 0, weighted = 0;
  for (int i = 0; i < bins; ++i) {
    const float e = std::exp(logits[i] - top);
    sum += e;
    weighted += e * float(i);
  }
  return weighted / sum;
}

float overlap(const NetBox& a, const NetBox& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  // Disjoint or edge-touching boxes give 0 before any division.
  if (w <= 0 || h <= 0) return 0;
  const float inter = w * h;
  const float areaA = (a.x1 - a.x0) * (a.y1 - a.y0);
  const float areaB = (b.x1 - b.x0) * (b.y1 - b.y0);
  // Intersection over union: two 10 x 10 boxes sharing a 5 x 10 strip give 50 / 150, about 0.33.
  return inter / (areaA + areaB - inter);
}

}  // namespace

std::vector<NetBox> decodeNanoDet(const std::vector<NanoDetLevel>& levels, float minScore) {
  std::vector<NetBox> boxes;
  for (const NanoDetLevel& level : levels) {
    const int cells = level.grid * level.grid;
    for (int cell = 0; cell < cells; ++cell) {
      const float* scores = level.scores + std::ptrdiff_t(cell) * kCocoClasses;
      const float* sides = level.distances + std::ptrdiff_t(cell) * 4 * kNanoDetBins;
      bool any = false;
      float d[4] = {};
      for (int c = 0; c < kCocoClasses; ++c) {
        // Written as a negated >= so that a NaN score is skipped as well.
        if (!(scores[c] >= minScore)) continue;
        // The four side distances are computed once per cell, and only when at least one class
        // passes.
        if (!any) {
          for (int s = 0; s < 4; ++s) {
            // The expected bin is in strides; multiplying gives pixels, e.g. 2.5 at stride 8 is
            // 20.
            d[s] = expectedDistance(sides + s * kNanoDetBins, kNanoDetBins) * float(level.stride);
          }
          any = true;
        }
        // Cells run row by row: cell 53 of a 52-wide grid is column 1, row 1, centre (12, 12) at
        // stride 8.
        const float cx = (float(cell % level.grid) + 0.5f) * float(level.stride);
        const float cy = (float(cell / level.grid) + 0.5f) * float(level.stride);
        // Each passing class gets its own box with the same geometry.
        boxes.push_back({c, scores[c], cx - d[0], cy - d[1], cx + d[2], cy + d[3]});
      }
    }
  }
  return boxes;
}

bool yoloLayoutOf(const std::vector<int>& dims, YoloLayout* layout, int* candidates) {
  if (dims.size() != 3 || dims[0] != 1) return false;
  if (dims[2] == 5 + kCocoClasses && dims[1] > 0) {
    *layout = YoloLayout::V5;
    *candidates = dims[1];
    return true;
  }
  if (dims[1] == 4 + kCocoClasses && dims[2] > 0) {
    *layout = YoloLayout::V8;
    *candidates = dims[2];
    return true;
  }
  return false;
}

std::vector<NetBox> decodeYolo(const float* data, int candidates, YoloLayout layout,
                               float minScore) {
  std::vector<NetBox> boxes;
  const bool v5 = layout == YoloLayout::V5;
  const int first = v5 ? 5 : 4;
  // Value k of candidate i.
  auto at = [&](int i, int k) {
    // v5 stores a candidate as a row of 85 values; v8 stores each value as a row of `candidates`,
    // hence the swapped indexing.
    return v5 ? data[std::ptrdiff_t(i) * (5 + kCocoClasses) + k]
              : data[std::ptrdiff_t(k) * candidates + i];
  };
  for (int i = 0; i < candidates; ++i) {
    // v8 has no objectness, so 1 leaves the score equal to the class score.
    const float objectness = v5 ? at(i, 4) : 1.0f;
    if (!(objectness >= minScore)) continue;
    int best = 0;
    float bestScore = at(i, first);
    for (int c = 1; c < kCocoClasses; ++c) {
      const float s = at(i, first + c);
      if (s > bestScore) {
        bestScore = s;
        best = c;
      }
    }
    // Example: objectness 0.9 and best class score 0.5 give 0.45.
    const float score = objectness * bestScore;
    if (!(score >= minScore)) continue;
    const float cx = at(i, 0), cy = at(i, 1), w = at(i, 2), h = at(i, 3);
    // Centre and size become corners: centre 100, width 40 spans 80 to 120.
    boxes.push_back({best, score, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
  }
  return boxes;
}

std::vector<NetBox> suppressOverlaps(std::vector<NetBox> boxes, float maxOverlap) {
  // Best first, so the greedy pass below always keeps the higher score of an overlapping pair.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const NetBox& a, const NetBox& b) { return a.score > b.score; });
  std::vector<NetBox> kept;
  for (const NetBox& b : boxes) {
    bool covered = false;
    for (const NetBox& k : kept) {
      // Only boxes of the same class suppress each other, and only when the overlap strictly
      // exceeds maxOverlap.
      if (k.classId == b.classId && overlap(k, b) > maxOverlap) {
        covered = true;
        break;
      }
    }
    if (!covered) kept.push_back(b);
  }
  return kept;
}

}  // namespace movarix
