// Arbitrary bytes as a recorded picture, as the player decodes it, and as a camera's frame, as
// the preview decodes it (reduced for a small preview, enlarged for a large one).
#include <cstddef>
#include <cstdint>

#include "picture/jpeg_codec.h"
#include "picture/preview_jpeg.h"

namespace {

void touchLastPixel(const QImage& image) {
  if (image.isNull()) return;
  volatile QRgb sink = image.pixel(image.width() - 1, image.height() - 1);
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  touchLastPixel(movarix::decodeJpeg(bytes));
  static movarix::PreviewJpegDecoder preview;
  for (const QSize shown : {QSize(336, 264), QSize(5, 3)}) {
    touchLastPixel(preview.decode(data, size, shown));
  }
  return 0;
}
