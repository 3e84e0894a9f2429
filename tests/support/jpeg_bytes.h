#pragma once
// JPEG bytes of a picture, as a camera sends them or the recorder stores them, for the tests
// and the benchmarks.

#include <turbojpeg.h>

#include <QByteArray>
#include <QImage>

#include "picture/jpeg.h"

namespace movarix::test {

// The picture as a JPEG with the given chroma subsampling (TJSAMP_...) and quality; empty when
// it cannot be encoded.
inline QByteArray jpegOf(const QImage& picture, int subsampling, int quality) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool encoded =
      encoder && !rgb.isNull() &&
      tjCompress2(encoder, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()),
                  rgb.height(), TJPF_RGB, &out, &size, subsampling, quality, 0) == 0;
  QByteArray bytes =
      encoded ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(size)) : QByteArray();
  tjFree(out);
  if (encoder) tjDestroy(encoder);
  return bytes;
}

// The JPEG file with the picture size its start-of-frame marker declares patched, as a hostile
// camera or a damaged file would declare it; empty when the file has no baseline frame marker.
inline QByteArray withDeclaredSize(QByteArray jpeg, quint16 width, quint16 height) {
  const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
  if (sof < 0 || sof + 8 >= jpeg.size()) return {};
  jpeg[sof + 5] = char(height >> 8);
  jpeg[sof + 6] = char(height & 0xFF);
  jpeg[sof + 7] = char(width >> 8);
  jpeg[sof + 8] = char(width & 0xFF);
  return jpeg;
}

// BMP file bytes as the recorder stores a picture, through the program's own encoder; empty when
// it refuses them.
inline QByteArray recordedJpegOfBmp(const QByteArray& bmp) {
  JpegEncoder encoder;
  encoder.startSession();
  QByteArray jpeg;
  encoder.encodeBmp(bmp, jpeg);
  return jpeg;
}

}  // namespace movarix::test
