// Arbitrary bytes as a recorded picture, as the player decodes it, and as a camera's frame, as
// the preview decodes it (reduced for a small preview, enlarged for a large one). One decoder
// meets every input, as the preview's does a stream: after whatever came, a good picture still
// decodes.
#include <QImage>
#include <cstddef>
#include <cstdint>

#include "picture/jpeg.h"

namespace {

void touchLastPixel(const QImage& image) {
  if (image.isNull()) return;
  volatile QRgb sink = image.pixel(image.width() - 1, image.height() - 1);
  (void)sink;
}

QByteArray goodPicture() {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  movarix::JpegEncoder encoder;
  encoder.startSession();
  QByteArray jpeg;
  if (!encoder.encode(picture, jpeg)) __builtin_trap();
  return jpeg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QByteArray good = goodPicture();
  static movarix::JpegDecoder decoder;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  touchLastPixel(decoder.decode(bytes));
  for (const QSize shown : {QSize(336, 264), QSize(5, 3)}) {
    touchLastPixel(decoder.decodeFitted(data, size, shown));
  }
  const auto* goodBytes = reinterpret_cast<const unsigned char*>(good.constData());
  if (decoder.decode(good).size() != QSize(40, 30) ||
      decoder.decodeFitted(goodBytes, std::size_t(good.size()), QSize(20, 15)).isNull()) {
    __builtin_trap();
  }
  return 0;
}
