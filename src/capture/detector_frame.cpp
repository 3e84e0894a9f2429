#include "capture/detector_frame.h"

#include "capture/window_snapshot.h"

namespace movarix {

void DetectorFrame::setPainted(QImage picture, int width, int height) {
  if (picture.isNull() || picture.format() != QImage::Format_RGB32 || width <= 0 || height <= 0) {
    clear();
    return;
  }
  picture_ = std::move(picture);
  width_ = width;
  height_ = height;
  bitmapMade_ = false;  // bitmap_ keeps its memory for the bitmap, if one is asked for
}

PixelBitmap& DetectorFrame::bitmapForWriting() {
  picture_ = QImage();
  width_ = height_ = -1;
  bitmapMade_ = false;
  return bitmap_;
}

void DetectorFrame::clear() {
  picture_ = QImage();
  width_ = height_ = -1;
  bitmapMade_ = false;
  bitmap_.clear();
}

const PixelBitmap& DetectorFrame::bitmap() const {
  if (!picture_.isNull() && !bitmapMade_) {
    writePaintedRect(picture_, 0, 0, width_, height_, 24, bitmap_);
    bitmapMade_ = true;
  }
  return bitmap_;
}

}  // namespace movarix
