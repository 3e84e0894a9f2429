#include "capture/sample_mask.h"

#include <algorithm>

namespace movarix {

SampleMask::SampleMask(const QImage& picture) {
  if (!picture.isNull()) picture_ = picture.convertToFormat(QImage::Format_ARGB32);
}

const std::uint8_t* SampleMask::keepFor(int width, int height, const SampleGrid& grid) const {
  if (picture_.isNull() || grid.points() == 0 || width <= 0 || height <= 0) return nullptr;
  if (grid == keepGrid_ && width == keepWidth_ && height == keepHeight_) return keep_.data();
  keep_.assign(static_cast<std::size_t>(grid.points()), 0);
  const std::int64_t mw = picture_.width();
  const std::int64_t mh = picture_.height();
  // Nearest point of the mask stretched over the frame; the grid's last column and row may lie
  // just outside the frame and take the mask's edge.
  for (int i = 0; i < grid.rows; ++i) {
    const int my = static_cast<int>(std::min<std::int64_t>(mh - 1, grid.y(i) * mh / height));
    const auto* row = reinterpret_cast<const QRgb*>(picture_.constScanLine(my));
    for (int j = 0; j < grid.cols; ++j) {
      const int mx = static_cast<int>(std::min<std::int64_t>(mw - 1, grid.x(j) * mw / width));
      const QRgb p = row[mx];
      keep_[static_cast<std::size_t>(i) * grid.cols + j] = qAlpha(p) >= 128 && qGray(p) >= 128;
    }
  }
  keepGrid_ = grid;
  keepWidth_ = width;
  keepHeight_ = height;
  return keep_.data();
}

}  // namespace movarix
