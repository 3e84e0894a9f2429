#pragma once
// An in-memory raster image with pixel access. Holds either no image (empty) or one packed
// device-independent bitmap: a 40-byte info header, the colour table its depth needs and the
// pixel rows, bottom row first, each padded to 4 bytes. Colours are 0x00BBGGRR.
// No operation reports an error beyond its result; nothing ever reads or writes outside the
// image or the bytes it is given.

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

namespace movarix {

class PixelBitmap {
 public:
  PixelBitmap() = default;

  // Discards the image, then reads a Windows BMP file: at least 54 bytes, "BM", bfSize not
  // beyond the byte count, a 40-byte info header (a 12-byte core header is converted),
  // 1, 4, 8, 16, 24 or 32 bits and no compression. Colour table from offset 54, rows from
  // bfOffBits. Anything else leaves the bitmap empty and returns false.
  bool loadBmp(const QByteArray& bytes);

  // A new bottom-up image; bitDepth 1, 4, 8, 16, 24 or 32 (anything else, or a size of 0 or
  // less, leaves the bitmap empty). With a colour every pixel is set to it.
  void createBlank(int width, int height, int bitDepth,
                   std::optional<std::uint32_t> colour = std::nullopt);

  // Deep copy of the other's image; an empty source gives an empty bitmap.
  void copyFrom(const PixelBitmap& other);

  // Releases the image: the bitmap becomes empty.
  void clear();

  bool isEmpty() const { return dib_.empty(); }
  int width() const;   // -1 when empty
  int height() const;  // -1 when empty
  int bitDepth() const;  // 0 when empty

  // (x, y) from the top-left pixel, y growing downwards. 0 outside the image or when empty.
  std::uint32_t getPixel(int x, int y) const;
  // Nothing happens outside the image or when empty.
  void setPixel(int x, int y, std::uint32_t colour);

  // The image as a BMP file; empty bytes when the bitmap is empty.
  QByteArray toBmp() const;

  // Direct row access for 24-bit images: the bytes (blue, green, red per pixel) of row y
  // counted from the top, or nullptr when y is outside, the bitmap is empty or not 24-bit.
  const std::uint8_t* row24(int y) const;
  std::uint8_t* row24(int y);

 private:
  std::vector<std::uint8_t> dib_;  // packed DIB: header, colour table, rows
};

}  // namespace movarix
