/*
 * Tests PixelBitmap's BMP loading and saving, pixel access and blank creation, using files built
 * byte by byte here and Qt's own BMP reader and writer. Colours are 0xBBGGRR integers, red in the
 * low byte, as patternColour and the Qt comparisons show. A load either gives a whole image or
 * leaves the bitmap empty with width and height -1. A failed load or a refused createBlank also
 * drops whatever image the bitmap held before. Malformed and randomly damaged files check that
 * anything inconsistent is refused without reading past the given bytes.
 */
#include "picture/pixel_bitmap.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace movarix {
namespace {

using test::putU16;
using test::putU32;
using test::u32At;

// The colour a test pattern puts at (x, y): every pixel of a 337 x 265 image differs.
std::uint32_t patternColour(int x, int y) {
  // Red takes x, green y and blue x + 3y, each modulo 256; for example (200, 100) gives red 200,
  // green 100 and blue 500 & 0xFF = 244.
  return static_cast<std::uint32_t>((x & 0xFF) | ((y & 0xFF) << 8) | (((x + 3 * y) & 0xFF) << 16));
}

// A 24-bit BMP written byte by byte, independently of PixelBitmap: bottom row first.
QByteArray patternBmp24(int width, int height) {
  // Rows are padded to a multiple of 4 bytes: width 337 needs 1011 bytes, rounded up to 1012.
  const int stride = (width * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header; the array starts zeroed, so
  // padding, the reserved field, compression and the colour counts stay 0.
  QByteArray b(54 + stride * height, '\0');
  b[0] = 'B';
  b[1] = 'M';
  // Offsets used: file size 2, pixel offset 10, header size 14, width 18, height 22 (positive
  // here, so rows run bottom-up), planes 26, bit count 28, image size 34.
  putU32(b, 2, static_cast<std::uint32_t>(b.size()));
  putU32(b, 10, 54);
  putU32(b, 14, 40);
  putU32(b, 18, static_cast<std::uint32_t>(width));
  putU32(b, 22, static_cast<std::uint32_t>(height));
  putU16(b, 26, 1);
  putU16(b, 28, 24);
  putU32(b, 34, static_cast<std::uint32_t>(stride * height));
  for (int y = 0; y < height; ++y) {
    // Image row y goes to file row height - 1 - y, so the top image row is the last one in the
    // file.
    const int row = 54 + (height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = patternColour(x, y);
      // Each pixel is stored blue, green, red, so the colour's high byte comes first.
      b[row + x * 3 + 0] = static_cast<char>((c >> 16) & 0xFF);
      b[row + x * 3 + 1] = static_cast<char>((c >> 8) & 0xFF);
      b[row + x * 3 + 2] = static_cast<char>(c & 0xFF);
    }
  }
  return b;
}

// The four corners and an inner point check both the row flip and that columns are not mirrored.
TEST(PixelBitmapTest, LoadsBottomUpFileWithTopLeftPixelAtOrigin) {
  PixelBitmap bitmap;
  ASSERT_TRUE(bitmap.loadBmp(patternBmp24(337, 265)));
  EXPECT_EQ(bitmap.width(), 337);
  EXPECT_EQ(bitmap.height(), 265);
  EXPECT_EQ(bitmap.bitDepth(), 24);
  EXPECT_EQ(bitmap.getPixel(0, 0), patternColour(0, 0));
  EXPECT_EQ(bitmap.getPixel(336, 0), patternColour(336, 0));
  EXPECT_EQ(bitmap.getPixel(0, 264), patternColour(0, 264));
  EXPECT_EQ(bitmap.getPixel(200, 100), patternColour(200, 100));
  EXPECT_EQ(bitmap.getPixel(336, 264), patternColour(336, 264));
}

TEST(PixelBitmapTest, ReadsAndWritesOutsideTheImageDoNothing) {
  PixelBitmap bitmap;
  ASSERT_TRUE(bitmap.loadBmp(patternBmp24(337, 265)));
  // Saved before any out-of-range access, to show afterwards that no write landed anywhere in the
  // image.
  const QByteArray before = bitmap.toBmp();
  // Points just past each edge, negative ones and the int extremes; each must read 0 and ignore
  // the write.
  const int outside[][2] = {{337, 0},
                            {0, 265},
                            {-1, 0},
                            {0, -1},
                            {337, 265},
                            {std::numeric_limits<int>::max(), 0},
                            {0, std::numeric_limits<int>::min()}};
  for (const auto& p : outside) {
    SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
    EXPECT_EQ(bitmap.getPixel(p[0], p[1]), 0u);
    bitmap.setPixel(p[0], p[1], 0xFFFFFF);
  }
  EXPECT_EQ(bitmap.toBmp(), before);

  // The last valid pixel is still writable, so the bounds checks stop exactly at the edge.
  bitmap.setPixel(336, 264, 0x123456);
  EXPECT_EQ(bitmap.getPixel(336, 264), 0x123456u);
}

// A default bitmap reports -1, not 0, for its size, reads 0, ignores writes, saves as no bytes and
// gives no rows.
TEST(PixelBitmapTest, EmptyBitmapReportsNoImage) {
  PixelBitmap bitmap;
  EXPECT_TRUE(bitmap.isEmpty());
  EXPECT_EQ(bitmap.width(), -1);
  EXPECT_EQ(bitmap.height(), -1);
  EXPECT_EQ(bitmap.getPixel(0, 0), 0u);
  bitmap.setPixel(0, 0, 0xFFFFFF);
  EXPECT_TRUE(bitmap.toBmp().isEmpty());
  EXPECT_EQ(bitmap.row24(0), nullptr);
}

// The blank 4 x 4 image made first must be discarded by the failed load.
TEST(PixelBitmapTest, RefusesInfoHeaderOf44Bytes) {
  QByteArray bytes = patternBmp24(8, 8);
  putU32(bytes, 14, 44);
  PixelBitmap bitmap;
  bitmap.createBlank(4, 4, 24);
  EXPECT_FALSE(bitmap.loadBmp(bytes));
  EXPECT_TRUE(bitmap.isEmpty());
  EXPECT_EQ(bitmap.width(), -1);
}

TEST(PixelBitmapTest, BlankWhiteImageAsBmp) {
  PixelBitmap bitmap;
  // 336 * 3 = 1008 is already a multiple of 4, so rows carry no padding and the size is exactly 54
  // + 1008 * 264.
  bitmap.createBlank(336, 264, 24, 0xFFFFFF);
  const QByteArray bytes = bitmap.toBmp();
  ASSERT_EQ(bytes.size(), 54 + 336 * 3 * 264);
  EXPECT_EQ(bytes.left(2), QByteArray("BM"));
  EXPECT_EQ(u32At(bytes, 2), static_cast<std::uint32_t>(bytes.size()));
  // Offset 6 holds the two reserved 16-bit fields, checked as one 32-bit zero.
  EXPECT_EQ(u32At(bytes, 6), 0u);
  EXPECT_EQ(u32At(bytes, 10), 54u);
  EXPECT_EQ(u32At(bytes, 14), 40u);
  EXPECT_EQ(u32At(bytes, 18), 336u);
  EXPECT_EQ(u32At(bytes, 22), 264u);
  // The 32-bit read at 28 covers the 16-bit bit count and the low half of compression, so only its
  // low half is compared.
  EXPECT_EQ(u32At(bytes, 28) & 0xFFFF, 24u);
  EXPECT_EQ(u32At(bytes, 30), 0u);
  EXPECT_EQ(u32At(bytes, 34), static_cast<std::uint32_t>(336 * 3 * 264));
  const QByteArray pixels = bytes.mid(54);
  // White at 24 bits makes every pixel byte 0xFF.
  EXPECT_EQ(pixels.count('\xFF'), pixels.size());
}

TEST(PixelBitmapTest, StrictReaderAcceptsOurBmp) {
  PixelBitmap bitmap;
  // 13 pixels need 39 bytes per row, padded to 40, so Qt's reader also checks the padding written.
  bitmap.createBlank(13, 7, 24, 0x00FF00);
  bitmap.setPixel(12, 6, 0x0000FF);
  const QImage image = QImage::fromData(bitmap.toBmp(), "BMP");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(13, 7));
  // Qt's (0, 0) is the top-left pixel, so this also checks the row order; 0x0000FF is pure red in
  // this bitmap's colour order.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(12, 6), qRgb(255, 0, 0));
}

// Every depth: random pixels written, saved, loaded back and compared pixel by pixel.
TEST(PixelBitmapTest, RoundTripPerBitDepth) {
  // A fixed seed gives the same random pixels on every run.
  std::mt19937 random(7);
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    PixelBitmap original;
    // A width of 37 makes every depth's rows need padding, e.g. at 1 bit 37 bits fill 8 bytes and
    // at 24 bits 111 bytes fill 112.
    original.createBlank(37, 11, depth, 0xFFFFFF);
    ASSERT_EQ(original.bitDepth(), depth);
    for (int y = 0; y < 11; ++y) {
      // Random colours are reduced to what the depth can hold, so the checks after loading compare
      // against original.getPixel, not the random values.
      for (int x = 0; x < 37; ++x) original.setPixel(x, y, random() & 0xFFFFFF);
    }
    const QByteArray bytes = original.toBmp();
    // Depths up to 8 carry a table of 2^depth four-byte entries and higher depths none; depth 4
    // gives 16 entries, 64 bytes, and pixels from offset 118.
    const int entries = depth <= 8 ? 1 << depth : 0;
    const int stride = (37 * depth + 31) / 32 * 4;
    ASSERT_EQ(bytes.size(), 54 + 4 * entries + stride * 11);
    EXPECT_EQ(u32At(bytes, 10), static_cast<std::uint32_t>(54 + 4 * entries));

    PixelBitmap loaded;
    ASSERT_TRUE(loaded.loadBmp(bytes));
    EXPECT_EQ(loaded.width(), 37);
    EXPECT_EQ(loaded.height(), 11);
    EXPECT_EQ(loaded.bitDepth(), depth);
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 37; ++x) ASSERT_EQ(loaded.getPixel(x, y), original.getPixel(x, y));
    }
    // Saving the loaded copy must reproduce the first file byte for byte, colour table included.
    EXPECT_EQ(loaded.toBmp(), bytes);

    // A strict outside reader sees the same picture.
    const QImage image = QImage::fromData(bytes, "BMP");
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 37; ++x) {
        const std::uint32_t c = original.getPixel(x, y);
        // QRgb keeps red in bits 16 to 23, so the components are swapped before comparing, and the
        // alpha byte is masked off.
        ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, qRgb(c & 0xFF, (c >> 8) & 0xFF, c >> 16) & 0xFFFFFF)
            << x << "," << y;
      }
    }
  }
}

TEST(PixelBitmapTest, ColoursKeptOrNearestPerDepth) {
  PixelBitmap bitmap;
  bitmap.createBlank(2, 2, 16);
  bitmap.setPixel(0, 0, 0xFFFFFF);
  // At 16 bits each component keeps 5 bits: 0xFF becomes 0xF8, while 0x08, 0x10 and 0xF8 lose
  // nothing.
  bitmap.setPixel(1, 0, 0x0810F8);
  EXPECT_EQ(bitmap.getPixel(0, 0), 0xF8F8F8u);  // 5-bit components, shifted back up
  EXPECT_EQ(bitmap.getPixel(1, 0), 0x0810F8u);

  // At 1 bit, dark grey 0x303030 fills as black and light grey 0xC0C0C0 is written as white.
  bitmap.createBlank(2, 2, 1, 0x303030);
  EXPECT_EQ(bitmap.getPixel(1, 1), 0u);
  bitmap.setPixel(0, 1, 0xC0C0C0);
  EXPECT_EQ(bitmap.getPixel(0, 1), 0xFFFFFFu);

  // Pure blue at 4 bits and white at 8 bits come back unchanged; 32 bits keeps any colour.
  bitmap.createBlank(3, 1, 4, 0x0000FF);
  EXPECT_EQ(bitmap.getPixel(2, 0), 0x0000FFu);
  bitmap.createBlank(3, 1, 8, 0xFFFFFF);
  EXPECT_EQ(bitmap.getPixel(2, 0), 0xFFFFFFu);
  bitmap.createBlank(3, 1, 32, 0xABCDEF);
  EXPECT_EQ(bitmap.getPixel(2, 0), 0xABCDEFu);
}

// Files written by another BMP writer (Qt's) read as that writer's own decoder reads them.
TEST(PixelBitmapTest, ReadsFilesOfAnotherWriter) {
  QImage source(23, 9, QImage::Format_RGB32);
  std::mt19937 random(3);
  for (int y = 0; y < 9; ++y) {
    // Each pixel gets random colour bits with full alpha.
    for (int x = 0; x < 23; ++x) source.setPixel(x, y, random() | 0xFF000000u);
  }
  // A 32-bit file, an 8-bit file with a colour table and a 1-bit file, all written by Qt.
  const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_Indexed8,
                                    QImage::Format_Mono};
  for (QImage::Format format : formats) {
    SCOPED_TRACE(static_cast<int>(format));
    const QImage converted = source.convertToFormat(format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(converted.save(&buffer, "BMP"));
    // Qt's decoder of the same bytes is the reference, so any colour change made by the conversion
    // is the same on both sides.
    const QImage reference = QImage::fromData(bytes, "BMP");
    PixelBitmap bitmap;
    ASSERT_TRUE(bitmap.loadBmp(bytes));
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 23; ++x) {
        const QRgb q = reference.pixel(x, y);
        ASSERT_EQ(bitmap.getPixel(x, y),
                  static_cast<std::uint32_t>(qRed(q) | (qGreen(q) << 8) | (qBlue(q) << 16)));
      }
    }
  }
}

TEST(PixelBitmapTest, CoreHeaderIsConverted) {
  // 3 x 2, 8 bits, 12-byte header, 3-byte colour entries right after it.
  const int tableOffset = 14 + 12;
  // After the 12-byte core header, width, height, planes and bit count are 16 bits each at 18, 20,
  // 22 and 24, and each table entry has 3 bytes.
  const int offBits = tableOffset + 256 * 3;
  // Each 3-pixel 8-bit row is padded to 4 bytes; two rows make 8.
  QByteArray b(offBits + 4 * 2, '\0');
  b[0] = 'B';
  b[1] = 'M';
  putU32(b, 2, static_cast<std::uint32_t>(b.size()));
  putU32(b, 10, static_cast<std::uint32_t>(offBits));
  putU32(b, 14, 12);
  putU16(b, 18, 3);
  putU16(b, 20, 2);
  putU16(b, 22, 1);
  putU16(b, 24, 8);
  for (int i = 0; i < 256; ++i) {  // blue, green, red
    b[tableOffset + i * 3 + 0] = static_cast<char>(i);
    b[tableOffset + i * 3 + 1] = static_cast<char>(255 - i);
    b[tableOffset + i * 3 + 2] = static_cast<char>(i / 2);
  }
  // Pixel (0, 1) gets index 10: red 10 / 2 = 5, green 245, blue 10, as expected below.
  b[offBits + 0] = 10;                          // bottom row
  // Index 200 in the second file row, which is the top image row, is pixel (2, 0): red 100, green
  // 55, blue 200.
  b[offBits + 4 + 2] = static_cast<char>(200);  // top row, right pixel
  PixelBitmap bitmap;
  ASSERT_TRUE(bitmap.loadBmp(b));
  EXPECT_EQ(bitmap.width(), 3);
  EXPECT_EQ(bitmap.height(), 2);
  EXPECT_EQ(bitmap.getPixel(0, 1), (5u) | (245u << 8) | (10u << 16));
  EXPECT_EQ(bitmap.getPixel(2, 0), (100u) | (55u << 8) | (200u << 16));
  // Saved again, it has the ordinary 40-byte header.
  const QByteArray saved = bitmap.toBmp();
  EXPECT_EQ(u32At(saved, 14), 40u);
  PixelBitmap again;
  // Reloading shows the table rewritten with 4-byte entries holds the same colours.
  ASSERT_TRUE(again.loadBmp(saved));
  EXPECT_EQ(again.getPixel(2, 0), bitmap.getPixel(2, 0));
}

TEST(PixelBitmapTest, TopDownRowsAreAccepted) {
  QByteArray b = patternBmp24(5, 4);
  // A negative height marks the rows as stored top-down; the pixel bytes stay as written.
  putU32(b, 22, static_cast<std::uint32_t>(-4));
  PixelBitmap bitmap;
  ASSERT_TRUE(bitmap.loadBmp(b));
  EXPECT_EQ(bitmap.height(), 4);
  // The rows were written bottom-up; read as top-down they come out upside down.
  EXPECT_EQ(bitmap.getPixel(1, 0), patternColour(1, 3));
  EXPECT_EQ(bitmap.getPixel(1, 3), patternColour(1, 0));
}

// A named malformed input; the name appears in the failure trace.
struct BadFile {
  const char* name;
  QByteArray bytes;
};

// Returns a copy of b with v at offset at, as 16 bits when width is 2 and as 32 bits otherwise;
// calls can nest for two edits.
QByteArray edited(QByteArray b, int at, std::uint32_t v, int width = 4) {
  if (width == 2) {
    putU16(b, at, v);
  } else {
    putU32(b, at, v);
  }
  return b;
}

TEST(PixelBitmapTest, MalformedFilesGiveEmptyBitmap) {
  const QByteArray good = patternBmp24(6, 5);
  // The header of a 1 x 1 file claiming 100000 x 100000 pixels, far more than its bytes hold.
  QByteArray huge = patternBmp24(1, 1).left(60);
  putU32(huge, 2, 60);
  putU32(huge, 18, 100000);
  putU32(huge, 22, 100000);
  QByteArray paletteBeyond = good;
  putU16(paletteBeyond, 28, 8);  // 256 colour entries do not fit in 6 x 5 x 3 + 54 bytes
  // A colour-used count of 0 at 46 means the table size follows from the bit count, so 256
  // entries.
  putU32(paletteBeyond, 46, 0);
  // A 54-byte file with a core header claiming 65535 x 65535 at 24 bits, pixels from offset 26.
  QByteArray bigCore(54, '\0');
  bigCore[0] = 'B';
  bigCore[1] = 'M';
  putU32(bigCore, 10, 26);
  putU32(bigCore, 14, 12);
  putU16(bigCore, 18, 65535);
  putU16(bigCore, 20, 65535);
  putU16(bigCore, 24, 24);

  // Apart from the three files built above, each case truncates the good 6 x 5 file or edits one
  // or two of its fields.
  const std::vector<BadFile> cases = {
      {"empty", QByteArray()},
      {"53 bytes", good.left(53)},
      {"truncated rows", good.left(good.size() - 1)},
      {"not BM", edited(good, 0, 'B' | ('N' << 8), 2)},
      {"bfSize beyond the bytes", edited(good, 2, static_cast<std::uint32_t>(good.size() + 1))},
      {"header 44", edited(good, 14, 44)},
      {"header 108", edited(good, 14, 108)},
      {"header 0", edited(good, 14, 0)},
      {"width 0", edited(good, 18, 0)},
      {"width negative", edited(good, 18, static_cast<std::uint32_t>(-6))},
      {"height 0", edited(good, 22, 0)},
      {"height INT_MIN", edited(good, 22, 0x80000000u)},
      {"2 bits", edited(good, 28, 2, 2)},
      {"0 bits", edited(good, 28, 0, 2)},
      {"RLE compression", edited(good, 30, 1)},
      {"bit-field masks", edited(good, 30, 3)},
      {"pixels start beyond the end", edited(good, 10, static_cast<std::uint32_t>(good.size()))},
      {"pixels start at 0xFFFFFFFF", edited(good, 10, 0xFFFFFFFFu)},
      {"60 bytes claiming 100000 x 100000", huge},
      {"width INT_MAX", edited(good, 18, 0x7FFFFFFF)},
      {"colour table beyond the end", paletteBeyond},
      {"too many colours used", edited(edited(good, 28, 8, 2), 46, 257)},
      {"core header 65535 x 65535", bigCore},
      {"core header 16 bits", edited(bigCore, 24, 16, 2)},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    PixelBitmap bitmap;
    // A blank image first, so each case also checks that the failed load drops it.
    bitmap.createBlank(2, 2, 24, 0xFFFFFF);
    EXPECT_FALSE(bitmap.loadBmp(c.bytes));
    EXPECT_TRUE(bitmap.isEmpty());
    EXPECT_EQ(bitmap.width(), -1);
    EXPECT_EQ(bitmap.height(), -1);
    EXPECT_EQ(bitmap.getPixel(0, 0), 0u);
  }
  PixelBitmap bitmap;
  EXPECT_TRUE(bitmap.loadBmp(good));  // the unedited file is fine
}

// Random damage to a valid file: each result is either a whole image or empty. Bytes are held
// in an exact-size heap block so that the sanitizer build sees any read past the end.
TEST(PixelBitmapTest, DamagedFilesNeverReadOutside) {
  std::mt19937 random(11);
  const QByteArray sources[] = {patternBmp24(9, 7), PixelBitmap().toBmp()};
  PixelBitmap eight;
  // An 8-bit and a 1-bit file add colour tables to the damage targets next to the 24-bit one.
  eight.createBlank(5, 3, 8, 0x808080);
  PixelBitmap one;
  one.createBlank(17, 3, 1, 0xFFFFFF);
  const QByteArray files[] = {sources[0], eight.toBmp(), one.toBmp()};
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    // The three files are taken in turn, 1000 rounds each.
    QByteArray damaged = files[round % 3];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // One to four random bytes within the first 64, covering the headers and the start of any
      // colour table, get random values.
      damaged[static_cast<int>(random() % 64)] = static_cast<char>(random());
    }
    // Then the file is cut to a random length from 0 to its whole size.
    damaged.truncate(static_cast<int>(random() % (damaged.size() + 1)));
    std::vector<char> exact(damaged.begin(), damaged.end());
    PixelBitmap bitmap;
    const bool ok =
        bitmap.loadBmp(QByteArray::fromRawData(exact.data(), static_cast<qsizetype>(exact.size())));
    if (ok) {
      ++loaded;
      ASSERT_GT(bitmap.width(), 0);
      ASSERT_GT(bitmap.height(), 0);
      // An accepted image's rows must fit within the bytes it was given.
      ASSERT_LE(static_cast<qsizetype>(bitmap.stride()) * bitmap.height(),
                static_cast<qsizetype>(exact.size()));
      // Reads the far-corner pixel so that a sanitizer would catch pixel data placed beyond the
      // buffer.
      bitmap.getPixel(bitmap.width() - 1, bitmap.height() - 1);
      PixelBitmap again;
      // Whatever was accepted must save as a file that loads again.
      ASSERT_TRUE(again.loadBmp(bitmap.toBmp()));
    } else {
      ASSERT_TRUE(bitmap.isEmpty());
    }
  }
  // Some damaged files must still load, or the success branch would go untested.
  EXPECT_GT(loaded, 0);
}

TEST(PixelBitmapTest, CreateBlankRefusesBadArguments) {
  // Zero and negative sizes, unsupported depths, and sizes too large, up to INT_MAX x INT_MAX
  // whose byte count cannot fit an int.
  const int cases[][3] = {{0, 5, 24},
                          {5, 0, 24},
                          {-1, 5, 24},
                          {5, 5, 2},
                          {5, 5, 0},
                          {100000, 100000, 32},
                          {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + "x" + std::to_string(c[1]) + "x" + std::to_string(c[2]));
    PixelBitmap bitmap;
    // A 3 x 3 image that each refused call must discard.
    bitmap.createBlank(3, 3, 24);
    bitmap.createBlank(c[0], c[1], c[2], 0xFFFFFF);
    EXPECT_TRUE(bitmap.isEmpty());
    EXPECT_EQ(bitmap.width(), -1);
  }
}

TEST(PixelBitmapTest, CopyFromIsDeep) {
  PixelBitmap source;
  source.createBlank(4, 3, 24, 0x112233);
  PixelBitmap copy;
  copy.copyFrom(source);
  // Changing the source after copyFrom must not reach the copy.
  source.setPixel(1, 1, 0);
  EXPECT_EQ(copy.getPixel(1, 1), 0x112233u);
  EXPECT_EQ(copy.width(), 4);
  // Copying onto itself keeps the pixels.
  copy.copyFrom(copy);
  EXPECT_EQ(copy.getPixel(1, 1), 0x112233u);

  // Copying an empty bitmap empties the target.
  copy.copyFrom(PixelBitmap());
  EXPECT_TRUE(copy.isEmpty());
}

TEST(PixelBitmapTest, Row24GivesTopDownRows) {
  PixelBitmap bitmap;
  ASSERT_TRUE(bitmap.loadBmp(patternBmp24(337, 265)));
  // row24 counts rows from the top as the image shows them, with each pixel stored blue, green,
  // red.
  const std::uint8_t* row = bitmap.row24(10);
  ASSERT_NE(row, nullptr);
  const std::uint32_t c = patternColour(20, 10);
  EXPECT_EQ(row[20 * 3 + 0], c >> 16);
  EXPECT_EQ(row[20 * 3 + 1], (c >> 8) & 0xFF);
  EXPECT_EQ(row[20 * 3 + 2], c & 0xFF);
  // Writes through the pointer change the bitmap itself: here the blue of (0, 264), the bottom
  // row.
  bitmap.row24(264)[0] = 0x7F;
  EXPECT_EQ(bitmap.getPixel(0, 264) >> 16, 0x7Fu);
  // Rows outside the image give nullptr.
  EXPECT_EQ(bitmap.row24(265), nullptr);
  EXPECT_EQ(bitmap.row24(-1), nullptr);

  PixelBitmap other;
  other.createBlank(4, 4, 32);
  // A 32-bit bitmap has no 24-bit rows, so nullptr.
  EXPECT_EQ(other.row24(0), nullptr);
}

}  // namespace
}  // namespace movarix
