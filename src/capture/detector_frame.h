#pragma once
// A frame of the detector. The tick captures the camera control ten times a second, and on
// most ticks nothing but the comparison reads the frame, at a few green values. So a captured
// frame is kept as the control painted it (32-bit, shared with the control, never copied or
// converted) and becomes a 24-bit bitmap only when something asks for one: a recorded row, the
// alarm picture, the debug folder. A frame may also simply be a bitmap. User-interface thread.

#include <QImage>
#include <QSize>
#include <utility>

#include "picture/picture_scale.h"
#include "picture/pixel_bitmap.h"

namespace movarix {

// Frames are captured and kept as 24-bit pictures.
inline constexpr int kFrameBitDepth = 24;

class DetectorFrame {
 public:
  DetectorFrame() = default;
  explicit DetectorFrame(PixelBitmap bitmap) : bitmap_(std::move(bitmap)) {}

  // A frame of width x height whose top-left part is the picture (Format_RGB32; what lies
  // beyond the frame is left out) and whose other pixels are black. A null picture, another
  // format or a size of 0 or less makes the frame empty.
  void setPainted(QImage picture, int width, int height);
  // Makes the frame a bitmap frame and hands over its bitmap for writing, with the memory of
  // the bitmap it held before.
  PixelBitmap& bitmapForWriting();
  void createBlank(int width, int height, int bitDepth) {
    bitmapForWriting().createBlank(width, height, bitDepth);
  }
  void clear();

  bool isEmpty() const { return picture_.isNull() && bitmap_.isEmpty(); }
  int width() const { return picture_.isNull() ? bitmap_.width() : width_; }     // -1: empty
  int height() const { return picture_.isNull() ? bitmap_.height() : height_; }  // -1: empty
  int bitDepth() const {
    return picture_.isNull() ? bitmap_.bitDepth() : kFrameBitDepth;
  }  // 0: empty

  // The painted picture (null for a bitmap frame or an empty one).
  const QImage& picture() const { return picture_; }
  // The frame as a bitmap: for a painted frame 24-bit, made at the first call and kept.
  const PixelBitmap& bitmap() const;
  // The frame as an image of its size (Format_RGB32), what a recorded row and the alarm picture
  // are made from: a painted frame's picture itself when it has the frame's size, else the
  // picture with black beyond it, made at the first call and kept; a bitmap frame's pixels
  // converted. Null for an empty frame.
  const QImage& image() const;

 private:
  // The bitmap and the image made from the frame no longer stand for it.
  void forgetDerived();

  QImage picture_;
  int width_ = -1;
  int height_ = -1;
  mutable PixelBitmap bitmap_;
  mutable bool bitmapMade_ = false;  // painted frames: bitmap_ holds the picture's pixels
  mutable QImage image_;
  mutable bool imageMade_ = false;
  // The images made for painted frames, written again once the alarm picture and the encoder
  // have let them go: a fresh one at every alarm cost a page fault per page written.
  mutable PictureRing images_;
};

// A 24-bit bitmap as an image with the same pixels (Format_RGB32); other depths go through
// their BMP bytes; a null image when the bitmap is empty. With a valid limit, only the
// top-left part of at most that size (what a control of that size shows of it).
QImage bitmapToImage(const PixelBitmap& bitmap, QSize limit = QSize());

}  // namespace movarix
