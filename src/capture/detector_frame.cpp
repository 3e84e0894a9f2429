/*
 * Holds a detector frame in one of two forms: a painted 32-bit picture with its own width and
 * height, or a plain bitmap. The 24-bit bitmap and the frame-sized image are derived only when
 * bitmap() or image() is first called. Whether picture_ is null decides the form. Every change
 * goes through forgetDerived, so both cached forms are rebuilt at the next read.
 */
#include "capture/detector_frame.h"

#include <algorithm>
#include <cstring>

#include "capture/window_snapshot.h"

namespace movarix {

void DetectorFrame::setPainted(QImage picture, int width, int height) {
  // Bad input clears the whole frame, so a failed capture leaves it empty (width -1) instead of
  // keeping the previous picture.
  if (picture.isNull() || picture.format() != QImage::Format_RGB32 || width <= 0 || height <= 0) {
    clear();
    return;
  }
  picture_ = std::move(picture);
  width_ = width;
  height_ = height;
  forgetDerived();  // bitmap_ keeps its memory for the bitmap, if one is asked for
}

PixelBitmap& DetectorFrame::bitmapForWriting() {
  // Width and height -1 make width() and height() fall back to the bitmap that the caller writes
  // next.
  picture_ = QImage();
  width_ = height_ = -1;
  forgetDerived();
  return bitmap_;
}

void DetectorFrame::clear() {
  picture_ = QImage();
  width_ = height_ = -1;
  forgetDerived();
  bitmap_.clear();
  images_ = PictureRing();
}

void DetectorFrame::forgetDerived() {
  bitmapMade_ = false;
  image_ = QImage();
  imageMade_ = false;
}

const PixelBitmap& DetectorFrame::bitmap() const {
  if (!picture_.isNull() && !bitmapMade_) {
    writePaintedRect(picture_, 0, 0, width_, height_, kFrameBitDepth, bitmap_);
    bitmapMade_ = true;
  }
  return bitmap_;
}

const QImage& DetectorFrame::image() const {
  if (imageMade_) return image_;
  imageMade_ = true;
  if (picture_.isNull()) {
    image_ = bitmapToImage(bitmap_);
    return image_;
  }
  if (picture_.width() == width_ && picture_.height() == height_) {
    image_ = picture_;
    return image_;
  }
  // The picture at the top left, black beyond it (the capture's extra column and row).
  QImage image = images_.take(QSize(width_, height_), QImage::Format_RGB32);
  if (image.isNull()) return image_;
  image.fill(Qt::black);
  const std::size_t copied = std::size_t(std::min(width_, picture_.width())) * sizeof(QRgb);
  for (int y = 0; y < std::min(height_, picture_.height()); ++y) {
    std::memcpy(image.scanLine(y), picture_.constScanLine(y), copied);
  }
  images_.keep(image);
  image_ = std::move(image);
  return image_;
}

QImage bitmapToImage(const PixelBitmap& bitmap, QSize limit) {
  if (bitmap.isEmpty()) return {};
  QSize size(bitmap.width(), bitmap.height());
  // A limit only shrinks: a 640x480 bitmap with a 320x600 limit gives 320x480.
  if (limit.isValid()) size = size.boundedTo(limit);
  if (size.isEmpty()) return {};
  if (bitmap.bitDepth() != kFrameBitDepth) {
    const QImage whole = QImage::fromData(bitmap.toBmp(), "BMP");
    return size == whole.size() ? whole : whole.copy(QRect(QPoint(0, 0), size));
  }
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < size.height(); ++y) {
    const std::uint8_t* in = bitmap.row24(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
  }
  return image;
}

}  // namespace movarix
