#include "capture/detection.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

#include "capture/motion_compare.h"
#include "capture/window_snapshot.h"
#include "support/camera_rig.h"
#include "support/fakes.h"

namespace movarix {
namespace {

using test::CameraRig;

constexpr int kPoints = 168 * 132;      // default steps on a 337 x 265 frame
constexpr int kInside = 2 * 167 * 131;  // their share inside the picture, off the black edge

// The detector's state as the monitor window starts it, fed by a camera control whose picture
// each test decides.
class DetectionTest : public ::testing::Test {
 protected:
  DetectionTest() {
    state.sampleStepX = 2;
    state.sampleStepY = 2;
    state.prevFrame.createBlank(CameraRig::kWidth, CameraRig::kHeight, 24);
  }

  DetectionStep step() {
    return detectMotion(rig.capture(), rig.size(), noiseFilter, allowance, state);
  }

  // A still grey picture, stepped until the strength has settled at 0.
  void settle() {
    rig.show(qRgb(0x40, 0x40, 0x40));
    step();  // against the blank previous frame
    step();  // the counter falls back
    const DetectionStep settled = step();
    ASSERT_EQ(settled.changeCount, -kPoints);
    ASSERT_EQ(settled.strength, 0);
  }

  test::FakeClock clock;
  CameraRig rig{clock};
  DetectionState state;
  int noiseFilter = 50;
  int allowance = 300;
};

TEST_F(DetectionTest, IdenticalFramesGiveNoStrength) {
  rig.show(qRgb(0x40, 0x40, 0x40));
  // Against the blank previous frame every point inside the picture changed: an alarm.
  DetectionStep s = step();
  EXPECT_EQ(s.changeCount, kInside - kPoints);
  EXPECT_TRUE(s.alarm);
  // The counter falls back: an alarm too.
  s = step();
  EXPECT_EQ(s.changeCount, -kPoints);
  EXPECT_EQ(s.strength, -kInside);
  EXPECT_TRUE(s.alarm);
  s = step();
  EXPECT_EQ(s.changeCount, -kPoints);
  EXPECT_EQ(s.strength, 0);
  EXPECT_FALSE(s.alarm);
  EXPECT_EQ(state.prevChangeCount, -kPoints);
  EXPECT_EQ(state.prevFrame.width(), 337);
  EXPECT_EQ(state.prevFrame.height(), 265);
}

TEST_F(DetectionTest, LastingLightChangeAlarmsTwiceThenSettles) {
  settle();
  rig.show(qRgb(0xC0, 0xC0, 0xC0));
  const DetectionStep strengths[] = {step(), step(), step()};
  EXPECT_EQ(strengths[0].strength, kInside);
  EXPECT_EQ(strengths[1].strength, -kInside);
  EXPECT_EQ(strengths[2].strength, 0);
  EXPECT_TRUE(strengths[0].alarm);
  EXPECT_TRUE(strengths[1].alarm);
  EXPECT_FALSE(strengths[2].alarm);
}

TEST_F(DetectionTest, DifferenceMapShowsThisStepsChanges) {
  settle();
  rig.show(qRgb(0x40, 0xA0, 0x40));
  step();
  const PixelBitmap& map = state.diffMap;
  ASSERT_EQ(map.width(), CameraRig::kWidth);
  ASSERT_EQ(map.height(), CameraRig::kHeight);
  EXPECT_EQ(map.getPixel(2, 2), 0u);
  EXPECT_EQ(map.getPixel(334, 262), 0u);
  EXPECT_EQ(map.getPixel(1, 1), 0xFFFFFFu);
  EXPECT_EQ(map.getPixel(3, 2), 0xFFFFFFu);
  EXPECT_EQ(map.getPixel(0, 0), 0xFFFFFFu);
  // The image handed to the canvas has exactly the map's pixels, as its BMP bytes decode.
  const QImage decoded = QImage::fromData(map.toBmp(), "BMP").convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(bitmapToImage(map).convertToFormat(QImage::Format_RGB32), decoded);

  step();  // same picture: the map is white again
  EXPECT_EQ(state.diffMap.getPixel(2, 2), 0xFFFFFFu);
}

TEST_F(DetectionTest, NoiseFilterBoundary) {
  settle();
  rig.show(qRgb(0x40, 0x40 + 50, 0x40));  // green moved by exactly the filter: unchanged
  EXPECT_EQ(step().changeCount, -kPoints);
  rig.show(qRgb(0x40, 0x40 + 50 + 51, 0x40));  // one more than the filter: changed
  EXPECT_EQ(step().strength, kInside);
}

TEST_F(DetectionTest, AllowanceBoundsBelongToTheBand) {
  settle();
  // 5 x 5 sampled points change in the middle: the counter moves by +50, and by -50 at the
  // next step when the picture stays.
  QImage picture(CameraRig::kWidth, CameraRig::kHeight, QImage::Format_RGB32);
  picture.fill(qRgb(0x40, 0x40, 0x40));
  for (int y = 100; y < 110; ++y) {
    for (int x = 100; x < 110; ++x) picture.setPixel(x, y, qRgb(0x40, 0xF0, 0x40));
  }
  allowance = 50;
  rig.show(picture);
  DetectionStep s = step();
  EXPECT_EQ(s.strength, 50);
  EXPECT_FALSE(s.alarm);
  s = step();
  EXPECT_EQ(s.strength, -50);
  EXPECT_FALSE(s.alarm);

  allowance = 49;
  rig.show(qRgb(0x40, 0x40, 0x40));
  EXPECT_TRUE(step().alarm);  // the block goes: +50
  s = step();                 // and stays gone: -50
  EXPECT_EQ(s.strength, -50);
  EXPECT_TRUE(s.alarm);
}

TEST_F(DetectionTest, ChangingTheStepsRaisesTheAlarm) {
  settle();
  state.sampleStepX = 3;
  DetectionStep s = step();
  EXPECT_EQ(s.changeCount, -(112 * 132));
  EXPECT_EQ(s.strength, 56 * 132);
  EXPECT_TRUE(s.alarm);
  allowance = 500;
  state.sampleStepX = 2;
  s = step();
  EXPECT_EQ(s.strength, -56 * 132);
  EXPECT_TRUE(s.alarm);
}

TEST_F(DetectionTest, StepOfOneSamplesOutsideBothImages) {
  state.sampleStepX = 1;
  rig.show(qRgb(0x40, 0x40, 0x40));
  step();
  EXPECT_EQ(step().changeCount, -(337 * 132));
}

TEST_F(DetectionTest, EmptyFrameComparesAsBlackAndKeepsTheMapSize) {
  settle();
  // A hidden control captures as empty bytes.
  rig.video->hide();
  DetectionStep s = step();
  EXPECT_TRUE(rig.capture().isEmpty());
  EXPECT_EQ(s.changeCount, 0);
  EXPECT_EQ(s.strength, kPoints);
  EXPECT_TRUE(s.alarm);
  EXPECT_TRUE(state.prevFrame.isEmpty());
  EXPECT_EQ(state.diffMap.width(), CameraRig::kWidth);

  // Back again: compared against the empty frame, whose reads are all 0.
  rig.video->show();
  EXPECT_EQ(step().changeCount, kInside - kPoints);
  EXPECT_EQ(
      detectMotion(QByteArray("not a BMP"), rig.size(), noiseFilter, allowance, state).changeCount,
      0);
}

// A picture whose green values differ from pixel to pixel (the same seed, the same picture).
QImage speckled(quint32 seed) {
  QImage picture(CameraRig::kWidth, CameraRig::kHeight, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) line[x] = 0xFF000000 | random.bounded(0x1000000u);
  }
  return picture;
}

// The tick's frame is the control's painted picture itself: no copy, and yet the same frame
// as the written-out capture, byte for byte when a row needs it, point for point when compared
// with any kind of previous frame (blank, painted, written out, empty), cut or not.
TEST(DetectorFrameTest, APaintedFrameIsTheCaptureWithoutTheCopy) {
  test::FakeClock clock;
  CameraRig rig(clock);
  const int w = CameraRig::kWidth;
  const int h = CameraRig::kHeight;
  const auto capture = [&](quint32 seed, DetectorFrame& painted, PixelBitmap& written) {
    rig.show(speckled(seed));
    ASSERT_TRUE(captureWindowFrame(rig.video, 0, 0, w, h, painted));
    ASSERT_TRUE(captureWindowBitmap(rig.video, 0, 0, w, h, 24, written));
  };
  DetectorFrame painted;
  PixelBitmap written;
  capture(1, painted, written);
  EXPECT_EQ(painted.picture().constBits(), rig.video->paintedImage().constBits());
  EXPECT_EQ(painted.width(), w + 1);
  EXPECT_EQ(painted.height(), h + 1);
  EXPECT_EQ(painted.bitDepth(), 24);
  EXPECT_EQ(painted.bitmap().toBmp(), written.toBmp());

  DetectorFrame prevPainted;
  PixelBitmap prevWritten;
  capture(2, prevPainted, prevWritten);
  PixelBitmap blank;
  blank.createBlank(w, h, 24);
  // A frame cut from the picture: what lies beyond the frame is not compared.
  DetectorFrame cut;
  cut.setPainted(speckled(3), 101, 57);
  PixelBitmap cutWritten;
  ASSERT_TRUE(writePaintedRect(speckled(3), 0, 0, 101, 57, 24, cutWritten));
  EXPECT_EQ(cut.bitmap().toBmp(), cutWritten.toBmp());

  struct Prev {
    const char* kind;
    DetectorFrame frame;
    PixelBitmap bitmap;
  };
  Prev prevs[] = {{"blank", DetectorFrame(blank), blank},
                  {"painted", std::move(prevPainted), prevWritten},
                  {"written", DetectorFrame(prevWritten), prevWritten},
                  {"cut", std::move(cut), cutWritten},
                  {"empty", DetectorFrame(), PixelBitmap()}};
  struct Steps {
    int x, y, noise;
  };
  for (const Prev& prev : prevs) {
    for (const Steps steps :
         {Steps{2, 2, 50}, Steps{1, 1, 0}, Steps{3, 7, 10}, Steps{5, 1, -1}, Steps{400, 2, 0}}) {
      SCOPED_TRACE(std::string(prev.kind) + " steps " + std::to_string(steps.x) + "," +
                   std::to_string(steps.y) + " noise " + std::to_string(steps.noise));
      for (const bool framePainted : {true, false}) {
        PixelBitmap mapOfFrames;
        PixelBitmap mapOfBitmaps;
        mapOfFrames.createBlank(w, h, 24, 0xFFFFFF);
        mapOfBitmaps.createBlank(w, h, 24, 0xFFFFFF);
        const DetectorFrame frame = framePainted ? painted : DetectorFrame(written);
        EXPECT_EQ(compareFrames(frame, prev.frame, steps.x, steps.y, steps.noise, mapOfFrames),
                  compareFrames(written, prev.bitmap, steps.x, steps.y, steps.noise, mapOfBitmaps));
        EXPECT_EQ(compareFrames(prev.frame, frame, steps.x, steps.y, steps.noise, mapOfFrames),
                  compareFrames(prev.bitmap, written, steps.x, steps.y, steps.noise, mapOfBitmaps));
        EXPECT_EQ(mapOfFrames.toBmp(), mapOfBitmaps.toBmp());
      }
    }
  }
}

// The map is whitened again only where the previous step marked it: after every step of a run
// with moving squares, changed steps, a negative filter and a change of the map's size, it is
// exactly the map a fresh white one would give.
TEST(DetectionMapTest, EveryStepsMapIsAsIfMadeAnew) {
  const auto picture = [](int square) {
    QImage p = speckled(7);
    if (square >= 0) QPainter(&p).fillRect(square * 37 % 300, square * 23 % 230, 30, 20, Qt::red);
    if (square == -2) {  // one point changes, by far more than the filter
      const QRgb c = p.pixel(100, 100);
      p.setPixel(100, 100, qRgb(qRed(c), qGreen(c) < 128 ? 255 : 0, qBlue(c)));
    }
    return p;
  };
  struct Step {
    int square;  // where the square is (-1: none, -2: none but a single changed point)
    int stepX, stepY, noise;
    QSize mapSize;
  };
  const QSize size(CameraRig::kWidth, CameraRig::kHeight);
  const Step steps[] = {{0, 2, 2, 50, size},      {1, 2, 2, 50, size},  {1, 2, 2, 50, size},
                        {2, 3, 5, 50, size},      {3, 2, 2, 50, size},  {-1, 1, 1, 0, size},
                        {-1, 2, 2, -1, size},     {4, 2, 2, 50, size},  {5, 2, 2, 50, {100, 80}},
                        {6, 2, 2, 50, {100, 80}}, {6, 4, 4, 10, size},  {7, 2, 2, 50, size},
                        {-1, 2, 2, 50, size},     {-2, 2, 2, 50, size}, {-1, 2, 2, 50, size},
                        {-1, 2, 2, 50, size}};
  DetectionState state;
  PixelBitmap prev;  // the reference's previous frame
  for (const Step& s : steps) {
    SCOPED_TRACE("square " + std::to_string(s.square) + " steps " + std::to_string(s.stepX) + "," +
                 std::to_string(s.stepY) + " noise " + std::to_string(s.noise));
    const QImage shown = picture(s.square);
    DetectorFrame frame;
    frame.setPainted(shown, CameraRig::kWidth + 1, CameraRig::kHeight + 1);
    const PixelBitmap written = frame.bitmap();
    state.sampleStepX = s.stepX;
    state.sampleStepY = s.stepY;
    const DetectionStep step = detectMotion(frame, s.mapSize, s.noise, 300, state);

    PixelBitmap fresh;
    fresh.createBlank(s.mapSize.width(), s.mapSize.height(), 24, 0xFFFFFF);
    EXPECT_EQ(step.changeCount, compareFrames(written, prev, s.stepX, s.stepY, s.noise, fresh));
    EXPECT_EQ(state.diffMap.toBmp(), fresh.toBmp());
    prev = written;
  }
}

TEST(BitmapToImageTest, SamePixels) {
  PixelBitmap bitmap;
  bitmap.createBlank(5, 4, 24, 0x102030);
  bitmap.setPixel(4, 3, 0x0000FF);
  const QImage image = bitmapToImage(bitmap);
  ASSERT_EQ(image.size(), QSize(5, 4));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0x30, 0x20, 0x10));
  EXPECT_EQ(image.pixel(4, 3), qRgb(0xFF, 0, 0));
  EXPECT_TRUE(bitmapToImage(PixelBitmap()).isNull());
  PixelBitmap sixteen;
  sixteen.createBlank(3, 3, 16, 0xFFFFFF);
  EXPECT_EQ(bitmapToImage(sixteen).pixel(2, 2), qRgb(0xF8, 0xF8, 0xF8));
}

}  // namespace
}  // namespace movarix
