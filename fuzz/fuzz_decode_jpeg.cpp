// Arbitrary bytes as a recorded picture, as the player decodes it.
#include <cstddef>
#include <cstdint>

#include "recording/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QImage image = movarix::decodeJpeg(bytes);
  if (!image.isNull()) {
    volatile QRgb sink = image.pixel(image.width() - 1, image.height() - 1);
    (void)sink;
  }
  return 0;
}
