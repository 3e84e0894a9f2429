#pragma once
// Turning a detector net's output tensors into boxes: NanoDet's per-level class scores and
// side distributions, and the single output of a YOLO v5 or v8 export. Plain float arrays in,
// boxes in the net's input pixels out, so that the decoding is tested without a model.

#include <cstdint>
#include <vector>

namespace movarix {

// A box in the net's input pixels.
struct NetBox {
  int classId = -1;
  float score = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One level of NanoDet's head: grid x grid cells of `stride` input pixels, row by row. scores
// holds kCocoClasses values a cell (after the sigmoid); distances 4 x (bins) values a cell, the
// logits of the distance from the cell's centre to the box's left, top, right and bottom side
// in strides, over the distances 0 .. bins - 1.
struct NanoDetLevel {
  int grid = 0;
  int stride = 0;
  const float* scores = nullptr;
  const float* distances = nullptr;
};
inline constexpr int kNanoDetBins = 11;

// Every class of every cell scoring at least minScore, as a box: each side lies at the
// expected distance of its softmax distribution.
std::vector<NetBox> decodeNanoDet(const std::vector<NanoDetLevel>& levels, float minScore);

// A YOLO export's output: v5 has one row of 85 values a candidate (centre x, centre y, width,
// height in input pixels, objectness, 80 class scores), v8 one column of 84 a candidate (no
// objectness; the tensor is 84 x candidates).
enum class YoloLayout { V5, V8 };
// The layout of an output of dims (batch included, e.g. 1 x 25200 x 85 or 1 x 84 x 8400) and
// its candidates; false for any other shape.
bool yoloLayoutOf(const std::vector<int>& dims, YoloLayout* layout, int* candidates);
// The candidates scoring at least minScore (v5: objectness times class score), each with its
// best class.
std::vector<NetBox> decodeYolo(const float* data, int candidates, YoloLayout layout,
                               float minScore);

// Greedy suppression within each class: of boxes overlapping by more than maxOverlap
// (intersection over union) only the best scoring is kept. Result best first.
std::vector<NetBox> suppressOverlaps(std::vector<NetBox> boxes, float maxOverlap);

}  // namespace movarix
