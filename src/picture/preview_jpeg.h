#pragma once
// Camera frames that arrive as JPEG pictures (MJPEG over HTTP or RTSP, motion-JPEG files)
// become the preview's picture here, with libjpeg-turbo: decoded only when the preview takes a
// frame, straight to 32-bit pixels, at the smallest of the decoder's own reductions that still
// covers the preview (a 1280 x 720 camera is decoded at 3/8 of its size, 480 x 270, for a
// 336 x 264 preview), then fitted to the preview by nearest neighbour. One thread at a time.

#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "picture/picture_scale.h"

namespace movarix {

// The largest picture the program's JPEG decoders take: an 8K frame, more than any camera or
// screen gives us, so that hostile bytes cannot make them allocate gigabytes.
inline constexpr std::int64_t kMaxJpegPixels = 7680LL * 4320;

class PreviewJpegDecoder {
 public:
  PreviewJpegDecoder();
  ~PreviewJpegDecoder();
  PreviewJpegDecoder(const PreviewJpegDecoder&) = delete;
  PreviewJpegDecoder& operator=(const PreviewJpegDecoder&) = delete;

  // The picture in the bytes at exactly the preview's size (Format_RGB32). A null image for
  // bytes that are not a JPEG picture or are damaged beyond decoding, for pictures beyond
  // 7680 x 4320 pixels and for an empty size, with the reason in errorText(). A picture the
  // decoder only warns about (a few damaged bytes in a camera's frame) is shown as decoded.
  QImage decode(const unsigned char* data, std::size_t size, QSize preview);
  QString errorText() const { return error_; }

  // The reduction the decoder applies to a picture of this size for this preview: numerator
  // and denominator of the smallest scale whose picture still covers the preview (1/1 for a
  // picture smaller than the preview).
  static std::pair<int, int> reductionFor(QSize picture, QSize preview);

 private:
  QImage fail(const QString& reason);

  void* handle_ = nullptr;
  QImage reduced_;     // the decoded picture when it still has to be fitted, reused
  PictureRing shown_;  // the pictures handed out, written again once let go
  QString error_;
};

}  // namespace movarix
