#include "picture/picture_scale.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace movarix {

QImage PictureRing::take(QSize size, QImage::Format format) {
  for (QImage& picture : pictures_) {
    if (!picture.isNull() && picture.size() == size && picture.format() == format &&
        picture.isDetached()) {
      return std::exchange(picture, QImage());
    }
  }
  return QImage(size, format);
}

void PictureRing::keep(const QImage& picture) {
  if (picture.isNull()) return;
  for (QImage& slot : pictures_) {
    if (slot.isNull() || slot.size() != picture.size() || slot.format() != picture.format()) {
      slot = picture;
      return;
    }
  }
  pictures_[next_] = picture;
  next_ = (next_ + 1) % kPictures;
}

QImage scaleNearest(const QImage& picture, QSize size, PictureRing* ring) {
  if (picture.isNull() || size.isEmpty()) return {};
  // Pixels of four bytes are moved as they are and converted afterwards, on the smaller
  // picture of the two when a large camera is reduced; others are converted first.
  if (picture.depth() != 32) {
    return scaleNearest(picture.convertToFormat(QImage::Format_RGB32), size, ring);
  }
  const bool ringed = ring && picture.format() == QImage::Format_RGB32;
  QImage out = ringed ? ring->take(size, QImage::Format_RGB32) : QImage(size, picture.format());
  if (out.isNull()) return out;
  const std::int64_t w = picture.width();
  const std::int64_t h = picture.height();
  const std::int64_t outW = size.width();
  const std::int64_t outH = size.height();
  std::vector<int> columns(static_cast<std::size_t>(outW));
  for (std::int64_t x = 0; x < outW; ++x) {
    columns[static_cast<std::size_t>(x)] = static_cast<int>((2 * x + 1) * w / (2 * outW));
  }
  // A camera picture a little smaller or larger than the control (320 x 240 shown at
  // 336 x 264) maps long runs of output pixels onto runs of neighbours: those are copied whole,
  // and a row taken from the same camera row as the one above is a copy of it.
  struct Run {
    int at;    // first output column
    int from;  // its camera column
    int length;
  };
  std::vector<Run> runs;
  for (int x = 0; x < static_cast<int>(outW); ++x) {
    const int from = columns[static_cast<std::size_t>(x)];
    if (!runs.empty() && runs.back().from + runs.back().length == from) {
      ++runs.back().length;
    } else {
      runs.push_back({x, from, 1});
    }
  }
  const bool byRuns = static_cast<std::int64_t>(runs.size()) * 8 <= outW;
  const auto rowBytes = static_cast<std::size_t>(outW) * sizeof(QRgb);
  int previousRow = -1;
  const QRgb* previousLine = nullptr;
  for (std::int64_t y = 0; y < outH; ++y) {
    const int row = static_cast<int>((2 * y + 1) * h / (2 * outH));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)));
    if (row == previousRow) {
      std::memcpy(line, previousLine, rowBytes);
    } else {
      const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
      if (byRuns) {
        for (const Run& run : runs) {
          std::memcpy(line + run.at, in + run.from, static_cast<std::size_t>(run.length) * 4);
        }
      } else {
        for (std::int64_t x = 0; x < outW; ++x) line[x] = in[columns[static_cast<std::size_t>(x)]];
      }
    }
    previousRow = row;
    previousLine = line;
  }
  if (out.format() != QImage::Format_RGB32) out.convertTo(QImage::Format_RGB32);
  if (ringed) ring->keep(out);
  return out;
}

}  // namespace movarix
