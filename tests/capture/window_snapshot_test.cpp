/*
 * Tests the window captures (captureWindowBmp, captureWindowBitmap, captureWindowFrame and
 * writePaintedRect) against widgets whose pixels are known in advance. PatternWidget paints a
 * fixed image and answers expected(x, y) for any pixel. readStrict checks every header field of
 * the returned BMP bytes before filling a StrictBmp, whose pixel() reads the bottom-up rows. The
 * fixture shows a 336 x 264 PatternWidget before each test. The cases cover inclusive corners,
 * corners of -1 reaching the edge, black outside the widget, the accepted depths, empty results
 * for unusable input or hidden windows, child widgets, equality with grab() and a frame reused
 * across captures.
 */
#include "capture/window_snapshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <limits>
#include <string>

#include "support/bytes.h"
#include "support/camera_rig.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// A widget that shows a fixed picture in which every pixel differs from its neighbours.
class PatternWidget : public QWidget {
 public:
  explicit PatternWidget(QSize size, QWidget* parent = nullptr) : QWidget(parent) {
    picture_ = QImage(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        // Each channel wraps at 256, so (37, 0) gives red 7 * 37 + 1 = 260 & 0xFF = 4; (1, 0)
        // gives (8, 2, 1).
        picture_.setPixel(x, y, qRgb((x * 7 + 1) & 0xFF, (y * 5 + 2) & 0xFF, (x + y) & 0xFF));
      }
    }
    // The fixed size keeps the client area exactly the picture's size, which every expected width
    // and height below relies on.
    setFixedSize(size);
  }
  // Drops the alpha byte that qRgb sets, giving 0x00RRGGBB to match StrictBmp::pixel and masked
  // QImage pixels.
  QRgb expected(int x, int y) const { return picture_.pixel(x, y) & 0xFFFFFF; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

// A strict reader of the layout the snapshot promises; fails the test on any deviation.
struct StrictBmp {
  int width = 0;
  int height = 0;
  int bits = 0;
  int stride = 0;
  QByteArray bytes;
  // 0x00RRGGBB as QRgb without alpha; 16 bits widened by shifting as BMP readers do.
  QRgb pixel(int x, int y) const {
    // Rows are stored bottom-up after the 54-byte header, so with height 265 and stride 1012, y =
    // 0 is at 54 + 264 * 1012.
    const int at = 54 + (height - 1 - y) * stride + x * bits / 8;
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    if (bits == 16) {
      const unsigned v = test::u16At(bytes, at);
      // 5-5-5 layout with red in bits 10 to 14; shifting each field left by 3 leaves the low three
      // bits zero, hence the 0xF8F8F8 mask in the depth test.
      return qRgb(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3) & 0xFFFFFF;
    }
    // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is not
    // read here.
    return qRgb(byte(2), byte(1), byte(0)) & 0xFFFFFF;
  }
};

::testing::AssertionResult readStrict(const QByteArray& b, StrictBmp* out) {
  // Checks run in header order and stop at the first mismatch, naming the field in the failure
  // message.
  if (b.size() < 54) return ::testing::AssertionFailure() << "shorter than 54 bytes";
  if (b[0] != 'B' || b[1] != 'M') return ::testing::AssertionFailure() << "no BM";
  // bfSize must equal the whole byte array, so any trailing or missing bytes fail here already.
  if (test::u32At(b, 2) != static_cast<std::uint32_t>(b.size()))
    return ::testing::AssertionFailure() << "bfSize " << test::u32At(b, 2) << " vs " << b.size();
  if (test::u16At(b, 6) != 0 || test::u16At(b, 8) != 0)
    return ::testing::AssertionFailure() << "reserved";
  // Pixels must start right after the two headers, which rules out any palette or bit masks in
  // between.
  if (test::u32At(b, 10) != 54)
    return ::testing::AssertionFailure() << "bfOffBits " << test::u32At(b, 10);
  if (test::u32At(b, 14) != 40)
    return ::testing::AssertionFailure() << "biSize " << test::u32At(b, 14);
  // Read as signed so a negative (top-down) height is rejected by the next check rather than taken
  // as huge.
  const auto width = static_cast<std::int32_t>(test::u32At(b, 18));
  const auto height = static_cast<std::int32_t>(test::u32At(b, 22));
  if (width <= 0 || height <= 0) return ::testing::AssertionFailure() << "size";
  if (test::u16At(b, 26) != 1) return ::testing::AssertionFailure() << "planes";
  const int bits = test::u16At(b, 28);
  if (bits != 16 && bits != 24 && bits != 32) return ::testing::AssertionFailure() << "bits";
  if (test::u32At(b, 30) != 0) return ::testing::AssertionFailure() << "compression";
  // Rows are padded to whole 4-byte words: 337 pixels at 24 bits give (8088 + 31) / 32 * 4 = 1012.
  const int stride = (width * bits + 31) / 32 * 4;
  // biSizeImage must be filled in, not left 0 as BMP allows for uncompressed data.
  if (test::u32At(b, 34) != static_cast<std::uint32_t>(stride * height))
    return ::testing::AssertionFailure() << "biSizeImage " << test::u32At(b, 34);
  // biClrUsed and biClrImportant must both be zero.
  if (test::u32At(b, 46) != 0 || test::u32At(b, 50) != 0)
    return ::testing::AssertionFailure() << "colours";
  if (b.size() != 54 + stride * height) return ::testing::AssertionFailure() << "length";
  *out = StrictBmp{width, height, bits, stride, b};
  return ::testing::AssertionSuccess();
}

class WindowSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widget_.show();
    // Captures of a hidden widget come back empty, so a fixture that failed to show the widget
    // would make every test fail for the wrong reason.
    ASSERT_TRUE(widget_.isVisible());
  }
  // 336 x 264 is the client size the fixture tests' numbers are written against.
  PatternWidget widget_{QSize(336, 264)};
};

TEST_F(WindowSnapshotTest, InclusiveCornersGiveOneMoreColumnAndRowInBlack) {
  // Right and bottom are inclusive: 0..336 by 0..264 gives 337 x 265, and the extra column and row
  // lie outside the widget.
  const QByteArray bytes = captureWindowBmp(&widget_, 0, 0, 336, 264, true, 24);
  StrictBmp bmp;
  ASSERT_TRUE(readStrict(bytes, &bmp));
  EXPECT_EQ(bmp.width, 337);
  EXPECT_EQ(bmp.height, 265);
  EXPECT_EQ(bmp.bits, 24);
  EXPECT_EQ(bmp.stride, 1012);  // 337 x 3 = 1011, padded to 4
  EXPECT_EQ(bytes.size(), 54 + 1012 * 265);
  for (int y = 0; y < 265; ++y) {
    for (int x = 0; x < 337; ++x) {
      const QRgb want = (x == 336 || y == 264) ? 0 : widget_.expected(x, y);
      ASSERT_EQ(bmp.pixel(x, y), want) << x << "," << y;
    }
  }
  // Qt's own BMP reader must accept the bytes too, and its pixel (5, 9) must match the pattern.
  const QImage image = QImage::fromData(bytes, "BMP");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(337, 265));
  EXPECT_EQ(image.pixel(5, 9) & 0xFFFFFF, widget_.expected(5, 9));
}

TEST_F(WindowSnapshotTest, OmittedCornerGivesExactlyTheClientArea) {
  // Depth 0 yields 16 bits; the 16 case goes through captureWindowBmp's default arguments, which
  // must give the same whole client area.
  for (int depth : {0, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    const QByteArray bytes = depth == 16 ? captureWindowBmp(&widget_)
                                         : captureWindowBmp(&widget_, 0, 0, -1, -1, true, depth);
    StrictBmp bmp;
    ASSERT_TRUE(readStrict(bytes, &bmp));
    EXPECT_EQ(bmp.width, 336);
    EXPECT_EQ(bmp.height, 264);
    EXPECT_EQ(bmp.bits, depth == 0 ? 16 : depth);
    // At 16 bits only the top five bits of each channel survive, so the expected colour is masked
    // the same way.
    const QRgb mask = bmp.bits == 16 ? 0xF8F8F8 : 0xFFFFFF;
    for (int y = 0; y < 264; y += 7) {
      for (int x = 0; x < 336; x += 5) {
        ASSERT_EQ(bmp.pixel(x, y), widget_.expected(x, y) & mask) << x << "," << y;
      }
    }
    EXPECT_FALSE(QImage::fromData(bytes, "BMP").isNull());
  }
}

TEST_F(WindowSnapshotTest, RectangleBeyondClientAreaIsBlackOutsideAndKeepsItsSize) {
  // Corners -4, -3 to 345, 270 give 345 + 4 + 1 = 350 columns and 270 + 3 + 1 = 274 rows; pixel
  // (x, y) shows client pixel (x - 4, y - 3).
  const QByteArray bytes = captureWindowBmp(&widget_, -4, -3, 345, 270, true, 24);
  StrictBmp bmp;
  ASSERT_TRUE(readStrict(bytes, &bmp));
  ASSERT_EQ(bmp.width, 350);
  ASSERT_EQ(bmp.height, 274);
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) {
      const int cx = x - 4;
      const int cy = y - 3;
      const bool inside = cx >= 0 && cy >= 0 && cx < 336 && cy < 264;
      ASSERT_EQ(bmp.pixel(x, y), inside ? widget_.expected(cx, cy) : 0u) << x << "," << y;
    }
  }
}

TEST_F(WindowSnapshotTest, InnerRectangle) {
  // 100..109 by 50..52 inclusive gives 10 x 3 pixels.
  const QByteArray bytes = captureWindowBmp(&widget_, 100, 50, 109, 52, true, 32);
  StrictBmp bmp;
  ASSERT_TRUE(readStrict(bytes, &bmp));
  ASSERT_EQ(bmp.width, 10);
  ASSERT_EQ(bmp.height, 3);
  EXPECT_EQ(bmp.pixel(0, 0), widget_.expected(100, 50));
  EXPECT_EQ(bmp.pixel(9, 2), widget_.expected(109, 52));
  // Byte 54 starts the first stored pixel (bottom row, y = 2); at 32 bits its fourth byte must be
  // zero.
  EXPECT_EQ(bytes[54 + 3], 0);  // the unused fourth byte
}

TEST_F(WindowSnapshotTest, NoPictureGivesEmptyBytes) {
  // A null widget, and below, depths other than 0, 16, 24 and 32, give no bytes.
  EXPECT_TRUE(captureWindowBmp(nullptr, 0, 0, 10, 10, true, 24).isEmpty());
  for (int depth : {1, 4, 8, 15, -24}) {
    SCOPED_TRACE(depth);
    EXPECT_TRUE(captureWindowBmp(&widget_, 0, 0, -1, -1, true, depth).isEmpty());
  }
  // A rectangle whose size does not fit an int, or whose image would be beyond 2 GiB.
  const int big = std::numeric_limits<int>::max();
  // From INT_MIN to INT_MAX the width does not fit an int.
  EXPECT_TRUE(
      captureWindowBmp(&widget_, std::numeric_limits<int>::min(), 0, big, 10, true, 24).isEmpty());
  // 100001 rows of 300004 bytes each come to about 30 GB, beyond the 2 GiB limit.
  EXPECT_TRUE(captureWindowBmp(&widget_, 0, 0, 100000, 100000, true, 24).isEmpty());
  // A rectangle starting beyond the client area with the edge as its end has no pixels.
  EXPECT_TRUE(captureWindowBmp(&widget_, 400, 0, -1, -1, true, 24).isEmpty());
}

TEST_F(WindowSnapshotTest, HiddenOrMinimisedWindowGivesEmptyBytes) {
  // Hidden, then minimised, each gives empty bytes; restoring with showNormal makes the capture
  // work again.
  widget_.hide();
  EXPECT_TRUE(captureWindowBmp(&widget_, 0, 0, 336, 264, true, 24).isEmpty());
  widget_.showMinimized();
  EXPECT_TRUE(widget_.isMinimized());
  EXPECT_TRUE(captureWindowBmp(&widget_, 0, 0, 336, 264, true, 24).isEmpty());
  widget_.showNormal();
  EXPECT_FALSE(captureWindowBmp(&widget_, 0, 0, 336, 264, true, 24).isEmpty());
}

TEST(WindowSnapshotChildTest, ChildControlGivesItsOwnClientArea) {
  QWidget window;
  window.resize(500, 400);
  PatternWidget* child = new PatternWidget(QSize(120, 90), &window);
  child->move(30, 40);
  window.show();
  StrictBmp bmp;
  // Corners of -1 reach the child's own edges, so the result is 120 x 90 and pixel (0, 0) is the
  // child's origin, not the window's (30, 40).
  ASSERT_TRUE(readStrict(captureWindowBmp(child, 0, 0, -1, -1, true, 24), &bmp));
  EXPECT_EQ(bmp.width, 120);
  EXPECT_EQ(bmp.height, 90);
  EXPECT_EQ(bmp.pixel(0, 0), child->expected(0, 0));
  EXPECT_EQ(bmp.pixel(119, 89), child->expected(119, 89));

  window.showMinimized();  // the top-level window minimised: the child gives nothing
  EXPECT_TRUE(captureWindowBmp(child, 0, 0, -1, -1, true, 24).isEmpty());
  window.showNormal();
  // A hidden child of a visible window also gives nothing.
  child->hide();
  EXPECT_TRUE(captureWindowBmp(child, 0, 0, -1, -1, true, 24).isEmpty());
}

// The snapshot is what the widget shows when it paints itself: the same pixels as grab().
TEST(WindowSnapshotChildTest, SamePixelsAsGrab) {
  QWidget window;
  window.resize(300, 200);
  auto* label = new QLabel(QStringLiteral("运动力度: -4"), &window);
  label->setGeometry(10, 10, 200, 30);
  auto* button = new QPushButton(QStringLiteral("开始录像"), &window);
  button->setGeometry(40, 80, 120, 40);
  auto* inner = new PatternWidget(QSize(50, 40), &window);
  inner->move(230, 150);
  window.show();
  // Both the whole window with its children and a single child button must match grab() exactly
  // after conversion to RGB32.
  for (QWidget* w : {&window, static_cast<QWidget*>(button)}) {
    const QImage grabbed = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage captured = QImage::fromData(captureWindowBmp(w, 0, 0, -1, -1, true, 24), "BMP")
                                .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(captured.size(), grabbed.size());
    EXPECT_EQ(captured, grabbed);
  }
}

// The camera control hands over the picture it keeps of its painting instead of painting again:
// in every state (waiting, live, lost with the source's words) those are the pixels a paint
// gives; a child widget over the control makes the capture paint as before.
TEST(WindowSnapshotChildTest, AControlsKeptPictureIsWhatItPaints) {
  test::FakeClock clock;
  test::CameraRig rig(clock);
  const auto expectSameAsGrab = [&](const char* state) -> QImage {
    SCOPED_TRACE(state);
    const QImage grabbed = rig.video->grab().toImage().convertToFormat(QImage::Format_RGB32);
    PixelBitmap frame;
    // captureWindowBitmap fills a PixelBitmap and reports success; its toBmp bytes are then read
    // back through Qt.
    EXPECT_TRUE(captureWindowBitmap(rig.video, 0, 0, -1, -1, 24, frame));
    const QImage captured =
        QImage::fromData(frame.toBmp(), "BMP").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(captured, grabbed);
    return captured;
  };

  // With no camera present, setting a source leaves the control Waiting.
  rig.cameras.setPresent(false);
  rig.video->setSource(1);
  ASSERT_EQ(rig.video->state(), SourceState::Waiting);
  expectSameAsGrab("waiting");

  QImage picture(test::CameraRig::kWidth, test::CameraRig::kHeight, QImage::Format_RGB32);
  picture.fill(qRgb(0x30, 0x90, 0xC0));
  QPainter(&picture).fillRect(40, 30, 80, 60, Qt::yellow);
  rig.cameras.setPresent(true);
  rig.show(picture);
  ASSERT_TRUE(rig.video->isLive());
  // While live, the capture must equal the fed picture pixel for pixel, not just match grab().
  EXPECT_EQ(expectSameAsGrab("live"), picture);

  rig.cameras.setPresent(false);
  // Taking the camera away and refreshing moves the control to Lost with a non-empty source error.
  rig.video->refresh();
  ASSERT_EQ(rig.video->state(), SourceState::Lost);
  ASSERT_FALSE(rig.video->sourceError().isEmpty());
  const QImage lost = expectSameAsGrab("lost");
  EXPECT_NE(lost, picture);
  // (60, 40) lies inside the yellow rectangle (40..119 by 30..89), so a dimmed picture must differ
  // there.
  EXPECT_NE(lost.pixel(60, 40), picture.pixel(60, 40));  // the picture is dimmed

  auto* cover = new QLabel(QStringLiteral("over the picture"), rig.video);
  cover->setAutoFillBackground(true);
  cover->setGeometry(10, 10, 150, 30);
  cover->show();
  // The covering label is a child over the control, so this capture must include it as grab()
  // does.
  expectSameAsGrab("covered by a child");
}

// Rectangles of every kind into one frame kept from capture to capture, as the detection tick
// keeps it: a size of 0 or less reaches the edge, parts outside the widget are black, and
// nothing of an earlier capture is left over.
// Only the depths a capture writes: another leaves the frame as it was.
TEST(PaintedRectTest, WritingAPictureTakesOnlyCaptureDepths) {
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // Each rejected depth must leave the 2-pixel-wide blank frame untouched.
  for (const int depth : {0, 1, 8, 15, 64}) {
    PixelBitmap frame;
    frame.createBlank(2, 2, 24);
    EXPECT_FALSE(writePaintedRect(picture, 0, 0, 4, 3, depth, frame)) << depth;
    EXPECT_EQ(frame.width(), 2);
  }
  PixelBitmap frame;
  EXPECT_TRUE(writePaintedRect(picture, 0, 0, 4, 3, 16, frame));
  EXPECT_EQ(frame.bitDepth(), 16);
}

TEST(WindowSnapshotChildTest, RectanglesIntoAReusedFrame) {
  QWidget window;
  window.resize(200, 100);
  auto* widget = new PatternWidget(QSize(20, 10), &window);
  window.show();
  struct Case {
    int left, top, width, height, wantWidth, wantHeight;
  };
  // Fields are left, top, width, height, wanted width and height; the right corner is left + width
  // - 1, so width 0 gives left - 1 and reaches the edge. {5, 2, 3, 0} gives 3 x (10 - 2) = 3 x 8;
  // {20, 0, 0, 0} starts at the edge and is empty; {25, 0, 4, 4} lies wholly outside and gives 4 x
  // 4 of black.
  const Case cases[] = {{0, 0, 0, 0, 20, 10},     {5, 2, 0, -1, 15, 8},    {5, 2, 3, 0, 3, 8},
                        {-2, 0, 0, 0, 22, 10},    {19, 9, 0, 0, 1, 1},     {20, 0, 0, 0, 0, 0},
                        {0, 12, 0, 0, 0, 0},      {25, 0, 4, 4, 4, 4},     {-3, -2, 22, 12, 22, 12},
                        {-1, -1, 22, 12, 22, 12}, {-4, -3, 22, 12, 22, 12}};
  PixelBitmap frame;
  // White makes any pixel left over from an earlier capture show up against the expected black or
  // pattern.
  frame.createBlank(22, 12, 24, 0xFFFFFF);  // an earlier capture, all white
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                 std::to_string(c.width) + "," + std::to_string(c.height));
    const bool made = captureWindowBitmap(widget, c.left, c.top, c.left + c.width - 1,
                                          c.top + c.height - 1, 24, frame);
    // A capture reports success exactly when it has pixels.
    EXPECT_EQ(made, c.wantWidth != 0);
    // The detector's capture gives the same frame, kept as painted from the top-left corner,
    // written out from anywhere else.
    DetectorFrame detectorFrame;
    // captureWindowFrame gets the same corners and must succeed or fail alike and hold the same
    // bitmap bytes.
    EXPECT_EQ(captureWindowFrame(widget, c.left, c.top, c.left + c.width - 1, c.top + c.height - 1,
                                 detectorFrame),
              made);
    EXPECT_EQ(detectorFrame.bitmap().toBmp(), frame.toBmp());
    if (c.wantWidth == 0) {
      EXPECT_TRUE(frame.isEmpty());
      // An empty capture empties the frame, so it is refilled with white before the next case.
      frame.createBlank(22, 12, 24, 0xFFFFFF);
      continue;
    }
    ASSERT_EQ(frame.width(), c.wantWidth);
    ASSERT_EQ(frame.height(), c.wantHeight);
    EXPECT_EQ(frame.bitDepth(), 24);
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) {
        const int wx = x + c.left;
        const int wy = y + c.top;
        const bool inside = wx >= 0 && wy >= 0 && wx < 20 && wy < 10;
        // getPixel gives 0x00BBGGRR; the pattern is 0x00RRGGBB.
        const QRgb want = inside ? widget->expected(wx, wy) : 0;
        const std::uint32_t got = frame.getPixel(x, y);
        // Swaps getPixel's 0x00BBGGRR into 0x00RRGGBB before comparing with the pattern.
        ASSERT_EQ(qRgb(got & 0xFF, (got >> 8) & 0xFF, (got >> 16) & 0xFF) & 0xFFFFFF, want)
            << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace movarix
