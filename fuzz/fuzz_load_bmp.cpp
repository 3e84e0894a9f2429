// Arbitrary bytes as a BMP file: either a correct image or an empty bitmap, never a read or
// write outside the bytes or the image.
#include <cstddef>
#include <cstdint>

#include "picture/pixel_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  movarix::PixelBitmap bitmap;
  if (bitmap.loadBmp(bytes)) {
    const int w = bitmap.width();
    const int h = bitmap.height();
    // Touch the corners and one point outside; write one pixel; serialise and reload.
    volatile std::uint32_t sink = bitmap.getPixel(0, 0) ^ bitmap.getPixel(w - 1, h - 1) ^
                                  bitmap.getPixel(w, h) ^ bitmap.getPixel(-1, -1);
    (void)sink;
    bitmap.setPixel(w / 2, h / 2, 0x123456);
    movarix::PixelBitmap copy;
    copy.copyFrom(bitmap);
    movarix::PixelBitmap again;
    if (!again.loadBmp(copy.toBmp())) __builtin_trap();
    if (again.width() != w || again.height() != h) __builtin_trap();
  } else if (bitmap.width() != -1 || bitmap.height() != -1) {
    __builtin_trap();
  }
  return 0;
}
