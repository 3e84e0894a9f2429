#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "picture/jpeg.h"
#include "picture/picture_scale.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

// A picture with broad gradients and a few shapes: what a camera sees, roughly.
QImage scene(QSize size) {
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), 128);
    }
  }
  QPainter painter(&picture);
  painter.setBrush(Qt::white);
  painter.drawEllipse(
      QRect(size.width() / 3, size.height() / 3, size.width() / 4, size.height() / 4));
  painter.fillRect(
      QRect(size.width() / 10, size.height() * 2 / 3, size.width() / 5, size.height() / 6),
      QColor(200, 30, 40));
  return picture;
}

QByteArray jpegOf(const QImage& picture, int subsampling) {
  return test::jpegOf(picture, subsampling, 90);
}

QImage decode(JpegDecoder& decoder, const QByteArray& bytes, QSize preview) {
  return decoder.decodeFitted(reinterpret_cast<const unsigned char*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()), preview);
}

// Mean difference per channel between two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

// Any camera picture, reduced by the decoder or not, becomes the preview's picture: exactly
// its size, and the same picture as the full decode fitted to it.
TEST(PreviewJpeg, EveryPictureBecomesThePreviewsPicture) {
  struct Case {
    QSize picture;
    QSize preview;
    std::pair<int, int> reduction;
    double closeness;  // the mean difference allowed from the full decode, fitted
  };
  // Reduction averages where nearest neighbour picks: close, not equal, and less close the
  // fewer pixels the preview has.
  const Case cases[] = {
      {{320, 240}, {336, 264}, {1, 1}, 2},    // enlarged
      {{336, 264}, {336, 264}, {1, 1}, 2},    // as it is
      {{672, 528}, {336, 264}, {1, 2}, 2},    // reduced to the preview's size exactly
      {{1280, 720}, {336, 264}, {1, 2}, 2},   // reduced to 640 x 360, then fitted
      {{640, 480}, {336, 264}, {1, 1}, 2},    // no halving covers the preview: full size
      {{1920, 1080}, {336, 264}, {1, 4}, 2},  // reduced to 480 x 270
      {{2592, 1944}, {336, 264}, {1, 4}, 2},  // a 5-megapixel camera: 648 x 486
      {{200, 100}, {30, 20}, {1, 4}, 8},      // a small preview: 50 x 25
  };
  JpegDecoder decoder;
  for (const Case& c : cases) {
    for (const int subsampling : {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_GRAY}) {
      SCOPED_TRACE(std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()) +
                   " subsampling " + std::to_string(subsampling));
      EXPECT_EQ(JpegDecoder::reductionFor(c.picture, c.preview), c.reduction);
      const QByteArray bytes = jpegOf(scene(c.picture), subsampling);
      ASSERT_FALSE(bytes.isEmpty());
      const QImage shown = decode(decoder, bytes, c.preview);
      ASSERT_EQ(shown.size(), c.preview) << decoder.errorText().toStdString();
      EXPECT_EQ(shown.format(), QImage::Format_RGB32);
      EXPECT_TRUE(decoder.errorText().isEmpty());
      const QImage reference = scaleNearest(decodeJpeg(bytes), c.preview);
      EXPECT_LT(meanDifference(shown, reference), c.closeness);
      if (subsampling == TJSAMP_GRAY) {
        const QRgb p = shown.pixel(shown.width() / 2, shown.height() / 2);
        EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
      }
    }
  }
}

// The preview and the detector keep the pictures they were given: a later frame never writes
// into an earlier one.
TEST(PreviewJpeg, EachFrameIsAPictureOfItsOwn) {
  JpegDecoder decoder;
  for (const QSize picture : {QSize(336, 264), QSize(1280, 720)}) {
    SCOPED_TRACE(std::to_string(picture.width()));
    const QImage first = decode(decoder, jpegOf(scene(picture), TJSAMP_420), {336, 264});
    const QImage kept = first.copy();
    const QImage second =
        decode(decoder, jpegOf(scene(picture).mirrored(true, true), TJSAMP_420), {336, 264});
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first.constBits(), second.constBits());
    EXPECT_EQ(first, kept);
    EXPECT_NE(first, second);
  }
}

// A stream of frames, of which the preview and the detector hold the two newest: no frame
// held is ever written again, and the frames let go are written again rather than fresh memory
// taken at every frame.
TEST(PreviewJpeg, AStreamReusesOnlyTheFramesLetGo) {
  for (const QSize picture : {QSize(320, 240), QSize(336, 264), QSize(1280, 720)}) {
    SCOPED_TRACE(std::to_string(picture.width()));
    const QByteArray bytes[] = {jpegOf(scene(picture), TJSAMP_422),
                                jpegOf(scene(picture).mirrored(true, true), TJSAMP_422)};
    JpegDecoder decoder;
    QImage held[2];
    QImage heldCopies[2];
    std::set<const uchar*> buffers;
    for (int frame = 0; frame < 12; ++frame) {
      const QImage shown = decode(decoder, bytes[frame % 2], {336, 264});
      ASSERT_EQ(shown.size(), QSize(336, 264));
      for (int i = 0; i < 2; ++i) EXPECT_EQ(held[i], heldCopies[i]) << "frame " << frame;
      buffers.insert(shown.constBits());
      held[frame % 2] = shown;
      heldCopies[frame % 2] = shown.copy();
    }
    EXPECT_LE(buffers.size(), 4u);
    // A frame let go by everyone is written again.
    held[0] = QImage();
    const QImage next = decode(decoder, bytes[0], {336, 264});
    EXPECT_EQ(buffers.count(next.constBits()), 1u);
    EXPECT_NE(next.constBits(), held[1].constBits());
    EXPECT_EQ(held[1], heldCopies[1]);
  }
}

TEST(PictureRing, HandsOutOnlyPicturesNobodyHolds) {
  PictureRing ring;
  QImage first = ring.take({8, 4}, QImage::Format_RGB32);
  ASSERT_EQ(first.size(), QSize(8, 4));
  first.fill(Qt::red);
  ring.keep(first);
  const uchar* firstBits = first.constBits();
  // Still held: a picture of its own.
  QImage second = ring.take({8, 4}, QImage::Format_RGB32);
  EXPECT_NE(second.constBits(), firstBits);
  ring.keep(second);
  // Let go: the same memory, and writing it leaves nobody's picture changed.
  first = QImage();
  QImage third = ring.take({8, 4}, QImage::Format_RGB32);
  EXPECT_EQ(third.constBits(), firstBits);
  third.fill(Qt::blue);
  EXPECT_EQ(third.constBits(), firstBits);  // written in place, not copied
  ring.keep(third);
  // Another size or format is never one of these.
  EXPECT_EQ(ring.take({4, 8}, QImage::Format_RGB32).size(), QSize(4, 8));
  const QImage argb = ring.take({8, 4}, QImage::Format_ARGB32);
  EXPECT_EQ(argb.format(), QImage::Format_ARGB32);
  EXPECT_NE(argb.constBits(), third.constBits());
  // With every picture held elsewhere, the ring keeps making new ones and never writes a held one.
  std::vector<QImage> holders;
  std::set<const uchar*> seen;
  for (int i = 0; i < 10; ++i) {
    QImage p = ring.take({8, 4}, QImage::Format_RGB32);
    EXPECT_TRUE(seen.insert(p.constBits()).second);
    p.fill(QColor(i, 0, 0));
    ring.keep(p);
    holders.push_back(p);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(holders[i].pixel(0, 0), qRgb(i, 0, 0));
}

// Bytes that are no picture give no picture and say why; a frame cut short in its data is
// shown as far as it goes, as a camera's damaged frame is.
TEST(PreviewJpeg, DamagedBytesGiveNoPictureAndAReason) {
  const QByteArray good = jpegOf(scene({320, 240}), TJSAMP_420);
  QByteArray huge = good;  // the frame header claims 60000 x 60000 pixels
  const int frameHeader = huge.indexOf("\xFF\xC0");
  ASSERT_GT(frameHeader, 0);
  huge[frameHeader + 5] = char(0xEA);
  huge[frameHeader + 6] = char(0x60);
  huge[frameHeader + 7] = char(0xEA);
  huge[frameHeader + 8] = char(0x60);
  struct Case {
    const char* what;
    QByteArray bytes;
    QSize preview;
  };
  const Case cases[] = {
      {"empty", QByteArray(), {336, 264}},
      {"not a picture", QByteArray("--frame\r\nContent-Type: text/plain\r\n\r\nhello"), {336, 264}},
      {"header only", good.left(40), {336, 264}},
      {"huge", huge, {336, 264}},
      {"no preview", good, {0, 0}},
  };
  JpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(decode(decoder, c.bytes, c.preview).isNull());
    EXPECT_FALSE(decoder.errorText().isEmpty());
  }
  const QImage cut = decode(decoder, good.left(good.size() * 2 / 3), {336, 264});
  EXPECT_EQ(cut.size(), QSize(336, 264));
  EXPECT_TRUE(decoder.errorText().isEmpty());
  EXPECT_EQ(decode(decoder, good, {336, 264}).size(), QSize(336, 264));
}

TEST(PreviewJpeg, NearestNeighbourTakesTheCentreOfEachArea) {
  QImage picture(4, 2, QImage::Format_RGB32);
  for (int x = 0; x < 4; ++x) {
    picture.setPixel(x, 0, qRgb(x, 0, 0));
    picture.setPixel(x, 1, qRgb(x, 1, 0));
  }
  const QImage half = scaleNearest(picture, {2, 1});
  ASSERT_EQ(half.size(), QSize(2, 1));
  EXPECT_EQ(half.pixel(0, 0), qRgb(1, 1, 0));  // centre of x 0..1, y 0..1: pixel (1, 1)
  EXPECT_EQ(half.pixel(1, 0), qRgb(3, 1, 0));
  const QImage doubled = scaleNearest(picture, {8, 4});
  for (int x = 0; x < 8; ++x) EXPECT_EQ(doubled.pixel(x, 3), qRgb(x / 2, 1, 0));
  EXPECT_TRUE(scaleNearest(picture, {0, 3}).isNull());
  EXPECT_TRUE(scaleNearest(QImage(), {2, 2}).isNull());
  // Other formats are fitted the same way, as 32-bit.
  for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied}) {
    const QImage fitted = scaleNearest(picture.convertToFormat(format), {2, 1});
    EXPECT_EQ(fitted.format(), QImage::Format_RGB32);
    EXPECT_EQ(fitted, half);
  }
}

// Every pixel of a fitted picture is the one at the centre of its area, whether the rows and
// runs of pixels are copied whole (a camera a little smaller or larger than the control) or
// each pixel is picked (a large camera reduced).
TEST(PreviewJpeg, NearestNeighbourPicksTheSamePixelsWhenItCopiesRuns) {
  struct Case {
    QSize from, to;
  };
  const Case cases[] = {{{320, 240}, {336, 264}},  {{352, 288}, {336, 264}},
                        {{1280, 720}, {336, 264}}, {{336, 264}, {336, 264}},
                        {{7, 5}, {336, 264}},      {{400, 300}, {13, 9}}};
  for (const Case& c : cases) {
    QImage picture(c.from, QImage::Format_RGB32);
    for (int y = 0; y < c.from.height(); ++y) {
      for (int x = 0; x < c.from.width(); ++x)
        picture.setPixel(x, y, qRgb(x % 256, y % 256, x / 256));
    }
    const QImage fitted = scaleNearest(picture, c.to);
    ASSERT_EQ(fitted.size(), c.to);
    int wrong = 0;
    for (int y = 0; y < c.to.height(); ++y) {
      for (int x = 0; x < c.to.width(); ++x) {
        const int fromX = (2 * x + 1) * c.from.width() / (2 * c.to.width());
        const int fromY = (2 * y + 1) * c.from.height() / (2 * c.to.height());
        if (fitted.pixel(x, y) != picture.pixel(fromX, fromY)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << c.from.width() << " x " << c.from.height() << " to " << c.to.width()
                        << " x " << c.to.height();
  }
}

}  // namespace
}  // namespace movarix
