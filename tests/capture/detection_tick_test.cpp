#include "capture/detection_tick.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWidget>
#include <vector>

#include "capture/alarm.h"
#include "support/fakes.h"

namespace movarix {
namespace {

constexpr int kWidth = 336;
constexpr int kHeight = 264;
constexpr int kPoints = 168 * 132;            // default steps on a 337 x 265 frame
constexpr int kFrameBytes = 54 + 1012 * 265;  // 337 x 3 = 1011, padded to 1012

// The monitor window's detection controls on a plain window, with the simulated camera as
// the driver of the video control so that each test decides the picture.
class DetectionTickTest : public ::testing::Test {
 protected:
  DetectionTickTest() {
    window_.resize(600, 400);
    video_ = new VideoDevice(&world_.cameras, &window_);
    video_->setGeometry(16, 16, kWidth, kHeight);
    allowance_ = new FormSlider(&window_);
    allowance_->setFormRange(1, 500);
    allowance_->setPosition(300);
    noise_ = new FormSlider(&window_);
    noise_->setFormRange(1, 255);
    noise_->setPosition(50);
    label_ = new QLabel(&window_);
    alarmCanvas_ = new Canvas(Canvas::PictureMode::CentredShrink, &window_);
    diffCanvas_ = new Canvas(Canvas::PictureMode::Tiled, &window_);
    window_.show();
    video_->setSource(1);

    ProgramState& s = state();
    s.sampleStepX = 2;
    s.sampleStepY = 2;
    s.prevFrame.createBlank(kWidth, kHeight, 24);

    hooks_.recordFirstFrame = [this](const QByteArray& b) { firstFrames_.push_back(b); };
    hooks_.recordAlarmTick = [this](const QByteArray& b) { alarmRows_.push_back(b); };
    hooks_.recordQuietTick = [this] { ++quietRows_; };
  }

  ProgramState& state() { return world_.ctx->state; }

  void show(QRgb colour) {
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(colour);
    world_.cameras.setFixedFrame(picture);
    video_->refresh();
  }

  void tick() {
    detectionTick(*world_.ctx,
                  DetectionControls{video_, allowance_, noise_, label_, alarmCanvas_, diffCanvas_},
                  hooks_);
  }

  // A still grey picture, ticked until the strength has settled at 0.
  void settle() {
    show(qRgb(0x40, 0x40, 0x40));
    tick();  // against the blank previous frame
    tick();  // the counter falls back
    tick();
    ASSERT_EQ(state().prevChangeCount, -kPoints);
    ASSERT_EQ(label_->text(), QStringLiteral("0"));
  }

  test::FakeWorld world_;
  QWidget window_;
  VideoDevice* video_;
  FormSlider* allowance_;
  FormSlider* noise_;
  QLabel* label_;
  Canvas* alarmCanvas_;
  Canvas* diffCanvas_;
  RecordingHooks hooks_;
  std::vector<QByteArray> firstFrames_;
  std::vector<QByteArray> alarmRows_;
  int quietRows_ = 0;
};

TEST_F(DetectionTickTest, IdenticalFramesGiveNoStrength) {
  show(qRgb(0x40, 0x40, 0x40));
  tick();  // against the blank previous frame: every point inside the picture changed
  EXPECT_EQ(state().prevChangeCount, 2 * 167 * 131 - kPoints);
  tick();
  EXPECT_EQ(state().prevChangeCount, -kPoints);
  tick();
  EXPECT_EQ(state().prevChangeCount, -kPoints);
  EXPECT_EQ(label_->text(), QStringLiteral("0"));
  // The first tick alarmed (strength = its whole counter); the second too (the counter fell
  // back); the third did not.
  EXPECT_EQ(world_.audio.played.size(), 1u);  // the clock did not move: the guard held one
  EXPECT_EQ(state().prevFrame.width(), 337);
  EXPECT_EQ(state().prevFrame.height(), 265);
}

TEST_F(DetectionTickTest, LastingLightChangeAlarmsTwice) {
  settle();
  state().recording = true;
  world_.audio.played.clear();
  const int strength = 2 * 167 * 131;  // the black last column and row never change

  world_.clock.advance(100);
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(label_->text(), QString::number(strength));
  world_.clock.advance(100);
  tick();
  EXPECT_EQ(label_->text(), QString::number(-strength));
  EXPECT_TRUE(label_->text().startsWith(QLatin1Char('-')));
  world_.clock.advance(100);
  tick();
  EXPECT_EQ(label_->text(), QStringLiteral("0"));

  EXPECT_EQ(world_.audio.played.size(), 2u);
  ASSERT_EQ(alarmRows_.size(), 2u);
  EXPECT_EQ(alarmRows_[0].size(), kFrameBytes);
  EXPECT_EQ(quietRows_, 1);
  // The alarm picture is the frame: light grey inside, the black extra column at the right.
  const QImage shown = alarmCanvas_->picture();
  ASSERT_EQ(shown.size(), QSize(337, 265));
  EXPECT_EQ(shown.pixel(10, 10), qRgb(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(shown.pixel(336, 10), qRgb(0, 0, 0));
}

TEST_F(DetectionTickTest, DifferenceMapShowsThisTicksChanges) {
  settle();
  show(qRgb(0x40, 0xA0, 0x40));
  tick();
  const PixelBitmap& map = state().diffMap;
  ASSERT_EQ(map.width(), kWidth);
  ASSERT_EQ(map.height(), kHeight);
  EXPECT_EQ(map.getPixel(2, 2), 0u);
  EXPECT_EQ(map.getPixel(334, 262), 0u);
  EXPECT_EQ(map.getPixel(1, 1), 0xFFFFFFu);
  EXPECT_EQ(map.getPixel(3, 2), 0xFFFFFFu);
  EXPECT_EQ(map.getPixel(0, 0), 0xFFFFFFu);
  // The canvas shows exactly the map's pixels, as its BMP bytes would decode.
  const QImage shown = diffCanvas_->picture();
  const QImage decoded = QImage::fromData(map.toBmp(), "BMP").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), decoded.size());
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), decoded);

  tick();  // same picture: the map is white again
  EXPECT_EQ(state().diffMap.getPixel(2, 2), 0xFFFFFFu);
}

TEST_F(DetectionTickTest, NoiseFilterBoundary) {
  settle();
  show(qRgb(0x40, 0x40 + 50, 0x40));  // green moved by exactly the filter: unchanged
  tick();
  EXPECT_EQ(state().prevChangeCount, -kPoints);
  EXPECT_EQ(label_->text(), QStringLiteral("0"));
  show(qRgb(0x40, 0x40 + 50 + 51, 0x40));  // one more than the filter: changed
  tick();
  EXPECT_EQ(label_->text(), QString::number(2 * 167 * 131));
}

TEST_F(DetectionTickTest, AllowanceBoundsBelongToTheBand) {
  settle();
  state().recording = true;
  // 5 x 5 sampled points change in the middle: the counter moves by +50, and by -50 at the
  // next tick when the picture stays.
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  picture.fill(qRgb(0x40, 0x40, 0x40));
  for (int y = 100; y < 110; ++y) {
    for (int x = 100; x < 110; ++x) picture.setPixel(x, y, qRgb(0x40, 0xF0, 0x40));
  }
  const auto showPicture = [&] {
    world_.cameras.setFixedFrame(picture.copy());
    video_->refresh();
  };
  allowance_->setPosition(50);
  showPicture();
  tick();
  EXPECT_EQ(label_->text(), QStringLiteral("50"));
  tick();
  EXPECT_EQ(label_->text(), QStringLiteral("-50"));
  EXPECT_TRUE(alarmRows_.empty());
  EXPECT_EQ(quietRows_, 2);

  allowance_->setPosition(49);
  show(qRgb(0x40, 0x40, 0x40));
  tick();  // the block goes: +50
  world_.clock.advance(100);
  tick();  // and stays gone: -50
  EXPECT_EQ(label_->text(), QStringLiteral("-50"));
  EXPECT_EQ(alarmRows_.size(), 2u);
}

TEST_F(DetectionTickTest, ChangingTheStepsRaisesTheAlarm) {
  settle();
  world_.clock.advance(1000);
  world_.audio.played.clear();
  state().sampleStepX = 3;
  tick();
  EXPECT_EQ(state().prevChangeCount, -(112 * 132));
  EXPECT_EQ(label_->text(), QString::number(56 * 132));
  allowance_->setPosition(500);
  state().sampleStepX = 2;
  world_.clock.advance(1000);
  tick();
  EXPECT_EQ(label_->text(), QString::number(-56 * 132));
  EXPECT_EQ(world_.audio.played.size(), 2u);
}

TEST_F(DetectionTickTest, SecondAlarmWithin100MsShowsAndRecordsButPlaysNoTone) {
  settle();
  state().recording = true;
  world_.audio.played.clear();
  world_.clock.advance(1000);
  // The alarm hook takes 30 ms: the guard counts from the end of the alarm tick.
  hooks_.recordAlarmTick = [this](const QByteArray& b) {
    alarmRows_.push_back(b);
    world_.clock.advance(30);
  };
  const std::int64_t start = world_.clock.uptimeMs();
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(state().lastAlarmTick, start + 30);
  EXPECT_EQ(world_.audio.played.size(), 1u);

  world_.clock.advance(69);  // 99 ms after the end of the alarm tick
  // The picture stays light (the counter falls back: an alarm) but its red changes, which the
  // comparison does not see and the alarm picture shows.
  show(qRgb(0xFF, 0xC0, 0xC0));
  tick();
  EXPECT_LT(label_->text().toInt(), -300);
  EXPECT_EQ(world_.audio.played.size(), 1u);
  ASSERT_EQ(alarmRows_.size(), 2u);
  EXPECT_EQ(alarmCanvas_->picture().pixel(5, 5), qRgb(0xFF, 0xC0, 0xC0));

  world_.clock.advance(100);
  show(qRgb(0x40, 0x40, 0x40));
  tick();
  EXPECT_EQ(world_.audio.played.size(), 2u);
  EXPECT_EQ(alarmRows_.size(), 3u);
}

TEST_F(DetectionTickTest, StepOfOneSamplesOutsideBothImages) {
  state().sampleStepX = 1;
  show(qRgb(0x40, 0x40, 0x40));
  tick();
  tick();
  EXPECT_EQ(state().prevChangeCount, -(337 * 132));
}

TEST_F(DetectionTickTest, CaptureFailureGivesAnEmptyFrame) {
  settle();
  state().recording = true;
  world_.clock.advance(1000);
  video_->hide();
  tick();
  EXPECT_EQ(state().prevChangeCount, 0);
  EXPECT_TRUE(state().prevFrame.isEmpty());
  EXPECT_EQ(label_->text(), QString::number(kPoints));
  ASSERT_EQ(alarmRows_.size(), 1u);
  EXPECT_TRUE(alarmRows_[0].isEmpty());
  EXPECT_TRUE(alarmCanvas_->picture().isNull());
  EXPECT_EQ(state().diffMap.width(), kWidth);  // the map keeps the control's size

  // Back again: compared against the empty frame, whose reads are all 0.
  video_->show();
  world_.clock.advance(1000);
  tick();
  EXPECT_EQ(state().prevChangeCount, 2 * 167 * 131 - kPoints);

  window_.showMinimized();
  tick();
  EXPECT_EQ(state().prevChangeCount, 0);
}

TEST_F(DetectionTickTest, FirstFrameHookRunsOncePerRun) {
  show(qRgb(0x40, 0x40, 0x40));
  state().firstFramePending = true;
  tick();  // not recording: the first frame waits
  EXPECT_TRUE(firstFrames_.empty());
  EXPECT_TRUE(state().firstFramePending);
  state().recording = true;
  tick();
  ASSERT_EQ(firstFrames_.size(), 1u);
  EXPECT_EQ(firstFrames_[0].size(), kFrameBytes);
  EXPECT_FALSE(state().firstFramePending);
  state().recording = false;
  state().recording = true;
  tick();
  EXPECT_EQ(firstFrames_.size(), 1u);
}

TEST_F(DetectionTickTest, DebugFramesOnlyIntoAnExistingFolder) {
  show(qRgb(0x40, 0x40, 0x40));
  const QString folder = world_.ctx->services.debugFolder;
  tick();
  EXPECT_FALSE(QFileInfo::exists(folder));

  ASSERT_TRUE(QDir().mkpath(folder));
  world_.clock.set(5'000'000);
  tick();
  world_.clock.set(5'000'100);
  tick();
  const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files, (QStringList{QStringLiteral("5000000.BMP"), QStringLiteral("5000100.BMP")}));
  EXPECT_EQ(QFileInfo(QDir(folder).filePath(files[0])).size(), kFrameBytes);

  // A link at the next name is left alone and the tick goes on.
  const QString victim = world_.runDir.filePath(QStringLiteral("victim"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  ASSERT_TRUE(QFile::link(victim, QDir(folder).filePath(QStringLiteral("5000200.BMP"))));
  world_.clock.set(5'000'200);
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(QFileInfo(victim).size(), 4);
  EXPECT_EQ(label_->text(), QString::number(2 * 167 * 131));

  // A failed capture writes an empty file.
  video_->hide();
  world_.clock.set(5'000'300);
  tick();
  EXPECT_EQ(QFileInfo(QDir(folder).filePath(QStringLiteral("5000300.BMP"))).size(), 0);
}

TEST_F(DetectionTickTest, TickInsideATickDoesNothing) {
  settle();
  state().recording = true;
  world_.clock.advance(1000);
  int inner = 0;
  hooks_.recordAlarmTick = [this, &inner](const QByteArray& b) {
    alarmRows_.push_back(b);
    ++inner;
    tick();  // as a timer tick delivered by a message box's event loop would
  };
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(alarmRows_.size(), 1u);
  EXPECT_EQ(quietRows_, 0);
  EXPECT_EQ(state().prevChangeCount, 2 * 167 * 131 - kPoints);
  world_.clock.advance(1000);
  tick();  // the guard is released afterwards
  EXPECT_EQ(alarmRows_.size(), 2u);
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
