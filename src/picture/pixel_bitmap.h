#pragma once
// An in-memory raster image with pixel access. Holds either no image (empty) or one packed
// device-independent bitmap: a 40-byte info header, the colour table its depth needs and the
// pixel rows, bottom row first, each padded to 4 bytes. Colours are 0x00BBGGRR.
// No operation reports an error beyond its result; nothing ever reads or writes outside the
// image or the bytes it is given.
//
// Pixel formats: 1, 4 and 8 bits index a colour table of 2, 16 and 256 entries; 16 bits are
// RGB555 (top bit unused; a 5-bit component v reads back as v << 3, so white reads 0xF8F8F8,
// as other BMP decoders read it); 24 bits are blue, green, red; 32 bits are blue, green, red
// and an unused byte written as 0. Writing a colour to an indexed image stores the nearest
// entry of its colour table.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace movarix {

class PixelBitmap {
 public:
  PixelBitmap() = default;

  // Discards the image, then reads a Windows BMP file: at least 54 bytes, "BM", bfSize not
  // beyond the byte count, a 40-byte info header (a 12-byte core header is converted),
  // 1, 4, 8, 16, 24 or 32 bits and no compression. Colour table right after the info header
  // (offset 54 for the 40-byte header), rows from bfOffBits; rows stored top row first
  // (negative height) are accepted too. Anything else, including pixel rows or a colour table
  // that the bytes do not hold in full, leaves the bitmap empty and returns false.
  bool loadBmp(const QByteArray& bytes);

  // A new bottom-up image; bitDepth 1, 4, 8, 16, 24 or 32 (anything else, or a size of 0 or
  // less, leaves the bitmap empty). With a colour every pixel is set to it; without one the
  // pixels are 0. Indexed images get a fixed colour table: black and white (1 bit), the 16
  // classic VGA colours (4 bits), 3-3-2 bit RGB levels (8 bits). Images whose BMP file would
  // exceed 2 GiB, or that cannot be allocated, leave the bitmap empty.
  void createBlank(int width, int height, int bitDepth,
                   std::optional<std::uint32_t> colour = std::nullopt);

  // Deep copy of the other's image; an empty source gives an empty bitmap.
  void copyFrom(const PixelBitmap& other);

  // Releases the image: the bitmap becomes empty.
  void clear();

  bool isEmpty() const { return dib_.empty(); }
  int width() const { return dib_.empty() ? -1 : width_; }    // -1 when empty
  int height() const { return dib_.empty() ? -1 : height_; }  // -1 when empty
  int bitDepth() const { return dib_.empty() ? 0 : bits_; }   // 0 when empty

  // (x, y) from the top-left pixel, y growing downwards. 0 outside the image or when empty.
  std::uint32_t getPixel(int x, int y) const;
  // Nothing happens outside the image or when empty.
  void setPixel(int x, int y, std::uint32_t colour);

  // The image as a BMP file: 14-byte file header, 40-byte info header, the colour table
  // (indexed images only) and the rows; empty bytes when the bitmap is empty.
  QByteArray toBmp() const;

  // Direct row access for 24-bit images: the bytes (blue, green, red per pixel) of row y
  // counted from the top, or nullptr when y is outside, the bitmap is empty or not 24-bit.
  // Valid until the next call that replaces or clears the image.
  const std::uint8_t* row24(int y) const;
  std::uint8_t* row24(int y);

  // The stored bytes of row y counted from the top at any depth (stride() bytes, the last
  // ones padding), or nullptr when y is outside or the bitmap is empty.
  const std::uint8_t* rowBytes(int y) const;
  std::uint8_t* rowBytes(int y);

  // Bytes per stored row (a multiple of 4); 0 when empty.
  int stride() const { return dib_.empty() ? 0 : stride_; }

 private:
  // Allocates header, table and rows for the given geometry, all bytes 0 but the pixels,
  // which take fill; false when the size is refused or the memory is not there (the bitmap
  // is then empty).
  bool allocate(int width, int height, int bits, std::uint8_t fill = 0);
  std::size_t rowOffset(int y) const;  // offset in dib_ of row y counted from the top
  std::uint32_t tableColour(unsigned index) const;
  unsigned nearestIndex(std::uint32_t colour) const;

  std::vector<std::uint8_t> dib_;  // packed DIB: header, colour table, rows
  int width_ = 0;
  int height_ = 0;
  int bits_ = 0;
  int stride_ = 0;
  int tableEntries_ = 0;
  std::size_t pixelOffset_ = 0;  // where the rows start in dib_
};

}  // namespace movarix
