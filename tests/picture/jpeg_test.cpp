/*
 * Tests the JPEG encoder and decoder. Bitmaps and pictures are encoded inside an imaging session,
 * and the output's markers, first quantisation value, chroma subsampling and colours are checked.
 * Decoding is tested on whole, grey, damaged, cut short and oversized input, where every refusal
 * leaves a null picture and a reason. Encoding failures must leave the caller's bytes untouched,
 * and a decoder must stay usable after any damaged picture. The fixture opens a session in SetUp,
 * so every test starts with a working encoder.
 */
#include "picture/jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QImage>
#include <cstdlib>
#include <random>

#include "recording/recording_test_util.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

using test::gradient;
using test::makeBmp;

class JpegCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { encoder.startSession(); }
  JpegEncoder encoder;
};

// bgr holds red in the low byte, green in the next and blue in bits 16 to 23. The result is the
// largest single-channel gap, so a bound holds for every channel.
int channelDistance(QRgb a, std::uint32_t bgr) {
  const int r = int(bgr & 0xFF), g = int((bgr >> 8) & 0xFF), b = int((bgr >> 16) & 0xFF);
  return std::max({std::abs(qRed(a) - r), std::abs(qGreen(a) - g), std::abs(qBlue(a) - b)});
}

// The first entry of the first quantisation table: 8 for libjpeg's luminance table at
// quality 75 (16 scaled by 50 %).
int firstQuantValue(const QByteArray& jpeg) {
  // Finds the FF DB marker. The first table value sits five bytes on, past two marker bytes, two
  // length bytes and one precision and id byte. The helper returns -1 when the marker is missing
  // or the file is too short.
  const int at = jpeg.indexOf(QByteArray("\xff\xdb", 2));
  return at < 0 || at + 5 >= jpeg.size() ? -1 : static_cast<std::uint8_t>(jpeg[at + 5]);
}

int subsamplingOf(const QByteArray& jpeg) {
  tjhandle h = tjInitDecompress();
  // sub stays -1 if the header cannot be read.
  int w = 0, ht = 0, sub = -1, cs = 0;
  tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                      static_cast<unsigned long>(jpeg.size()), &w, &ht, &sub, &cs);
  tjDestroy(h);
  return sub;
}

TEST_F(JpegCodecTest, AFrameBecomesAJpegOfTheSameSize) {
  // 337 x 265 is a size that is not a whole number of 8- or 16-pixel blocks.
  const QByteArray bmp = makeBmp(337, 265, 24, gradient);
  QByteArray jpeg;
  ASSERT_TRUE(encoder.encodeBmp(bmp, jpeg));
  ASSERT_GT(jpeg.size(), 4);
  // FF D8 starts a JPEG and FF D9 ends it.
  EXPECT_EQ(static_cast<std::uint8_t>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<std::uint8_t>(jpeg[1]), 0xD8);
  EXPECT_TRUE(jpeg.endsWith(QByteArray("\xff\xd9", 2)));
  EXPECT_EQ(firstQuantValue(jpeg), 8);
  EXPECT_EQ(subsamplingOf(jpeg), TJSAMP_420);

  const QImage image = decodeJpeg(jpeg);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(337, 265));
  EXPECT_TRUE(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGB888);
  // Top-left stays top-left (the BMP stores the bottom row first); colours stay close.
  for (const QPoint p :
       {QPoint(0, 0), QPoint(336, 0), QPoint(0, 264), QPoint(336, 264), QPoint(170, 130)}) {
    // A gap of up to 12 per channel is allowed for compression loss.
    EXPECT_LE(channelDistance(image.pixel(p), gradient(p.x(), p.y())), 12) << p.x() << "," << p.y();
  }
  // Another decoder (Qt's JPEG plugin) reads the same picture.
  const QImage byQt = QImage::fromData(jpeg, "JPG");
  EXPECT_EQ(byQt.size(), QSize(337, 265));
}

TEST_F(JpegCodecTest, ASecondCallReplacesTheResult) {
  QByteArray jpeg;
  ASSERT_TRUE(encoder.encodeBmp(makeBmp(337, 265, 24, gradient), jpeg));
  const QByteArray first = jpeg;
  // The callback returns 0x0000FF for every pixel, which in channelDistance's byte order is red.
  ASSERT_TRUE(encoder.encodeBmp(makeBmp(64, 48, 24, [](int, int) { return 0x0000FFu; }), jpeg));
  // The second result replaces the first rather than being appended to it.
  EXPECT_NE(jpeg, first);
  const QImage image = decodeJpeg(jpeg);
  EXPECT_EQ(image.size(), QSize(64, 48));
  EXPECT_LE(channelDistance(image.pixel(10, 10), 0x0000FF), 8);  // red
}

TEST_F(JpegCodecTest, OtherDepthsAreConvertedThroughTheirColours) {
  QByteArray jpeg;
  // An 8-bit bitmap goes through its colour table: dark grey left of x 20, light grey from x 20
  // on.
  ASSERT_TRUE(encoder.encodeBmp(
      makeBmp(40, 30, 8, [](int x, int) { return x < 20 ? 0x202020u : 0xE0E0E0u; }), jpeg));
  const QImage image = decodeJpeg(jpeg);
  ASSERT_EQ(image.size(), QSize(40, 30));
  // The sampled pixels sit 15 pixels away from where the two greys meet.
  EXPECT_LE(channelDistance(image.pixel(5, 15), 0x202020), 8);
  EXPECT_LE(channelDistance(image.pixel(35, 15), 0xE0E0E0), 8);
}

TEST_F(JpegCodecTest, BadInputLeavesThePreviousBytes) {
  const QByteArray previous("previous result");
  const QByteArray good = makeBmp(16, 16, 24, gradient);
  QByteArray bad44 = good;
  // Offset 14 is the bitmap's info-header size field.
  test::putU32(bad44, 14, 44);  // an info header of 44 bytes is not a BMP we read
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"text", QByteArray("this is not a picture at all, just words\n")},
      {"truncated", good.left(good.size() / 2)},
      {"header only", good.left(54)},
      {"44-byte info header", bad44},
      {"a JPEG", QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(100, 'j')},
  };
  // Every failed encode must leave the bytes the caller passed in exactly as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray jpeg = previous;
    EXPECT_FALSE(encoder.encodeBmp(c.bytes, jpeg));
    EXPECT_EQ(jpeg, previous);
  }
}

TEST_F(JpegCodecTest, RefusesOutsideTheImagingSession) {
  // With the session closed, encoding refuses, gives its reason and leaves the bytes alone;
  // opening the session again lets encoding work.
  encoder.endSession();
  QByteArray jpeg("keep");
  QString why;
  EXPECT_FALSE(encoder.encodeBmp(makeBmp(16, 16, 24, gradient), jpeg, &why));
  EXPECT_EQ(jpeg, "keep");
  EXPECT_EQ(why, QStringLiteral("imaging session not open"));
  encoder.startSession();
  EXPECT_TRUE(encoder.encodeBmp(makeBmp(16, 16, 24, gradient), jpeg));
}

TEST_F(JpegCodecTest, DecodeRefusesWhatIsNotAWholeJpeg) {
  QByteArray jpeg;
  ASSERT_TRUE(encoder.encodeBmp(makeBmp(120, 90, 24, gradient), jpeg));
  // The frame size fields of the start-of-frame marker, patched to a huge picture.
  const QByteArray huge = test::withDeclaredSize(jpeg, 65280, 65280);
  // An empty result would mean the frame size could not be patched, which would make the "huge"
  // case meaningless.
  ASSERT_FALSE(huge.isEmpty());

  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"text", QByteArray("hello")},
      {"start marker only", QByteArray("\xff\xd8", 2)},
      {"half a file", jpeg.left(jpeg.size() / 2)},
      {"no end", jpeg.left(jpeg.size() - 2)},
      {"65280 x 65280", huge},
      {"a BMP", makeBmp(8, 8, 24, gradient)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString why;
    EXPECT_TRUE(decodeJpeg(c.bytes, &why).isNull());
    // Every refusal says why, in the codec's words where the codec refused.
    EXPECT_FALSE(why.isEmpty());
  }
  // TurboJPEG's own text for a file cut short.
  QString why;
  // For a file cut in half, the reason names JPEG or data, in either case.
  EXPECT_TRUE(decodeJpeg(jpeg.left(jpeg.size() / 2), &why).isNull());
  EXPECT_TRUE(why.contains(QStringLiteral("JPEG"), Qt::CaseInsensitive) ||
              why.contains(QStringLiteral("data"), Qt::CaseInsensitive))
      << why.toStdString();
  // The intact file still decodes after all these refusals.
  EXPECT_EQ(decodeJpeg(jpeg).size(), QSize(120, 90));
}

TEST_F(JpegCodecTest, DecodeSurvivesDamagedBytes) {
  QByteArray jpeg;
  ASSERT_TRUE(encoder.encodeBmp(makeBmp(64, 64, 24, gradient), jpeg));
  // A fixed seed gives the same 300 damaged files on every run.
  std::mt19937 random(1);
  int decoded = 0;
  for (int i = 0; i < 300; ++i) {
    QByteArray damaged = jpeg;
    // Overwrites 1 to 8 random bytes; about one file in four is also cut short.
    for (int n = 1 + int(random() % 8); n > 0; --n) {
      damaged[int(random() % damaged.size())] = char(random());
    }
    if (random() % 4 == 0) damaged.truncate(int(random() % damaged.size()));
    const QImage image = decodeJpeg(damaged);
    // Any picture that does decode must have a real width and height.
    if (!image.isNull()) {
      ++decoded;
      EXPECT_GT(image.width(), 0);
      EXPECT_GT(image.height(), 0);
    }
  }
  // Damage to entropy-coded data alone still decodes: not every damaged file is refused.
  EXPECT_GT(decoded, 0);
}

TEST_F(JpegCodecTest, DecodesGreyJpegs) {
  std::vector<unsigned char> grey(32 * 24, 0x80);
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Compresses a 32 x 24 one-channel mid-grey picture with TurboJPEG directly: row pitch 32, grey
  // subsampling, quality 90.
  ASSERT_EQ(tjCompress2(h, grey.data(), 32, 32, 24, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 90, 0), 0);
  // The bytes are copied before tjFree releases TurboJPEG's buffer.
  const QByteArray jpeg(reinterpret_cast<const char*>(out), qsizetype(size));
  tjFree(out);
  tjDestroy(h);
  const QImage image = decodeJpeg(jpeg);
  ASSERT_EQ(image.size(), QSize(32, 24));
  EXPECT_LE(channelDistance(image.pixel(3, 3), 0x808080), 2);
}

// The recorder encodes the frame as captured (32-bit pixels): the file is the one the same
// pixels give as a bitmap, and a picture in another format is converted first.
TEST_F(JpegCodecTest, APictureEncodesAsItsBitmapDoes) {
  const QByteArray bmp = makeBmp(337, 265, 24, test::cameraScene(337, 265, 3));
  QByteArray fromBmp;
  ASSERT_TRUE(encoder.encodeBmp(bmp, fromBmp));
  // Qt's bitmap reader yields the same pixels as a 32-bit picture.
  const QImage picture = QImage::fromData(bmp, "BMP").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.size(), QSize(337, 265));
  QByteArray fromPicture;
  ASSERT_TRUE(encoder.encode(picture, fromPicture));
  // Encoding the picture must give byte-for-byte the same file as encoding the bitmap.
  EXPECT_EQ(fromPicture, fromBmp);
  QByteArray fromRgb888;
  // A 24-bit picture is converted first and then gives the same bytes.
  ASSERT_TRUE(encoder.encode(picture.convertToFormat(QImage::Format_RGB888), fromRgb888));
  EXPECT_EQ(fromRgb888, fromBmp);

  QByteArray kept("keep");
  QString why;
  EXPECT_FALSE(encoder.encode(QImage(), kept, &why));
  EXPECT_EQ(why, QStringLiteral("no picture"));
  // A side one pixel past kMaxJpegSide is refused before any encoding.
  EXPECT_FALSE(encoder.encode(QImage(kMaxJpegSide + 1, 1, QImage::Format_RGB32), kept, &why));
  EXPECT_EQ(why, QStringLiteral("picture size not allowed"));
  EXPECT_EQ(kept, "keep");
}

// A decoder keeps its codec handle from picture to picture; a damaged picture costs that
// picture only, whichever of its calls met it.
TEST_F(JpegCodecTest, ADamagedPictureCostsThatPictureOnly) {
  QByteArray good;
  ASSERT_TRUE(encoder.encodeBmp(makeBmp(96, 72, 24, gradient), good));
  // Declares a 65535 x 65535 frame.
  const QByteArray huge = test::withDeclaredSize(good, 65535, 65535);
  ASSERT_FALSE(huge.isEmpty());
  const struct {
    const char* what;
    QByteArray bytes;
  } damage[] = {
      {"start marker and garbage", QByteArray("\xff\xd8", 2) + QByteArray(200, '1')},
      {"65535 x 65535", huge},
      {"truncated", good.left(good.size() / 3)},
      {"empty", QByteArray()},
      {"not a JPEG", makeBmp(8, 8, 24, gradient)},
  };
  // One decoder is reused throughout. After each damaged input meets decode, pictureSize or
  // decodeFitted, the good file must still decode at its size.
  JpegDecoder decoder;
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    const auto* bad = reinterpret_cast<const unsigned char*>(d.bytes.constData());
    const auto* fine = reinterpret_cast<const unsigned char*>(good.constData());
    EXPECT_TRUE(decoder.decode(d.bytes).isNull());
    EXPECT_EQ(decoder.decode(good).size(), QSize(96, 72));
    EXPECT_FALSE(decoder.pictureSize(d.bytes).has_value());
    EXPECT_EQ(decoder.pictureSize(good), QSize(96, 72));
    EXPECT_TRUE(decoder.decodeFitted(bad, std::size_t(d.bytes.size()), QSize(48, 36)).isNull());
    EXPECT_FALSE(decoder.errorText().isEmpty());
    // Repeated fitted decodes of the good file all succeed, and each one leaves the error text
    // empty.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(decoder.decodeFitted(fine, std::size_t(good.size()), QSize(48, 36)).size(),
                QSize(48, 36));
      EXPECT_TRUE(decoder.errorText().isEmpty()) << decoder.errorText().toStdString();
    }
  }
}

}  // namespace
}  // namespace movarix
