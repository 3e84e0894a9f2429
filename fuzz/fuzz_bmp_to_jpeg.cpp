// Arbitrary bytes given to the JPEG encoder: false with the output untouched, or a JPEG that
// decodes to the picture's size.
#include <cstddef>
#include <cstdint>

#include "picture/jpeg.h"
#include "picture/pixel_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static movarix::JpegEncoder encoder;
  encoder.startSession();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QByteArray before("previous");
  QByteArray jpeg = before;
  if (encoder.encodeBmp(bytes, jpeg)) {
    movarix::PixelBitmap bitmap;
    if (!bitmap.loadBmp(bytes)) __builtin_trap();
    const QImage decoded = movarix::decodeJpeg(jpeg);
    if (decoded.width() != bitmap.width() || decoded.height() != bitmap.height()) {
      __builtin_trap();
    }
  } else if (jpeg != before) {
    __builtin_trap();
  }
  return 0;
}
