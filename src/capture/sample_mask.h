#pragma once
// Areas the detectors leave alone: a picture of any size laid over the camera picture, scaled
// to it; where the picture is dark (grey value below 128, or mostly transparent), no sample
// point is taken, by either detector. User-interface thread.

#include <QImage>
#include <cstdint>
#include <vector>

#include "capture/motion_compare.h"

namespace movarix {

class SampleMask {
 public:
  SampleMask() = default;
  // A null picture is no mask.
  explicit SampleMask(const QImage& picture);

  bool isEmpty() const { return picture_.isNull(); }

  // One byte per point of the grid laid over a frame of width x height (SampleGrid's order):
  // 1 where the point is sampled, 0 where the mask is dark there. Null without a mask. Made
  // at the first call for a grid and kept until another frame size or grid is asked for.
  const std::uint8_t* keepFor(int width, int height, const SampleGrid& grid) const;

 private:
  QImage picture_;  // Format_ARGB32
  mutable std::vector<std::uint8_t> keep_;
  mutable SampleGrid keepGrid_;
  mutable int keepWidth_ = -1;
  mutable int keepHeight_ = -1;
};

}  // namespace movarix
