#pragma once
// Every JPEG encode and decode of the program, on libjpeg-turbo (TurboJPEG): the recording's
// pictures are encoded here from the frame as captured; the preview, the player and the exports
// decode here. Each object keeps one codec handle for its calls and makes it afresh after any
// failure: a handle that once refused a header goes on refusing good pictures. An object is
// used by one thread at a time.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>
#include <optional>
#include <utility>

#include "picture/jpeg_limits.h"
#include "picture/picture_scale.h"

namespace movarix {

// Encodes pictures as JPEG files (quality 75, 4:2:0, libjpeg's ordinary settings). It works
// only while its imaging session is open: the monitor window opens it when created and ends it
// when it closes, as a codec library that needs start-up would.
class JpegEncoder {
 public:
  JpegEncoder() = default;
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  void startSession() { sessionOpen_ = true; }
  void endSession() { sessionOpen_ = false; }
  bool sessionOpen() const { return sessionOpen_; }

  // Encodes the picture (Format_RGB32 as captured is encoded as it is; another format is
  // converted first). On success jpeg is replaced and the result is true; otherwise (a null
  // picture, a size beyond the limits, the session not open) jpeg is left as it was and, when
  // error is given, it receives why (TurboJPEG's own words where the codec failed).
  bool encode(const QImage& picture, QByteArray& jpeg, QString* error = nullptr);
  // The same for BMP file bytes, read as the program's own bitmaps are.
  bool encodeBmp(const QByteArray& bmp, QByteArray& jpeg, QString* error = nullptr);

 private:
  void* handle_ = nullptr;
  bool sessionOpen_ = false;
};

class JpegDecoder {
 public:
  JpegDecoder() = default;
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // A stored picture, whole, as an RGB32 image: a null image when the bytes are empty,
  // truncated, damaged or not a JPEG, and for pictures beyond the limits, with the reason in
  // error when given. Any warning of the decoder counts as a failure. Safe on any bytes.
  QImage decode(const QByteArray& jpeg, QString* error = nullptr);

  // A camera's frame at exactly the preview's size (Format_RGB32): decoded straight to 32-bit
  // pixels at the smallest of the decoder's own reductions that still covers the preview (a
  // 1280 x 720 camera at 3/8 of its size, 480 x 270, for a 336 x 264 preview), then fitted by
  // nearest neighbour. A null image for bytes that are not a JPEG picture or are damaged beyond
  // decoding, for pictures beyond the limits and for an empty size, with the reason in
  // errorText(). A picture the decoder only warns about (a few damaged bytes in a camera's
  // frame) is shown as decoded. The pictures handed out come from a few kept in turn.
  QImage decodeFitted(const unsigned char* data, std::size_t size, QSize preview);
  QString errorText() const { return error_; }

  // The picture size a JPEG file's header gives, without decoding the picture; nothing for
  // bytes whose header cannot be read and for sizes beyond the limits.
  std::optional<QSize> pictureSize(const QByteArray& jpeg);

  // The reduction decodeFitted applies to a picture of this size for this preview: numerator
  // and denominator of the smallest halving (1/2, 1/4, 1/8) whose picture still covers the
  // preview (1/1 when none does).
  static std::pair<int, int> reductionFor(QSize picture, QSize preview);

 private:
  struct Header {
    int width = 0;
    int height = 0;
  };
  std::optional<Header> readHeader(const unsigned char* data, unsigned long size);
  bool ready();
  void dropHandle();
  QImage fail(const QString& reason);

  void* handle_ = nullptr;
  QImage reduced_;     // the decoded frame when it still has to be fitted, reused
  PictureRing shown_;  // the frames handed out, written again once let go
  QString error_;
};

// One picture decoded as JpegDecoder::decode does, with a decoder of its own.
QImage decodeJpeg(const QByteArray& jpeg, QString* error = nullptr);

}  // namespace movarix
